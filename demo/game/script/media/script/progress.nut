// Imported by main.nut: the demo's progress, kept in the root table and
// saved as the whole script state into the save folder, so the next start
// carries on from there.

::progress <- {starts = 0, frames = 0}

Progress <- {
    path = null

    // Loads the saved state when there is one; true when it was taken.
    function restore(path) {
        this.path = path
        local file = SQFile("progress")
        if (file.open(path, 0, 0) != 0) return false
        return DeserializeRootTable("progress", null, null, null) == 0
    }

    // Writes the whole script state: 0 when it was saved.
    function save() {
        local file = SQFile("progress")
        if (file.open(path, 1, 0) != 0) return -1
        // The story and the sprites hold the engine's objects, which are no
        // state of the script: they are left out, and a restore leaves them
        // as they are.
        local engineObjects = []
        foreach (name in ["Story", "SpriteShow"])
            if (name in getroottable()) engineObjects.append(getroottable()[name])
        CreateReferenceTable(null, engineObjects)
        local result = SerializeRootTable("progress", null, null, null)
        ClearReferenceTable()
        return result
    }
}

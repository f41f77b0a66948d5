// A missing entry is an error the script can catch; an entry that includes
// itself fails once, with its reason.
function update(frame) {
    try { include("missing.nut"); } catch (e) { print("caught: " + e + "\n"); }
    include("again.nut");
}

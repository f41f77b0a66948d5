// Runs, but leaves the program nothing to call each frame; a missing entry
// reads as null.
print(readText("missing.txt") == null ? "missing.txt: null\n" : "missing.txt: found\n");

local s = 0
for (local i = 0; i < 10; i++) { if (i % 2) continue; s += i }
while (s > 0) { s -= 3; if (s < 4) break }
do { s++ } while (s < 10)
switch (s) { case 1: s = 2; break; case "x": break; default: s = 0 }
foreach (k, v in {a = 1, b = 2}) s += v
try { throw "e" } catch (e) { s = e }

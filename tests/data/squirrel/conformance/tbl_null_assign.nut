// an assignment through a null key on a table whose lookup of null reaches a
// free node answers the value and stores nothing; with a key there it raises
local U = {}
print((U[null] = 6) + "\n")
print("empty table, len " + U.len() + "\n")
local C = {a = 1, b = 2, c = 3}
C.clear()
print("after clear: " + (C[null] = 7) + ", len " + C.len() + "\n")
local D = {a = 1}
delete D.a
print("only key deleted: " + (D[null] = 8) + ", len " + D.len() + "\n")
local K = {a = 1}
try { K[null] = 9 } catch (e) { print("with a key: " + e + "\n") }

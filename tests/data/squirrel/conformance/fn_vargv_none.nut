// vargv in a call that got no variable arguments: refused before the index is looked at
local f = function(...) { return vargv[0] }
try { f() } catch (e) { print("integer index: " + e + "\n") }
local g = function(...) { return vargv["x"] }
try { g() } catch (e) { print("string index: " + e + "\n") }
local h = function(a, ...) { return vargv[-1.5] }
try { h(1) } catch (e) { print("float index after a fixed argument: " + e + "\n") }
print("with one: " + f(5) + "\n")

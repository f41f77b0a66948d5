local x = 5
local f = function(a, ...) : (x) { return x + a + vargc + (vargc ? vargv[0] : 0) }
function g(n) { return n <= 1 ? 1 : n * g(n - 1) }
function gen() { for (local i = 0; i < 3; i++) yield i; return 9 }
local it = gen(); resume it
local t = delegate {a = 1} : {b = 2}
print(t.parent.a + ::g(3) + f(1, 2) + typeof t + (clone t).len() + ("b" in t) + (delete t.b))

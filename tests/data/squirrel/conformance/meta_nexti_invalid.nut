// a key _nexti answers that the object does not hold is stored in the loop's
// key and its iterator before the error is raised; the value keeps the last
class Holes {
  here = 1
  first = null
  constructor(f) { first = f }
  function _nexti(prev) { return prev == null ? first : (prev == "here" ? "ghost" : null) }
}
function walk(from) {
  local seen = 0
  foreach (k, v in Holes(from)) seen++
}
function show(v) { return typeof v == "string" ? "\"" + v + "\"" : typeof v == "integer" ? v : typeof v }
seterrorhandler(function(e) {
  local info = getstackinfos(2)
  local names = []
  foreach (n, x in info.locals) if (n != "this") names.push(n + "=" + show(x))
  names.sort(function(x, y) { return x > y ? 1 : (x < y ? -1 : 0) })
  local s = ""
  foreach (n in names) s += " " + n
  print("handler: " + e + " in " + info.func + ":" + s + "\n")
})
foreach (from in ["here", "ghost"]) {
  try { walk.call(this, from) } catch (e) { print("caught: " + e + "\n") }
}
seterrorhandler(null)
// so the last key goes from them when _nexti ends the loop
class Tokens {
  function _nexti(prev) {
    local n = prev == null ? 0 : prev.n + 1
    return n < 3 ? {n = n} : null
  }
  function _get(key) { return key.n * 10 }
}
local last = null, sum = 0
foreach (k, v in Tokens()) { last = k.weakref(); sum += v }
local released = last.ref() == null
print("sum " + sum + ", last key released with the loop " + released + "\n")

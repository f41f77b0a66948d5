// a _cmp that throws counts as absent: its error is dropped and the two
// objects are ordered by address, one way round, whichever that is
class Faulty { function _cmp(o) { throw "no order" } }
local a = Faulty(), b = Faulty()
print("one of a < b, b < a: " + ((a < b) != (b < a)) + "\n")
print("a > b is b < a: " + ((a > b) == (b < a)) + "\n")
print("a <= b is a < b: " + ((a <= b) == (a < b)) + ", a >= b is a > b: " + ((a >= b) == (a > b)) + "\n")
print("a <= a " + (a <= a) + ", a < a " + (a < a) + "\n")
try {
  local r = a < b
  print("the error is not raised\n")
} catch (e) { print("raised: " + e + "\n") }
// in order: each element below the next unless it is the same object
function inOrder(list) {
  for (local i = 1; i < list.len(); i++) if (list[i - 1] != list[i] && !(list[i - 1] < list[i])) return false
  return true
}
local list = [a, b, Faulty(), Faulty(), a, Faulty()]
list.sort()
print("sort: " + list.len() + " in order " + inOrder(list) + "\n")
list.reverse()
list.sort(function(x, y) { return x < y ? -1 : (x > y ? 1 : 0) })
print("sort with < and >: in order " + inOrder(list) + "\n")
// a table whose delegate's _cmp throws, beside one whose _cmp answers
local faulty = { _cmp = function(o) { throw "table" } }
local t = delegate faulty : {}
local u = delegate faulty : {}
print("tables: one of t < u, u < t: " + ((t < u) != (u < t)) + "\n")
local byN = { _cmp = function(o) { if (o.n == 0) throw "zero"; return n - o.n } }
local p = delegate byN : {n = 2}
local q = delegate byN : {n = 1}
local z = delegate byN : {n = 0}
print("answering _cmp: p > q " + (p > q) + ", q > p " + (q > p) + "\n")
print("throwing for z: one of p < z, p > z: " + ((p < z) != (p > z)) + "\n")

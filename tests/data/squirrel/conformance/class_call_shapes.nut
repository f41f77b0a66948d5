// a class called through every kind of holder answers its instance: a local,
// a parameter, a foreach variable, a free variable, a table slot, an array
// element, the root table; with its own constructor, an inherited one, none,
// and a native class; the result stored, returned, passed on or discarded
::made <- 0
local Own = class {
  v = 0
  constructor(x) { v = x; ::made++ }
}
class Derived extends Own {
  function twice() { return v * 2 }
}
local None = class { v = 7 }
local Native = blob
function show(label, o) {
  local s = label + ": " + typeof o
  if (typeof o == "blob") s += " len " + o.len()
  else if (typeof o == "instance") s += " v " + o.v
  print(s + "\n")
}

// stored in a local, from a class held in a local
local a = Own(1)
show("local Own", a)
local b = None()
show("local None", b)
local n = Native(3)
show("local Native", n)
local d = Derived(4)
show("local Derived", d)
print("derived twice " + d.twice() + "\n")
// several locals, the call's result not the first free register
local x = 10, y = Own(x + 1), z = y.v + 1
show("second local", y)
print("after it " + z + "\n")

// through a parameter: returned, stored, passed on
function make(cls, k) { return cls(k) }
function keep(cls, k) { local o = cls(k); return o }
function pass(cls, k) { show("passed " + k, cls(k)); return k }
show("returned Own", make(Own, 2))
show("returned Derived", make(Derived, 5))
show("returned None", make(None, 0))
show("returned Native", make(Native, 2))
show("kept Own", keep(Own, 6))
show("kept Native", keep(Native, 1))
print("pass answered " + pass(Own, 8) + "\n")
print("pass answered " + pass(None, 9) + "\n")

// discarded: the constructor still runs
::made = 0
Own(1)
function discard(cls) { cls(2); cls(3); return "done" }
print(discard(Own) + ", made " + ::made + "\n")

// a foreach variable
foreach (i, K in [Own, Derived, None, Native]) show("foreach " + i, K(i + 1))
foreach (K in [Own]) {
  local o = K(12)
  show("foreach local", o)
}

// a free variable of a closure
local viaOuter = function(k) : (Own) { return Own(k) }
show("outer", viaOuter(13))
local storeOuter = function(k) : (Derived) { local o = Derived(k); return o.twice() }
print("outer derived twice " + storeOuter(7) + "\n")

// a table slot, an array element, the root table
local t = { C = Own }
show("table slot", t.C(14))
local arr = [None, Own]
show("array element", arr[1](15))
show("array element none", arr[0]())
::RootOwn <- Own
show("root", ::RootOwn(16))
show("root local", RootOwn(17))

// the instance is used at once, in an expression
print("member at once " + Own(18).v + "\n")
print("sum " + (Own(19).v + Own(20).v) + "\n")
local list = []
list.append(Own(21))
list.push(Derived(22))
print("list " + list[0].v + " " + list[1].twice() + "\n")

// in a generator and a thread's function
function gen(cls) { yield cls(23); yield cls(24) }
foreach (o in gen(Own)) show("generator", o)
local th = ::newthread(function(cls) { local o = cls(25); return o })
show("thread", th.call(Own))
print("made " + ::made + "\n")

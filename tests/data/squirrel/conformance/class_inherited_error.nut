// a base class's _inherited runs with the new class as this and the new
// class's attributes as its argument; its error is dropped and the class is
// created all the same, its attributes set after the call
class Thrower {
  function _inherited(attrs) {
    ::print("_inherited: this has attributes " + (this.getattributes(null) != null) +
      ", argument " + (attrs == null ? "null" : attrs.tag) + "\n")
    ::seen <- this
    throw "refused"
  }
}
class Child extends Thrower </ tag = "child" /> {
  x = 1
}
print("created, x = " + Child.x + "\n")
print("this was the new class " + (::seen == Child) + "\n")
print("attributes after " + Child.getattributes(null).tag + "\n")
// an error that is not a string, and an instance made from the new class
class Odd {
  function _inherited(attrs) { throw 5 }
}
class OddChild extends Odd { y = 2 }
print("OddChild().y " + OddChild().y + "\n")
// the error goes to no try around the class
try {
  class Caught extends Thrower { z = 3 }
  print("no catch, z = " + Caught.z + "\n")
} catch (e) {
  print("caught " + e + "\n")
}
// a native _inherited that fails: array wants a number
class NativeBase {}
NativeBase._inherited <- ::array
class NativeChild extends NativeBase { w = 4 }
print("NativeChild.w " + NativeChild.w + "\n")
// inside a generator and a thread the run goes on
function gen() {
  local InGen = class extends Thrower { v = "generator" }
  yield InGen.v
  yield "after"
}
foreach (v in gen()) print("yielded " + v + "\n")
local t = newthread(function() {
  local InThread = class extends Thrower { v = "thread" }
  suspend(InThread.v)
  return "thread done"
})
print("suspended " + t.call() + "\n")
print("woken " + t.wakeup() + "\n")
// a later class inherits the dropping base as any other
class Grandchild extends Child { }
print("Grandchild.x " + Grandchild.x + "\n")

class Base </ tag = "base" /> {
  x = 1; static S = [1, 2]
  constructor(a) { x = a }
  </ doc = "m" /> function m(v = 2) { return x * v }
}
class Child extends Base { function m(v = 3) { return Base.m(v) + 1 } }
local c = Child(4); print(c.m() + " " + (c instanceof Base) + "\n")

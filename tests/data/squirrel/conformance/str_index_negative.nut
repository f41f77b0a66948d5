// a negative string index equal to minus the length does not exist
function at(s, i) {
  try { print("\"" + s + "\"[" + i + "] = " + s[i] + "\n") }
  catch (e) { print("\"" + s + "\"[" + i + "]: " + e + "\n") }
}
at("abc", -3)
at("z", -1)
at("hello", -5)
at("abc", 0)
at("abc", 2)
at("z", 0)
try { local v = "abc"[-3]; print(v + "\n") } catch (e) { print("literal: " + e + "\n") }

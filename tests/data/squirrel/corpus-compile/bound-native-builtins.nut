local b = [1]
try { b.append.bindenv({}).call(b, 7) } catch (e) { print(e) }
try { print("abc".slice.bindenv({}).call("abcdef", 1)) } catch (e) { print(e) }
try { print([3, 1, 2].top.bindenv({}).call([1])) } catch (e) { print(e) }

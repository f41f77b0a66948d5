// `.` and a negated class at the end of the subject take its terminating zero
print("match .* on the empty string: " + regexp(".*").match("") + "\n")
print("match [^,]* on the empty string: " + regexp("[^,]*").match("") + "\n")
print("match a.* on a: " + regexp("a.*").match("a") + "\n")
local r = regexp("a.").search("a")
print("search a. in a: " + r.begin + "-" + r.end + "\n")
r = regexp("x.").search("ax")
print("search x. in ax: " + r.begin + "-" + r.end + "\n")

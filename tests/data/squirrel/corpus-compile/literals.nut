const K = -3
enum E { A, B = 10, C }
local v = [0x7fffffff, 3000000000, 017, 'a', 1.5, 1.0e10, "\t\x41\0", @"verb""atim", null, true, false, K, E.C]
local n = ~v[0] >>> 1 << 2 >> 1 & 3 | 4 ^ 5
v[1] *= 2; v[2] /= 2; v[3] %= 2; n++; --n; -n; !n

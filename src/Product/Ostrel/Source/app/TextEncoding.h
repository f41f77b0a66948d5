#pragma once

// Conversions between narrow strings in a code page and wide (UTF-16)
// strings. UTF-8 (65001) goes through our own coder; every other code page
// (932 above all) through the system's converter.

#include <string>

namespace Ostrel {

using WideString = std::u16string;

constexpr int kCodePageUtf8 = 65001;
constexpr int kCodePageShiftJis = 932;

// Decodes UTF-8 (a leading byte-order mark is skipped). False at the first
// malformed lead byte, with what was decoded before it left in out. A
// character outside the basic plane becomes U+FF1F, or with surrogatePairs
// its two surrogate units, as the system's conversion gives them.
bool utf8ToWide(const std::string& in, WideString& out, bool surrogatePairs = false);
// Encodes every unit, surrogates one by one. Always true.
bool wideToUtf8(const WideString& in, std::string& out);
// 0 on success, -1 on failure: bad UTF-8 (what came before it is kept) or a
// code page the system cannot convert. Other code pages than 65001 read up
// to the first NUL; what they have no character for becomes the page's
// default character (U+30FB, or '?' the other way), and the rest is kept.
int multiByteToWide(const int& codePage, const std::string& in, WideString& out);
int wideToMultiByte(const int& codePage, const WideString& in, std::string& out);

}  // namespace Ostrel

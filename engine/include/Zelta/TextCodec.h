#pragma once

#include <string>

#include "Zelta/Export.h"

namespace Zelta {

// Code pages the engine converts from and to.
constexpr int CP_UTF8 = 65001;
constexpr int CP_SHIFT_JIS = 932;

// Text in a code page to wide text (one UTF-16 unit per wchar_t). Code page
// 65001 uses the engine's own UTF-8 codec; others go through the system's
// converters, with 0 (the system code page) meaning 932: a sequence a code
// page has no character for becomes its default character (U+30FB in 932)
// and the conversion goes on. 0 on success, -1 on failure (an unknown code
// page, bad UTF-8); on a UTF-8 failure out holds what was decoded before the
// bad byte.
ZELTA_API int MultiByteToWide(const int* codePage, const std::string& in, std::wstring& out);
// The mirror image; characters the code page lacks become '?'.
ZELTA_API int WideToMultiByte(const int* codePage, const std::wstring& in, std::string& out);
// Whether the byte starts a two-byte character in the code page (always
// false for single-byte pages and for 65001).
ZELTA_API bool IsLeadByte(int codePage, unsigned char byte);

// UTF-8 to UTF-16 units. A leading byte-order mark is skipped; characters
// outside the basic plane become U+FF1F. False on a bad lead byte or a
// sequence cut short by the end of the input.
ZELTA_API bool Utf8ToUtf16(const std::string& in, std::wstring& out);
// UTF-16 units to UTF-8, each unit on its own (surrogate halves are encoded
// one by one; a wide value above U+FFFF is split into its halves first).
ZELTA_API bool Utf16ToUtf8(const std::wstring& in, std::string& out);

}  // namespace Zelta

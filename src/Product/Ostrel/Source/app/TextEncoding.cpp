#include "app/TextEncoding.h"

#include "Zelta/TextCodec.h"

namespace Ostrel {

bool utf8ToWide(const std::string& in, WideString& out, bool surrogatePairs)
{
    out.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    const size_t size = in.size();
    size_t i = 0;
    if (size > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
    // A sequence cut short by the end of the input is not decoded: nothing
    // beyond the input is read.
    auto at = [&](size_t k) -> unsigned { return k < size ? bytes[k] : 0u; };
    while (i < size) {
        const unsigned b0 = bytes[i];
        size_t length;
        char16_t unit;
        if (b0 < 0x80) {
            length = 1;
            unit = static_cast<char16_t>(b0);
        } else if ((b0 & 0xC0) == 0x80) {
            return false;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2;
            unit = static_cast<char16_t>(((b0 * 64) & 0x7FF) | (at(i + 1) & 0x3F));
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3;
            unit = static_cast<char16_t>((b0 * 4096) | ((at(i + 1) * 64) & 0xFFF) | (at(i + 2) & 0x3F));
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4;
            unit = u'\uFF1F';
            const unsigned code = ((b0 & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) |
                                  (at(i + 3) & 0x3F);
            if (surrogatePairs && code >= 0x10000 && code <= 0x10FFFF && i + length <= size) {
                out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
                unit = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
            }
        } else if ((b0 & 0xFC) == 0xF8) {
            length = 5;
            unit = u'\uFF1F';
        } else if ((b0 & 0xFE) == 0xFC) {
            length = 6;
            unit = u'\uFF1F';
        } else {
            return false;
        }
        if (i + length > size) break;
        out.push_back(unit);
        i += length;
    }
    return true;
}

bool wideToUtf8(const WideString& in, std::string& out)
{
    out.clear();
    for (char16_t c : in) {
        const unsigned u = c;
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return true;
}

int multiByteToWide(const int& codePage, const std::string& in, WideString& out)
{
    if (codePage == kCodePageUtf8) return utf8ToWide(in, out) ? 0 : -1;
    // Every other code page goes through the engine's converter, the one
    // the script files take too, so that a text reads the same wherever it
    // comes from: up to its first NUL, a sequence the code page has no
    // character for becoming the page's default character.
    out.clear();
    std::wstring wide;
    if (Zelta::MultiByteToWide(&codePage, in, wide) != 0) return -1;
    for (wchar_t unit : wide) out.push_back(static_cast<char16_t>(unit));
    return 0;
}

int wideToMultiByte(const int& codePage, const WideString& in, std::string& out)
{
    if (codePage == kCodePageUtf8) return wideToUtf8(in, out) ? 0 : -1;
    out.clear();
    const std::wstring wide(in.begin(), in.end());
    return Zelta::WideToMultiByte(&codePage, wide, out) == 0 ? 0 : -1;
}

}  // namespace Ostrel

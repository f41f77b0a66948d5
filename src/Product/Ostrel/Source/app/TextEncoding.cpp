#include "app/TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace Ostrel {
namespace {

// The system converter's name for a code page.
const char* charsetOf(int codePage)
{
    switch (codePage) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1252: return "CP1252";
    case 20127: return "ASCII";
    default: return nullptr;
    }
}

// Converts the bytes with iconv; false when any byte cannot be converted
// (no default character is substituted).
bool convert(const char* from, const char* to, const char* data, size_t size, std::vector<char>& out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.assign(size * 4 + 8, '\0');
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    char* dst = out.data();
    size_t outLeft = out.size();
    const size_t result = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (result == static_cast<size_t>(-1) || result != 0) return false;
    out.resize(out.size() - outLeft);
    return true;
}

}  // namespace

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
    out.clear();
    const char* charset = charsetOf(codePage);
    const size_t length = strnlen(in.data(), in.size());
    if (!charset) return -1;
    // The text runs to its first NUL; an empty one converts to nothing.
    if (length == 0) return 0;
    std::vector<char> converted;
    if (!convert(charset, "UTF-16LE", in.data(), length, converted)) return -1;
    for (size_t k = 0; k + 1 < converted.size(); k += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(converted[k]) |
                                                    (static_cast<unsigned char>(converted[k + 1]) << 8));
        if (unit == 0) break;
        out.push_back(unit);
    }
    return 0;
}

int wideToMultiByte(const int& codePage, const WideString& in, std::string& out)
{
    if (codePage == kCodePageUtf8) return wideToUtf8(in, out) ? 0 : -1;
    out.clear();
    const char* charset = charsetOf(codePage);
    size_t length = 0;
    while (length < in.size() && in[length] != 0) ++length;
    if (!charset) return -1;
    if (length == 0) return 0;
    std::vector<char> bytes(length * 2);
    for (size_t k = 0; k < length; ++k) {
        bytes[2 * k] = static_cast<char>(in[k] & 0xFF);
        bytes[2 * k + 1] = static_cast<char>(in[k] >> 8);
    }
    std::vector<char> converted;
    if (!convert("UTF-16LE", charset, bytes.data(), bytes.size(), converted)) return -1;
    out.assign(converted.data(), strnlen(converted.data(), converted.size()));
    return 0;
}

}  // namespace Ostrel

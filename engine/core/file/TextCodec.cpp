#include "Zelta/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace Zelta {

namespace {

constexpr wchar_t kFullwidthQuestion = 0xFF1F;

// The code page a number stands for: 0, 1 and 3 name the system's own,
// 932 on the machines the content was written on.
int EffectiveCodePage(int codePage)
{
    return (codePage == 0 || codePage == 1 || codePage == 3) ? CP_SHIFT_JIS : codePage;
}

// What a code page number means to the system converter.
std::string IconvName(int codePage)
{
    codePage = EffectiveCodePage(codePage);
    if (codePage == 20127) return "ASCII";
    if (codePage == 28591) return "ISO-8859-1";
    char name[32];
    std::snprintf(name, sizeof name, "CP%d", codePage);
    return name;
}

// What an undecodable sequence turns into, as the system converters do it.
wchar_t ReplacementFor(int codePage)
{
    return EffectiveCodePage(codePage) == CP_SHIFT_JIS ? wchar_t(0x30FB) : wchar_t(0xFFFD);
}

void AppendUnit(std::wstring& out, char32_t c)
{
    if (c > 0xFFFF && c <= 0x10FFFF) {
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(c));
    }
}

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (Valid()) iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

int CodePageToWide(int codePage, const std::string& in, std::wstring& out)
{
    Converter conv("UTF-32LE", IconvName(codePage).c_str());
    if (!conv.Valid()) return -1;

    // Text up to the first zero byte, like a zero-terminated conversion.
    size_t length = in.find('\0');
    if (length == std::string::npos) length = in.size();

    std::wstring result;
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = length;
    const wchar_t replacement = ReplacementFor(codePage);
    while (srcLeft > 0) {
        char32_t chunk[64];
        char* dst = reinterpret_cast<char*>(chunk);
        size_t dstLeft = sizeof chunk;
        const size_t rc = iconv(conv.Get(), &src, &srcLeft, &dst, &dstLeft);
        const int error = rc == static_cast<size_t>(-1) ? errno : 0;
        const size_t produced = (sizeof chunk - dstLeft) / sizeof(char32_t);
        for (size_t i = 0; i < produced; ++i) AppendUnit(result, chunk[i]);
        if (error == 0) break;
        if (error == E2BIG) continue;
        // One replacement per sequence the table has no character for, and
        // the conversion goes on after it. A lead byte and the byte after it
        // are one sequence whatever that byte is, as in the system's
        // double-byte tables: an ASCII byte there is not a character of its
        // own. A character cut short by the end of the text (EINVAL) is one
        // replacement too.
        result.push_back(replacement);
        size_t skipped = 1;
        if (error == EINVAL) skipped = srcLeft;
        else if (srcLeft >= 2 && IsLeadByte(codePage, static_cast<unsigned char>(*src))) skipped = 2;
        src += skipped;
        srcLeft -= skipped;
        iconv(conv.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    out = std::move(result);
    return 0;
}

int WideToCodePage(int codePage, const std::wstring& in, std::string& out)
{
    Converter conv(IconvName(codePage).c_str(), "UTF-32LE");
    if (!conv.Valid()) return -1;

    std::string result;
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t c = static_cast<char32_t>(in[i]);
        if (c == 0) break;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size()) {
            char32_t low = static_cast<char32_t>(in[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        char* src = reinterpret_cast<char*>(&c);
        size_t srcLeft = sizeof c;
        char bytes[16];
        char* dst = bytes;
        size_t dstLeft = sizeof bytes;
        if (c >= 0xD800 && c <= 0xDFFF) {
            result.push_back('?');
        } else if (iconv(conv.Get(), &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
            // No such character in the code page: the default character.
            result.push_back('?');
            iconv(conv.Get(), nullptr, nullptr, nullptr, nullptr);
        } else {
            result.append(bytes, sizeof bytes - dstLeft);
        }
    }
    // Return any shift state to the initial one.
    char tail[16];
    char* dst = tail;
    size_t dstLeft = sizeof tail;
    if (iconv(conv.Get(), nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1)) {
        result.append(tail, sizeof tail - dstLeft);
    }
    out = std::move(result);
    return 0;
}

}  // namespace

bool IsLeadByte(int codePage, unsigned char byte)
{
    switch (EffectiveCodePage(codePage)) {
    case CP_SHIFT_JIS: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950: return byte >= 0x81 && byte <= 0xFE;
    default: return false;
    }
}

bool Utf8ToUtf16(const std::string& in, std::wstring& out)
{
    out.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    const size_t size = in.size();
    size_t i = 0;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;

    while (i < size) {
        unsigned b = bytes[i];
        size_t length;
        if (b < 0x80) length = 1;
        else if (b < 0xC0) return false;
        else if (b < 0xE0) length = 2;
        else if (b < 0xF0) length = 3;
        else if (b < 0xF8) length = 4;
        else if (b < 0xFC) length = 5;
        else if (b < 0xFE) length = 6;
        else return false;

        // A sequence cut short by the end of the input is a failure.
        if (length > size - i) return false;

        wchar_t unit;
        switch (length) {
        case 1: unit = static_cast<wchar_t>(b); break;
        case 2: unit = static_cast<wchar_t>(((b & 0x1F) << 6) | (bytes[i + 1] & 0x3F)); break;
        case 3:
            unit = static_cast<wchar_t>(((b & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F));
            break;
        default: unit = kFullwidthQuestion; break;
        }
        out.push_back(unit);
        i += length;
    }
    return true;
}

bool Utf16ToUtf8(const std::wstring& in, std::string& out)
{
    out.clear();
    auto put = [&out](unsigned c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };
    for (wchar_t w : in) {
        auto c = static_cast<std::uint32_t>(w);
        if (c > 0xFFFF) {
            // A wide character beyond one UTF-16 unit: its two halves.
            c = (c > 0x10FFFF ? 0xFFFD : c);
            if (c > 0xFFFF) {
                c -= 0x10000;
                put(0xD800 + (c >> 10));
                put(0xDC00 + (c & 0x3FF));
                continue;
            }
        }
        put(c);
    }
    return true;
}

int MultiByteToWide(const int* codePage, const std::string& in, std::wstring& out)
{
    int page = codePage ? *codePage : CP_UTF8;
    if (page == CP_UTF8) return Utf8ToUtf16(in, out) ? 0 : -1;
    return CodePageToWide(page, in, out);
}

int WideToMultiByte(const int* codePage, const std::wstring& in, std::string& out)
{
    int page = codePage ? *codePage : CP_UTF8;
    if (page == CP_UTF8) return Utf16ToUtf8(in, out) ? 0 : -1;
    return WideToCodePage(page, in, out);
}

}  // namespace Zelta

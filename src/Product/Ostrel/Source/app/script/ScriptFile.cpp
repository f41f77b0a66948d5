// Script files: preprocessed source text in the configured code page, or
// "SCRP" images holding a precompiled closure and a table of constants.

#include <cstring>
#include <string>
#include <string_view>

#include "Squirrel.h"
#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"
#include "Zelta/Interface.h"
#include "Zelta/TextCodec.h"

namespace Ostrel {

namespace {

constexpr std::uint32_t kTagNull = 0x01000001;
constexpr std::uint32_t kTagInteger = 0x05000002;
constexpr std::uint32_t kTagFloat = 0x05000004;
constexpr std::uint32_t kTagString = 0x08000010;

// A cursor over bytes it does not own. Passed by value, as to readConstants, it advances a copy;
// readBytecode gets a pointer, so its position carries over from one call to the next.
struct ByteReader {
    const std::uint8_t* at;
    std::int64_t left;
};

// Reads exactly n bytes or nothing.
bool take(ByteReader& reader, void* out, std::int64_t n)
{
    if (n < 0 || reader.left < n) return false;
    std::memcpy(out, reader.at, static_cast<size_t>(n));
    reader.at += n;
    reader.left -= n;
    return true;
}

template <typename T>
bool takeValue(ByteReader& reader, T& out)
{
    return take(reader, &out, sizeof out);
}

// A whole file loaded by the file manager, read in place from the file's
// own buffer (followed by zero bytes); empty when it has no bytes.
class LoadedFile {
public:
    LoadedFile(Zelta::IFileManager* files, const std::string& path)
    {
        if (!files) return;
        m_file = Zelta::Ref<Zelta::IFile>::Adopt(files->Open(path.c_str(), 0, Zelta::FILE_OPEN_READ, 0));
        if (!m_file || !m_file->IsOpened()) return;
        const unsigned size = m_file->Load();
        const void* data = m_file->GetLoadData();
        // A size of 0xFFFFFFFF counts as a failed load. The view then stays empty while opened()
        // can still be true, which is how loadScript tells -1 from -2.
        if (size != 0xFFFFFFFFu && data) m_bytes = std::string_view(static_cast<const char*>(data), size);
    }
    std::string_view bytes() const { return m_bytes; }
    bool opened() const { return m_file && m_file->IsOpened(); }

private:
    Zelta::Ref<Zelta::IFile> m_file;
    // Points into the buffer held by m_file, so it must not outlive this object.
    std::string_view m_bytes;
};

// Creates each constant of the table as a slot of the current call's first
// stack value. False when the table ends inside an entry or an entry is
// malformed; the constants read before stay.
bool readConstants(HSQUIRRELVM v, ByteReader reader)
{
    std::int32_t count = 0;
    if (!takeValue(reader, count)) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint16_t nameLength = 0;
        if (!takeValue(reader, nameLength) || nameLength == 0) return false;
        std::string name(nameLength, '\0');
        if (!take(reader, name.data(), nameLength)) return false;
        // The stored length counts a closing byte, which is dropped here: "abc" is stored with
        // length 4. A length of 0 is refused above because there would be no such byte.
        name.resize(nameLength - 1);
        std::uint32_t tag = 0;
        if (!takeValue(reader, tag)) return false;

        // Each case below reads its value before pushing the name, so an early return leaves the
        // stack as it was.
        SQInteger top = sq_gettop(v);
        switch (tag) {
        case kTagNull:
            sq_pushstring(v, name.c_str(), static_cast<SQInteger>(name.size()));
            sq_pushnull(v);
            break;
        case kTagInteger: {
            std::int32_t value = 0;
            if (!takeValue(reader, value)) return false;
            sq_pushstring(v, name.c_str(), static_cast<SQInteger>(name.size()));
            sq_pushinteger(v, value);
            break;
        }
        case kTagFloat: {
            float value = 0;
            if (!takeValue(reader, value)) return false;
            sq_pushstring(v, name.c_str(), static_cast<SQInteger>(name.size()));
            sq_pushfloat(v, value);
            break;
        }
        case kTagString: {
            std::uint32_t length = 0;
            // Checking the length against the bytes left comes before the allocation, so a huge
            // length in the file cannot ask for memory, and the take below cannot fail.
            if (!takeValue(reader, length) || length == 0 || length > reader.left) return false;
            std::string text(length, '\0');
            take(reader, text.data(), length);
            sq_pushstring(v, name.c_str(), static_cast<SQInteger>(name.size()));
            sq_pushstring(v, text.c_str(), static_cast<SQInteger>(length - 1));
            break;
        }
        // Nothing was pushed for this entry, so the slot creation below has to be skipped as well.
        default: continue;  // an unknown type carries no value
        }
        sq_newslot(v, 1, SQFalse);
        sq_settop(v, top);
    }
    return true;
}

// Leaves the closure on top of the stack for the caller. The constants are created first, so they
// exist even when the closure is then refused; a malformed table returns -1 before any code is
// read.
int loadImage(HSQUIRRELVM v, std::string_view bytes)
{
    struct Header {
        char magic[4];
        std::uint32_t codeOffset;
        std::uint32_t codeSize;
        std::uint32_t tableOffset;
    } header;
    if (bytes.size() < sizeof header) return -1;
    std::memcpy(&header, bytes.data(), sizeof header);
    // Kept in 64 bits, like the sum below, which could wrap in 32: offset 16 plus size 0xFFFFFFF8
    // would come out as 8 and pass the check.
    const std::uint64_t size = bytes.size();
    // Offsets and sizes come from the file: everything must lie inside it.
    if (header.tableOffset > size || header.codeOffset > size ||
        static_cast<std::uint64_t>(header.codeOffset) + header.codeSize > size)
        return -1;
    const auto* base = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (!readConstants(v, ByteReader{base + header.tableOffset, static_cast<std::int64_t>(size - header.tableOffset)}))
        return -1;
    ByteReader code{base + header.codeOffset, static_cast<std::int64_t>(header.codeSize)};
    // A closure the VM refuses pushes nothing; the caller's call then fails.
    if (SQ_FAILED(sq_readclosure(v, &CSquirrel::readBytecode, &code))) sq_reseterror(v);
    return 0;
}

}  // namespace

// The VM calls this repeatedly while reading a closure. It hands out what is left when less
// remains than was asked: with 10 bytes left and 16 wanted it gives 10, then 0.
SQInteger CSquirrel::readBytecode(SQUserPointer reader, SQUserPointer destination, SQInteger size)
{
    auto* range = static_cast<ByteReader*>(reader);
    std::int64_t n = size < range->left ? size : range->left;
    if (n <= 0) return 0;
    std::memcpy(destination, range->at, static_cast<size_t>(n));
    range->at += n;
    range->left -= n;
    return static_cast<SQInteger>(n);
}

int CSquirrel::loadScript(const std::string& path, int functionPrefixFlag)
{
    std::string fullPath = path.find("media") != std::string::npos ? path : "media/script/" + path;
    // Emptied first because any text found here after compiling makes this call throw.
    scriptErrorText.clear();
    LoadedFile file(m_services.files, fullPath);
    const std::string_view bytes = file.bytes();
    if (!file.opened()) return -2;
    if (bytes.empty()) return -1;
    if (bytes.substr(0, 4) == "SCRP") return loadImage(m_vm, bytes);

    std::string text(bytes.substr(0, bytes.find('\0')));  // up to the first zero byte
    preprocess(text, functionPrefixFlag);
    sq_compilebuffer(m_vm, text.c_str(), static_cast<SQInteger>(text.size()), fullPath.c_str(), SQTrue);
    if (!scriptErrorText.empty()) throw SquirrelError(scriptErrorText.c_str());
    return 0;
}

void CSquirrel::preprocess(std::string& text, int functionPrefixFlag) const
{
    // A UTF-8 byte order mark at the start overrides the configured code page. Once decoded, the
    // mark is removed below so that the compiler does not see it.
    int codePage = text.size() >= 3 && std::string_view(text).substr(0, 3) == "\xEF\xBB\xBF" ? Zelta::CP_UTF8
                                                                                              : m_services.codePage;
    std::wstring wide;
    if (Zelta::MultiByteToWide(&codePage, text, wide) != 0) return;
    if (!wide.empty() && wide[0] == 0xFEFF) wide.erase(0, 1);

    struct Replacement {
        const wchar_t* find;
        const wchar_t* replace;
    };
    // Longest run first: if ".//" came first, "...//" would become ".. //" and its other dots
    // would no longer touch the slashes. Each dot becomes one space, so columns stay put.
    static const Replacement kAlways[] = {
        {L"......//", L"      //"}, {L".....//", L"     //"}, {L"....//", L"    //"},
        {L"...//", L"   //"},       {L"..//", L"  //"},       {L".//", L" //"},
    };
    static const Replacement kFunctionPrefix = {L"function ", L"function CCommand::"};
    auto apply = [&](const Replacement& rule) {
        const size_t findLength = std::wcslen(rule.find);
        // Resumes one past the match, because the prefix replacement itself begins with "function
        // " and would otherwise be found again forever.
        for (size_t at = wide.find(rule.find); at != std::wstring::npos; at = wide.find(rule.find, at + 1))
            wide.replace(at, findLength, rule.replace);
    };
    for (const Replacement& rule : kAlways) apply(rule);
    if (functionPrefixFlag) apply(kFunctionPrefix);

    const int utf8 = Zelta::CP_UTF8;
    std::string encoded;
    // If encoding back fails, the text stays as it came in, just as when decoding fails above.
    if (Zelta::WideToMultiByte(&utf8, wide, encoded) == 0) text = std::move(encoded);
}

}  // namespace Ostrel

// The io library: the `file` stream class, the standard streams, and the
// script file loaders.

#include "sqstdio.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "sqstdcommon.h"

namespace sqstd {

namespace {

// DeclareStreamClass stores the class under this key, and sqstd_createfile looks it up by the same
// key.
const SQChar kFileRegKey[] = "std_file";

// Presents a C FILE* as a stream. The script instance holds the pointer to this object, and
// ReleaseFile deletes it; copying is disabled because two owners would close the same handle
// twice.
class File final : public SQStream {
public:
    File(FILE* f, bool owns) : f_(f), owns_(owns) {}
    ~File() override {
        if (f_ && owns_) std::fclose(f_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    SQInteger Read(void* buffer, SQInteger size) override {
        // A negative size would turn into a huge size_t in the cast below, so it is answered as
        // nothing transferred.
        if (size <= 0) return 0;
        return static_cast<SQInteger>(std::fread(buffer, 1, static_cast<size_t>(size), f_));
    }
    SQInteger Write(void* buffer, SQInteger size) override {
        if (size <= 0) return 0;
        return static_cast<SQInteger>(std::fwrite(buffer, 1, static_cast<size_t>(size), f_));
    }
    SQInteger Flush() override { return std::fflush(f_); }
    SQInteger Tell() override { return static_cast<SQInteger>(std::ftell(f_)); }
    // The length is found by seeking to the end and back, so the position is saved first. A stream
    // that cannot tell its position or seek gives -1.
    SQInteger Len() override {
        long here = std::ftell(f_);
        if (here < 0 || std::fseek(f_, 0, SEEK_END) != 0) return -1;
        long size = std::ftell(f_);
        std::fseek(f_, here, SEEK_SET);
        return static_cast<SQInteger>(size);
    }
    // The origin is an SQ_SEEK_* value, which sqstd_fseek maps to the C constants.
    SQInteger Seek(SQInteger offset, SQInteger origin) override { return sqstd_fseek(f_, offset, origin); }
    bool IsValid() override { return f_ != nullptr; }
    // feof turns true only after a read has run into the end, not when the position merely reaches
    // it.
    bool EOS() override { return std::feof(f_) != 0; }
    FILE* Handle() const { return f_; }

private:
    FILE* f_;
    bool owns_;
};

// The release hook file_constructor sets on the instance; the File destructor then closes the
// handle only if it is owned.
SQInteger ReleaseFile(SQUserPointer p, SQInteger) {
    delete static_cast<File*>(p);
    return 1;
}

// fopen modes scripts may use: r, w or a, then any of '+', 'b', 't'.
bool ValidMode(const char* mode) {
    size_t n = std::strlen(mode);
    // The empty string is rejected before strchr, which would otherwise find its NUL as the
    // terminator of "rwa".
    if (n == 0 || n > 4 || !std::strchr("rwa", mode[0])) return false;
    for (size_t i = 1; i < n; ++i)
        if (!std::strchr("+bt", mode[i])) return false;
    return true;
}

// file(name, mode) opens a file; file(userpointer[, own]) wraps a FILE*.
SQInteger file_constructor(HSQUIRRELVM v) {
    SQUserPointer existing = nullptr;
    // A second constructor call on the same instance would overwrite its pointer and leak the
    // first File.
    if (SQ_SUCCEEDED(sq_getinstanceup(v, 1, &existing, nullptr)) && existing)
        return sq_throwerror(v, "the file is already constructed");
    FILE* f = nullptr;
    bool owns = true;
    SQObjectType t = sq_gettype(v, 2);
    if (t == OT_STRING) {
        const SQChar *name = nullptr, *mode = nullptr;
        sq_getstring(v, 2, &name);
        if (sq_gettop(v) < 3 || SQ_FAILED(sq_getstring(v, 3, &mode))) return sq_throwerror(v, "wrong parameter");
        if (!ValidMode(mode)) return sq_throwerror(v, "invalid file mode");
        f = std::fopen(name, mode);
        if (!f) return sq_throwerror(v, "cannot open file");
    } else if (t == OT_USERPOINTER) {
        SQUserPointer p = nullptr;
        sq_getuserpointer(v, 2, &p);
        f = static_cast<FILE*>(p);
        // A wrapped handle stays the caller's to close unless the third argument says otherwise,
        // the opposite of the default for a file opened by name.
        owns = false;
        if (sq_gettop(v) > 2) {
            SQBool b = SQFalse;
            sq_getbool(v, 3, &b);
            owns = b != SQFalse;
        }
        if (!f) return sq_throwerror(v, "invalid file");
    } else {
        return sq_throwerror(v, "wrong parameter");
    }
    // With nothrow, a failed allocation turns into a script error and no exception leaves this
    // callback.
    File* file = new (std::nothrow) File(f, owns);
    if (!file) {
        // No File exists yet to close the handle, so an owned one is closed by hand; in the next
        // error path the File destructor does it.
        if (owns) std::fclose(f);
        return sq_throwerror(v, "out of memory");
    }
    if (SQ_FAILED(sq_setinstanceup(v, 1, file))) {
        delete file;
        return sq_throwerror(v, "cannot create file");
    }
    // The hook is set only once the instance holds the File, because the error path above deletes
    // it directly.
    sq_setreleasehook(v, 1, ReleaseFile);
    return 0;
}

SQInteger file__typeof(HSQUIRRELVM v) {
    sq_pushstring(v, "file", -1);
    return 1;
}

// Appends `cp` to `out` as UTF-8.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // For example U+20AC gives E2 82 AC: the top 4 bits (2), the middle 6 (02) and the low 6
        // (2C), each added to its marker.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UCS-2 / UTF-16 text (after its byte-order mark) to UTF-8; a lone surrogate
// becomes U+FFFD and an odd trailing byte is dropped.
std::string Utf16ToUtf8(const unsigned char* p, size_t size, bool bigEndian) {
    std::string out;
    // Only a starting guess: ASCII text shrinks to half, while units from 0x800 up grow from two
    // bytes to three.
    out.reserve(size);
    auto unit = [&](size_t i) -> uint32_t {
        return bigEndian ? (uint32_t(p[i]) << 8 | p[i + 1]) : (uint32_t(p[i + 1]) << 8 | p[i]);
    };
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint32_t u = unit(i);
        // The last test makes sure a complete second unit follows before it is read.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < size) {
            uint32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra step of 2 then skips the low half.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Only this one unit is replaced; whatever follows an unpaired high half is decoded afresh
        // on the next turn.
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        AppendUtf8(out, u);
    }
    return out;
}

// A read cursor over a borrowed string, which must outlive it. `pos` never passes the string's
// size, so the subtraction in ReadMemory cannot wrap.
struct MemoryReader {
    const std::string* data;
    size_t pos;
};

// Read callback for sq_readclosure: near the end it returns fewer bytes than asked, then 0.
SQInteger ReadMemory(SQUserPointer user, SQUserPointer dest, SQInteger size) {
    MemoryReader* r = static_cast<MemoryReader*>(user);
    if (size <= 0) return 0;
    size_t left = r->data->size() - r->pos;
    size_t n = static_cast<size_t>(size) < left ? static_cast<size_t>(size) : left;
    std::memcpy(dest, r->data->data() + r->pos, n);
    r->pos += n;
    return static_cast<SQInteger>(n);
}

// Write callback for sq_writeclosure; `user` is the FILE*, and a count below `size` tells of a
// failed write.
SQInteger WriteFile(SQUserPointer user, SQUserPointer src, SQInteger size) {
    if (size <= 0) return 0;
    return static_cast<SQInteger>(std::fwrite(src, 1, static_cast<size_t>(size), static_cast<FILE*>(user)));
}

bool ReadWholeFile(const char* path, std::string& out) {
    // Binary mode keeps the bytes exact, which closure streams and the byte-order mark checks
    // depend on.
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    bool ok = true;
    // Running out of memory is caught here so that the file is still closed; `out` may then hold
    // only part of it.
    try {
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // fread returns 0 both at the end and on an error, so ferror tells them apart, and it must be
    // asked before the file is closed.
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    return ok;
}

SQInteger io_loadfile(HSQUIRRELVM v) {
    const SQChar* path = nullptr;
    sq_getstring(v, 2, &path);
    SQBool printerror = SQFalse;
    if (sq_gettop(v) > 2) sq_getbool(v, 3, &printerror);
    if (SQ_FAILED(sqstd_loadfile(v, path, printerror))) return SQ_ERROR;
    return 1;
}

SQInteger io_dofile(HSQUIRRELVM v) {
    const SQChar* path = nullptr;
    sq_getstring(v, 2, &path);
    SQBool printerror = SQFalse;
    if (sq_gettop(v) > 2) sq_getbool(v, 3, &printerror);
    sq_push(v, 1);  // the script runs with the caller's `this`
    if (SQ_FAILED(sqstd_dofile(v, path, SQTrue, printerror))) return SQ_ERROR;
    return 1;
}

SQInteger io_writeclosuretofile(HSQUIRRELVM v) {
    const SQChar* path = nullptr;
    sq_getstring(v, 2, &path);
    // sqstd_writeclosuretofile takes no index and works on the value on top of the stack.
    sq_push(v, 3);
    if (SQ_FAILED(sqstd_writeclosuretofile(v, path))) return SQ_ERROR;
    return 0;
}

// A negative count means at least that many arguments, `this` included, and a positive one exactly
// that many; in the masks "x" is an instance.
const SQRegFunction kFileMethods[] = {
    {"constructor", file_constructor, -2, "x"},
    {"_typeof", file__typeof, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

// In the masks "." accepts any type, "s" is a string, "b" a bool and "c" a closure. The -2 leaves
// the trailing bool optional.
const SQRegFunction kIoGlobals[] = {
    {"loadfile", io_loadfile, -2, ".sb"},
    {"dofile", io_dofile, -2, ".sb"},
    {"writeclosuretofile", io_writeclosuretofile, 3, ".sc"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

}  // namespace sqstd

using namespace sqstd;

// Text may start with a UTF-8 byte-order mark (skipped) or a UCS-2 one (FF FE
// little-endian, FE FF big-endian; the text is turned into UTF-8).
std::string sqstd_sourcetext(std::string bytes) {
    // Read as unsigned, since plain char may be signed and would then never equal values such as
    // 0xEF.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return bytes.substr(3);
    if (bytes.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Utf16ToUtf8(p + 2, bytes.size() - 2, false);
    if (bytes.size() >= 2 && p[0] == 0xFE && p[1] == 0xFF) return Utf16ToUtf8(p + 2, bytes.size() - 2, true);
    return bytes;
}

extern "C" {

SQFILE sqstd_fopen(const SQChar* filename, const SQChar* mode) {
    if (!filename || !mode || !ValidMode(mode)) return nullptr;
    return std::fopen(filename, mode);
}

SQInteger sqstd_fread(SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file) {
    if (size <= 0 || count <= 0) return 0;
    // The result counts whole items, not bytes, as fread does.
    return static_cast<SQInteger>(std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count),
                                             static_cast<FILE*>(file)));
}

SQInteger sqstd_fwrite(const SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file) {
    if (size <= 0 || count <= 0) return 0;
    return static_cast<SQInteger>(std::fwrite(buffer, static_cast<size_t>(size), static_cast<size_t>(count),
                                              static_cast<FILE*>(file)));
}

SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin) {
    int whence;
    switch (origin) {
    case SQ_SEEK_CUR: whence = SEEK_CUR; break;
    case SQ_SEEK_END: whence = SEEK_END; break;
    case SQ_SEEK_SET: whence = SEEK_SET; break;
    // An unknown origin fails without moving the position.
    default: return -1;
    }
    return std::fseek(static_cast<FILE*>(file), offset, whence);
}

SQInteger sqstd_ftell(SQFILE file) { return static_cast<SQInteger>(std::ftell(static_cast<FILE*>(file))); }
SQInteger sqstd_fflush(SQFILE file) { return std::fflush(static_cast<FILE*>(file)); }
SQInteger sqstd_fclose(SQFILE file) { return std::fclose(static_cast<FILE*>(file)); }
SQInteger sqstd_feof(SQFILE file) { return std::feof(static_cast<FILE*>(file)); }

// Builds the instance by calling the class as a script would, which runs the userpointer branch of
// file_constructor. The io library must be registered first. On success the new instance is left
// on top of the stack.
SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool own) {
    SQInteger top = sq_gettop(v);
    if (!PushRegistryClass(v, kFileRegKey)) return sq_throwerror(v, "io library not registered");
    sq_pushroottable(v);
    sq_pushuserpointer(v, file);
    sq_pushbool(v, own);
    // The three arguments are the root table as `this`, the handle and the ownership flag. The
    // class stays below the result, so it is removed afterwards.
    if (SQ_FAILED(sq_call(v, 3, SQTrue, SQFalse))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    sq_remove(v, -2);  // the class; the instance stays on top
    return SQ_OK;
}

// The handle is only lent: the instance keeps whatever ownership it had. The tag check refuses
// other classes, and the null check refuses an instance that holds no File yet.
SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE* file) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_FILE_TYPE_TAG)) || !p)
        return sq_throwerror(v, "not a file");
    *file = static_cast<File*>(p)->Handle();
    return SQ_OK;
}

// Closure streams start with FA FA; anything else is script text.
SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror) {
    std::string data;
    if (!filename || !ReadWholeFile(filename, data)) return sq_throwerror(v, "cannot open the file");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    if (data.size() >= 2 && p[0] == 0xFA && p[1] == 0xFA) {
        MemoryReader reader{&data, 0};
        return sq_readclosure(v, ReadMemory, &reader);
    }
    // `data` is moved from here, so `p` must not be used past this line.
    const std::string text = sqstd_sourcetext(std::move(data));
    return sq_compilebuffer(v, text.data(), static_cast<SQInteger>(text.size()), filename, printerror);
}

// The caller must have a value on top of the stack to serve as `this`; it stays there, with the
// result above it when `retval` is set.
SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror) {
    if (SQ_FAILED(sqstd_loadfile(v, filename, printerror))) return SQ_ERROR;
    sq_push(v, -2);  // `this`: the value that was on top before the load
    if (SQ_FAILED(sq_call(v, 1, retval, SQTrue))) {
        sq_pop(v, 1);  // the closure
        return SQ_ERROR;
    }
    // sq_call leaves the closure in place, so it lies under the result if one was asked for and on
    // top otherwise.
    sq_remove(v, retval ? -2 : -1);  // the closure
    return 1;
}

SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename) {
    FILE* f = filename ? std::fopen(filename, "wb") : nullptr;
    if (!f) return sq_throwerror(v, "cannot open the file");
    SQRESULT r = sq_writeclosure(v, WriteFile, f);
    // Buffered bytes may reach the disk only in fclose, so its failure counts as a write error,
    // unless an earlier error is already being reported.
    if (std::fclose(f) != 0 && SQ_SUCCEEDED(r)) r = sq_throwerror(v, "io error");
    return r;
}

SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
    SQInteger top = sq_gettop(v);
    // The class must be in the registry before the loop below, because sqstd_createfile looks it
    // up there.
    if (SQ_FAILED(DeclareStreamClass(v, "file", SQSTD_FILE_TYPE_TAG, kFileRegKey, kFileMethods, kIoGlobals)))
        return SQ_ERROR;
    const struct {
        const SQChar* name;
        FILE* file;
    } standard[] = {{"stdout", stdout}, {"stdin", stdin}, {"stderr", stderr}};
    for (const auto& s : standard) {
        sq_pushstring(v, s.name, -1);
        // Not owned, so releasing these script objects leaves the process's standard streams open.
        if (SQ_FAILED(sqstd_createfile(v, s.file, SQFalse))) {
            sq_settop(v, top);
            return SQ_ERROR;
        }
        // With the name and the instance pushed, the library table is at -3.
        sq_newslot(v, -3, SQFalse);
    }
    sq_settop(v, top);
    return SQ_OK;
}

}  // extern "C"

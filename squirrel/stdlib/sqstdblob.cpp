// The blob library: a byte buffer class with stream methods and indexing,
// and the global byte-order helpers.

#include "sqstdblob.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "sqstdcommon.h"
#include "sqstdio.h"

namespace sqstd {

namespace {

const SQChar kBlobRegKey[] = "std_blob";

// A growable buffer. The allocation can be larger than the logical length:
// resize() sets the allocation, writes extend the length.
class Blob final : public SQStream {
public:
    bool Init(SQInteger size) {
        try {
            buf_.reserve(size > 0 ? static_cast<size_t>(size) : 1);  // Data() is never null
            buf_.assign(static_cast<size_t>(size), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        len_ = size;
        pos_ = 0;
        return true;
    }

    bool Resize(SQInteger size) {
        try {
            buf_.resize(static_cast<size_t>(size), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (len_ > size) len_ = size;
        if (pos_ > len_) pos_ = len_;
        return true;
    }

    // The other side of a read or write may be this blob's own bytes (a blob
    // written into itself): the ranges can overlap, and what is copied is
    // the bytes as they were before the copy.
    SQInteger Read(void* buffer, SQInteger size) override {
        if (size <= 0 || pos_ >= len_) return 0;
        SQInteger n = size < len_ - pos_ ? size : len_ - pos_;
        std::memmove(buffer, buf_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }

    SQInteger Write(void* buffer, SQInteger size) override {
        if (size <= 0) return 0;
        if (size > std::numeric_limits<SQInteger>::max() - pos_) return 0;
        SQInteger end = pos_ + size;
        const uint8_t* source = static_cast<const uint8_t*>(buffer);
        // Growing moves this blob's bytes: a source among them is found
        // again by its offset.
        const uintptr_t from = reinterpret_cast<uintptr_t>(source), start = reinterpret_cast<uintptr_t>(buf_.data());
        const bool own = from >= start && from < start + buf_.size();
        const size_t offset = own ? static_cast<size_t>(from - start) : 0;
        if (static_cast<size_t>(end) > buf_.size()) {
            size_t grown = buf_.size() * 2;
            if (grown < static_cast<size_t>(end)) grown = static_cast<size_t>(end);
            if (grown > static_cast<size_t>(std::numeric_limits<SQInteger>::max()))
                grown = static_cast<size_t>(end);
            try {
                buf_.resize(grown, 0);
            } catch (const std::bad_alloc&) {
                return 0;
            }
        }
        if (own) source = buf_.data() + offset;
        std::memmove(buf_.data() + pos_, source, static_cast<size_t>(size));
        pos_ = end;
        if (pos_ > len_) len_ = pos_;
        return size;
    }

    SQInteger Flush() override { return 0; }
    SQInteger Tell() override { return pos_; }
    SQInteger Len() override { return len_; }
    bool IsValid() override { return true; }
    bool EOS() override { return pos_ == len_; }

    // 0 on success; -1 (position unchanged) when the target is outside 0..len.
    SQInteger Seek(SQInteger offset, SQInteger origin) override {
        int64_t base;
        switch (origin) {
        case SQ_SEEK_SET: base = 0; break;
        case SQ_SEEK_CUR: base = pos_; break;
        case SQ_SEEK_END: base = len_; break;
        default: return -1;
        }
        int64_t target = base + offset;
        if (target < 0 || target > len_) return -1;
        pos_ = static_cast<SQInteger>(target);
        return 0;
    }

    uint8_t* Data() { return buf_.data(); }

    bool CopyFrom(const Blob& other) {
        try {
            buf_ = other.buf_;
        } catch (const std::bad_alloc&) {
            return false;
        }
        len_ = other.len_;
        pos_ = other.pos_;
        return true;
    }

private:
    std::vector<uint8_t> buf_;
    SQInteger len_ = 0;
    SQInteger pos_ = 0;
};

SQInteger ReleaseBlob(SQUserPointer p, SQInteger) {
    delete static_cast<Blob*>(p);
    return 1;
}

Blob* SelfBlob(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, SQSTD_BLOB_TYPE_TAG)) || !p) {
        sq_throwerror(v, "invalid type tag");
        return nullptr;
    }
    return static_cast<Blob*>(p);
}

#define SETUP_BLOB(v)              \
    Blob* self = SelfBlob(v);      \
    if (!self) return SQ_ERROR

// Hands `blob` to the instance at stack index 1, which then owns it.
SQInteger AttachBlob(HSQUIRRELVM v, Blob* blob) {
    if (SQ_FAILED(sq_setinstanceup(v, 1, blob))) {
        delete blob;
        return sq_throwerror(v, "cannot create blob");
    }
    sq_setreleasehook(v, 1, ReleaseBlob);
    return 0;
}

bool HasInstanceData(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    return SQ_SUCCEEDED(sq_getinstanceup(v, 1, &p, nullptr)) && p;
}

SQInteger blob_constructor(HSQUIRRELVM v) {
    // Scripts rely on it: a size is taken only when it is the one argument
    // (blob(16, 0) is empty).
    SQInteger size = 0;
    if (sq_gettop(v) == 2 && SQ_FAILED(sq_getinteger(v, 2, &size)))
        return sq_throwerror(v, "invalid parameter");
    if (size < 0) return sq_throwerror(v, "cannot create blob with negative size");
    if (HasInstanceData(v)) return sq_throwerror(v, "the blob is already constructed");
    Blob* blob = new (std::nothrow) Blob;
    if (!blob || !blob->Init(size)) {
        delete blob;
        return sq_throwerror(v, "out of memory");
    }
    return AttachBlob(v, blob);
}

SQInteger blob_resize(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    if (size < 0) return sq_throwerror(v, "cannot resize blob to a negative size");
    if (!self->Resize(size)) return sq_throwerror(v, "out of memory");
    return 0;
}

// Reverses the bytes of each whole unit of `unit` bytes; a partial tail stays.
void SwapUnits(Blob* b, SQInteger unit) {
    uint8_t* d = b->Data();
    SQInteger count = b->Len() / unit;
    for (SQInteger i = 0; i < count; ++i) {
        uint8_t* p = d + i * unit;
        for (SQInteger a = 0, z = unit - 1; a < z; ++a, --z) {
            uint8_t t = p[a];
            p[a] = p[z];
            p[z] = t;
        }
    }
}

SQInteger blob_swap2(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SwapUnits(self, 2);
    return 0;
}

SQInteger blob_swap4(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SwapUnits(self, 4);
    return 0;
}

// Index of a byte access, or -1 (error raised) when it is out of range.
SQInteger ByteIndex(HSQUIRRELVM v, Blob* self) {
    // A float index stands for its integer part.
    if (sq_gettype(v, 2) != OT_INTEGER && sq_gettype(v, 2) != OT_FLOAT) {
        sq_throwerror(v, "index out of range");
        return -1;
    }
    SQInteger idx = 0;
    sq_getinteger(v, 2, &idx);
    if (idx < 0 || idx >= self->Len()) {
        sq_throwerror(v, "index out of range");
        return -1;
    }
    return idx;
}

SQInteger blob__set(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SQInteger idx = ByteIndex(v, self);
    if (idx < 0) return SQ_ERROR;
    SQInteger value = 0;
    if (SQ_FAILED(sq_getinteger(v, 3, &value))) return sq_throwerror(v, "integer expected");
    self->Data()[idx] = static_cast<uint8_t>(value);
    sq_push(v, 3);
    return 1;
}

SQInteger blob__get(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SQInteger idx = ByteIndex(v, self);
    if (idx < 0) return SQ_ERROR;
    sq_pushinteger(v, self->Data()[idx]);
    return 1;
}

SQInteger blob__nexti(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    // The first position is 0 even in an empty blob, whose foreach then
    // fails reading it.
    if (sq_gettype(v, 2) == OT_NULL) {
        sq_pushinteger(v, 0);
        return 1;
    }
    SQInteger idx = 0;
    if (SQ_FAILED(sq_getinteger(v, 2, &idx))) return sq_throwerror(v, "internal error (_nexti) wrong argument type");
    if (idx >= 0 && idx + 1 < self->Len()) sq_pushinteger(v, idx + 1);
    else sq_pushnull(v);
    return 1;
}

SQInteger blob__typeof(HSQUIRRELVM v) {
    sq_pushstring(v, "blob", -1);
    return 1;
}

// `clone` gives the new instance the original's pointer: give it a copy.
SQInteger blob__cloned(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 2, &p, SQSTD_BLOB_TYPE_TAG)) || !p)
        return sq_throwerror(v, "invalid type tag");
    Blob* copy = new (std::nothrow) Blob;
    if (!copy || !copy->CopyFrom(*static_cast<Blob*>(p))) {
        delete copy;
        return sq_throwerror(v, "out of memory");
    }
    return AttachBlob(v, copy);
}

const SQRegFunction kBlobMethods[] = {
    {"constructor", blob_constructor, -1, "xn"},
    {"resize", blob_resize, 2, "xn"},
    {"swap2", blob_swap2, 1, "x"},
    {"swap4", blob_swap4, 1, "x"},
    {"_set", blob__set, 3, "xnn"},
    {"_get", blob__get, 2, "x."},
    {"_typeof", blob__typeof, 1, "x"},
    {"_nexti", blob__nexti, 2, "x."},
    {"_cloned", blob__cloned, 2, "xx"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Global helpers

// casti2f and castf2i hand back the same 32 bits read as the other number type.
static_assert(sizeof(SQInteger) == sizeof(SQFloat) && sizeof(SQFloat) == sizeof(uint32_t));

SQInteger g_casti2f(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    sq_pushfloat(v, std::bit_cast<SQFloat>(i));
    return 1;
}

SQInteger g_castf2i(HSQUIRRELVM v) {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    sq_pushinteger(v, std::bit_cast<SQInteger>(f));
    return 1;
}

// Scripts see the 16-bit value sign-extended and the shifted copy kept, so
// swap2(0x1234) is 0x123412 and swap2(0xFF00) is 0xFFFF00FF.
SQInteger g_swap2(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    int32_t s = static_cast<int16_t>(i);
    uint32_t r = (static_cast<uint32_t>(s) << 8) | ((static_cast<uint32_t>(s) >> 8) & 0xFFu);
    sq_pushinteger(v, static_cast<SQInteger>(r));
    return 1;
}

uint32_t Swap32(uint32_t x) {
    return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}

SQInteger g_swap4(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    sq_pushinteger(v, static_cast<SQInteger>(Swap32(static_cast<uint32_t>(i))));
    return 1;
}

SQInteger g_swapfloat(HSQUIRRELVM v) {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    sq_pushfloat(v, std::bit_cast<SQFloat>(Swap32(std::bit_cast<uint32_t>(f))));
    return 1;
}

const SQRegFunction kBlobGlobals[] = {
    {"casti2f", g_casti2f, 2, ".n"},
    {"castf2i", g_castf2i, 2, ".n"},
    {"swap2", g_swap2, 2, ".n"},
    {"swap4", g_swap4, 2, ".n"},
    {"swapfloat", g_swapfloat, 2, ".n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

}  // namespace sqstd

using namespace sqstd;

extern "C" {

SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_BLOB_TYPE_TAG)) || !p) return SQ_ERROR;
    *ptr = static_cast<Blob*>(p)->Data();
    return SQ_OK;
}

SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_BLOB_TYPE_TAG)) || !p) return -1;
    return static_cast<Blob*>(p)->Len();
}

SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size) {
    SQInteger top = sq_gettop(v);
    if (!PushRegistryClass(v, kBlobRegKey)) return nullptr;
    sq_pushroottable(v);
    sq_pushinteger(v, size);
    if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) {
        sq_settop(v, top);
        return nullptr;
    }
    sq_remove(v, -2);  // the class; the new instance stays on top
    SQUserPointer data = nullptr;
    if (SQ_FAILED(sqstd_getblob(v, -1, &data))) {
        sq_settop(v, top);
        return nullptr;
    }
    return data;
}

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
    return DeclareStreamClass(v, "blob", SQSTD_BLOB_TYPE_TAG, kBlobRegKey, kBlobMethods, kBlobGlobals);
}

}  // extern "C"

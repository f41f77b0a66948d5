// The `stream` base class: the methods `file` and `blob` instances share.

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "sqstdblob.h"
#include "sqstdcommon.h"
#include "sqstdio.h"

namespace sqstd {

namespace {

// Registry key of the shared base class. DeclareStreamClass looks here first, so the base is built
// once and later stream classes derive from that same one.
const SQChar kStreamRegKey[] = "std_stream";

// The stream behind `this`, or null with an error raised.
SQStream* SelfStream(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    // Index 1 is `this`. The tag check also walks up the base classes, so an instance of a derived
    // class passes although DeclareStreamClass gives that class a tag of its own.
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, SQSTD_STREAM_TYPE_TAG_PTR)) || !p) {
        sq_throwerror(v, "invalid type tag");
        return nullptr;
    }
    // The pointer arrives untyped, so an instance must store exactly an SQStream*, not a pointer
    // to some other base of the object.
    SQStream* s = static_cast<SQStream*>(p);
    if (!s->IsValid()) {
        sq_throwerror(v, "the stream is invalid");
        return nullptr;
    }
    return s;
}

// Declares `self` and returns from the enclosing method on failure. SelfStream has already raised
// the error, so SQ_ERROR only passes it on.
#define SETUP_STREAM(v)                   \
    SQStream* self = SelfStream(v);       \
    if (!self) return SQ_ERROR

SQInteger stream_readblob(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    if (size < 0) return sq_throwerror(v, "invalid size");
    // Never allocate more than the stream can still deliver.
    SQInteger len = self->Len();
    SQInteger pos = self->Tell();
    // With a length of 10 and a position of 7, a request for 100 bytes becomes 3. At the end it
    // becomes 0 and raises the error below. A negative length or position leaves the request as it
    // was.
    if (len >= 0 && pos >= 0 && size > len - pos) size = len - pos;
    if (size <= 0) return sq_throwerror(v, "no data left to read");
    std::vector<uint8_t> data;
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return sq_throwerror(v, "out of memory");
    }
    SQInteger got = self->Read(data.data(), size);
    if (got <= 0) return sq_throwerror(v, "no data left to read");
    // The blob is sized by what was read, not by what was asked for, so a short read gives a
    // shorter blob. It is made after the read, so a failed read leaves none behind.
    SQUserPointer blob = sqstd_createblob(v, got);
    if (!blob) return sq_throwerror(v, "cannot create blob");
    std::memcpy(blob, data.data(), static_cast<size_t>(got));
    return 1;
}

// Value sizes of the readn/writen format characters ('l' is a 32-bit long).
SQInteger FormatSize(SQInteger format) {
    // Zero marks an unknown format, which callers test before any I/O. The largest size, 8, is
    // what their buffers hold.
    switch (format) {
    case 'c': case 'b': return 1;
    case 's': case 'w': return 2;
    case 'i': case 'l': case 'f': return 4;
    case 'd': return 8;
    default: return 0;
    }
}

SQInteger stream_readn(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQInteger format = 0;
    sq_getinteger(v, 2, &format);
    SQInteger size = FormatSize(format);
    if (!size) return sq_throwerror(v, "invalid format");
    unsigned char buf[8];
    // A partial value counts as a failure; the stream is not moved back over the bytes it gave.
    if (self->Read(buf, size) != size) return sq_throwerror(v, "io error");
    switch (format) {
    // The signed type decides the result: the byte 0xFF gives -1 for 'c' but 255 for 'b'. The same
    // holds for 's' and 'w' with two bytes. Bytes are taken in the machine's own order.
    case 'c': { int8_t x; std::memcpy(&x, buf, 1); sq_pushinteger(v, x); break; }
    case 'b': sq_pushinteger(v, buf[0]); break;
    case 's': { int16_t x; std::memcpy(&x, buf, 2); sq_pushinteger(v, x); break; }
    case 'w': { uint16_t x; std::memcpy(&x, buf, 2); sq_pushinteger(v, x); break; }
    case 'i': case 'l': { int32_t x; std::memcpy(&x, buf, 4); sq_pushinteger(v, x); break; }
    case 'f': { float x; std::memcpy(&x, buf, 4); sq_pushfloat(v, x); break; }
    case 'd': { double x; std::memcpy(&x, buf, 8); sq_pushfloat(v, static_cast<SQFloat>(x)); break; }
    }
    return 1;
}

SQInteger stream_writeblob(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQUserPointer data = nullptr;
    if (SQ_FAILED(sqstd_getblob(v, 2, &data))) return sq_throwerror(v, "invalid parameter");
    SQInteger size = sqstd_getblobsize(v, 2);
    // An empty blob skips the write and returns 0 instead of raising an error.
    if (size > 0 && self->Write(data, size) != size) return sq_throwerror(v, "io error");
    sq_pushinteger(v, size);
    return 1;
}

SQInteger stream_writen(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQInteger format = 0;
    // The value is argument 2 and the format argument 3, whereas readn takes its format as
    // argument 2.
    sq_getinteger(v, 3, &format);
    SQInteger size = FormatSize(format);
    if (!size) return sq_throwerror(v, "invalid format");
    // The value in both forms: a float truncates to the integer (saturating
    // out of range, as every conversion does), an integer widens to the float.
    SQInteger i = 0;
    SQFloat f = 0;
    sq_getinteger(v, 2, &i);
    sq_getfloat(v, 2, &f);
    unsigned char buf[8];
    switch (format) {
    // Signed and unsigned formats share a case because only the low bits are kept: -1 and 255 both
    // write 0xFF, and 300 writes 44.
    case 'c': case 'b': { uint8_t x = static_cast<uint8_t>(i); std::memcpy(buf, &x, 1); break; }
    case 's': case 'w': { uint16_t x = static_cast<uint16_t>(i); std::memcpy(buf, &x, 2); break; }
    case 'i': case 'l': std::memcpy(buf, &i, 4); break;
    case 'f': std::memcpy(buf, &f, 4); break;
    case 'd': { double d = f; std::memcpy(buf, &d, 8); break; }
    }
    if (self->Write(buf, size) != size) return sq_throwerror(v, "io error");
    return 0;
}

SQInteger stream_seek(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQInteger offset = 0, origin = 'b';
    sq_getinteger(v, 2, &offset);
    // The stack count includes `this`, so a call with only an offset has a top of 2 and keeps the
    // default origin 'b'.
    if (sq_gettop(v) > 2) sq_getinteger(v, 3, &origin);
    SQInteger mode;
    switch (origin) {
    case 'b': mode = SQ_SEEK_SET; break;
    case 'c': mode = SQ_SEEK_CUR; break;
    case 'e': mode = SQ_SEEK_END; break;
    default: return sq_throwerror(v, "invalid origin");
    }
    sq_pushinteger(v, self->Seek(offset, mode));
    return 1;
}

SQInteger stream_tell(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    sq_pushinteger(v, self->Tell());
    return 1;
}

SQInteger stream_len(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    sq_pushinteger(v, self->Len());
    return 1;
}

SQInteger stream_flush(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    // 1 when the data went out; null when flushing failed.
    if (self->Flush() == 0) sq_pushinteger(v, 1);
    else sq_pushnull(v);
    return 1;
}

SQInteger stream_eos(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    // 1 at the end; null (not 0) before it.
    if (self->EOS()) sq_pushinteger(v, 1);
    else sq_pushnull(v);
    return 1;
}

// Counts include `this`: a positive one is exact, a negative one a minimum, so -2 makes the origin
// of seek optional. In the masks 'x' is an instance and 'n' a number. RegisterFunctions stops at
// the null name in the last row.
const SQRegFunction kStreamMethods[] = {
    {"readblob", stream_readblob, 2, "xn"},
    {"readn", stream_readn, 2, "xn"},
    {"writeblob", stream_writeblob, -2, "xx"},
    {"writen", stream_writen, 3, "xnn"},
    {"seek", stream_seek, -2, "xnn"},
    {"tell", stream_tell, 1, "x"},
    {"len", stream_len, 1, "x"},
    {"eos", stream_eos, 1, "x"},
    {"flush", stream_flush, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

// Stores the value on top of the stack into the registry under `key`; pops it.
void SetRegistry(HSQUIRRELVM v, const SQChar* key) {
    sq_pushregistrytable(v);
    sq_pushstring(v, key, -1);
    // The stack holds value, registry table, key, so -3 is the value. The new slot takes the key
    // and this copy, and the final pop removes the table and the original.
    sq_push(v, -3);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 2);
}

}  // namespace

// Expects the target table or class on top of the stack and leaves it there. At the new slot, the
// name and closure lie above it, hence -3. A null list adds nothing.
void RegisterFunctions(HSQUIRRELVM v, const SQRegFunction* functions) {
    for (const SQRegFunction* f = functions; f && f->name; ++f) {
        sq_pushstring(v, f->name, -1);
        sq_newclosure(v, f->f, 0);
        sq_setparamscheck(v, f->nparamscheck, f->typemask);
        sq_setnativeclosurename(v, -1, f->name);
        sq_newslot(v, -3, SQFalse);
    }
}

// On success exactly one value, the class, is added to the stack; on failure the stack is as
// before. A value that is not a class counts as absent.
bool PushRegistryClass(HSQUIRRELVM v, const SQChar* regkey) {
    sq_pushregistrytable(v);
    sq_pushstring(v, regkey, -1);
    if (SQ_FAILED(sq_rawget(v, -2))) {
        // The failed lookup has already taken the key, so only the registry table is left to
        // remove.
        sq_pop(v, 1);
        return false;
    }
    sq_remove(v, -2);
    if (sq_gettype(v, -1) != OT_CLASS) {
        sq_pop(v, 1);
        return false;
    }
    return true;
}

// Finds or builds the base class, derives the new class from it, then stores that class in the
// registry and in the table on top of the stack, which also receives `globals`. The stack height
// is restored on both success and failure.
SQRESULT DeclareStreamClass(HSQUIRRELVM v, const SQChar* name, SQUserPointer typetag, const SQChar* regkey,
                            const SQRegFunction* methods, const SQRegFunction* globals) {
    if (sq_gettype(v, -1) != OT_TABLE) return sq_throwerror(v, "table expected");
    // An absolute index, so the target table can still be reached while classes and keys pile up
    // above it.
    SQInteger top = sq_gettop(v);
    if (!PushRegistryClass(v, kStreamRegKey)) {
        // The shared base, also visible to scripts as `stream`.
        sq_newclass(v, SQFalse);
        // This is the tag SelfStream asks for; without it every shared method would reject its
        // instance.
        sq_settypetag(v, -1, SQSTD_STREAM_TYPE_TAG_PTR);
        RegisterFunctions(v, kStreamMethods);
        // SetRegistry pops what it stores, so a copy is passed and the class stays on top for the
        // steps that follow.
        sq_push(v, -1);
        SetRegistry(v, kStreamRegKey);
        sq_pushroottable(v);
        sq_pushstring(v, "stream", -1);
        sq_push(v, -3);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }
    // The base class is on top: derive from it.
    if (SQ_FAILED(sq_newclass(v, SQTrue))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    sq_settypetag(v, -1, typetag);
    RegisterFunctions(v, methods);
    // Registered under `regkey` so that PushRegistryClass can find the class later without going
    // through a script-visible name.
    sq_push(v, -1);
    SetRegistry(v, regkey);
    // Store the class into the target table (at `top`).
    sq_pushstring(v, name, -1);
    sq_push(v, -2);
    sq_newslot(v, top, SQFalse);
    sq_pop(v, 1);
    // RegisterFunctions works on the top of the stack, so the table is pushed again; the last
    // settop drops this copy.
    sq_push(v, top);
    RegisterFunctions(v, globals);
    sq_settop(v, top);
    return SQ_OK;
}

}  // namespace sqstd

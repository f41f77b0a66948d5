// The string library: format, strip/lstrip/rstrip, split and the `regexp`
// class; and the C interface to the regular-expression engine.

#include "sqstdstring.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "sqstdcommon.h"
#include "sqstdformat.h"
#include "sqstdrex.h"

// The C handle is the engine object itself.
struct SQRex : sqstd::Regex {};

namespace sqstd {

namespace {

// Only the address matters: sqstd_register_stringlib sets it on the class and SelfRegex compares
// against it, so both must use this one array. A second array with the same text would not match.
const SQChar kRegexpTypeTag[] = "std_regexp";  // its address is the class tag

// Format arguments read from the VM stack, starting at `first`.
class StackArgs final : public FormatArgs {
public:
    // Every stack slot from `first` up to the top counts as an argument, so nothing else may be
    // pushed above the format string before this runs. With first 3 and top 4 the count is 2; with
    // the format string on top it is 0.
    StackArgs(HSQUIRRELVM v, SQInteger first) : v_(v), first_(first) {
        SQInteger top = sq_gettop(v);
        count_ = top >= first ? top - first + 1 : 0;
    }
    int32_t Count() const override { return count_; }
    Type TypeOf(int32_t i) const override {
        switch (sq_gettype(v_, first_ + i)) {
        case OT_INTEGER: return Type::Integer;
        case OT_FLOAT: return Type::Float;
        case OT_STRING: return Type::String;
        default: return Type::Other;
        }
    }
    // Either kind of number converts the way every conversion does (a float
    // truncates, saturating out of range).
    int32_t Integer(int32_t i) const override {
        SQInteger n = 0;
        sq_getinteger(v_, first_ + i, &n);
        return n;
    }
    double Float(int32_t i) const override {
        SQFloat f = 0;
        sq_getfloat(v_, first_ + i, &f);
        return f;
    }
    // The view points into the string held by the VM, so it is good only while that value stays on
    // the stack. A value that is not a string gives an empty view.
    std::string_view String(int32_t i) const override {
        const SQChar* s = nullptr;
        if (SQ_FAILED(sq_getstring(v_, first_ + i, &s)) || !s) return {};
        return std::string_view(s, static_cast<size_t>(sq_getsize(v_, first_ + i)));
    }

private:
    HSQUIRRELVM v_;
    SQInteger first_;
    int32_t count_ = 0;
};

// The script string at `idx` with its full length.
std::string_view StackString(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* s = nullptr;
    if (SQ_FAILED(sq_getstring(v, idx, &s)) || !s) return {};
    SQInteger len = sq_getsize(v, idx);
    return std::string_view(s, len > 0 ? static_cast<size_t>(len) : 0);
}

// The range from tab to carriage return also covers newline, vertical tab and form feed. The test
// ignores the locale, and bytes above 127 are not white space whether char is signed or not.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

SQInteger g_format(HSQUIRRELVM v) {
    SQChar* dest = nullptr;
    SQInteger length = 0;
    if (SQ_FAILED(sqstd_format(v, 2, &length, &dest))) return SQ_ERROR;
    sq_pushstring(v, dest, length);
    return 1;
}

// Moves two offsets inward and pushes the piece between them. For strip on "  ab " b stops at 2
// and e at 4, which gives "ab". Text that is all white space becomes empty with strip and lstrip,
// while rstrip leaves one character.
SQInteger Strip(HSQUIRRELVM v, bool left, bool right) {
    std::string_view s = StackString(v, 2);
    size_t b = 0, e = s.size();
    if (left)
        while (b < e && IsSpace(s[b])) ++b;
    // rstrip alone never removes the first character, even when it is
    // white space like all the rest.
    if (right)
        while (e > b && IsSpace(s[e - 1]) && (left || e > 1)) --e;
    sq_pushstring(v, s.data() + b, static_cast<SQInteger>(e - b));
    return 1;
}

SQInteger g_strip(HSQUIRRELVM v) { return Strip(v, true, true); }
SQInteger g_lstrip(HSQUIRRELVM v) { return Strip(v, true, false); }
SQInteger g_rstrip(HSQUIRRELVM v) { return Strip(v, false, true); }

// Tokens between any of the separator characters; empty tokens are skipped.
SQInteger g_split(HSQUIRRELVM v) {
    std::string_view s = StackString(v, 2);
    std::string_view seps = StackString(v, 3);
    if (seps.empty()) return sq_throwerror(v, "empty separators string");
    sq_newarray(v, 0);
    size_t start = 0;
    // The loop runs one step past the last character, so the end of the text closes the final
    // token like a separator. Splitting "a,,b" on "," pushes "a" at i = 1, nothing at i = 2, where
    // start is also 2, and "b" at i = 4.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && seps.find(s[i]) == std::string_view::npos) continue;
        if (i > start) {
            sq_pushstring(v, s.data() + start, static_cast<SQInteger>(i - start));
            sq_arrayappend(v, -2);
        }
        start = i + 1;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The regexp class

SQInteger ReleaseRegex(SQUserPointer p, SQInteger) {
    // Release hook that the constructor installs on the instance. The cast is right because the
    // pointer stored there was an SQRex* to begin with.
    delete static_cast<SQRex*>(p);
    return 1;
}

// Fetches the engine object behind `this`. The pointer is null when the constructor never ran, for
// example in a derived class that does not call the base one. On a null result the error has
// already been raised, so the caller only has to return SQ_ERROR.
SQRex* SelfRegex(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, (SQUserPointer)kRegexpTypeTag)) || !p) {
        sq_throwerror(v, "invalid type tag");
        return nullptr;
    }
    return static_cast<SQRex*>(p);
}

// Declares `self` and may return from the enclosing function, so it belongs at the top of a native
// method, not under an unbraced `if`.
#define SETUP_REX(v)               \
    SQRex* self = SelfRegex(v);    \
    if (!self) return SQ_ERROR

// The subject text ends at its first NUL, as for every C-string consumer of
// the engine. Returns false (error raised) for a start outside the text.
bool Subject(HSQUIRRELVM v, const char*& text, const char*& end, const char*& from) {
    const SQChar* s = nullptr;
    sq_getstring(v, 2, &s);
    if (!s) s = "";
    text = s;
    // The whole text, zero bytes and all, as every other string function
    // reads it; its terminating zero follows its last byte.
    end = s + std::max<SQInteger>(sq_getsize(v, 2), 0);
    from = text;
    if (sq_gettop(v) > 2) {
        SQInteger start = 0;
        sq_getinteger(v, 3, &start);
        // A start equal to the length is accepted, so an empty match at the very end can be found.
        // For "abc" the valid starts are 0 to 3.
        if (start < 0 || start > end - text) {
            sq_throwerror(v, "invalid starting position");
            return false;
        }
        from = text + start;
    }
    return true;
}

// Leaves the new table on top of the stack. Each sq_newslot pops its key and value, so the table
// is at -3 again for the second field.
void PushSpan(HSQUIRRELVM v, SQInteger begin, SQInteger end) {
    sq_newtable(v);
    sq_pushstring(v, "begin", -1);
    sq_pushinteger(v, begin);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "end", -1);
    sq_pushinteger(v, end);
    sq_newslot(v, -3, SQFalse);
}

// Raised as an error rather than returned as null, so a script can tell an abandoned search from
// one that found nothing.
SQInteger TooComplex(HSQUIRRELVM v) { return sq_throwerror(v, "regexp too complex for the text"); }

SQInteger regexp_constructor(HSQUIRRELVM v) {
    SQUserPointer existing = nullptr;
    // The null tag skips the class check, since only the stored pointer is of interest. Without
    // this test a second constructor call would overwrite the pointer and leak the first engine.
    if (SQ_SUCCEEDED(sq_getinstanceup(v, 1, &existing, nullptr)) && existing)
        return sq_throwerror(v, "the regexp is already constructed");
    std::string_view pattern = StackString(v, 2);
    SQRex* rex = new (std::nothrow) SQRex;
    if (!rex) return sq_throwerror(v, "out of memory");
    const char* error = nullptr;
    // The message is used after the engine is deleted, so Compile must not hand back text stored
    // inside the object.
    if (!rex->Compile(pattern, error)) {
        delete rex;
        return sq_throwerror(v, error);
    }
    // The parameter mask accepts any `this`, so this call can fail when it is not an instance. The
    // engine still belongs to this function at that point and has to be deleted here.
    if (SQ_FAILED(sq_setinstanceup(v, 1, rex))) {
        delete rex;
        return sq_throwerror(v, "cannot create regexp");
    }
    // From here the instance owns the engine and the hook frees it. The failure paths above delete
    // it themselves, before any hook is set.
    sq_setreleasehook(v, 1, ReleaseRegex);
    return 0;
}

// The offsets count from the start of the text, not from the starting position. Finding "ab" in
// "xxab" from position 1 gives begin 2 and end 4. No match returns null to the script.
SQInteger regexp_search(HSQUIRRELVM v) {
    SETUP_REX(v);
    const char *text, *end, *from;
    if (!Subject(v, text, end, from)) return SQ_ERROR;
    const char *b = nullptr, *e = nullptr;
    switch (self->Search(from, end, b, e)) {
    case Regex::Result::Match:
        PushSpan(v, static_cast<SQInteger>(b - text), static_cast<SQInteger>(e - text));
        return 1;
    case Regex::Result::NoMatch:
        return 0;
    case Regex::Result::TooComplex:
        break;
    }
    return TooComplex(v);
}

SQInteger regexp_match(HSQUIRRELVM v) {
    SETUP_REX(v);
    const char *text, *end, *from;
    if (!Subject(v, text, end, from)) return SQ_ERROR;
    // The method is registered with exactly one argument, so `from` equals `text` here and is not
    // needed.
    Regex::Result r = self->Match(text, end);
    if (r == Regex::Result::TooComplex) return TooComplex(v);
    sq_pushbool(v, r == Regex::Result::Match ? SQTrue : SQFalse);
    return 1;
}

// An array of {begin, end} per capture slot; a slot that matched nothing
// (or did not take part) reads 0..0.
SQInteger regexp_capture(HSQUIRRELVM v) {
    SETUP_REX(v);
    const char *text, *end, *from;
    if (!Subject(v, text, end, from)) return SQ_ERROR;
    const char *b = nullptr, *e = nullptr;
    // Runs its own search, because GetCapture below reads the slots this search leaves in the
    // engine. An earlier call to search is not required and has no influence.
    Regex::Result r = self->Search(from, end, b, e);
    if (r == Regex::Result::TooComplex) return TooComplex(v);
    if (r == Regex::Result::NoMatch) return 0;
    sq_newarray(v, 0);
    for (int32_t i = 0; i < self->CaptureCount(); ++i) {
        Regex::Capture c;
        self->GetCapture(i, c);
        SQInteger cb = 0, ce = 0;
        // Empty slots skip the subtraction, since their `begin` may be null. A slot of length 2
        // starting 3 characters into the text becomes 3..5.
        if (c.len > 0 && c.begin) {
            cb = static_cast<SQInteger>(c.begin - text);
            ce = cb + c.len;
        }
        PushSpan(v, cb, ce);
        sq_arrayappend(v, -2);
    }
    return 1;
}

// The same count sets the length of the array that capture returns.
SQInteger regexp_subexpcount(HSQUIRRELVM v) {
    SETUP_REX(v);
    sq_pushinteger(v, self->CaptureCount());
    return 1;
}

SQInteger regexp__typeof(HSQUIRRELVM v) {
    sq_pushstring(v, "regexp", -1);
    return 1;
}

// The number is the argument count including `this`: positive means exactly that many, negative at
// least that many. In the masks "x" is an instance, "s" a string, "n" a number and "." anything.
// The null entry ends the table.
const SQRegFunction kRegexpMethods[] = {
    {"constructor", regexp_constructor, 2, ".s"},
    {"search", regexp_search, -2, "xsn"},
    {"match", regexp_match, 2, "xs"},
    {"capture", regexp_capture, -2, "xsn"},
    {"subexpcount", regexp_subexpcount, 1, "x"},
    {"_typeof", regexp__typeof, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

// The mask for format covers only `this` and the format string; the types of the remaining values
// are left to FormatText, which sees them through StackArgs.
const SQRegFunction kStringGlobals[] = {
    {"format", g_format, -2, ".s"},
    {"strip", g_strip, 2, ".s"},
    {"lstrip", g_lstrip, 2, ".s"},
    {"rstrip", g_rstrip, 2, ".s"},
    {"split", g_split, 3, ".ss"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

}  // namespace sqstd

using namespace sqstd;

extern "C" {

// The result lies in the VM's scratchpad, so the caller must copy it before anything else uses
// that buffer, as g_format does by pushing it at once. The two outputs are written only on success
// and must not be null.
SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen, SQChar** output) {
    if (sq_gettype(v, nformatstringidx) != OT_STRING) return sq_throwerror(v, "string expected for the format");
    std::string_view format = StackString(v, nformatstringidx);
    StackArgs args(v, nformatstringidx + 1);
    std::string out;
    const char* error = nullptr;
    // Building the text can throw, and an exception must not escape through the C interface.
    try {
        if (!FormatText(format, args, out, error)) return sq_throwerror(v, error);
    } catch (const std::bad_alloc&) {
        return sq_throwerror(v, "out of memory");
    }
    // One byte more than the text for the closing zero, which the reported length leaves out:
    // "hello" takes 6 bytes and reports 5.
    SQChar* dest = sq_getscratchpad(v, static_cast<SQInteger>(out.size() + 1));
    if (!dest) return sq_throwerror(v, "out of memory");
    std::memcpy(dest, out.data(), out.size());
    dest[out.size()] = '\0';
    *outlen = static_cast<SQInteger>(out.size());
    *output = dest;
    return SQ_OK;
}

// The caller owns the returned handle and releases it with sqstd_rex_free. A null pattern compiles
// as an empty one.
SQRex* sqstd_rex_compile(const SQChar* pattern, const SQChar** error) {
    SQRex* rex = new (std::nothrow) SQRex;
    // Set in advance because Compile, which would supply the message, does not run when the
    // allocation fails.
    const char* message = "out of memory";
    if (rex && rex->Compile(pattern ? pattern : "", message)) return rex;
    delete rex;
    if (error) *error = message;
    return nullptr;
}

void sqstd_rex_free(SQRex* exp) { delete exp; }

// A text too complex for the engine also gives SQFalse here; unlike the script method, this
// interface cannot tell it from a mismatch.
SQBool sqstd_rex_match(SQRex* exp, const SQChar* text) {
    if (!exp || !text) return SQFalse;
    return exp->Match(text, text + std::strlen(text)) == Regex::Result::Match ? SQTrue : SQFalse;
}

// The results point into the caller's own text and are written only on a match; either output may
// be null.
SQBool sqstd_rex_searchrange(SQRex* exp, const SQChar* text_begin, const SQChar* text_end,
                             const SQChar** out_begin, const SQChar** out_end) {
    if (!exp || !text_begin || text_end < text_begin) return SQFalse;
    const char *b = nullptr, *e = nullptr;
    if (exp->Search(text_begin, text_end, b, e) != Regex::Result::Match) return SQFalse;
    if (out_begin) *out_begin = b;
    if (out_end) *out_end = e;
    return SQTrue;
}

SQBool sqstd_rex_search(SQRex* exp, const SQChar* text, const SQChar** out_begin, const SQChar** out_end) {
    if (!text) return SQFalse;
    return sqstd_rex_searchrange(exp, text, text + std::strlen(text), out_begin, out_end);
}

SQInteger sqstd_rex_getsubexpcount(SQRex* exp) { return exp ? exp->CaptureCount() : 0; }

// The span points into the text of the preceding match or search, so that text must still be alive
// when it is read. When the engine rejects `n`, `subexp` is left untouched.
SQBool sqstd_rex_getsubexp(SQRex* exp, SQInteger n, SQRexMatch* subexp) {
    Regex::Capture c;
    if (!exp || !subexp || !exp->GetCapture(n, c)) return SQFalse;
    subexp->begin = c.begin;
    subexp->len = c.len;
    return SQTrue;
}

// Expects the target table on top of the stack and leaves it there.
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
    if (sq_gettype(v, -1) != OT_TABLE) return sq_throwerror(v, "table expected");
    sq_pushstring(v, "regexp", -1);
    sq_newclass(v, SQFalse);
    sq_settypetag(v, -1, (SQUserPointer)kRegexpTypeTag);
    RegisterFunctions(v, kRegexpMethods);
    // Pops the name and the finished class, which brings the table back to the top for the global
    // functions registered next.
    sq_newslot(v, -3, SQFalse);
    RegisterFunctions(v, kStringGlobals);
    return SQ_OK;
}

}  // extern "C"

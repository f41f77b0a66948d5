// Closure streams in the 32-bit, 1-byte-char, little-endian layout.
//
// The reader trusts nothing: every count is checked against what the stream
// actually delivers (elements are appended as they are read, never reserved
// from a count), strings arrive in bounded chunks, nesting is capped, and the
// finished function is checked so that no instruction can reach outside its
// registers, literals, nested functions or code.

#include "sqstream.h"

#include <algorithm>
#include <cstring>

namespace sqimpl {

namespace {

// A stream is this 16-bit tag, the SQIR tag, the char size, the main function with its nested
// functions inside it, and the TAIL tag. PART stands before each section of a function, so a
// reader that has lost its place fails at the next section.
constexpr uint16_t kBytecodeTag = 0xFAFA;
constexpr uint32_t kTagSQIR = 0x53514952;
constexpr uint32_t kTagPART = 0x50415254;
constexpr uint32_t kTagTAIL = 0x5441494C;

// Each value starts with one of these type words. Null has nothing after it, an integer or float
// has four bytes, and a string has a signed 32-bit length and then its bytes without a terminator.
constexpr uint32_t kTypeNull = 0x01000001;
constexpr uint32_t kTypeInteger = 0x05000002;
constexpr uint32_t kTypeFloat = 0x05000004;
constexpr uint32_t kTypeString = 0x08000010;

// Deeper nesting than any script needs; a hostile stream cannot recurse past it.
constexpr int kMaxNesting = 256;

const char* const kCorrupted = "invalid or corrupted closure stream";
const char* const kIoError = "io error";

// Holds the read callback by reference, so the callback must outlive the reader. Methods return
// false on failure, which lets callers chain reads and stop at the first one that fails.
class Reader {
public:
    explicit Reader(const StreamRead& read) : m_read(read) {}

    std::string error;

    bool Bytes(void* dest, size_t size)
    {
        // An empty string or list must not reach the callback, whose answer to a zero-byte request
        // is up to the host.
        if (size == 0) return true;
        // A short read counts as failure; there is no retry for the rest, and dest may already be
        // partly overwritten.
        if (m_read(dest, size) != size) return Fail(kIoError);
        return true;
    }
    bool U8(uint8_t& v) { return Bytes(&v, 1); }
    bool U16(uint16_t& v) { return Bytes(&v, 2); }
    bool U32(uint32_t& v) { return Bytes(&v, 4); }
    bool I32(int32_t& v) { return Bytes(&v, 4); }

    bool Tag(uint32_t expected)
    {
        uint32_t tag = 0;
        if (!U32(tag)) return false;
        if (tag != expected) return Fail(kCorrupted);
        return true;
    }

    // A non-negative element count.
    bool Count(int32_t& v)
    {
        if (!I32(v)) return false;
        if (v < 0) return Fail(kCorrupted);
        return true;
    }

    bool Object(Literal& out)
    {
        uint32_t type = 0;
        if (!U32(type)) return false;
        switch (type) {
        case kTypeNull:
            out = Literal::Null();
            return true;
        case kTypeInteger: {
            int32_t v = 0;
            if (!I32(v)) return false;
            out = Literal::Int(v);
            return true;
        }
        case kTypeFloat: {
            float v = 0;
            if (!Bytes(&v, 4)) return false;
            out = Literal::Float(v);
            return true;
        }
        case kTypeString: {
            int32_t len = 0;
            if (!Count(len)) return false;
            // Starts from an empty string because the loop below only appends.
            out = Literal::String({});
            // Grow with the data actually read, so a forged length costs nothing.
            size_t remaining = static_cast<size_t>(len);
            // A length of 10000 takes three reads: 4096, 4096 and 1808 bytes.
            while (remaining > 0) {
                char chunk[4096];
                size_t n = remaining < sizeof(chunk) ? remaining : sizeof(chunk);
                if (!Bytes(chunk, n)) return false;
                out.string.append(chunk, n);
                remaining -= n;
            }
            return true;
        }
        default:
            return Fail(kCorrupted);
        }
    }

    // Stricter than Object: null is refused too, so it serves only the fields that must have text.
    bool String(Literal& out)
    {
        if (!Object(out)) return false;
        if (out.kind != Literal::Kind::String) return Fail(kCorrupted);
        return true;
    }

    // Keeps the first message, which is the closest to the cause, and returns false so that it can
    // end a return statement or a condition.
    bool Fail(const char* message)
    {
        if (error.empty()) error = message;
        return false;
    }

private:
    const StreamRead& m_read;
};

// Checks that every operand of every instruction stays inside the function:
// the VM can then execute a loaded function without bounds checks of its own
// beyond those a compiled one needs.
bool ValidateProto(const ProtoData& p)
{
    const int64_t ninstr = static_cast<int64_t>(p.instructions.size());
    const uint32_t nlits = static_cast<uint32_t>(p.literals.size());
    const uint32_t stack = static_cast<uint32_t>(p.stacksize);
    // This also disposes of a negative stacksize, which the unsigned copy above would turn into a
    // huge frame: -1 is below any parameter count. The upper limit of 65536 slots means that a
    // 16-bit register number can name every slot.
    if (p.stacksize < static_cast<int32_t>(p.parameters.size()) || p.stacksize > 0x10000) return false;
    if (p.parameters.empty()) return false;
    // Symbol sources are looked up by name and the others by index. Whether an index is in range
    // depends on the enclosing function, so that is tested when the enclosing function is checked,
    // in the loop below.
    for (const auto& ov : p.outervalues) {
        if (ov.type == OuterType::Symbol) {
            if (ov.src.kind != Literal::Kind::String) return false;
        } else if (ov.src.kind != Literal::Kind::Integer || ov.src.integer < 0) {
            return false;
        }
    }
    // Nested functions take default values and local outer values from the
    // creating frame, which is this one, and outer outer values from this
    // function's own.
    for (const auto& f : p.functions) {
        for (int32_t slot : f->defaultparams)
            if (slot < 0 || static_cast<uint32_t>(slot) >= stack) return false;
        for (const auto& ov : f->outervalues) {
            if (ov.type == OuterType::Local && static_cast<uint32_t>(ov.src.integer) >= stack) return false;
            if (ov.type == OuterType::Outer && static_cast<size_t>(ov.src.integer) >= p.outervalues.size())
                return false;
        }
    }
    for (const auto& lv : p.localvarinfos)
        if (lv.name.kind != Literal::Kind::String || lv.pos >= stack) return false;

    auto reg = [&](uint32_t r) { return r < stack; };
    auto lit = [&](int32_t i) { return i >= 0 && static_cast<uint32_t>(i) < nlits; };
    // Offsets count from the instruction after the jump. With 10 instructions, a jump at 5 may use
    // -6 (target 0) up to 4 (target 10), but not -7 or 5. The target just past the end is allowed.
    // The sum is 64-bit so that a large offset cannot wrap.
    auto jump = [&](int64_t pc, int32_t off) {
        int64_t target = pc + 1 + off;
        return target >= 0 && target <= ninstr;
    };

    for (int64_t pc = 0; pc < ninstr; ++pc) {
        const Instruction& i = p.instructions[static_cast<size_t>(pc)];
        const uint32_t a0 = i.arg0, a2 = i.arg2, a3 = i.arg3;
        const int32_t a1 = i.arg1;
        // A negative arg1 becomes a very large number here, so reg() refuses it without a separate
        // sign test.
        const uint32_t ua1 = static_cast<uint32_t>(a1);
        bool ok = true;
        switch (i.op) {
        case OP_LINE: break;
        case OP_LOAD: ok = reg(a0) && lit(a1); break;
        case OP_LOADINT:
        case OP_LOADFLOAT:
        case OP_LOADROOTTABLE:
        case OP_LOADBOOL:
        case OP_VARGC:
        case OP_NEWTABLE:
        case OP_NEWARRAY: ok = reg(a0); break;
        // Two literal loads in one instruction: arg0 takes literal arg1, and arg2 takes literal
        // arg3.
        case OP_DLOAD: ok = reg(a0) && lit(a1) && reg(a2) && lit(static_cast<int32_t>(a3)); break;
        case OP_TAILCALL:
        case OP_CALL:
            // The arguments are arg3 registers in a row from arg2, so the whole block must fit: in
            // a frame of 10, arg2 = 7 allows 3 arguments but not 4. An arg0 of 0xFF means that the
            // result is dropped.
            ok = reg(ua1) && reg(a2) && a2 + a3 <= stack && (a0 == 0xFF || reg(a0));
            break;
        case OP_PREPCALL: ok = reg(a0) && reg(ua1) && reg(a2) && reg(a3); break;
        case OP_PREPCALLK: ok = reg(a0) && lit(a1) && reg(a2) && reg(a3); break;
        case OP_GETK: ok = reg(a0) && lit(a1) && reg(a2); break;
        case OP_MOVE:
        case OP_NEG:
        case OP_NOT:
        case OP_BWNOT:
        case OP_CLONE:
        case OP_TYPEOF:
        case OP_GETPARENT:
        case OP_RESUME:
        case OP_GETVARGV: ok = reg(a0) && reg(ua1); break;
        case OP_NEWSLOT:
        case OP_SET:
        case OP_NEWSLOTA:
            ok = reg(ua1) && reg(a2) && reg(a3) && (a0 == a3 || reg(a0));
            // With bit 0 of arg0 set, attributes are taken from the register just before the key,
            // so a key in register 0 would reach below the frame.
            if (i.op == OP_NEWSLOTA && (a0 & 1)) ok = ok && a2 >= 1;
            break;
        case OP_DELETE:
        case OP_GET:
        case OP_EXISTS:
        case OP_INSTANCEOF:
        case OP_ARITH:
        case OP_BITW:
        case OP_CMP: ok = reg(a0) && reg(ua1) && reg(a2); break;
        case OP_EQ:
        // arg3 chooses what arg1 means: a literal index when it is nonzero, a register when it is
        // zero. APPENDARRAY below follows the same rule.
        case OP_NE: ok = reg(a0) && reg(a2) && (a3 ? lit(a1) : reg(ua1)); break;
        case OP_RETURN: ok = a0 == 0xFF || reg(ua1); break;
        // Clears arg1 registers from arg0 on. In a frame of 8, arg0 = 5 allows a count of 3 but
        // not 4; the 64-bit sum keeps a huge count from wrapping back into range.
        case OP_LOADNULLS: ok = a1 >= 0 && a0 + static_cast<uint64_t>(ua1) <= stack; break;
        case OP_DMOVE: ok = reg(a0) && reg(ua1) && reg(a2) && reg(a3); break;
        case OP_JMP: ok = jump(pc, a1); break;
        case OP_JNZ:
        case OP_JZ: ok = reg(a0) && jump(pc, a1); break;
        case OP_LOADFREEVAR: ok = reg(a0) && a1 >= 0 && static_cast<size_t>(a1) < p.outervalues.size(); break;
        case OP_APPENDARRAY: ok = reg(a0) && (a3 ? lit(a1) : reg(ua1)); break;
        // arg1 packs two registers, one in each 16-bit half: 0x00030001 names registers 3 and 1.
        case OP_COMPARITH: ok = reg(a0) && reg(ua1 >> 16) && reg(ua1 & 0xFFFF) && reg(a2); break;
        case OP_COMPARITHL: ok = reg(a0) && reg(ua1) && reg(a2); break;
        case OP_INC:
        case OP_PINC: ok = reg(a0) && reg(ua1) && reg(a2); break;
        case OP_INCL:
        case OP_PINCL: ok = reg(a0) && reg(ua1); break;
        case OP_AND:
        case OP_OR: ok = reg(a0) && reg(a2) && jump(pc, a1); break;
        case OP_CLOSURE: ok = reg(a0) && a1 >= 0 && static_cast<size_t>(a1) < p.functions.size(); break;
        case OP_YIELD: ok = a0 == 0xFF || reg(ua1); break;
        case OP_FOREACH:
            // The loop uses three registers in a row, arg2 to arg2 + 2, so the last of them must
            // be in the frame. Another instruction must also follow this one.
            ok = reg(a0) && a2 + 2 < stack && jump(pc, a1) && pc + 1 < ninstr;
            break;
        // This offset counts from the instruction itself, not from the next one: at 10 with arg1 =
        // 5 the target is 15, where a JMP would go to 16.
        case OP_POSTFOREACH: ok = reg(a0) && jump(pc, a1 - 1); break;
        case OP_DELEGATE: ok = reg(a0) && reg(ua1) && reg(a2); break;
        case OP_PUSHTRAP: ok = reg(a0) && jump(pc, a1); break;
        case OP_POPTRAP: break;
        case OP_THROW: ok = reg(a0); break;
        // A class may lack a base (arg1 of -1) or attributes (arg2 of 0xFF); any other value must
        // be a register.
        case OP_CLASS: ok = reg(a0) && (a1 == -1 || reg(ua1)) && (a2 == 0xFF || reg(a2)); break;
        // The opcode is a raw byte from the stream, so a new opcode stays refused until it has a
        // case here that checks its operands.
        default: ok = false; break;
        }
        if (!ok) return false;
    }
    return true;
}

// Reads one function and, by recursion, those nested in it. All eight counts come first, then the
// lists in the same order, so this must stay in step with WriteProto. On failure p is left partly
// filled and the caller discards it.
bool ReadProto(Reader& r, ProtoData& p, int depth)
{
    // The main function has depth 0, so 256 levels below it are accepted and the next is refused.
    if (depth > kMaxNesting) return r.Fail(kCorrupted);
    if (!r.Tag(kTagPART)) return false;
    if (!r.String(p.sourcename)) return false;
    if (!r.Object(p.name)) return false;
    if (p.name.kind != Literal::Kind::String && p.name.kind != Literal::Kind::Null) return r.Fail(kCorrupted);
    if (!r.Tag(kTagPART)) return false;

    // These need no initial values: the chain below returns at the first failed read, before any
    // of them is used.
    int32_t nliterals, nparameters, noutervalues, nlocalvarinfos, nlineinfos, ndefaultparams,
        ninstructions, nfunctions;
    if (!r.Count(nliterals) || !r.Count(nparameters) || !r.Count(noutervalues) ||
        !r.Count(nlocalvarinfos) || !r.Count(nlineinfos) || !r.Count(ndefaultparams) ||
        !r.Count(ninstructions) || !r.Count(nfunctions))
        return false;

    if (!r.Tag(kTagPART)) return false;
    for (int32_t i = 0; i < nliterals; ++i) {
        Literal l;
        if (!r.Object(l)) return false;
        p.literals.push_back(std::move(l));
    }
    if (!r.Tag(kTagPART)) return false;
    for (int32_t i = 0; i < nparameters; ++i) {
        Literal l;
        if (!r.String(l)) return false;
        p.parameters.push_back(std::move(l));
    }
    if (!r.Tag(kTagPART)) return false;
    for (int32_t i = 0; i < noutervalues; ++i) {
        uint32_t type = 0;
        OuterValueInfo ov;
        if (!r.U32(type)) return false;
        // Must come before the cast, so that the enum only ever holds a value from 0 to 2.
        if (type > 2) return r.Fail(kCorrupted);
        ov.type = static_cast<OuterType>(type);
        if (!r.Object(ov.src) || !r.Object(ov.name)) return false;
        p.outervalues.push_back(std::move(ov));
    }
    if (!r.Tag(kTagPART)) return false;
    for (int32_t i = 0; i < nlocalvarinfos; ++i) {
        LocalVarInfo lv;
        // The stream puts pos before the two instruction numbers.
        if (!r.String(lv.name) || !r.U32(lv.pos) || !r.U32(lv.start_op) || !r.U32(lv.end_op)) return false;
        p.localvarinfos.push_back(std::move(lv));
    }
    if (!r.Tag(kTagPART)) return false;
    for (int32_t i = 0; i < nlineinfos; ++i) {
        LineInfo li;
        if (!r.I32(li.line) || !r.I32(li.op)) return false;
        p.lineinfos.push_back(li);
    }
    if (!r.Tag(kTagPART)) return false;
    for (int32_t i = 0; i < ndefaultparams; ++i) {
        int32_t slot = 0;
        if (!r.I32(slot)) return false;
        p.defaultparams.push_back(slot);
    }
    if (!r.Tag(kTagPART)) return false;
    for (int32_t i = 0; i < ninstructions; ++i) {
        uint8_t raw[8];
        if (!r.Bytes(raw, sizeof(raw))) return false;
        Instruction ins;
        // Fields are picked out by position, so the stream does not depend on how Instruction is
        // laid out in memory. Bytes 0 to 3 are arg1, then come op, arg0, arg2 and arg3.
        std::memcpy(&ins.arg1, raw, 4);
        ins.op = raw[4];
        ins.arg0 = raw[5];
        ins.arg2 = raw[6];
        ins.arg3 = raw[7];
        p.instructions.push_back(ins);
    }
    if (!r.Tag(kTagPART)) return false;
    for (int32_t i = 0; i < nfunctions; ++i) {
        auto f = std::make_unique<ProtoData>();
        if (!ReadProto(r, *f, depth + 1)) return false;
        p.functions.push_back(std::move(f));
    }
    uint8_t gen = 0, varparams = 0;
    if (!r.I32(p.stacksize) || !r.U8(gen) || !r.U8(varparams)) return false;
    // Only 0 and 1 are accepted, the two values WriteProto produces.
    if (gen > 1 || varparams > 1) return r.Fail(kCorrupted);
    p.bgenerator = gen != 0;
    p.varparams = varparams != 0;
    // Has to wait until here: the frame size is stored after the lists, and the check also needs
    // the nested functions.
    if (!ValidateProto(p)) return r.Fail(kCorrupted);
    return true;
}

// The counterpart of Reader, with the same rules: the callback is held by reference, a short write
// is a failure, and the first message is kept.
class Writer {
public:
    explicit Writer(const StreamWrite& write) : m_write(write) {}

    std::string error;

    bool Bytes(const void* src, size_t size)
    {
        if (size == 0) return true;
        if (m_write(src, size) != size) {
            if (error.empty()) error = kIoError;
            return false;
        }
        return true;
    }
    bool U8(uint8_t v) { return Bytes(&v, 1); }
    bool U32(uint32_t v) { return Bytes(&v, 4); }
    bool I32(int32_t v) { return Bytes(&v, 4); }

    bool Count(size_t n)
    {
        // Counts are stored as signed 32-bit values and the reader refuses negative ones, so a
        // larger size has no valid form in the stream.
        if (n > 0x7FFFFFFF) {
            if (error.empty()) error = "cannot serialize a function this large";
            return false;
        }
        return I32(static_cast<int32_t>(n));
    }

    bool Object(const Literal& l)
    {
        switch (l.kind) {
        case Literal::Kind::Null: return U32(kTypeNull);
        case Literal::Kind::Integer: return U32(kTypeInteger) && I32(l.integer);
        case Literal::Kind::Float: return U32(kTypeFloat) && Bytes(&l.real, 4);
        case Literal::Kind::String:
            return U32(kTypeString) && Count(l.string.size()) && Bytes(l.string.data(), l.string.size());
        }
        return false;
    }

private:
    const StreamWrite& m_write;
};

// Writes exactly the sequence ReadProto reads, nested functions included. It does not validate the
// function; CheckProto is there for that.
bool WriteProto(Writer& w, const ProtoData& p)
{
    if (!w.U32(kTagPART) || !w.Object(p.sourcename) || !w.Object(p.name) || !w.U32(kTagPART)) return false;
    if (!w.Count(p.literals.size()) || !w.Count(p.parameters.size()) || !w.Count(p.outervalues.size()) ||
        !w.Count(p.localvarinfos.size()) || !w.Count(p.lineinfos.size()) || !w.Count(p.defaultparams.size()) ||
        !w.Count(p.instructions.size()) || !w.Count(p.functions.size()))
        return false;
    if (!w.U32(kTagPART)) return false;
    for (const auto& l : p.literals)
        if (!w.Object(l)) return false;
    if (!w.U32(kTagPART)) return false;
    for (const auto& l : p.parameters)
        if (!w.Object(l)) return false;
    if (!w.U32(kTagPART)) return false;
    for (const auto& ov : p.outervalues)
        if (!w.U32(static_cast<uint32_t>(ov.type)) || !w.Object(ov.src) || !w.Object(ov.name)) return false;
    if (!w.U32(kTagPART)) return false;
    for (const auto& lv : p.localvarinfos)
        if (!w.Object(lv.name) || !w.U32(lv.pos) || !w.U32(lv.start_op) || !w.U32(lv.end_op)) return false;
    if (!w.U32(kTagPART)) return false;
    for (const auto& li : p.lineinfos)
        if (!w.I32(li.line) || !w.I32(li.op)) return false;
    if (!w.U32(kTagPART)) return false;
    for (int32_t slot : p.defaultparams)
        if (!w.I32(slot)) return false;
    if (!w.U32(kTagPART)) return false;
    for (const auto& i : p.instructions) {
        uint8_t raw[8];
        std::memcpy(raw, &i.arg1, 4);
        raw[4] = i.op;
        raw[5] = i.arg0;
        raw[6] = i.arg2;
        raw[7] = i.arg3;
        if (!w.Bytes(raw, sizeof(raw))) return false;
    }
    if (!w.U32(kTagPART)) return false;
    for (const auto& f : p.functions)
        if (!WriteProto(w, *f)) return false;
    return w.I32(p.stacksize) && w.U8(p.bgenerator ? 1 : 0) && w.U8(p.varparams ? 1 : 0);
}

}  // namespace

// Covers one function and its links to the functions directly inside it. For a whole tree, call it
// on every function, as ReadProto in effect does.
bool CheckProto(const ProtoData& proto) { return ValidateProto(proto); }

// Changes out only when the entire stream was accepted. Reading stops right after the TAIL tag, so
// whatever follows is left for the caller.
bool ReadClosureStream(const StreamRead& read, ProtoData& out, std::string& error)
{
    Reader r(read);
    uint16_t tag = 0;
    // Too few bytes for the tag gives the same message as a wrong tag, not an io error.
    if (!r.U16(tag) || tag != kBytecodeTag) {
        error = "invalid stream";
        return false;
    }
    int32_t charSize = 0;
    ProtoData proto;
    // Each "|| r.Fail" arm records the message and yields false, which ends the chain.
    bool ok = r.Tag(kTagSQIR) && r.I32(charSize) && (charSize == 1 || r.Fail(kCorrupted)) &&
              ReadProto(r, proto, 0) && r.Tag(kTagTAIL) &&
              // The main function has no creating frame to take outer values from.
              (proto.outervalues.empty() || r.Fail(kCorrupted));
    if (!ok) {
        error = r.error.empty() ? kCorrupted : r.error;
        return false;
    }
    out = std::move(proto);
    return true;
}

// Writes piece by piece, so after a failure the callback has already received the beginning of the
// stream.
bool WriteClosureStream(const ProtoData& proto, const StreamWrite& write, std::string& error)
{
    Writer w(write);
    const uint16_t tag = kBytecodeTag;
    bool ok = w.Bytes(&tag, 2) && w.U32(kTagSQIR) && w.I32(1) && WriteProto(w, proto) && w.U32(kTagTAIL);
    if (!ok) error = w.error.empty() ? kIoError : w.error;
    return ok;
}

bool ReadClosureStream(std::string_view bytes, ProtoData& out, std::string& error)
{
    size_t pos = 0;
    return ReadClosureStream(
        [&](void* dest, size_t n) {
            // Never copies past the end: asked for 8 bytes with 6 left, it delivers 6, and
            // Reader::Bytes turns the short count into a failure.
            size_t take = std::min(n, bytes.size() - pos);
            std::memcpy(dest, bytes.data() + pos, take);
            pos += take;
            return take;
        },
        out, error);
}

bool WriteClosureStream(const ProtoData& proto, std::string& bytes, std::string& error)
{
    return WriteClosureStream(
        proto,
        [&](const void* src, size_t n) {
            // Appends without clearing, so anything already in bytes stays in front of the stream.
            bytes.append(static_cast<const char*>(src), n);
            return n;
        },
        error);
}

}  // namespace sqimpl

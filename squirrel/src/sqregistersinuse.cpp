// Which registers a function's code is still using at each instruction.
//
// An error that leaves a frame lets go of what the frame's code held; the
// host may treat such a release differently from any other (a file an error
// cut short is abandoned). The compiler does not clear a block's locals when
// the block ends, nor the temporaries of an expression once it is done, so a
// frame's registers also hold values its code has finished with. Those are
// told apart here: a register is in use at an instruction when a local whose
// range covers the instruction lives in it, or when the instruction, or one
// that can run after it, reads it before anything writes it (the value in a
// temporary that a half-evaluated expression still needs). Where it cannot
// tell, a register counts as in use, and the error lets go of it as before.
//
// A second, narrower answer says what the code will still read: the
// registers it may read before writing them, without the locals that are
// merely in scope, and whether it reads its variable arguments again. That
// is what a frame that waits (or an error stops) was still going to use.
// There, a register read only to call its `open` does not count: opening a
// file object again finishes whatever it was writing, so a frame whose next
// use of it is `f.open(...)` was not in the middle of that save (a main
// loop that keeps one file object in a local for every save).

#include <algorithm>
#include <array>

#include "sqobject.h"

using sqimpl::Instruction;

namespace {

constexpr int kMaxRegisters = 256;  // operands are bytes
using Registers = std::array<uint64_t, kMaxRegisters / 64>;

void Add(Registers& set, SQInteger reg) {
    if (reg >= 0 && reg < kMaxRegisters) set[static_cast<size_t>(reg) / 64] |= uint64_t{1} << (reg % 64);
}

void AddRange(Registers& set, SQInteger from, SQInteger count) {
    for (SQInteger r = from; r < from + count && r < kMaxRegisters; r++) Add(set, r);
}

// `into` gains the registers of `from` that are below `end`.
void Merge(Registers& into, const Registers& from, SQInteger end = kMaxRegisters) {
    for (size_t w = 0; w < into.size(); w++) {
        const SQInteger first = static_cast<SQInteger>(w) * 64;
        const uint64_t below = end >= first + 64 ? ~uint64_t{0}
                               : end <= first   ? 0
                                                : (uint64_t{1} << (end - first)) - 1;
        into[w] |= from[w] & below;
    }
}

// What one instruction does to the registers, and where the code may go on
// from it. Writes are those made on every way through the instruction; a
// write that may not happen (an `&&` that does not jump) is left out.
struct Effect {
    Registers reads{};
    Registers writes{};
    std::array<int64_t, 3> next{-1, -1, -1};
    // A try's handler: reached with the registers from `handlerfrom` up
    // cleared (and the error in the first of them).
    int64_t handler = -1;
    SQInteger handlerfrom = 0;
    bool readsvargv = false;
    // The register whose `open` the instruction fetches (-1: none): for
    // the narrow answer, an end of what the register held, not a read.
    SQInteger reopens = -1;
};

bool IsOpenKey(const SQFunctionProto& fp, SQInteger literal) {
    if (literal < 0 || static_cast<size_t>(literal) >= fp._literals.size()) return false;
    const SQObjectPtr& key = fp._literals[static_cast<size_t>(literal)];
    return sqtype(key) == OT_STRING && _string(key)->View() == "open";
}

Effect EffectOf(const SQFunctionProto& fp, SQInteger at) {
    const Instruction& x = fp._instructions[static_cast<size_t>(at)];
    Effect e;
    // A jump's offset (arg1) counts from the next instruction. Computed
    // wide: other instructions' arg1 may be any number.
    const int64_t following = int64_t{at} + 1;
    const int64_t jump = following + x.arg1;
    e.next[0] = following;
    auto target = [&] { Add(e.writes, x.arg0); };
    switch (x.op) {
    case sqimpl::OP_LINE:
    case sqimpl::OP_POPTRAP: break;
    case sqimpl::OP_LOAD:
    case sqimpl::OP_LOADINT:
    case sqimpl::OP_LOADFLOAT:
    case sqimpl::OP_LOADROOTTABLE:
    case sqimpl::OP_LOADBOOL:
    case sqimpl::OP_LOADFREEVAR:
    case sqimpl::OP_VARGC:
    case sqimpl::OP_NEWTABLE:
    case sqimpl::OP_NEWARRAY: target(); break;
    case sqimpl::OP_DLOAD:
        target();
        Add(e.writes, x.arg2);
        break;
    case sqimpl::OP_CALL:
    case sqimpl::OP_TAILCALL:
        // A tail call that cannot replace the frame goes on like a call.
        Add(e.reads, x.arg1);
        AddRange(e.reads, x.arg2, x.arg3);
        target();
        break;
    case sqimpl::OP_PREPCALL:
    case sqimpl::OP_PREPCALLK:
        Add(e.reads, x.arg2);
        if (x.op == sqimpl::OP_PREPCALL) Add(e.reads, x.arg1);
        if (x.op == sqimpl::OP_PREPCALLK && x.arg2 != 0 && IsOpenKey(fp, x.arg1)) e.reopens = x.arg2;
        Add(e.reads, 0);  // a class's method is called on `this`
        target();
        Add(e.writes, x.arg3);
        break;
    case sqimpl::OP_GETK:
        Add(e.reads, x.arg2);
        target();
        break;
    case sqimpl::OP_MOVE:
    case sqimpl::OP_NEG:
    case sqimpl::OP_NOT:
    case sqimpl::OP_BWNOT:
    case sqimpl::OP_CLONE:
    case sqimpl::OP_TYPEOF:
    case sqimpl::OP_GETPARENT:
    case sqimpl::OP_INCL:
    case sqimpl::OP_PINCL:
        Add(e.reads, x.arg1);
        target();
        break;
    case sqimpl::OP_GETVARGV:
        Add(e.reads, x.arg1);
        e.readsvargv = true;
        target();
        break;
    case sqimpl::OP_NEWSLOT:
    case sqimpl::OP_SET:
        Add(e.reads, x.arg1);
        Add(e.reads, x.arg2);
        Add(e.reads, x.arg3);
        if (x.arg0 != x.arg3) target();
        break;
    case sqimpl::OP_DELETE:
    case sqimpl::OP_GET:
    case sqimpl::OP_ARITH:
    case sqimpl::OP_BITW:
    case sqimpl::OP_COMPARITHL:
    case sqimpl::OP_INC:
    case sqimpl::OP_PINC:
    case sqimpl::OP_CMP:
    case sqimpl::OP_EXISTS:
    case sqimpl::OP_INSTANCEOF:
    case sqimpl::OP_DELEGATE:
        Add(e.reads, x.arg1);
        Add(e.reads, x.arg2);
        target();
        break;
    case sqimpl::OP_EQ:
    case sqimpl::OP_NE:
        Add(e.reads, x.arg2);
        if (!x.arg3) Add(e.reads, x.arg1);
        target();
        break;
    case sqimpl::OP_COMPARITH:
        Add(e.reads, (static_cast<uint32_t>(x.arg1) >> 16) & 0xFF);
        Add(e.reads, x.arg1 & 0xFF);
        Add(e.reads, x.arg2);
        target();
        break;
    case sqimpl::OP_RETURN:
    case sqimpl::OP_YIELD:
        if (x.arg0 != 0xFF) Add(e.reads, x.arg1);
        // A yield goes on when the generator is resumed.
        if (x.op == sqimpl::OP_RETURN) e.next[0] = -1;
        break;
    case sqimpl::OP_LOADNULLS: AddRange(e.writes, x.arg0, x.arg1); break;
    case sqimpl::OP_DMOVE:
        Add(e.reads, x.arg1);
        Add(e.reads, x.arg3);
        target();
        Add(e.writes, x.arg2);
        break;
    case sqimpl::OP_JMP: e.next[0] = jump; break;
    case sqimpl::OP_JNZ:
    case sqimpl::OP_JZ:
        Add(e.reads, x.arg0);
        e.next[1] = jump;
        break;
    case sqimpl::OP_AND:
    case sqimpl::OP_OR:
        Add(e.reads, x.arg2);
        e.next[1] = jump;
        break;
    case sqimpl::OP_APPENDARRAY:
        Add(e.reads, x.arg0);
        if (!x.arg3) Add(e.reads, x.arg1);
        break;
    case sqimpl::OP_CLOSURE: {
        target();
        if (x.arg1 < 0 || static_cast<size_t>(x.arg1) >= fp._functions.size()) break;
        const SQFunctionProto* f = _funcproto(fp._functions[static_cast<size_t>(x.arg1)]);
        for (const SQFunctionProto::OuterVar& ov : f->_outervalues) {
            if (ov.type == 0) Add(e.reads, tointeger(ov.src) & 0xFF);
            if (ov.type == 1) Add(e.reads, 0);
        }
        for (int32_t slot : f->_defaultparams) Add(e.reads, slot & 0xFF);
        break;
    }
    case sqimpl::OP_RESUME: Add(e.reads, x.arg1); break;
    case sqimpl::OP_FOREACH:
        // Into the body past the next instruction, out of the loop, or
        // (a generator resumed) on at the next one.
        Add(e.reads, x.arg0);
        AddRange(e.reads, x.arg2, 3);
        e.next[1] = following + 1;
        e.next[2] = jump;
        break;
    case sqimpl::OP_POSTFOREACH:
        Add(e.reads, x.arg0);
        e.next[1] = jump - 1;
        break;
    case sqimpl::OP_PUSHTRAP:
        e.handler = jump;
        e.handlerfrom = x.arg0;
        break;
    case sqimpl::OP_THROW:
        Add(e.reads, x.arg0);
        e.next[0] = -1;
        break;
    case sqimpl::OP_CLASS:
        if (x.arg1 != -1) Add(e.reads, x.arg1 & 0xFF);
        if (x.arg2 != 0xFF) Add(e.reads, x.arg2);
        target();
        break;
    case sqimpl::OP_NEWSLOTA:
        Add(e.reads, x.arg1);
        Add(e.reads, x.arg2);
        Add(e.reads, x.arg3);
        if ((x.arg0 & 1) && x.arg2 > 0) Add(e.reads, x.arg2 - 1);
        break;
    default:  // raises "invalid instruction": nothing is known of what it uses
        AddRange(e.reads, 0, kMaxRegisters);
        e.readsvargv = true;
        e.next[0] = -1;
        break;
    }
    return e;
}

}  // namespace

void SQFunctionProto::BuildRegistersInUse() {
    const SQInteger n = static_cast<SQInteger>(_instructions.size());
    std::vector<Effect> effects;
    effects.reserve(static_cast<size_t>(n));
    for (SQInteger i = 0; i < n; i++) effects.push_back(EffectOf(*this, i));
    // Backwards until nothing changes: a register is in use at an
    // instruction that reads it, and at one that leaves it alone when it is
    // in use where the code can go on. `reopenends`: a register fetched for
    // its `open` is ended there rather than read.
    auto readsBeforeWrites = [&](bool reopenends) {
        std::vector<Registers> used(static_cast<size_t>(n));
        auto at = [&](int64_t i) -> const Registers* {
            return i >= 0 && i < n ? &used[static_cast<size_t>(i)] : nullptr;
        };
        for (bool changed = true; changed;) {
            changed = false;
            for (SQInteger i = n; i-- > 0;) {
                const Effect& e = effects[static_cast<size_t>(i)];
                Registers reads = e.reads, writes = e.writes;
                if (reopenends && e.reopens >= 0) {
                    Registers ended{};
                    Add(ended, e.reopens);
                    for (size_t w = 0; w < reads.size(); w++) {
                        reads[w] &= ~ended[w];
                        writes[w] |= ended[w];
                    }
                }
                Registers after{};
                for (int64_t s : e.next)
                    if (const Registers* r = at(s)) Merge(after, *r);
                if (const Registers* r = at(e.handler)) Merge(after, *r, e.handlerfrom);
                Registers before;
                for (size_t w = 0; w < before.size(); w++) before[w] = reads[w] | (after[w] & ~writes[w]);
                if (before != used[static_cast<size_t>(i)]) {
                    used[static_cast<size_t>(i)] = before;
                    changed = true;
                }
            }
        }
        return used;
    };
    std::vector<Registers> used = readsBeforeWrites(false);
    const SQInteger params = static_cast<SQInteger>(_parameters.size());
    _inuseregs = static_cast<int32_t>(std::clamp<SQInteger>(std::max<SQInteger>(_stacksize, params), 0, kMaxRegisters));
    _inusewords = std::max<int32_t>(1, (_inuseregs + 63) / 64);
    // What the code will read, its reopenings left out.
    const std::vector<Registers> live = readsBeforeWrites(true);
    _liveregs.assign(static_cast<size_t>(n) * static_cast<size_t>(_inusewords), 0);
    for (size_t i = 0; i < live.size(); i++)
        std::copy_n(live[i].begin(), _inusewords, _liveregs.begin() + static_cast<ptrdiff_t>(i) * _inusewords);
    // Whether the variable arguments are read from an instruction on: the
    // same walk backwards, for the one value nothing writes.
    _vargvlive.assign(static_cast<size_t>(n), false);
    for (bool changed = _varparams; changed;) {
        changed = false;
        for (SQInteger i = n; i-- > 0;) {
            const Effect& e = effects[static_cast<size_t>(i)];
            bool live = e.readsvargv;
            for (int64_t s : e.next) live = live || (s >= 0 && s < n && _vargvlive[static_cast<size_t>(s)]);
            live = live || (e.handler >= 0 && e.handler < n && _vargvlive[static_cast<size_t>(e.handler)]);
            if (live && !_vargvlive[static_cast<size_t>(i)]) {
                _vargvlive[static_cast<size_t>(i)] = true;
                changed = true;
            }
        }
    }
    // Registers are taken and given back as a stack: below a local in scope
    // lies no register the code has given back. Those that are not locals
    // hold what a construct that has not ended still holds (the container a
    // foreach walks, which a path that leaves by an error never reads again).
    for (const LocalVar& lv : _localvarinfos) {
        const int64_t last = std::min<int64_t>(lv.end_op, n - 1);
        for (int64_t i = lv.start_op; i <= last; i++) AddRange(used[static_cast<size_t>(i)], 0, lv.pos + 1);
    }
    _inuse.assign(static_cast<size_t>(n) * static_cast<size_t>(_inusewords), 0);
    for (size_t i = 0; i < used.size(); i++)
        std::copy_n(used[i].begin(), _inusewords, _inuse.begin() + static_cast<ptrdiff_t>(i) * _inusewords);
    _inuserows = n;
}

bool SQFunctionProto::RegisterInUse(SQInteger ip, SQInteger reg) { return RegisterBit(_inuse, ip, reg); }

bool SQFunctionProto::RegisterLive(SQInteger ip, SQInteger reg) { return RegisterBit(_liveregs, ip, reg); }

bool SQFunctionProto::VargvLive(SQInteger ip) {
    const SQInteger n = static_cast<SQInteger>(_instructions.size());
    if (ip < 0 || ip >= n) return true;
    if (_inuserows != n) BuildRegistersInUse();
    return _vargvlive[static_cast<size_t>(ip)];
}

bool SQFunctionProto::RegisterBit(const std::vector<uint64_t>& rows, SQInteger ip, SQInteger reg) {
    const SQInteger n = static_cast<SQInteger>(_instructions.size());
    if (ip < 0 || ip >= n) return true;
    if (_inuserows != n) BuildRegistersInUse();
    if (reg < 0 || reg >= _inuseregs) return true;
    const size_t row = static_cast<size_t>(ip) * static_cast<size_t>(_inusewords);
    const uint64_t word = rows[row + static_cast<size_t>(reg) / 64];
    return (word >> (reg % 64)) & 1;
}

void SQFunctionProto::ReleaseFinishedRegisters(SQSharedState* ss, SQInteger ip, std::vector<SQObjectPtr>& stack,
                                               SQInteger base, SQInteger from, SQInteger to) {
    struct Ordinary {
        SQInteger& count;
        SQInteger saved;
        ~Ordinary() { count = saved; }
    } ordinary{ss->_errorunwinds, ss->_errorunwinds};
    ordinary.count = 0;
    // A release may run a hook that grows the stack: indexed afresh each time.
    for (SQInteger slot = std::max(from, base); slot < to && slot < static_cast<SQInteger>(stack.size()); slot++) {
        SQObjectPtr& value = stack[static_cast<size_t>(slot)];
        if ((value._type & SQOBJECT_REF_COUNTED) && !RegisterInUse(ip, slot - base)) value.Null();
    }
}

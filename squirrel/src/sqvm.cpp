// The interpreter and the object protocol (get/set/new slot/compare/arith).

#include "sqvm.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <new>
#include <type_traits>

using sqimpl::Instruction;

namespace {

// The base and top a call started from, with the slots above that top nulled.
void RestoreStackView(SQVM* v, SQInteger base, SQInteger top) {
    for (SQInteger i = top; i < static_cast<SQInteger>(v->_stack.size()) && i < v->_top; i++) v->_stack[i].Null();
    v->_stackbase = base;
    v->_top = top;
}

// Restores the VM's counters and call stack if a C++ exception unwinds
// through a native call or the interpreter.
struct NativeCallGuard {
    SQVM* v;
    size_t depth;
    SQInteger base, top, ntraps, nvargs;
    bool armed = true;
    explicit NativeCallGuard(SQVM* vm)
        : NativeCallGuard(vm, vm->_stackbase, vm->_top, static_cast<SQInteger>(vm->_vargsstack.size())) {}
    // With the base, top and variable-argument count the caller already has.
    NativeCallGuard(SQVM* vm, SQInteger stackbase, SQInteger stacktop, SQInteger vargs)
        : v(vm), depth(vm->_callsstack.size()), base(stackbase), top(stacktop),
          ntraps(static_cast<SQInteger>(vm->_etraps.size())), nvargs(vargs) {}
    ~NativeCallGuard() {
        if (!armed) return;
        v->_suspendrequested = false;
        while (v->_callsstack.size() > depth) v->_callsstack.pop_back();
        if (static_cast<SQInteger>(v->_etraps.size()) > ntraps) v->_etraps.resize(static_cast<size_t>(ntraps));
        if (static_cast<SQInteger>(v->_vargsstack.size()) > nvargs) v->_vargsstack.resize(static_cast<size_t>(nvargs));
        RestoreStackView(v, base, top);
    }
};

// Restores the stack view of a call that pushed no frame, if a C++
// exception unwinds through it.
struct StackViewGuard {
    SQVM* v;
    SQInteger base, top;
    bool armed = true;
    ~StackViewGuard() {
        if (!armed) return;
        RestoreStackView(v, base, top);
    }
};

// The _get metamethod of `self` for `key`; false when it is missing or fails.
inline bool CallGetMetaMethod(SQVM* v, const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest) {
    v->Push(self);
    v->Push(key);
    bool found;
    return v->CallMetaMethod(self, MT_GET, 2, dest, found, false);
}

// A metamethod that stores `val` under `key` (_set, _newslot); false when it
// is missing or fails.
inline bool CallStoreMetaMethod(SQVM* v, int mm, const SQObjectPtr& self, const SQObjectPtr& key,
                                const SQObjectPtr& val) {
    v->Push(self);
    v->Push(key);
    v->Push(val);
    bool found;
    SQObjectPtr r;
    return v->CallMetaMethod(self, mm, 3, r, found, false);
}

// A step (++, --, or an operator with =) on a slot stores its result where
// the slot takes it and goes on with the value it computed either way:
// scripts step a class's static member through an instance, a class member,
// a byte of a string or a member whose _set fails, and go on with the old
// value left in place. A plain assignment that is refused stays an error.
inline void StoreStepResult(SQVM* v, const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val) {
    v->Set(self, key, val, true);
}

struct CounterGuard {
    SQInteger& c;
    explicit CounterGuard(SQInteger& counter) : c(counter) { ++c; }
    ~CounterGuard() { --c; }
};

// Clears a re-entrancy flag however the guarded call ends.
struct FlagGuard {
    bool& flag;
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

struct ActiveVMGuard {
    SQSharedState* ss;
    explicit ActiveVMGuard(SQVM* v) : ss(v->_sharedstate) { ss->_activevms.push_back(v); }
    ~ActiveVMGuard() { ss->_activevms.pop_back(); }
};

// The same for a run that may already be the newest active one (a built-in
// calling back into the VM that called it): the collector needs it listed
// once, so it is listed only if it is not already on top.
struct ActiveVMGuardOnce {
    std::vector<SQVM*>* list = nullptr;
    explicit ActiveVMGuardOnce(SQVM* v) {
        std::vector<SQVM*>& l = v->_sharedstate->_activevms;
        if (l.empty() || l.back() != v) {
            l.push_back(v);
            list = &l;
        }
    }
    ~ActiveVMGuardOnce() {
        if (list) list->pop_back();
    }
    ActiveVMGuardOnce(const ActiveVMGuardOnce&) = delete;
    ActiveVMGuardOnce& operator=(const ActiveVMGuardOnce&) = delete;
};

const char* RawTypeName(SQInteger bit) {
    return GetTypeName(static_cast<SQObjectType>(bit));
}

// Arithmetic on two numbers: 32-bit wrapping integers, or floats when either
// side is a float. False leaves the work (and any error) to ArithOp: other
// types, an unknown operator, division or modulo by zero, INT_MIN / -1.
SQ_FORCE_INLINE bool ArithNumbers(SQInteger op, SQObjectPtr& trg, const SQObject& o1, const SQObject& o2) {
    if (sqtype(o1) == OT_INTEGER && sqtype(o2) == OT_INTEGER) {
        int32_t a = _integer(o1), b = _integer(o2);
        uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
        int32_t r;
        switch (op) {
        case '+': r = static_cast<int32_t>(ua + ub); break;
        case '-': r = static_cast<int32_t>(ua - ub); break;
        case '*': r = static_cast<int32_t>(ua * ub); break;
        case '/':
            if (b == 0 || (a == INT_MIN && b == -1)) return false;
            r = a / b;
            break;
        case '%':
            if (b == 0 || (a == INT_MIN && b == -1)) return false;
            r = a % b;
            break;
        default: return false;
        }
        trg = static_cast<SQInteger>(r);
        return true;
    }
    if (sqisnumeric(o1) && sqisnumeric(o2)) {
        SQFloat a = tofloat(o1), b = tofloat(o2), r;
        switch (op) {
        case '+': r = a + b; break;
        case '-': r = a - b; break;
        case '*': r = a * b; break;
        case '/': r = a / b; break;
        case '%': r = fmodf(a, b); break;
        default: return false;
        }
        trg = r;
        return true;
    }
    return false;
}

// An instance's slot for member `key` (a field's own slot, or the method's
// slot in the class), or null. With `x`, the member's entry in the class's
// member table is remembered in the instruction with that table's shape, so
// that the next run against any instance of the same unchanged class skips
// the lookup; `samekey` says the instruction always looks up the same key
// (a literal), otherwise the remembered entry's key is compared.
SQ_FORCE_INLINE SQObjectPtr* InstanceMemberSlot(SQInstance* inst, const SQObject& key, const SQExecInstruction* x,
                                                bool samekey, bool fieldsonly) {
    SQTable* members = inst->_class->_members;
    const SQObjectPtr* entry = nullptr;
    if (x && members->_shape == x->shape) {
        static_assert(std::is_standard_layout_v<SQTable::Node>, "a node is found from its value's address");
        const SQTable::Node* n = reinterpret_cast<const SQTable::Node*>(reinterpret_cast<const char*>(x->slot) -
                                                                         offsetof(SQTable::Node, val));
        if (samekey || (sqtype(n->key) == sqtype(key) && _userpointer(n->key) == _userpointer(key) &&
                        sqtype(key) == OT_STRING))
            entry = x->slot;
    }
    if (!entry) {
        SQTable::Node* n = members->Find(key);
        if (!n) return nullptr;
        if (x) {
            x->shape = members->_shape;
            x->slot = &n->val;
        }
        entry = &n->val;
    }
    const SQInteger m = _integer(*entry);
    const size_t i = static_cast<size_t>(m & MEMBER_IDX_MASK);
    if (m & MEMBER_TYPE_FIELD) return i < inst->_values.size() ? &inst->_values[i] : nullptr;
    return fieldsonly ? nullptr : &inst->_class->_methods[i].val;
}

// The slot a table or an instance holds for `key` itself (a table slot, or
// an instance's field or method), as the first step of Get and Set finds it;
// null for other objects and when that first step fails.
SQ_FORCE_INLINE SQObjectPtr* FindOwnSlot(const SQObject& self, const SQObject& key) {
    if (sqtype(self) == OT_TABLE) {
        SQTable::Node* n = _table(self)->Find(key);
        return n ? &n->val : nullptr;
    }
    if (sqtype(self) == OT_INSTANCE) return InstanceMemberSlot(_instance(self), key, nullptr, true, false);
    return nullptr;
}

// FindOwnSlot for an instruction that names its key (GETK, PREPCALLK):
// with `cache`, a table's slot is remembered in the instruction with the
// table's shape, so that the next run against the same unchanged table
// skips the lookup, and an instance's member as InstanceMemberSlot does.
// Only own slots and class members are cached; delegates and metamethods
// are always looked up anew.
SQ_FORCE_INLINE SQObjectPtr* FindNamedSlot(const SQObject& self, const SQObject& key, const SQExecInstruction* x,
                                           bool cache) {
    if (sqtype(self) == OT_TABLE) {
        SQTable* t = _table(self);
        SQTable::Node* n = t->Find(key);
        if (!n) return nullptr;
        if (cache) {
            x->shape = t->_shape;
            x->slot = &n->val;
        }
        return &n->val;
    }
    if (sqtype(self) == OT_INSTANCE) return InstanceMemberSlot(_instance(self), key, cache ? x : nullptr, true, false);
    return FindOwnSlot(self, key);
}

// The slot Get and Set find first for an index: an array's element for an
// integer in range, or a table's own slot; null for anything else (an
// instance's members differ between the two: see FindOwnSlot and
// SQInstance::FieldSlot).
SQ_FORCE_INLINE SQObjectPtr* OwnIndexSlot(const SQObject& self, const SQObject& key) {
    if (sqtype(self) == OT_ARRAY && sqtype(key) == OT_INTEGER) {
        std::vector<SQObjectPtr>& values = _array(self)->_values;
        const uint64_t idx = static_cast<uint64_t>(static_cast<int64_t>(_integer(key)));  // negative: out of range
        return idx < values.size() ? &values[idx] : nullptr;
    }
    if (sqtype(self) == OT_TABLE) {
        SQTable::Node* n = _table(self)->Find(key);
        return n ? &n->val : nullptr;
    }
    return nullptr;
}

// Bitwise operator `op` (BitwiseOp's codes) on two integers; shift counts
// wrap at 32 as the hardware does. False for other types or an unknown
// operator, left to BitwiseOp to report.
SQ_FORCE_INLINE bool BitwiseIntegers(SQInteger op, SQObjectPtr& trg, const SQObject& o1, const SQObject& o2) {
    if (sqtype(o1) != OT_INTEGER || sqtype(o2) != OT_INTEGER) return false;
    uint32_t a = static_cast<uint32_t>(_integer(o1)), b = static_cast<uint32_t>(_integer(o2));
    uint32_t r;
    switch (op) {
    case 0: r = a & b; break;
    case 2: r = a | b; break;
    case 3: r = a ^ b; break;
    case 4: r = a << (b & 31); break;
    case 5: r = static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31)); break;
    case 6: r = a >> (b & 31); break;
    default: return false;
    }
    trg = static_cast<SQInteger>(r);
    return true;
}

// The outcome of comparison operator `op` (CMP_OP's codes) for ordering r;
// false for an unknown operator.
SQ_FORCE_INLINE bool CompareResult(SQInteger op, SQInteger r, bool& b) {
    switch (op) {
    case 0: b = r > 0; return true;
    case 2: b = r >= 0; return true;
    case 3: b = r < 0; return true;
    case 4: b = r <= 0; return true;
    default: return false;
    }
}

}  // namespace

std::string ObjToString(const SQObject& o) {
    char buf[64];
    switch (sqtype(o)) {
    case OT_STRING: return _string(o)->_val;
    case OT_INTEGER: {
        // As "%d" prints it, without the cost of a format string.
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int>(_integer(o)));
        return std::string(buf, r.ptr);
    }
    case OT_FLOAT: snprintf(buf, sizeof buf, "%g", static_cast<double>(_float(o))); return buf;
    case OT_BOOL: return _integer(o) ? "true" : "false";
    default:
        snprintf(buf, sizeof buf, "(%s : 0x%p)", GetTypeName(o), _userpointer(o));
        return buf;
    }
}

SQVM::SQVM(SQSharedState* ss) : SQCollectable(ss) {}

SQVM::~SQVM() = default;

bool SQVM::Init(SQVM* friendvm, SQInteger stacksize) {
    GrowStack(stacksize < 64 ? 64 : stacksize);
    if (friendvm) {
        _roottable = friendvm->_roottable;
        _errorhandler = friendvm->_errorhandler;
        _debughook = friendvm->_debughook;
        RenewPlainCallLimit();
    } else {
        _roottable = SQObjectPtr(new SQTable(_sharedstate, 0));
    }
    return true;
}

void SQVM::Mark(GCMarker& m) {
    m.Mark(_roottable);
    m.Mark(_lasterror);
    m.Mark(_errorhandler);
    m.Mark(_debughook);
    m.Mark(_temp);
    for (auto& o : _stack) m.Mark(o);
    for (auto& o : _vargsstack) m.Mark(o);
    for (auto& ci : _callsstack) {
        m.Mark(ci._closure);
        m.Mark(ci._generator);
    }
}

void SQVM::Finalize() {
    _roottable.Null();
    _lasterror.Null();
    _errorhandler.Null();
    _debughook.Null();
    _temp.Null();
    for (auto& o : _stack) o.Null();
    _vargsstack.clear();
    _callsstack.clear();
    _etraps.clear();
    _top = 0;
    _stackbase = 0;
}

void SQVM::GrowStack(SQInteger size) {
    size_t n = _stack.size() * 2;
    if (n < static_cast<size_t>(size)) n = static_cast<size_t>(size);
    _stack.resize(n);
    _stacksize = n;
}

void SQVM::SetTop(SQInteger newtop) {
    if (newtop > _top) {
        EnsureStack(newtop);
        _top = newtop;
    } else {
        while (_top > newtop) Pop();
    }
}

void SQVM::Remove(SQInteger n) {
    for (SQInteger i = n; i < _top - 1; i++) _stack[i] = std::move(_stack[i + 1]);
    _stack[--_top].Null();
}

// ---------------------------------------------------------------------------
// Errors

void SQVM::Raise_Error(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    _lasterror = SQObjectPtr(_sharedstate->NewString(buf, -1));
}

void SQVM::Raise_IdxError(const SQObject& key) {
    Raise_Error("the index '%s' does not exist", PrintObjVal(key).c_str());
}

void SQVM::Raise_CompareError(const SQObject& o1, const SQObject& o2) {
    Raise_Error("comparsion between '%s' and '%s'", PrintObjVal(o1).c_str(), PrintObjVal(o2).c_str());
}

void SQVM::Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type) {
    std::string expected;
    for (SQInteger i = 0; i < 24; i++) {
        SQInteger bit = 1 << i;
        if (typemask & bit) {
            if (!expected.empty()) expected += '|';
            expected += RawTypeName(bit);
        }
    }
    Raise_Error("parameter %d has an invalid type '%s' ; expected: '%s'", static_cast<int>(nparam),
                GetTypeName(static_cast<SQObjectType>(type)), expected.c_str());
}

void SQVM::CallErrorHandler(const SQObjectPtr& error) {
    if (sqtype(_errorhandler) == OT_NULL || _inerrorhandler) return;
    struct InErrorHandler {
        SQVM* v;
        explicit InErrorHandler(SQVM* vm) : v(vm) {
            v->_inerrorhandler = true;
            v->RenewPlainCallLimit();
        }
        ~InErrorHandler() {
            v->_inerrorhandler = false;
            v->RenewPlainCallLimit();
        }
    } busy(this);
    SQObjectPtr handler = _errorhandler, out, saved = _lasterror;
    // What the handler raises and catches itself is not the error's raise.
    const uint64_t raised = _sharedstate->_lastraise;
    Push(_roottable);
    Push(error);
    Call(handler, 2, _top - 2, out, false, true);
    Pop(2);
    _lasterror = saved;
    _sharedstate->_lastraise = raised;
}

// Kept out of the interpreter's loop: hooks are rare, and the loop's speed
// moves with the size of the code around its handlers.
SQ_NOINLINE void SQVM::CallReturnHooks(SQInteger ncalls) {
    // A frame that tail calls reused stands for every call it made: each of
    // them returns here.
    for (SQInteger i = 0; i < ncalls && sqtype(_debughook) != OT_NULL; i++) CallDebugHook('r');
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline) {
    if (_indebughook || sqtype(_debughook) == OT_NULL || _callsstack.empty()) return;
    FlagGuard busy(_indebughook);
    SQCallInfo& ci = _callsstack.back();
    SQObjectPtr hook = _debughook, out, saved = _lasterror;
    SQObjectPtr src, name;
    SQInteger line = forcedline;
    if (sqtype(ci._closure) == OT_CLOSURE) {
        SQFunctionProto* fp = _funcproto(_closure(ci._closure)->_function);
        src = fp->_sourcename;
        name = fp->_name;
        // A frame that has not run yet (a call, a generator's creation and
        // its first resume) reports the function's first line record: the
        // line of its first statement when the code has line instructions,
        // the line its body opens on when it has none (the records before
        // the first instruction then all point at the entry). Otherwise the
        // line is that of the instruction last run: a resume reports the
        // yield it goes on from.
        if (!line && ci._ip == 0 && !fp->_lineinfos.empty()) line = fp->_lineinfos[0].line;
        if (!line) line = fp->GetLine(ci._ip > 0 ? ci._ip - 1 : 0);
    }
    Push(_roottable);
    Push(SQObjectPtr(type));
    Push(src);
    Push(SQObjectPtr(line));
    Push(name);
    const uint64_t raised = _sharedstate->_lastraise;
    Call(hook, 5, _top - 5, out, false, true);
    Pop(5);
    _lasterror = saved;
    _sharedstate->_lastraise = raised;
}

// ---------------------------------------------------------------------------
// Values

bool SQVM::GetMetaMethod(const SQObject& self, int mm, SQObjectPtr& closure) {
    switch (sqtype(self)) {
    case OT_TABLE: case OT_USERDATA:
        return static_cast<SQDelegable*>(self._unVal.pDelegable)->GetMetaMethod(this, mm, closure);
    case OT_INSTANCE: return _instance(self)->GetMetaMethod(mm, closure);
    default: return false;
    }
}

// Calls metamethod `mm` of `self`; the nparams arguments (self first) are the
// top of the stack and are popped. `found` tells whether it exists.
bool SQVM::CallMetaMethod(const SQObjectPtr& self, int mm, SQInteger nparams, SQObjectPtr& outres, bool& found,
                          bool raiseerror) {
    SQObjectPtr closure;
    found = GetMetaMethod(self, mm, closure);
    if (!found) {
        Pop(nparams);
        return false;
    }
    SQObjectPtr saved = _lasterror;
    bool ok = Call(closure, nparams, _top - nparams, outres, raiseerror, true);
    Pop(nparams);
    // A metamethod that fails counts as absent: callers fall back to the
    // default behaviour or their own error.
    if (!ok) _lasterror = saved;
    return ok;
}

bool SQVM::ToString(const SQObjectPtr& o, SQObjectPtr& res) {
    switch (sqtype(o)) {
    case OT_STRING: res = o; return true;
    case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
        Push(o);
        bool found;
        SQObjectPtr r;
        if (CallMetaMethod(o, MT_TOSTRING, 1, r, found, false) && sqtype(r) == OT_STRING) {
            res = r;
            return true;
        }
        break;
    }
    default: break;
    }
    res = SQObjectPtr(_sharedstate->NewString(ObjToString(o)));
    return true;
}

namespace {

// The text of a string, or of an integer written into `buf`, as ToString
// gives it; false for any other value.
SQ_FORCE_INLINE bool PlainText(const SQObject& o, char (&buf)[16], std::string_view& text) {
    if (sqtype(o) == OT_STRING) {
        text = _string(o)->_val;
        return true;
    }
    if (sqtype(o) == OT_INTEGER) {
        // As "%d" prints it, written from the end two digits at a time: the
        // length needs no counting first.
        static constexpr char kPairs[] =
            "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
            "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
        const SQInteger i = _integer(o);
        uint32_t u = i < 0 ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
        char* p = buf + sizeof buf;
        while (u >= 100) {
            const uint32_t pair = u % 100;
            u /= 100;
            p -= 2;
            memcpy(p, kPairs + 2 * pair, 2);
        }
        if (u >= 10) {
            p -= 2;
            memcpy(p, kPairs + 2 * u, 2);
        } else {
            *--p = static_cast<char>('0' + u);
        }
        if (i < 0) *--p = '-';
        text = std::string_view(p, static_cast<size_t>(buf + sizeof buf - p));
        return true;
    }
    return false;
}

// The text of `a + b` in its two parts, for a string and an integer or two
// strings; false for other operands or a text too long, which the general
// operation reports.
struct JoinedText {
    char abuf[16], bbuf[16];
    std::string_view first, second;
    SQ_FORCE_INLINE bool Of(const SQObject& a, const SQObject& b) {
        return PlainText(a, abuf, first) && PlainText(b, bbuf, second) &&
               first.size() + second.size() <= kMaxStringLength;
    }
};

// `a + b` joined from the text of a string and an integer or two strings,
// without a string object for the number; null for other operands.
SQ_NOINLINE SQString* JoinPlainText(SQSharedState* ss, const SQObject& a, const SQObject& b) {
    JoinedText text;
    return text.Of(a, b) ? ss->NewString(text.first, text.second) : nullptr;
}

// The value `t[a + b]` finds in the table's own slots for a string joined
// with an integer or a string, or null when the general steps must run.
SQ_NOINLINE const SQObject* FindJoinedKey(const SQTable* t, const SQObject& a, const SQObject& b) {
    JoinedText text;
    if (!text.Of(a, b)) return nullptr;
    const SQTable::Node* n = t->FindJoined(text.first, text.second);
    return n ? &n->val : nullptr;
}

}  // namespace

SQ_NOINLINE bool SQVM::AppendInPlace(SQObjectPtr& var, const SQObject& val) {
    if (sqtype(var) != OT_STRING) return false;
    SQString* s = _string(var);
    // Only a string the variable alone holds may change, and the text added
    // (another string) must not be its own.
    if (s->_uiRef != 1 || s->_weakref || sqtype(val) != OT_STRING || _string(val) == s) return false;
    const std::string_view tail = _string(val)->_val;
    if (s->_val.size() + tail.size() > kMaxStringLength) return false;
    SQString* joined = _sharedstate->AppendToString(s, tail);
    if (joined != s) var = SQObjectPtr(joined);
    return true;
}

bool SQVM::StringCat(const SQObjectPtr& a, const SQObjectPtr& b, SQObjectPtr& dest) {
    // Strings and integers are joined from their text in place: a number
    // needs no string object of its own, and nothing runs in between.
    char abuf[16], bbuf[16];
    std::string_view first, second;
    SQObjectPtr sa, sb;
    if (!PlainText(a, abuf, first) || !PlainText(b, bbuf, second)) {
        if (!ToString(a, sa) || !ToString(b, sb)) return false;
        first = _string(sa)->_val;
        second = _string(sb)->_val;
    }
    if (first.size() + second.size() > kMaxStringLength) {
        Raise_Error("string too long");
        return false;
    }
    // Hashed, looked up and copied from the two parts, so that the text is
    // copied once, into the new string.
    dest = SQObjectPtr(_sharedstate->NewString(first, second));
    return true;
}

bool SQVM::TypeOf(const SQObjectPtr& o, SQObjectPtr& res) {
    if (sqtype(o) == OT_TABLE || sqtype(o) == OT_USERDATA || sqtype(o) == OT_INSTANCE) {
        Push(o);
        bool found;
        if (CallMetaMethod(o, MT_TYPEOF, 1, res, found, false)) return true;
    }
    const char* name = sqtype(o) == OT_USERPOINTER ? "userdata" : GetTypeName(o);
    res = SQObjectPtr(_sharedstate->NewString(name, -1));
    return true;
}

bool SQVM::ArithOp(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
    if (ArithNumbers(op, trg, o1, o2)) return true;
    if (sqisnumeric(o1) && sqisnumeric(o2)) {
        // Only failing integer divisions and unknown operators get here.
        if (sqtype(o1) == OT_INTEGER && sqtype(o2) == OT_INTEGER && (op == '/' || op == '%')) {
            if (_integer(o2) == 0) Raise_Error(op == '/' ? "division by zero" : "modulo by zero");
            else Raise_Error("integer overflow");
        } else {
            Raise_Error("unknown arith op");
        }
        return false;
    }
    if (op == '+' && (sqtype(o1) == OT_STRING || sqtype(o2) == OT_STRING)) return StringCat(o1, o2, trg);
    int mm;
    switch (op) {
    case '+': mm = MT_ADD; break;
    case '-': mm = MT_SUB; break;
    case '*': mm = MT_MUL; break;
    case '/': mm = MT_DIV; break;
    default: mm = MT_MODULO; break;
    }
    if (sqtype(o1) == OT_TABLE || sqtype(o1) == OT_USERDATA || sqtype(o1) == OT_INSTANCE) {
        Push(o1);
        Push(o2);
        bool found;
        SQObjectPtr r;
        if (CallMetaMethod(o1, mm, 2, r, found, false)) {
            trg = r;
            return true;
        }
    }
    Raise_Error("arith op %c on between '%s' and '%s'", static_cast<char>(op), GetTypeName(o1), GetTypeName(o2));
    return false;
}

bool SQVM::BitwiseOp(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
    if (BitwiseIntegers(op, trg, o1, o2)) return true;
    if (sqtype(o1) != OT_INTEGER || sqtype(o2) != OT_INTEGER) {
        Raise_Error("bitwise op between '%s' and '%s'", GetTypeName(o1), GetTypeName(o2));
    } else {
        Raise_Error("internal vm error bitwise op failed");
    }
    return false;
}

bool SQVM::NegOp(SQObjectPtr& trg, const SQObjectPtr& o) {
    switch (sqtype(o)) {
    case OT_INTEGER: trg = SQObjectPtr(static_cast<SQInteger>(0u - static_cast<uint32_t>(_integer(o)))); return true;
    case OT_FLOAT: trg = SQObjectPtr(-_float(o)); return true;
    case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
        Push(o);
        bool found;
        SQObjectPtr r;
        if (CallMetaMethod(o, MT_UNM, 1, r, found, false)) {
            trg = r;
            return true;
        }
        break;
    }
    default: break;
    }
    Raise_Error("attempt to negate a %s", GetTypeName(o));
    return false;
}

bool SQVM::ObjCmp(const SQObjectPtr& o1, const SQObjectPtr& o2, SQInteger& res) {
    if (CompareNumbers(o1, o2, res)) return true;
    SQObjectType t1 = sqtype(o1), t2 = sqtype(o2);
    if (t1 == t2) {
        if (IsEqual(o1, o2)) {
            res = 0;
            return true;
        }
        switch (t1) {
        case OT_STRING: {
            int r = strcmp(_string(o1)->Str(), _string(o2)->Str());
            res = r < 0 ? -1 : (r > 0 ? 1 : 0);
            return true;
        }
        case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
            SQObjectPtr closure;
            if (GetMetaMethod(o1, MT_CMP, closure)) {
                Push(o1);
                Push(o2);
                SQObjectPtr r;
                bool found;
                if (CallMetaMethod(o1, MT_CMP, 2, r, found, false)) {
                    if (sqtype(r) == OT_INTEGER) {
                        res = _integer(r);
                        return true;
                    }
                    Raise_CompareError(o1, o2);
                    return false;
                }
                // A `_cmp` that throws counts as absent: its error is
                // dropped and the two are ordered by address, so that a
                // sort still finds one order for them.
            }
            [[fallthrough]];
        }
        default:
            res = _userpointer(o1) < _userpointer(o2) ? -1 : 1;
            return true;
        }
    }
    if (t1 == OT_NULL) {
        res = -1;
        return true;
    }
    if (t2 == OT_NULL) {
        res = 1;
        return true;
    }
    Raise_CompareError(o1, o2);
    return false;
}

bool SQVM::CMP_OP(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res) {
    SQInteger r;
    if (!ObjCmp(o1, o2, r)) return false;
    bool b;
    if (!CompareResult(op, r, b)) {
        Raise_Error("invalid compare op");
        return false;
    }
    res = b;
    return true;
}

// ---------------------------------------------------------------------------
// Object protocol

bool SQVM::Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw, bool fetchroot) {
    SQSharedState* ss = _sharedstate;
    switch (sqtype(self)) {
    case OT_TABLE: {
        if (_table(self)->Get(key, dest)) return true;
        SQTable* del = _table(self)->_delegate;
        if (del) {
            if (Get(SQObjectPtr(del), key, dest, raw, false)) return true;
            if (!raw) {
                if (CallGetMetaMethod(this, self, key, dest)) return true;
            }
        }
        if (!raw && _table(ss->_table_default_delegate)->Get(key, dest)) return true;
        break;
    }
    case OT_ARRAY:
        if (sqisnumeric(key)) {
            SQInteger idx = tointeger(key);
            SQArray* a = _array(self);
            if (idx >= 0 && idx < a->Size()) {
                dest = RealVal(a->_values[idx]);
                return true;
            }
            return false;
        }
        if (!raw && _table(ss->_array_default_delegate)->Get(key, dest)) return true;
        break;
    case OT_INSTANCE:
        if (_instance(self)->Get(key, dest)) return true;
        if (!raw) {
            if (CallGetMetaMethod(this, self, key, dest)) return true;
            if (_table(ss->_instance_default_delegate)->Get(key, dest)) return true;
        }
        break;
    case OT_USERDATA: {
        SQTable* del = _userdata(self)->_delegate;
        if (del) {
            if (Get(SQObjectPtr(del), key, dest, raw, false)) return true;
            if (!raw) {
                if (CallGetMetaMethod(this, self, key, dest)) return true;
            }
        }
        break;
    }
    case OT_CLASS:
        if (_class(self)->Get(key, dest)) return true;
        break;
    case OT_STRING:
        if (sqisnumeric(key)) {
            // Negative indices count from the end, but minus the length
            // is missing, as in the language's reference (which reads past
            // the string for the others); anything outside the string is a
            // missing index rather than a stray byte.
            SQInteger n = tointeger(key), len = _string(self)->Len();
            if (n < 0) n = n > -len ? n + len : len;
            if (n >= 0 && n < len) {
                dest = SQObjectPtr(static_cast<SQInteger>(static_cast<signed char>(_string(self)->_val[n])));
                return true;
            }
            return false;
        }
        if (!raw && _table(ss->_string_default_delegate)->Get(key, dest)) return true;
        break;
    case OT_INTEGER: case OT_FLOAT: case OT_BOOL:
        if (!raw && _table(ss->_number_default_delegate)->Get(key, dest)) return true;
        break;
    case OT_CLOSURE: case OT_NATIVECLOSURE:
        if (!raw && _table(ss->_closure_default_delegate)->Get(key, dest)) return true;
        break;
    case OT_GENERATOR:
        if (!raw && _table(ss->_generator_default_delegate)->Get(key, dest)) return true;
        break;
    case OT_THREAD:
        if (!raw && _table(ss->_thread_default_delegate)->Get(key, dest)) return true;
        break;
    case OT_WEAKREF:
        if (!raw && _table(ss->_weakref_default_delegate)->Get(key, dest)) return true;
        break;
    default: break;
    }
    if (fetchroot && !_callsstack.empty() && IsEqual(_stack[_stackbase], self) &&
        sqtype(_stack[_stackbase]) == sqtype(self)) {
        return _table(_roottable)->Get(key, dest);
    }
    return false;
}

bool SQVM::Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool fetchroot) {
    switch (sqtype(self)) {
    case OT_TABLE: {
        if (_table(self)->Set(key, val)) return true;
        SQTable* del = _table(self)->_delegate;
        if (del) {
            if (Set(SQObjectPtr(del), key, val, false)) return true;
            if (CallStoreMetaMethod(this, MT_SET, self, key, val)) return true;
        }
        break;
    }
    case OT_ARRAY:
        if (sqisnumeric(key)) {
            SQInteger idx = tointeger(key);
            SQArray* a = _array(self);
            if (idx >= 0 && idx < a->Size()) {
                a->_values[idx] = val;
                return true;
            }
        }
        break;
    case OT_INSTANCE: {
        if (_instance(self)->Set(key, val)) return true;
        if (CallStoreMetaMethod(this, MT_SET, self, key, val)) return true;
        break;
    }
    case OT_USERDATA:
        if (CallStoreMetaMethod(this, MT_SET, self, key, val)) return true;
        break;
    default: break;  // class members change only through `<-`
    }
    if (fetchroot && !_callsstack.empty() && IsEqual(_stack[_stackbase], self) &&
        sqtype(_stack[_stackbase]) == sqtype(self)) {
        return _table(_roottable)->Set(key, val);
    }
    return false;
}

// `declaration` is set for members written in a class body: only those go
// through the class's _newmember.
bool SQVM::NewSlotA(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                    const SQObjectPtr& attrs, bool bstatic, bool declaration) {
    if (sqtype(key) == OT_NULL) {
        Raise_Error("null cannot be used as index");
        return false;
    }
    switch (sqtype(self)) {
    case OT_TABLE: {
        if (_table(self)->_delegate) {
            SQObjectPtr tmp;
            if (!_table(self)->Get(key, tmp)) {
                if (CallStoreMetaMethod(this, MT_NEWSLOT, self, key, val)) return true;
            }
        }
        _table(self)->NewSlot(key, val);
        return true;
    }
    case OT_INSTANCE: {
        if (CallStoreMetaMethod(this, MT_NEWSLOT, self, key, val)) return true;
        Raise_Error("class instances do not support the new slot operator");
        return false;
    }
    case OT_CLASS: {
        SQClass* c = _class(self);
        if (declaration && sqtype(c->_metamethods[MT_NEWMEMBER]) != OT_NULL) {
            SQObjectPtr closure = c->_metamethods[MT_NEWMEMBER];
            Push(self);
            Push(key);
            Push(val);
            Push(attrs);
            SQObjectPtr r, saved = _lasterror;
            bool ok = Call(closure, 4, _top - 4, r, false, true);
            Pop(4);
            if (ok) return true;
            // A failing _newmember leaves the insertion to the class.
            _lasterror = saved;
        }
        if (!c->NewSlot(_sharedstate, key, val, bstatic)) {
            Raise_Error("trying to modify a class that has already been instantiated");
            return false;
        }
        if (sqtype(attrs) != OT_NULL) c->SetAttributes(key, attrs);
        return true;
    }
    default:
        Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key));
        return false;
    }
}

bool SQVM::NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
    return NewSlotA(self, key, val, SQObjectPtr(), bstatic, false);
}

bool SQVM::DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res) {
    switch (sqtype(self)) {
    case OT_TABLE: case OT_INSTANCE: case OT_USERDATA: {
        bool found;
        Push(self);
        Push(key);
        if (CallMetaMethod(self, MT_DELSLOT, 2, res, found, false)) return true;
        if (sqtype(self) != OT_TABLE) {
            Raise_Error("cannot delete a slot from %s", GetTypeName(self));
            return false;
        }
        SQObjectPtr t;
        if (!_table(self)->Get(key, t)) {
            Raise_IdxError(key);
            return false;
        }
        _table(self)->Remove(key);
        res = t;
        return true;
    }
    default:
        Raise_Error("attempt to delete a slot from a %s", GetTypeName(self));
        return false;
    }
}

bool SQVM::Clone(const SQObjectPtr& self, SQObjectPtr& target) {
    SQObjectPtr newobj;
    switch (sqtype(self)) {
    case OT_TABLE: newobj = SQObjectPtr(_table(self)->Clone()); break;
    case OT_INSTANCE: newobj = SQObjectPtr(_instance(self)->Clone(_sharedstate)); break;
    case OT_ARRAY: target = SQObjectPtr(_array(self)->Clone()); return true;
    default:
        Raise_Error("cloning a %s", GetTypeName(self));
        return false;
    }
    Push(newobj);
    Push(self);
    bool found;
    SQObjectPtr r;
    CallMetaMethod(newobj, MT_CLONED, 2, r, found, false);
    target = newobj;
    return true;
}

bool SQVM::CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor) {
    inst = SQObjectPtr(theclass->CreateInstance());
    if (!theclass->Get(_sharedstate->_constructoridx, constructor)) constructor.Null();
    return true;
}

bool SQVM::CreateClass(SQObjectPtr& target, const SQObjectPtr& base, const SQObjectPtr& attrs) {
    SQClass* baseclass = nullptr;
    if (sqtype(base) != OT_NULL) {
        if (sqtype(base) != OT_CLASS) {
            Raise_Error("trying to inherit from a %s", GetTypeName(base));
            return false;
        }
        baseclass = _class(base);
    }
    SQClass* c = new SQClass(_sharedstate, baseclass);
    target = SQObjectPtr(c);
    if (baseclass && sqtype(baseclass->_metamethods[MT_INHERITED]) != OT_NULL) {
        // The base hears of the new class before the class takes its
        // attributes, which it gets as its argument; whatever it raises is
        // dropped and the class is made all the same.
        SQObjectPtr closure = baseclass->_metamethods[MT_INHERITED];
        Push(target);
        Push(attrs);
        SQObjectPtr r, saved = _lasterror;
        if (!Call(closure, 2, _top - 2, r, false, true)) _lasterror = saved;
        Pop(2);
    }
    c->_attributes = attrs;
    return true;
}

// ---------------------------------------------------------------------------
// Calls

void SQVM::StoreConstructed(SQObjectPtr instance) {
    // The call wrote the instance to its result before the constructor ran,
    // but that register may be the constructor's own `this` (a class held
    // in a local is called with its result where the arguments start), which
    // the frame's end has cleared. The caller's ip is past its call.
    const SQCallInfo& caller = _callsstack.back();
    if (sqtype(caller._closure) != OT_CLOSURE) return;
    const auto& code = _funcproto(_closure(caller._closure)->_function)->_instructions;
    if (caller._ip < 1 || static_cast<size_t>(caller._ip) > code.size()) return;
    const sqimpl::Instruction& call = code[static_cast<size_t>(caller._ip - 1)];
    if (call.op == sqimpl::OP_CALL || call.op == sqimpl::OP_TAILCALL)
        _stack[_stackbase + call.arg0] = std::move(instance);
}

bool SQVM::Call(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
                bool raiseerror, bool dropserror) {
    EnsureStack(stackbase + nparams + 8);
    switch (sqtype(closure)) {
    case OT_CLOSURE: return Execute(closure, nparams, stackbase, outres, raiseerror, ET_CALL, dropserror);
    case OT_NATIVECLOSURE: {
        bool suspend = false;
        SQObjectPtr keep = closure;
        const uint64_t raisedbefore = _sharedstate->_lastraise;
        bool ok = CallNative(_nativeclosure(keep), nparams, stackbase, outres, suspend, true, dropserror);
        // Dropped by the caller: no raise goes on with it, and it is the
        // latest raise no longer, as a script run's dropped error.
        if (!ok && dropserror) {
            _raisestamped = false;
            _sharedstate->_lastraise = raisedbefore;
        }
        if (ok && suspend) {
            Raise_Error("cannot suspend through native calls/metamethods");
            return false;
        }
        return ok;
    }
    case OT_CLASS: {
        SQObjectPtr inst, ctor;
        CreateClassInstance(_class(closure), inst, ctor);
        _stack[stackbase] = inst;
        // The constructor is called as the caller asked: a host that raises
        // errors has them reported from the constructor's own frame.
        if (sqtype(ctor) != OT_NULL) {
            SQObjectPtr r;
            if (!Call(ctor, nparams, stackbase, r, raiseerror, dropserror)) return false;
        }
        outres = inst;
        return true;
    }
    case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
        SQObjectPtr mm;
        if (GetMetaMethod(closure, MT_CALL, mm)) {
            SQInteger newbase = _top;
            Push(closure);
            for (SQInteger i = 0; i < nparams; i++) Push(SQObjectPtr(_stack[stackbase + i]));
            // A `_call` that fails, whatever its error, makes the object
            // not callable; its own error is not reported.
            bool ok = Call(mm, nparams + 1, newbase, outres, false, true);
            Pop(nparams + 1);
            if (ok) return true;
        }
        [[fallthrough]];
    }
    default:
        Raise_Error("attempt to call '%s'", GetTypeName(closure));
        return false;
    }
}

SQ_FORCE_INLINE bool SQVM::ParamsCheck(SQNativeClosure* nc, SQInteger nargs, SQInteger stackbase) {
    if (nc->_nparamscheck != 0 &&
        ((nc->_nparamscheck > 0 && nc->_nparamscheck != nargs) ||
         (nc->_nparamscheck < 0 && nargs < -nc->_nparamscheck))) {
        Raise_Error("wrong number of parameters");
        return false;
    }
    SQInteger tcs = static_cast<SQInteger>(nc->_typecheck.size());
    for (SQInteger i = 0; i < nargs && i < tcs; i++) {
        SQInteger mask = nc->_typecheck[i];
        if (mask != -1 && !(sqtype(_stack[stackbase + i]) & mask)) {
            Raise_ParamTypeError(i, mask, sqtype(_stack[stackbase + i]));
            return false;
        }
    }
    return true;
}

SQ_FORCE_INLINE void SQVM::ClearSlots(SQInteger from, SQInteger to) {
    // Most slots hold plain values. Releasing a counted one may run a
    // release hook that grows (moves) the stack, so the pointers are taken
    // again after each.
    // A plain slot becomes null with one whole-slot store.
    static constexpr SQObject kNull = {OT_NULL, {nullptr}};
    SQObjectPtr* slot = _stack.data() + from;
    SQObjectPtr* end = _stack.data() + to;
    for (; slot < end; ++slot) {
        const SQObjectType t = slot->_type;
        if (t & SQOBJECT_REF_COUNTED) {
            SQRefCounted* const p = slot->_unVal.pRefCounted;
            std::memcpy(static_cast<SQObject*>(slot), &kNull, sizeof kNull);
            // Mostly not the last reference: only the release itself is a call.
            if (--p->_uiRef == 0) {
                const ptrdiff_t at = slot - _stack.data();
                p->Release();
                slot = _stack.data() + at;
                end = _stack.data() + to;
            }
        } else {
            std::memcpy(static_cast<SQObject*>(slot), &kNull, sizeof kNull);
        }
    }
}

SQ_FORCE_INLINE bool SQVM::EnterNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase) {
    if (_sharedstate->_nativedepth >= NativeDepthLimit() || static_cast<SQInteger>(_callsstack.size()) >= CallDepthLimit()) {
        Raise_Error("stack overflow");
        return false;
    }
    EnsureStack(stackbase + nargs + 264 + (_inerrorhandler ? 0 : kErrorHandlerStackRoom));
    // A bound environment is the `this` the native sees, so it is what the
    // parameter check checks (the built-ins trust that check).
    if (sqtype(nclosure->_env) == OT_WEAKREF) _stack[stackbase] = _weakref(nclosure->_env)->_obj;
    return ParamsCheck(nclosure, nargs, stackbase);
}

void SQVM::RaiseFromBuiltIn(uint64_t called) {
    // A built-in that fails with the error a run it entered raised (a
    // thread's call or wakeup, a callback) raises it again: its first raise
    // keeps its time. Its own error is raised here, also when script it ran
    // raised an error since and a try caught that one.
    const uint64_t last = _sharedstate->_lastraise;
    if (last <= called || last == _sharedstate->_caughtraise) _sharedstate->StampRaise();
    _raisestamped = true;
    CutInterruptedStretch();
}

SQ_FORCE_INLINE bool SQVM::LeaveNative(SQInteger ret, bool suspend, SQInteger stackbase, SQInteger oldbase,
                                       SQInteger oldtop, SQObjectPtr& retval) {
    // A failure was raised and cut by the caller, before the arguments are
    // let go of here.
    bool ok = ret >= 0 || suspend;
    _raisestamped = !ok;
    if (ok) {
        if ((suspend || ret > 0) && _top > stackbase) retval = std::move(_stack[_top - 1]);
        else retval.Null();
    }
    SQInteger lasttop = _top;
    _stackbase = oldbase;
    _top = oldtop;
    ClearSlots(stackbase, lasttop);
    for (SQInteger i = oldtop; i < stackbase; i++) _stack[i].Null();
    return ok;
}

SQ_FORCE_INLINE SQInteger SQVM::CheckSuspend(SQInteger ret, bool& suspend) {
    if (ret == SQ_SUSPEND_FLAG && _suspendrequested) {
        // sq_suspendvm marked us; the value handed back is the top.
        suspend = true;
    } else if (ret == SQ_SUSPEND_FLAG) {
        ret = -1;
        Raise_Error("native function returned the suspend flag without suspending");
    }
    _suspendrequested = false;
    return ret;
}

bool SQVM::CallLeafNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& retval) {
    // A leaf native (it calls nothing back and never looks at the call
    // stack or suspends) runs on its arguments without a frame of its own;
    // errors are reported after the frame is gone either way. Kept apart
    // from CallNative: the small function costs calls less to enter.
    if (!EnterNative(nclosure, nargs, stackbase)) return false;
    const uint64_t called = _sharedstate->_saveclock;
    SQInteger oldtop = _top, oldbase = _stackbase;
    // Slots between the old top and the new frame may hold stale values.
    for (SQInteger i = oldtop; i < stackbase; i++) _stack[i].Null();
    _stackbase = stackbase;
    _top = stackbase + nargs;
    SQInteger ret;
    {
        // Nothing but the stack view can change under a leaf native.
        StackViewGuard guard{this, oldbase, oldtop};
        ret = nclosure->_function(this);
        guard.armed = false;
    }
    bool suspend = false;
    ret = CheckSuspend(ret, suspend);
    if (ret < 0 && !suspend) RaiseFromBuiltIn(called);
    return LeaveNative(ret, suspend, stackbase, oldbase, oldtop, retval);
}

bool SQVM::CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& retval,
                      bool& suspend, bool run, bool dropserror) {
    if (!run && nclosure->_leaf && nclosure->_outervalues.empty())
        return CallLeafNative(nclosure, nargs, stackbase, retval);
    if (!EnterNative(nclosure, nargs, stackbase)) return false;
    // Most natives have neither free variables nor an environment: for them
    // the arguments are the whole frame.
    SQInteger newtop = stackbase + nargs;
    if (!nclosure->_outervalues.empty()) {
        SQInteger nouters = static_cast<SQInteger>(nclosure->_outervalues.size());
        EnsureStack(newtop + nouters + 32);
        for (SQInteger i = 0; i < nouters; i++) _stack[newtop + i] = nclosure->_outervalues[i];
        newtop += nouters;
    }
    SQInteger oldtop = _top, oldbase = _stackbase;
    SQCallInfo& ci = _callsstack.emplace_back();
    SQObject view;  // the frame holds the closure: a copy and one count
    view._type = OT_NATIVECLOSURE;
    view._unVal.raw = 0;
    view._unVal.pNativeClosure = nclosure;
    ci._closure = view;
    ci._stackbase = stackbase;
    ci._prevtop = oldtop;
    ci._native = true;
    ci._root = run;
    ci._dropserror = dropserror;
    ci._vargsbase = static_cast<SQInteger>(_vargsstack.size());
    const uint64_t called = ci._clock = _sharedstate->_saveclock;
    // Slots between the old top and the new frame may hold stale values.
    for (SQInteger i = oldtop; i < stackbase; i++) _stack[i].Null();
    _stackbase = stackbase;
    _top = newtop;
    SQInteger ret;
    {
        NativeCallGuard guard(this, oldbase, oldtop, _callsstack.back()._vargsbase);
        guard.depth--;  // the native frame itself goes too
        CounterGuard calls(_nnativecalls);
        CounterGuard depth(_sharedstate->_nativedepth);
        ret = nclosure->_function(this);
        guard.armed = false;
    }
    // A host's exception the native caught has stopped.
    _sharedstate->LetGoOfUnwound();
    ret = CheckSuspend(ret, suspend);
    // Cut while the frame is there: a native that is a run of its own is cut
    // from its call (or its caller's, as a script run is), not from where
    // the frames below it began.
    if (ret < 0 && !suspend) RaiseFromBuiltIn(called);
    _callsstack.pop_back();
    return LeaveNative(ret, suspend, stackbase, oldbase, oldtop, retval);
}

SQInteger SQVM::Suspend() {
    if (_suspended || _suspendrequested) {
        Raise_Error("cannot suspend an already suspended vm");
        return SQ_ERROR;
    }
    if (_nnativecalls != 1 || _nexecutes != 1) {
        Raise_Error("cannot suspend through native calls/metamethods");
        return SQ_ERROR;
    }
    _suspendrequested = true;
    return SQ_SUSPEND_FLAG;
}

// ---------------------------------------------------------------------------
// Frames

SQ_FORCE_INLINE SQCallInfo* SQVM::PushFrame(SQInteger target, bool root) {
    // EnterFrame sets the other fields.
    SQCallInfo* ci = &_callsstack.push_unset();
    ci->_ncalls = 1;
    ci->_native = false;
    ci->_prevtop = _top;
    ci->_prevbase = _stackbase;
    ci->_target = target;
    ci->_vargsbase = static_cast<SQInteger>(_vargsstack.size());
    ci->_root = root;
    ci->_dropserror = false;
    ci->_direct = false;
    return ci;
}

SQ_FORCE_INLINE void SQVM::EnterFrame(SQCallInfo* ci, SQClosure* closure, SQInteger stackbase, SQInteger paramssize,
                                      SQInteger nvargs, SQInteger framesize, bool whole) {
    // Assigned from a plain view of the closure: into a new frame's null
    // slot that is a copy and one count (only a tail call reuses a frame).
    SQObject view;
    view._type = OT_CLOSURE;
    view._unVal.raw = 0;
    view._unVal.pClosure = closure;
    ci->_closure = view;
    EnterFrameHeld(ci, closure, stackbase, paramssize, nvargs, framesize, whole);
}

SQ_FORCE_INLINE void SQVM::EnterFrameHeld(SQCallInfo* ci, SQClosure* closure, SQInteger stackbase,
                                          SQInteger paramssize, SQInteger nvargs, SQInteger framesize, bool whole) {
    ci->_stackbase = stackbase;
    ci->_ip = 0;
    ci->_etraps = 0;
    ci->_vargs = nvargs;
    for (SQInteger i = 0; i < nvargs; i++) _vargsstack.push_back(std::move(_stack[stackbase + paramssize + i]));
    // While script runs, slots at and above the top are null (whatever
    // lowers the top clears what it leaves), so a plain call clears only
    // those below the old top. Inside a built-in the top lies below its
    // caller's registers, which keep their values until a frame there ends
    // and clears them; a frame entered the general way (a generator's,
    // whose window is copied) clears its whole window.
    SQInteger clearto = whole && stackbase + framesize > _top ? stackbase + framesize : _top;
    if (clearto > static_cast<SQInteger>(_stacksize)) clearto = static_cast<SQInteger>(_stacksize);
    for (SQInteger i = stackbase + paramssize; i < clearto; i++) _stack[i].Null();
    if (sqtype(closure->_env) == OT_WEAKREF) _stack[stackbase] = _weakref(closure->_env)->_obj;
    _stackbase = stackbase;
    _top = stackbase + framesize;
}

SQ_FORCE_INLINE bool SQVM::StartPlainCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase,
                                          bool root) {
    // What a host's or built-in's call of a script function (a sort's
    // comparator, a metamethod) mostly is: the code has been built, which
    // checked the frame's size, the arguments match the parameters, and
    // the stack has the window. Below `_plaincalllimit` no debug hook waits
    // for the call either.
    const SQFunctionProto* fp = _funcproto(closure->_function);
    if (nargs != fp->_directargs ||
        static_cast<size_t>(stackbase + fp->_framesize) + 272 + kErrorHandlerStackRoom > _stacksize ||
        static_cast<SQInteger>(_callsstack.size()) >= _plaincalllimit)
        return false;
    SQCallInfo* ci = PushFrame(target, root);
    ci->_direct = true;
    EnterFrame(ci, closure, stackbase, nargs, 0, fp->_framesize);
    return true;
}

bool SQVM::StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall,
                     bool root, bool callhook) {
    if (!tailcall && StartPlainCall(closure, target, nargs, stackbase, root)) return true;
    SQFunctionProto* fp = _funcproto(closure->_function);
    // Loaded code is not trusted: a frame never needs more than a few
    // hundred registers.
    if (fp->_stacksize < 0 || fp->_stacksize > 4096 || fp->_parameters.size() > 4096) {
        Raise_Error("invalid function frame size");
        return false;
    }
    EnsureStack(stackbase + nargs + 264);
    SQInteger paramssize = static_cast<SQInteger>(fp->_parameters.size());
    SQInteger nvargs = 0;
    const SQInteger ndef = static_cast<SQInteger>(closure->_defaultparams.size());
    const bool defaults = paramssize != nargs && ndef > 0 && nargs < paramssize && paramssize - nargs <= ndef;
    if (paramssize != nargs && !defaults) {
        if (fp->_varparams && nargs > paramssize) {
            nvargs = nargs - paramssize;
        } else {
            Raise_Error("wrong number of parameters");
            return false;
        }
    }
    if (!tailcall && static_cast<SQInteger>(_callsstack.size()) >= CallDepthLimit()) {
        Raise_Error("stack overflow");
        return false;
    }
    // Written only once the call is sure: slots above the top hold nothing
    // when an error unwinds.
    if (defaults) {
        for (SQInteger i = nargs; i < paramssize; i++)
            _stack[stackbase + i] = closure->_defaultparams[ndef - (paramssize - i)];
    }
    SQInteger framesize = fp->_stacksize > paramssize ? fp->_stacksize : paramssize;
    // Registers are 8-bit: keep a full window so no operand can reach past
    // the stack, and room above it for reporting an error.
    EnsureStack(stackbase + (framesize > 256 ? framesize : 256) + 8 + (_inerrorhandler ? 0 : kErrorHandlerStackRoom));
    SQCallInfo* ci;
    if (tailcall) {
        ci = &_callsstack.back();
        _vargsstack.resize(static_cast<size_t>(ci->_vargsbase));
        ci->_generator.Null();
        ci->_ncalls++;
        // A plain frame has no variable arguments (its return skips them).
        if (nvargs > 0) ci->_direct = false;
    } else {
        ci = PushFrame(target, root);
    }
    EnterFrame(ci, closure, stackbase, paramssize, nvargs, framesize, true);
    if (callhook && sqtype(_debughook) != OT_NULL) CallDebugHook('c');
    return true;
}

SQ_FORCE_INLINE void SQVM::LeaveFrame() {
    SQCallInfo& ci = _callsstack.back();
    SQInteger lasttop = _top, base = ci._stackbase;
    SQInteger prevtop = ci._prevtop, prevbase = ci._prevbase;
    if (static_cast<SQInteger>(_vargsstack.size()) > ci._vargsbase) _vargsstack.resize(static_cast<size_t>(ci._vargsbase));
    // A frame rebuilt from saved state may claim more traps than exist.
    if (ci._etraps > 0) {
        size_t n = static_cast<size_t>(ci._etraps);
        _etraps.resize(_etraps.size() > n ? _etraps.size() - n : 0);
    }
    _callsstack.pop_back();
    _stackbase = prevbase;
    _top = prevtop;
    ClearSlots(base, lasttop);
}


uint64_t SQVM::RestartOf(size_t i) const {
    // A generator restarts where it is resumed; every coroutine on the VM's
    // frames, where the VM goes on after a suspension.
    const SQCallInfo& c = _callsstack[i];
    const uint64_t resumed = sqtype(c._generator) == OT_GENERATOR ? c._clock : 0;
    return std::max(resumed, _resumeclock);
}

SQVM* SQVM::EnteredBy() const {
    const std::vector<SQVM*>& active = _sharedstate->_activevms;
    size_t i = active.size();
    while (i > 0 && active[i - 1] != this) i--;
    while (i > 0 && active[i - 1] == this) i--;
    return i > 0 ? active[i - 1] : nullptr;
}

void SQVM::CutInterruptedStretch() {
    // Decided before any frame is left: what the frames hold is let go of
    // as the error unwinds them, and a save let go of completes unless it
    // is cut by then. The error goes down the frames to the try that
    // catches it, on through the runs whose caller raises it again (a
    // constructor's, a thread's call or wakeup), and ends at a run whose
    // caller drops it, one a built-in of the same VM entered, or one the
    // host entered.
    const SQVM* vm = this;
    size_t i = _callsstack.size();
    while (vm) {
        while (i-- > 0) {
            const SQCallInfo& c = vm->_callsstack[i];
            if (c._etraps > 0 && !vm->_etraps.empty()) {
                _sharedstate->Cut(std::max(vm->_etraps.back()._clock, vm->RestartOf(i)));
                return;
            }
            if (!c._root) continue;
            if (c._dropserror) {
                _sharedstate->Cut(c._clock);
                return;
            }
            if (i > 0 && vm->_callsstack[i - 1]._native) {
                _sharedstate->Cut(vm->_callsstack[i - 1]._clock);
                return;
            }
            // Frames that wait below a run the host entered (a callback
            // while the script waits for a frame) go on: the run is all.
            if (i > 0 && vm->_suspended && static_cast<SQInteger>(i) <= vm->_suspendedframes) {
                _sharedstate->Cut(std::max(c._clock, vm->_resumeclock));
                return;
            }
            if (i == 0) break;
        }
        // The outermost run of this VM: the host's, or another VM's call
        // or wakeup, whose built-in raises the error again.
        if (vm->_callsstack.empty()) return;
        const SQCallInfo& first = vm->_callsstack[0];
        SQVM* below = vm->EnteredBy();
        if (!below || below->_callsstack.empty() || !below->_callsstack.back()._native) {
            _sharedstate->Cut(std::max(first._clock, vm->_resumeclock));
            return;
        }
        vm = below;
        i = below->_callsstack.size() - 1;
    }
}

void SQVM::UnwindToRoot() {
    while (!_callsstack.empty()) {
        SQCallInfo& c = _callsstack.back();
        bool root = c._root;
        if (sqtype(c._generator) == OT_GENERATOR) _generator(c._generator)->Kill();
        LeaveFrame();
        if (root) break;
    }
}

void SQVM::HoldUnwound(size_t first) noexcept {
    if (first >= _callsstack.size()) return;
    std::vector<SQObjectPtr>& held = _sharedstate->_unwound;
    try {
        const SQInteger top = std::min(_top, static_cast<SQInteger>(_stack.size()));
        for (SQInteger i = _callsstack[first]._stackbase; i < top; i++)
            if (sqtype(_stack[i]) != OT_NULL) held.push_back(_stack[i]);
        for (size_t i = static_cast<size_t>(_callsstack[first]._vargsbase); i < _vargsstack.size(); i++)
            held.push_back(_vargsstack[i]);
        for (size_t i = first; i < _callsstack.size(); i++) {
            held.push_back(_callsstack[i]._closure);
            if (sqtype(_callsstack[i]._generator) == OT_GENERATOR) held.push_back(_callsstack[i]._generator);
        }
    } catch (const std::bad_alloc&) {
        // With no memory to hold them, the values go as the frames are left.
    }
}

namespace {

// Inside a handler: whether the exception being handled is memory refused
// (not the host's own).
bool MemoryRefused() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void SQVM::SaveGeneratorFrame(SQGenerator* gen) {
    SQCallInfo& ci = _callsstack.back();
    SQInteger base = ci._stackbase;
    gen->_stack.assign(_stack.begin() + base, _stack.begin() + _top);
    gen->_vargsstack.assign(_vargsstack.begin() + ci._vargsbase, _vargsstack.end());
    gen->_etraps.assign(_etraps.end() - ci._etraps, _etraps.end());
    for (auto& t : gen->_etraps) {
        t._stackbase -= base;
        t._stacksize -= base;
    }
    gen->_ci = ci;
    gen->_ci._generator.Null();
    gen->_state = SQGenerator::eSuspended;
}

bool SQVM::CreateGenerator(SQClosure* closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out) {
    // To a debugger the generator's creation is a call that returns at once.
    if (!StartCall(closure, -1, nargs, stackbase, false, false, true)) return false;
    if (sqtype(_debughook) != OT_NULL) CallDebugHook('r');
    SQGenerator* gen = new SQGenerator(_sharedstate, closure);
    SQObjectPtr g(gen);
    SaveGeneratorFrame(gen);
    LeaveFrame();
    out = g;
    return true;
}

bool SQVM::ResumeGenerator(SQGenerator* gen, SQInteger target) {
    if (gen->_state == SQGenerator::eDead) {
        Raise_Error("resuming dead generator");
        return false;
    }
    if (gen->_state == SQGenerator::eRunning) {
        Raise_Error("resuming active generator");
        return false;
    }
    if (static_cast<SQInteger>(_callsstack.size()) >= CallDepthLimit()) {
        Raise_Error("stack overflow");
        return false;
    }
    SQInteger newbase = _top;
    SQInteger size = static_cast<SQInteger>(gen->_stack.size());
    EnsureStack(newbase + (size > 256 ? size : 256) + 8);
    SQCallInfo ci = gen->_ci;
    ci._generator = SQObjectPtr(gen);
    // The generator's stretch restarts.
    ci._clock = _sharedstate->_saveclock;
    ci._dropserror = false;
    ci._stackbase = newbase;
    ci._prevbase = _stackbase;
    ci._prevtop = _top;
    ci._target = target;
    ci._root = false;
    ci._vargsbase = static_cast<SQInteger>(_vargsstack.size());
    ci._vargs = static_cast<SQInteger>(gen->_vargsstack.size());
    ci._etraps = static_cast<SQInteger>(gen->_etraps.size());
    for (auto& v : gen->_vargsstack) _vargsstack.push_back(std::move(v));
    for (auto t : gen->_etraps) {
        t._stackbase += newbase;
        t._stacksize += newbase;
        _etraps.push_back(t);
    }
    for (SQInteger i = 0; i < size; i++) _stack[newbase + i] = std::move(gen->_stack[i]);
    gen->_stack.clear();
    gen->_vargsstack.clear();
    gen->_etraps.clear();
    gen->_state = SQGenerator::eRunning;
    _callsstack.push_back(std::move(ci));
    _stackbase = newbase;
    _top = newbase + size;
    // Each resume is a call (and each yield a return) to a debugger.
    if (sqtype(_debughook) != OT_NULL) CallDebugHook('c');
    return true;
}

bool SQVM::Execute(const SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                   bool raiseerror, ExecutionType et, bool dropserror) {
    if (_sharedstate->_nativedepth >= NativeDepthLimit()) {
        Raise_Error("stack overflow");
        return false;
    }
    // A host's exception that left runs before has stopped.
    _sharedstate->LetGoOfUnwound();
    CounterGuard depth(_sharedstate->_nativedepth);
    CounterGuard execs(_nexecutes);
    ActiveVMGuard active(this);
    SQObjectPtr keep = closure;
    size_t entrydepth = _callsstack.size();
    const uint64_t raisedbefore = _sharedstate->_lastraise;
    const uint64_t entryclock = _sharedstate->_saveclock;
    // An error a built-in failed with before this run is no part of it.
    _raisestamped = false;
    try {
        switch (et) {
        case ET_CALL: {
            SQClosure* cl = _closure(keep);
            if (StartPlainCall(cl, -1, nargs, stackbase, true)) break;
            const bool generator = _funcproto(cl->_function)->_bgenerator;
            if (generator ? !CreateGenerator(cl, nargs, stackbase, outres)
                          : !StartCall(cl, -1, nargs, stackbase, false, true)) {
                // A call that cannot start (wrong number of arguments) on a
                // VM with no frames, such as a thread's first call, has no
                // caller frame whose run would report it: the handler hears
                // of it here, whether or not the caller raises errors.
                if (entrydepth == 0) CallErrorHandler(_lasterror);
                return false;
            }
            if (generator) return true;
            break;
        }
        case ET_RESUME_GENERATOR:
            if (!ResumeGenerator(_generator(keep), -1)) return false;
            _callsstack.back()._root = true;
            break;
        case ET_RESUME_VM:
            if (_callsstack.empty()) {
                Raise_Error("no suspended code to resume");
                return false;
            }
            // Every coroutine on the waiting frames restarts here.
            _resumeclock = entryclock;
            break;
        }
        if (et != ET_RESUME_VM && _callsstack.size() > entrydepth) {
            _callsstack[entrydepth]._clock = entryclock;
            _callsstack[entrydepth]._dropserror = dropserror;
        }
        const bool ok = Run(outres, raiseerror, et == ET_CALL && _callsstack.back()._direct);
        // A dropped error is the latest raise no longer: the error that was
        // being raised when a handler or hook ran keeps its own end. One
        // passed on is raised again by the caller with the same time.
        if (dropserror) _sharedstate->_lastraise = raisedbefore;
        else if (!ok && _nexecutes > 1) _raisestamped = true;
        // The memory set aside for an out-of-memory error, once the outermost
        // run is done with the error (not an error handler's run inside it).
        if (_sharedstate->_nativedepth <= 1 && !_sharedstate->_memoryreserve) _sharedstate->RenewMemoryReserve();
        return ok;
    } catch (...) {
        // Memory refused: a raise like any other, cutting what this run's
        // stretch wrote. The host's own exception passes every try and the
        // operation that called this run: it cuts the whole run, from its
        // start (for a resumed VM, the resume).
        const bool memory = MemoryRefused();
        if (!_raisestamped) _sharedstate->StampRaise();
        _raisestamped = false;
        if (memory) CutInterruptedStretch();
        else _sharedstate->Cut(entryclock);
        if (dropserror) _sharedstate->_lastraise = raisedbefore;
        else if (_nexecutes > 1) _raisestamped = true;
        // Drop this run's frames: down to where it started, or for a resumed
        // VM down to the frame its first run entered.
        if (et == ET_RESUME_VM) {
            if (!memory) {
                size_t root = _callsstack.size();
                while (root > 0 && !_callsstack[root - 1]._root) root--;
                HoldUnwound(root > 0 ? root - 1 : 0);
            }
            UnwindToRoot();
        } else {
            if (!memory) HoldUnwound(entrydepth);
            while (_callsstack.size() > entrydepth) {
                SQCallInfo& c = _callsstack.back();
                if (sqtype(c._generator) == OT_GENERATOR) _generator(c._generator)->Kill();
                LeaveFrame();
            }
        }
        // The outermost run: the exception has left every run and goes to
        // the host.
        if (_sharedstate->_nativedepth <= 1) _sharedstate->LetGoOfUnwound();
        // Memory refused before a frame of this run could take the error (or
        // while its frames were being left): the call fails with it.
        try {
            throw;
        } catch (const std::bad_alloc&) {
            Raise_OutOfMemory();
            return false;
        }
    }
}

bool SQVM::CallHeldClosure(const SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                           bool raiseerror) {
    // Execute's plain call, for a closure the caller holds until the call
    // returns (so no count of its own), made from a built-in this VM is
    // running (so mostly already listed as active). Everything else goes
    // the general way.
    if (_sharedstate->_nativedepth >= NativeDepthLimit()) return Execute(closure, nargs, stackbase, outres, raiseerror);
    const size_t entrydepth = _callsstack.size();
    if (!StartPlainCall(_closure(closure), -1, nargs, stackbase, true))
        return Execute(closure, nargs, stackbase, outres, raiseerror);
    CounterGuard depth(_sharedstate->_nativedepth);
    CounterGuard execs(_nexecutes);
    ActiveVMGuardOnce active(this);
    const uint64_t called = _callsstack[entrydepth]._clock = _sharedstate->_saveclock;
    _callsstack[entrydepth]._dropserror = false;
    try {
        return Run(outres, raiseerror, true);
    } catch (...) {
        // As Execute's.
        const bool memory = MemoryRefused();
        if (!_raisestamped) _sharedstate->StampRaise();
        _raisestamped = false;
        if (memory) {
            CutInterruptedStretch();
        } else {
            _sharedstate->Cut(called);
            HoldUnwound(entrydepth);
        }
        while (_callsstack.size() > entrydepth) LeaveFrame();
        throw;
    }
}

#define STK(a) _stack[_stackbase + (a)]
// The frame's registers, for instructions that call nothing before using them
// (a call may move the stack). `regs` is taken again at the top of the loop,
// which every instruction that calls anything returns to; the short paths
// that chain with NEXT() call nothing.
#define REGS() SQObjectPtr* const reg = regs
#define TARGET STK(pc->arg0)
#define THROW() goto exception_trap
// The instruction budget (fuzzing) is charged where code can repeat: on
// entering a frame and on every backward jump. The heap limit that may come
// with it is looked at there too.
#define CHARGE()                                                        \
    if (_sharedstate->_opsbudget >= 0) {                                \
        if (_sharedstate->_opsbudget == 0) {                            \
            Raise_Error("operation limit reached");                     \
            THROW();                                                    \
        }                                                               \
        _sharedstate->_opsbudget--;                                     \
        if (_sharedstate->_heapinuse &&                                 \
            _sharedstate->_heapinuse() > _sharedstate->_heaplimit) {    \
            Raise_Error("memory limit reached");                        \
            THROW();                                                    \
        }                                                               \
    }
// The ip of the running frame lives in the local `ip`; SYNC() copies it to
// the frame, where calls, errors, hooks, generators and suspension look for
// it. Every instruction syncs on entry (CASE) except the common ones that
// chain with NEXT() (FAST_CASE), which sync before anything they call. Of
// cases that share code only the last is a CASE.
#define SYNC() ci->_ip = static_cast<SQInteger>(ip - code)
#define JUMP(off)                                           \
    {                                                       \
        const SQInteger jump_ = (off);                      \
        ip += jump_;                                        \
        if (jump_ < 0 && _sharedstate->_opsbudget >= 0) {   \
            SYNC();                                         \
            CHARGE();                                       \
        }                                                   \
    }
// Every jump lands inside the code or on the entry just past it, which
// raises "invalid instruction pointer" (BuildExec turns a jump that would go
// further into that error), so fetching needs no bounds check.
#define FETCH() ip++
// The instruction being run is always the one before `ip`: naming it through
// `ip` rather than keeping a second pointer leaves the compiler one register
// more in the loop (a separate pointer ended up on the stack).
#define pc (ip - 1)

// Dispatch: with GCC or Clang each instruction's code jumps through a table
// of label addresses (one indirect jump per opcode, each predicted on its
// own); elsewhere through the switch. The short paths of the common
// instructions go on to the next instruction directly with NEXT(), which is
// only used where no value that needs destroying is alive, because a
// computed jump out of a scope runs no destructors. Everything else goes
// back to the top of the loop with `continue`.
#define SQ_OPCODE_LIST(X)                                                                                   \
    X(OP_LINE) X(OP_LOAD) X(OP_LOADINT) X(OP_LOADFLOAT) X(OP_DLOAD) X(OP_TAILCALL) X(OP_CALL) X(OP_PREPCALL) \
    X(OP_PREPCALLK) X(OP_GETK) X(OP_MOVE) X(OP_NEWSLOT) X(OP_DELETE) X(OP_SET) X(OP_GET) X(OP_EQ) X(OP_NE)    \
    X(OP_ARITH) X(OP_BITW) X(OP_RETURN) X(OP_LOADNULLS) X(OP_LOADROOTTABLE) X(OP_LOADBOOL) X(OP_DMOVE)        \
    X(OP_JMP) X(OP_JNZ) X(OP_JZ) X(OP_LOADFREEVAR) X(OP_VARGC) X(OP_GETVARGV) X(OP_NEWTABLE) X(OP_NEWARRAY)   \
    X(OP_APPENDARRAY) X(OP_GETPARENT) X(OP_COMPARITH) X(OP_COMPARITHL) X(OP_INC) X(OP_INCL) X(OP_PINC)        \
    X(OP_PINCL) X(OP_CMP) X(OP_EXISTS) X(OP_INSTANCEOF) X(OP_AND) X(OP_OR) X(OP_NEG) X(OP_NOT) X(OP_BWNOT)    \
    X(OP_CLOSURE) X(OP_YIELD) X(OP_RESUME) X(OP_FOREACH) X(OP_POSTFOREACH) X(OP_DELEGATE) X(OP_CLONE)         \
    X(OP_TYPEOF) X(OP_PUSHTRAP) X(OP_POPTRAP) X(OP_THROW) X(OP_CLASS) X(OP_NEWSLOTA)

namespace {
#define SQ_OPCODE_VALUE(op) sqimpl::op,
constexpr uint8_t kOpcodeOrder[] = {SQ_OPCODE_LIST(SQ_OPCODE_VALUE)};
#undef SQ_OPCODE_VALUE
constexpr bool OpcodesInOrder() {
    for (size_t i = 0; i < sizeof kOpcodeOrder; i++)
        if (kOpcodeOrder[i] != i) return false;
    return sizeof kOpcodeOrder == sqimpl::OP_COUNT;
}
static_assert(OpcodesInOrder(), "the dispatch table lists every opcode in order");

// Mark an instruction whose operand is out of range, so that the loop can
// trust operands: a jump that would leave the code raises "invalid
// instruction pointer", a literal index past the function's literals
// "invalid literal index". No opcode has these values.
constexpr uint8_t kBadJump = 0xFF;
constexpr uint8_t kBadLiteral = 0xFE;
static_assert(sqimpl::OP_COUNT <= kBadLiteral, "the marks are no opcodes");

// Where the interpreter's fused and specialised forms start (threaded
// dispatch only). The compare forms are indexed by CompareIndex.
struct FusedHandlers {
    const void* jcmpk[4];  // LOADINT t, K; CMP t, t, x; JZ t
    const void* jcmp[4];   // CMP t, b, a; JZ t
    const void* addk;      // LOADINT t, K; ARITH t, t, x, '+'
    const void* subk;      // LOADINT t, K; ARITH t, t, x, '-'
    const void* andk;      // LOADINT t, K; BITW t, t, x, &
    const void* mulk;      // LOADINT t, K; ARITH t, t, x, '*'
    const void* add;       // ARITH '+'
    const void* sub;       // ARITH '-'
    const void* addl;      // COMPARITHL '+'
    const void* pincl_jmp; // PINCL; JMP
    const void* incl_jmp;  // INCL; JMP
    const void* prepcallk; // PREPCALLK on `this`
    const void* joinget;   // ARITH t, x, y, '+'; GET t, b, t
};

// CompareResult's operator codes as 0..3; -1 for an unknown one.
int CompareIndex(uint8_t op) {
    switch (op) {
    case 0: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return -1;
    }
}

// Builds the code a function runs as (SQFunctionProto::_exec): one entry per
// stored instruction, and one past the end that raises "invalid instruction
// pointer", so that fetching needs no bounds check. A jump that would land
// beyond that entry, or a literal index out of range, is marked to raise its
// error when run. With `labels` (threaded
// dispatch) each entry carries its handler, and with `fused` the common runs
// of instructions get one handler for the whole run at their first entry.
void BuildExec(SQFunctionProto* fp, void* const* labels, const FusedHandlers* fused) {
    using namespace sqimpl;
    const std::vector<Instruction>& in = fp->_instructions;
    const size_t n = in.size();
    std::vector<SQExecInstruction> out(n + 1);
    auto literal = [fp](int64_t i) { return i >= 0 && static_cast<uint64_t>(i) < fp->_literals.size(); };
    auto lands = [n](size_t i, int64_t off) {
        const int64_t target = static_cast<int64_t>(i) + 1 + off;
        return target >= 0 && target <= static_cast<int64_t>(n);
    };
    for (size_t i = 0; i < n; i++) {
        const Instruction& x = in[i];
        SQExecInstruction& e = out[i];
        e.arg1 = x.arg1;
        e.op = x.op;
        e.arg0 = x.arg0;
        e.arg2 = x.arg2;
        e.arg3 = x.arg3;
        bool ok = true;
        switch (x.op) {
        case OP_JMP: case OP_JZ: case OP_JNZ: case OP_AND: case OP_OR: ok = lands(i, x.arg1); break;
        case OP_FOREACH: ok = lands(i, x.arg1) && i + 1 < n; break;  // it may also skip the next entry
        case OP_POSTFOREACH: ok = lands(i, static_cast<int64_t>(x.arg1) - 1); break;
        default: break;
        }
        if (!ok) e.op = kBadJump;
        bool lit = true;
        switch (x.op) {
        case OP_LOAD: case OP_PREPCALLK: case OP_GETK: lit = literal(x.arg1); break;
        case OP_DLOAD: lit = literal(x.arg1) && literal(x.arg3); break;
        case OP_EQ: case OP_NE: case OP_APPENDARRAY: lit = !x.arg3 || literal(x.arg1); break;
        default: break;
        }
        if (!lit) e.op = kBadLiteral;
        e.handler = labels ? labels[e.op] : nullptr;
    }
    out[n].op = kBadJump;
    out[n].handler = labels ? labels[kBadJump] : nullptr;
    if (fused) {
        // A run is fused only when its later entries read what the earlier
        // ones wrote, so that the fused form leaves every register as the run
        // would. Entries inside a run keep their own handlers for jumps that
        // land there.
        auto is = [&](size_t i, uint8_t op) { return i < n && out[i].op == op; };
        for (size_t i = 0; i < n; i++) {
            const Instruction& x = in[i];
            SQExecInstruction& e = out[i];
            switch (x.op) {
            case OP_LOADINT: {
                const uint8_t t = x.arg0;
                if (!(i + 1 < n && in[i + 1].arg0 == t && in[i + 1].arg1 == t && in[i + 1].arg2 != t)) break;
                const Instruction& y = in[i + 1];
                if (is(i + 1, OP_CMP) && CompareIndex(y.arg3) >= 0 && is(i + 2, OP_JZ) && in[i + 2].arg0 == t)
                    e.handler = fused->jcmpk[CompareIndex(y.arg3)];
                else if (is(i + 1, OP_ARITH) && y.arg3 == '+')
                    e.handler = fused->addk;
                else if (is(i + 1, OP_ARITH) && y.arg3 == '-')
                    e.handler = fused->subk;
                else if (is(i + 1, OP_ARITH) && y.arg3 == '*')
                    e.handler = fused->mulk;
                else if (is(i + 1, OP_BITW) && y.arg3 == 0)
                    e.handler = fused->andk;
                break;
            }
            case OP_CMP:
                if (CompareIndex(x.arg3) >= 0 && is(i + 1, OP_JZ) && in[i + 1].arg0 == x.arg0)
                    e.handler = fused->jcmp[CompareIndex(x.arg3)];
                break;
            case OP_ARITH:
                // A key built only to look it up: the GET reads the sum and
                // overwrites it, so the string need not exist.
                if (x.arg3 == '+' && is(i + 1, OP_GET) && in[i + 1].arg2 == x.arg0 && in[i + 1].arg0 == x.arg0 &&
                    in[i + 1].arg1 != x.arg0)
                    e.handler = fused->joinget;
                else if (x.arg3 == '+') e.handler = fused->add;
                else if (x.arg3 == '-') e.handler = fused->sub;
                break;
            case OP_PREPCALLK:
                // A name looked up on `this`: mostly a global function.
                if (x.arg2 == 0) e.handler = fused->prepcallk;
                break;
            case OP_COMPARITHL:
                if (x.arg3 == '+') e.handler = fused->addl;
                break;
            case OP_PINCL:
            case OP_INCL:
                if (is(i + 1, OP_JMP)) e.handler = x.op == OP_PINCL ? fused->pincl_jmp : fused->incl_jmp;
                break;
            default: break;
            }
        }
    }
    fp->_exec = std::move(out);
    const size_t nparams = fp->_parameters.size();
    const bool direct = !fp->_bgenerator && fp->_stacksize >= 0 && fp->_stacksize <= 4096 && nparams <= 255;
    fp->_directargs = direct ? static_cast<int32_t>(nparams) : -1;
    fp->_framesize = direct && static_cast<int32_t>(nparams) > fp->_stacksize ? static_cast<int32_t>(nparams)
                                                                              : fp->_stacksize;
}
}  // namespace

// GCC gives `ip` a stack slot in a function this large, so every
// instruction would load and store it; naming a callee-saved register keeps
// it in one (a hint only: the compiler still keeps the program correct).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define SQ_IP_DECL register const SQExecInstruction* ip __asm__("r12") = nullptr
#else
#define SQ_IP_DECL const SQExecInstruction* ip = nullptr
#endif

#if defined(__GNUC__)
#define SQ_THREADED_DISPATCH 1
#define DISPATCH() goto* pc->handler
#define NEXT()      \
    {               \
        FETCH();    \
        DISPATCH(); \
    }
// NEXT() after something that may have moved the stack or changed the frame
// (the call paths): each site keeps its own jump, which predicts far better
// than the shared one at the top of the loop.
#define RELOAD_NEXT()                          \
    {                                          \
        regs = _stack.data() + _stackbase;     \
        NEXT();                                \
    }
#define FAST_CASE(op) \
    case sqimpl::op: L_##op
#else
#define NEXT() continue
#define RELOAD_NEXT() continue
#define FAST_CASE(op) case sqimpl::op
#endif
#define CASE(op) \
    FAST_CASE(op) : SYNC();

// Operands were checked when the function was compiled or loaded, so the
// loop trusts them. What a frame needs is checked once, whenever the frame on
// top changes (a call, a return, a resumed generator, a caught error): any
// instruction that changes it goes to `exec` instead of continuing.
// Inlined into its two callers: a call of a script function from a built-in
// (a sort's comparator) pays for no extra frame.
SQ_FORCE_INLINE bool SQVM::Run(SQObjectPtr& outres, bool raiseerror, bool entered) {
    RunEntry entry = entered ? RunEntry::Entered : RunEntry::Exec;
    for (;;) {
        RaiseStage stage = RaiseStage::None;
        try {
            return RunFrames(outres, raiseerror, entry, stage);
        } catch (const std::bad_alloc&) {
            // What the instruction (or a built-in it called) had begun is
            // undone as far as C++ unwinding undoes it; the error is raised
            // where the frame on top stopped. A report that ran out itself
            // is not made again; memory refused while the error's frames are
            // being left is no error any script could handle.
            if (stage == RaiseStage::Unwinding) throw;
            Raise_OutOfMemory();
            entry = stage == RaiseStage::Reporting ? RunEntry::RaisedReported : RunEntry::Raised;
        }
    }
}

bool SQVM::RunFrames(SQObjectPtr& outres, bool raiseerror, RunEntry entry, RaiseStage& stage) {
#if SQ_THREADED_DISPATCH
#define SQ_OPCODE_LABEL(op) &&L_##op,
#define SQ_UNKNOWN1 &&L_UNKNOWN,
#define SQ_UNKNOWN8 SQ_UNKNOWN1 SQ_UNKNOWN1 SQ_UNKNOWN1 SQ_UNKNOWN1 SQ_UNKNOWN1 SQ_UNKNOWN1 SQ_UNKNOWN1 SQ_UNKNOWN1
#define SQ_UNKNOWN64 SQ_UNKNOWN8 SQ_UNKNOWN8 SQ_UNKNOWN8 SQ_UNKNOWN8 SQ_UNKNOWN8 SQ_UNKNOWN8 SQ_UNKNOWN8 SQ_UNKNOWN8
    // Every byte value has an entry: the opcodes in order, then unknown ones.
    static void* const kLabels[256] = {SQ_OPCODE_LIST(SQ_OPCODE_LABEL) SQ_UNKNOWN64 SQ_UNKNOWN64 SQ_UNKNOWN64
                                           SQ_UNKNOWN1 SQ_UNKNOWN1 SQ_UNKNOWN1};
    static_assert(sqimpl::OP_COUNT + 3 * 64 + 3 == 256, "the dispatch table covers every byte value");
#undef SQ_OPCODE_LABEL
#undef SQ_UNKNOWN1
#undef SQ_UNKNOWN8
#undef SQ_UNKNOWN64
    static const FusedHandlers kFused = {{&&L_JCMPK_G, &&L_JCMPK_GE, &&L_JCMPK_L, &&L_JCMPK_LE},
                                         {&&L_JCMP_G, &&L_JCMP_GE, &&L_JCMP_L, &&L_JCMP_LE},
                                         &&L_ADDK, &&L_SUBK, &&L_ANDK, &&L_MULK, &&L_ADD, &&L_SUB, &&L_ADDL,
                                         &&L_PINCL_JMP, &&L_INCL_JMP, &&L_PREPCALLK_CACHED, &&L_JOINGET};
#define SQ_BUILD_EXEC(fp) BuildExec(fp, kLabels, &kFused)
#else
#define SQ_BUILD_EXEC(fp) BuildExec(fp, nullptr, nullptr)
#endif
    // The running frame, its closure, function and code. `exec` sets them
    // whenever the frame on top changes; the direct paths of a plain call and
    // return set them themselves.
    SQCallInfo* ci;
    SQClosure* cl;
    SQFunctionProto* fp;
    const SQExecInstruction* code;
    SQ_IP_DECL;
    SQObjectPtr* regs;
    if (entry >= RunEntry::Raised) goto exception_trap;
    if (entry == RunEntry::Entered) {
        // A frame the plain call has just entered: its code is built and
        // its window is on the stack.
        ci = &_callsstack.back();
        cl = _closure(ci->_closure);
        fp = _funcproto(cl->_function);
        code = fp->_exec.data();
        ip = code;
        CHARGE();
        goto run;
    }
exec: {
    ci = &_callsstack.back();
    if (sqtype(ci->_closure) != OT_CLOSURE || _stackbase < 0) {
        Raise_Error("invalid call frame");
        THROW();
    }
    cl = _closure(ci->_closure);
    fp = _funcproto(cl->_function);
    // Frames rebuilt from saved state get the same register window as new ones.
    if (static_cast<size_t>(_stackbase) + 264 > _stacksize) EnsureStack(_stackbase + 264);
    CHARGE();
    if (fp->_exec.size() != fp->_instructions.size() + 1) SQ_BUILD_EXEC(fp);
    code = fp->_exec.data();
    // A saved frame may hold any ip: one outside the code runs the entry past
    // its end, which raises the error.
    ip = code + (static_cast<uint64_t>(ci->_ip) <= fp->_instructions.size() ? ci->_ip : fp->_instructions.size());
run:
    for (;;) {
        regs = _stack.data() + _stackbase;
        FETCH();
#if SQ_THREADED_DISPATCH
        DISPATCH();
#endif
        switch (pc->op) {
        CASE(OP_LINE)
            if (sqtype(_debughook) != OT_NULL) CallDebugHook('l', pc->arg1);
            continue;
        FAST_CASE(OP_LOAD):
            regs[pc->arg0] = fp->_literals[pc->arg1];
            NEXT();
        FAST_CASE(OP_LOADINT): {
            REGS();
            reg[pc->arg0] = static_cast<SQInteger>(pc->arg1);
            NEXT();
        }
        CASE(OP_LOADFLOAT) {
            SQFloat f;
            memcpy(&f, &pc->arg1, sizeof f);
            TARGET = SQObjectPtr(f);
            continue;
        }
        CASE(OP_DLOAD)
            TARGET = fp->_literals[pc->arg1];
            STK(pc->arg2) = fp->_literals[pc->arg3];
            continue;
        FAST_CASE(OP_TAILCALL):
        CASE(OP_CALL) {
            {
                // A script function called with exactly its parameters, by a
                // run without debug hook: the frame is entered here, without
                // StartCall's general cases or another pass through `exec`
                // (everything exec looks at is checked here, and the budget
                // is charged as exec charges it).
                const SQObjectPtr& f = regs[pc->arg1];
                if (sqtype(f) == OT_CLOSURE && pc->op == sqimpl::OP_CALL) {
                    SQClosure* c = _closure(f);
                    SQFunctionProto* nfp = _funcproto(c->_function);
                    const SQInteger nargs = pc->arg3, base = _stackbase + pc->arg2;
                    const SQInteger framesize = nfp->_framesize;
                    if (nargs == nfp->_directargs &&
                        static_cast<size_t>(base + framesize) + 272 + kErrorHandlerStackRoom <= _stacksize &&
                        static_cast<SQInteger>(_callsstack.size()) < _plaincalllimit) {
                        ci = PushFrame(pc->arg0, false);
                        ci->_direct = true;
                        if (pc->arg0 == pc->arg1) {
                            // The register is a temporary that the result
                            // replaces: the frame takes its count over.
                            // (A new frame's closure slot is null.)
                            SQObjectPtr& r = regs[pc->arg1];
                            ci->_closure._type = OT_CLOSURE;
                            ci->_closure._unVal = r._unVal;
                            r._type = OT_NULL;
                            r._unVal.raw = 0;
                            EnterFrameHeld(ci, c, base, nargs, 0, framesize);
                        } else {
                            EnterFrame(ci, c, base, nargs, 0, framesize);
                        }
                        cl = c;
                        fp = nfp;
                        code = nfp->_exec.data();
                        ip = code;
                        CHARGE();  // as `exec` charges a new frame
                        RELOAD_NEXT();
                    }
                }
            }
            if (sqtype(STK(pc->arg1)) == OT_NATIVECLOSURE) {
                // A leaf built-in calls nothing back and writes only at and
                // above its arguments: the register keeps the closure alive
                // without a copy.
                SQNativeClosure* nc = _nativeclosure(STK(pc->arg1));
                if (nc->_leaf && nc->_outervalues.empty()) {
                    if (nc->_inlinecall != SQNativeClosure::kNotInline && sqtype(nc->_env) == OT_NULL &&
                        static_cast<SQInteger>(_callsstack.size()) < CallDepthLimit() &&
                        _sharedstate->_nativedepth < NativeDepthLimit()) {
                        // What the built-in does, and its frame's end: the
                        // argument registers are cleared, the result lands.
                        SQObjectPtr* args = &STK(pc->arg2);
                        const SQObjectType self = sqtype(args[0]);
                        if (nc->_inlinecall == SQNativeClosure::kArrayAppend && pc->arg3 == 2 &&
                            self == OT_ARRAY && _array(args[0])->Size() < kMaxArraySize) {
                            _array(args[0])->_values.push_back(std::move(args[1]));
                            args[0].Null();
                            TARGET.Null();
                            continue;
                        }
                        if (nc->_inlinecall == SQNativeClosure::kLength && pc->arg3 == 1 &&
                            !nc->_typecheck.empty() && (self & nc->_typecheck[0]) &&
                            (self == OT_ARRAY || self == OT_STRING || self == OT_TABLE)) {
                            const SQInteger n = self == OT_ARRAY    ? _array(args[0])->Size()
                                                : self == OT_STRING ? _string(args[0])->Len()
                                                                    : _table(args[0])->CountUsed();
                            args[0].Null();
                            TARGET = n;
                            continue;
                        }
                    }
                    SQObjectPtr ret;
                    if (!CallLeafNative(nc, pc->arg3, _stackbase + pc->arg2, ret)) THROW();
                    TARGET = std::move(ret);
                    continue;
                }
            }
            SQObjectPtr callee = STK(pc->arg1);
            SQInteger nargs = pc->arg3;
            SQInteger base = _stackbase + pc->arg2;
            EnsureStack(base + nargs + 8);
            if (sqtype(callee) == OT_CLOSURE) {
                SQClosure* c = _closure(callee);
                if (_funcproto(c->_function)->_bgenerator) {
                    SQObjectPtr gen;
                    if (!CreateGenerator(c, nargs, base, gen)) THROW();
                    TARGET = gen;
                    continue;
                }
                if (pc->op == sqimpl::OP_TAILCALL && ci->_etraps == 0 && sqtype(ci->_generator) == OT_NULL) {
                    // A bound environment is held weakly, and the frame
                    // being replaced may hold its last reference (a local,
                    // a free variable of the closure it ran): the arguments
                    // moving down and the new frame's entry let go of those
                    // before the entry reads the environment.
                    SQObjectPtr env;
                    if (sqtype(c->_env) == OT_WEAKREF) env = _weakref(c->_env)->_obj;
                    for (SQInteger i = 0; i < nargs; i++) STK(i) = STK(pc->arg2 + i);
                    if (!StartCall(c, ci->_target, nargs, _stackbase, true)) THROW();
                    goto exec;
                }
                if (!StartCall(c, pc->arg0, nargs, base, false)) THROW();
                goto exec;
            }
            if (sqtype(callee) == OT_NATIVECLOSURE) {
                bool suspend = false;
                SQObjectPtr ret;
                if (!CallNative(_nativeclosure(callee), nargs, base, ret, suspend)) THROW();
                if (suspend) {
                    // The frames stay in place. Until sq_wakeupvm continues
                    // from here the host works on an empty stack view above
                    // them, so nothing it pops or sets can touch their
                    // registers.
                    _suspended = true;
                    _suspendedframes = static_cast<SQInteger>(_callsstack.size());
                    _suspended_root = ci->_root;
                    _suspended_target = pc->arg0;
                    _suspended_top = _top;
                    _stackbase = _top;
                    outres = ret;
                    return true;
                }
                TARGET = ret;
                continue;
            }
            if (sqtype(callee) == OT_CLASS) {
                // A constructor written in script runs as a frame of this
                // run, like any script call: an error it raises is reported
                // with the constructor's frame on the stack, and a try around
                // the call catches it. The result is the instance, so the
                // frame has no target for the constructor's own return value.
                SQObjectPtr ctor;
                if (_class(callee)->Get(_sharedstate->_constructoridx, ctor) && sqtype(ctor) == OT_CLOSURE &&
                    !_funcproto(_closure(ctor)->_function)->_bgenerator) {
                    SQObjectPtr inst(_class(callee)->CreateInstance());
                    _stack[base] = inst;
                    TARGET = std::move(inst);
                    if (!StartCall(_closure(ctor), -1, nargs, base, false)) THROW();
                    // The plain return writes its target; this frame goes back the general way.
                    _callsstack.back()._direct = false;
                    goto exec;
                }
            }
            SQObjectPtr ret;
            if (!Call(callee, nargs, base, ret, raiseerror)) THROW();
            TARGET = ret;
            continue;
        }
        FAST_CASE(OP_PREPCALL):
        FAST_CASE(OP_PREPCALLK): {
            {
                // A method of an instance or a function in a table: found
                // without copying the object and the key.
                // Nothing here calls out, and releasing a register's old
                // value cannot move the stack: `regs` stays valid.
                const SQObjectPtr& o = regs[pc->arg2];
                const bool named = pc->op == sqimpl::OP_PREPCALLK;
                const SQObjectPtr& k = named ? fp->_literals[pc->arg1] : regs[pc->arg1];
                // A PREPCALL never fills the cache, so its shape never matches.
                const SQObject* found = sqtype(o) == OT_TABLE && _table(o)->_shape == pc->shape
                                            ? pc->slot
                                            : FindNamedSlot(o, k, pc, named);
                // An array's or a string's methods, when the key is no index.
                if (!found && sqtype(k) == OT_STRING && (sqtype(o) == OT_ARRAY || sqtype(o) == OT_STRING)) {
                    SQTable* methods = _table(sqtype(o) == OT_ARRAY ? _sharedstate->_array_default_delegate
                                                                    : _sharedstate->_string_default_delegate);
                    if (SQTable::Node* n = methods->Find(k)) found = &n->val;
                }
                if (found) {
                    {
                        SQObjectPtr method = RealVal(*found);
                        regs[pc->arg3] = o;
                        regs[pc->arg0] = std::move(method);
                    }
                    RELOAD_NEXT();
                }
            }
            SYNC();
            SQObjectPtr key = pc->op == sqimpl::OP_PREPCALLK ? fp->_literals[pc->arg1] : STK(pc->arg1);
            SQObjectPtr o = STK(pc->arg2);
            SQObjectPtr tmp;
            if (!Get(o, key, tmp, false, true)) {
                if (sqtype(o) == OT_CLASS && _table(_sharedstate->_class_default_delegate)->Get(key, tmp)) {
                    STK(pc->arg3) = o;
                    TARGET = tmp;
                    continue;
                }
                Raise_IdxError(key);
                THROW();
            }
            STK(pc->arg3) = sqtype(o) == OT_CLASS ? SQObjectPtr(STK(0)) : o;
            TARGET = tmp;
            continue;
        }
        FAST_CASE(OP_GETK): {
            {
                const SQObjectPtr& o = regs[pc->arg2];
                const SQObject* found = sqtype(o) == OT_TABLE && _table(o)->_shape == pc->shape
                                            ? pc->slot
                                            : FindNamedSlot(o, fp->_literals[pc->arg1], pc, true);
                if (found) {
                    regs[pc->arg0] = RealVal(*found);
                    NEXT();
                }
            }
            SYNC();
            SQObjectPtr key = fp->_literals[pc->arg1];
            SQObjectPtr tmp;
            if (!Get(SQObjectPtr(STK(pc->arg2)), key, tmp, false, true)) {
                Raise_IdxError(key);
                THROW();
            }
            TARGET = tmp;
            continue;
        }
        FAST_CASE(OP_MOVE): {
            REGS();
            reg[pc->arg0] = reg[pc->arg1];
            NEXT();
        }
        CASE(OP_NEWSLOT) {
            {
                // `t[k] <- v` into a table without a delegate: no `_newslot`
                // can take over, so the value goes straight in (the table's
                // insert holds the key and value itself across a rehash).
                SQObjectPtr self = STK(pc->arg1);
                const SQObjectPtr& key = STK(pc->arg2);
                if (sqtype(self) == OT_TABLE && !_table(self)->_delegate && sqtype(key) != OT_NULL) {
                    _table(self)->NewSlot(key, STK(pc->arg3));
                    if (pc->arg0 != pc->arg3) TARGET = STK(pc->arg3);
                    continue;
                }
            }
            SQObjectPtr val = STK(pc->arg3);
            if (!NewSlot(SQObjectPtr(STK(pc->arg1)), SQObjectPtr(STK(pc->arg2)), val, false)) THROW();
            if (pc->arg0 != pc->arg3) TARGET = val;
            continue;
        }
        CASE(OP_DELETE) {
            SQObjectPtr res;
            if (!DeleteSlot(SQObjectPtr(STK(pc->arg1)), SQObjectPtr(STK(pc->arg2)), res)) THROW();
            TARGET = res;
            continue;
        }
        FAST_CASE(OP_SET): {
            {
                // An array element by an integer in range, an existing table
                // slot or an instance field: stored in place. Releasing the
                // old value cannot move the stack, and the container stays
                // held by its register.
                REGS();
                const SQObject& self = reg[pc->arg1];
                SQObjectPtr* slot = OwnIndexSlot(self, reg[pc->arg2]);
                if (!slot && sqtype(self) == OT_INSTANCE) slot = _instance(self)->FieldSlot(reg[pc->arg2]);
                if (slot) {
                    *slot = reg[pc->arg3];
                    if (pc->arg0 != pc->arg3) reg[pc->arg0] = reg[pc->arg3];
                    NEXT();
                }
            }
            SYNC();
            SQObjectPtr val = STK(pc->arg3), key = STK(pc->arg2);
            if (!Set(SQObjectPtr(STK(pc->arg1)), key, val, true)) {
                Raise_IdxError(key);
                THROW();
            }
            if (pc->arg0 != pc->arg3) TARGET = val;
            continue;
        }
        FAST_CASE(OP_GET): {
            {
                REGS();
                const SQObject& self = reg[pc->arg1];
                const SQObject* found = OwnIndexSlot(self, reg[pc->arg2]);
                if (!found && sqtype(self) == OT_INSTANCE) found = FindOwnSlot(self, reg[pc->arg2]);
                if (found) {
                    reg[pc->arg0] = RealVal(*found);
                    NEXT();
                }
            }
            SYNC();
            SQObjectPtr key = STK(pc->arg2), tmp;
            if (!Get(SQObjectPtr(STK(pc->arg1)), key, tmp, false, true)) {
                Raise_IdxError(key);
                THROW();
            }
            TARGET = tmp;
            continue;
        }
        FAST_CASE(OP_EQ):
        FAST_CASE(OP_NE): {
            bool eq;
            if (pc->arg3) {
                eq = IsEqual(regs[pc->arg2], fp->_literals[pc->arg1]);
            } else {
                eq = IsEqual(regs[pc->arg2], regs[pc->arg1]);
            }
            regs[pc->arg0] = pc->op == sqimpl::OP_EQ ? eq : !eq;
            NEXT();
        }
        FAST_CASE(OP_ARITH): {
            {
                REGS();
                if (ArithNumbers(pc->arg3, reg[pc->arg0], reg[pc->arg2], reg[pc->arg1])) NEXT();
            }
            SYNC();
            // `s = s + x` is `s += x`.
            if (pc->arg3 == '+' && pc->arg0 == pc->arg2 && sqtype(STK(pc->arg0)) == OT_STRING &&
                _string(STK(pc->arg0))->_uiRef == 1 && AppendInPlace(STK(pc->arg0), STK(pc->arg1)))
                continue;
            if (pc->arg3 == '+' && (sqtype(STK(pc->arg2)) == OT_STRING || sqtype(STK(pc->arg1)) == OT_STRING)) {
                // Keys built as "name" + number: nothing runs in between, so
                // the joined string goes straight to its register.
                if (SQString* joined = JoinPlainText(_sharedstate, STK(pc->arg2), STK(pc->arg1))) {
                    TARGET = SQObjectPtr(joined);
                    continue;
                }
            }
            SQObjectPtr res;
            if (!ArithOp(pc->arg3, res, SQObjectPtr(STK(pc->arg2)), SQObjectPtr(STK(pc->arg1)))) THROW();
            TARGET = res;
            continue;
        }
        FAST_CASE(OP_BITW): {
            {
                REGS();
                if (BitwiseIntegers(pc->arg3, reg[pc->arg0], reg[pc->arg2], reg[pc->arg1])) NEXT();
            }
            SYNC();
            SQObjectPtr res;
            if (!BitwiseOp(pc->arg3, res, STK(pc->arg2), STK(pc->arg1))) THROW();
            TARGET = res;
            continue;
        }
        FAST_CASE(OP_RETURN): {
            // A plain frame has no generator and loses the mark when it
            // pushes a trap.
            if (ci->_direct && sqtype(_debughook) == OT_NULL) {
                // A frame entered by the plain call, returning to the frame
                // that made it: LeaveFrame without the cases a plain frame
                // never has (variable arguments, traps, a generator, the end
                // of the run).
                SQObject ret;
                ret._type = OT_NULL;
                ret._unVal.raw = 0;
                if (pc->arg0 != 0xFF) {
                    SQObjectPtr& r = regs[pc->arg1];
                    ret = r;
                    r._type = OT_NULL;
                    r._unVal.raw = 0;
                }
                const SQInteger base = _stackbase, lasttop = _top, target = ci->_target;
                const bool root = ci->_root;
                _stackbase = ci->_prevbase;
                _top = ci->_prevtop;
                _callsstack.pop_back();
                ClearSlots(base, lasttop);
                if (root) {
                    // The end of the run: the result goes to the caller of Run.
                    SQObjectPtr& t = outres;
                    const SQObjectType oldt = t._type;
                    SQRefCounted* const oldp = t._unVal.pRefCounted;
                    t._type = ret._type;
                    t._unVal = ret._unVal;
                    if (oldt & SQOBJECT_REF_COUNTED) sq_releaseobj(oldt, oldp);
                    return true;
                }
                SQObjectPtr& t = STK(target);
                const SQObjectType oldt = t._type;
                SQRefCounted* const oldp = t._unVal.pRefCounted;
                t._type = ret._type;
                t._unVal = ret._unVal;
                if (oldt & SQOBJECT_REF_COUNTED) sq_releaseobj(oldt, oldp);
                ci = &_callsstack.back();
                if (_sharedstate->_opsbudget >= 0) goto exec;
                cl = _closure(ci->_closure);
                fp = _funcproto(cl->_function);
                code = fp->_exec.data();
                ip = code + ci->_ip;
                RELOAD_NEXT();
            }
            SYNC();
            {
                if (sqtype(ci->_generator) == OT_GENERATOR) _generator(ci->_generator)->Kill();
                if (sqtype(_debughook) != OT_NULL) CallReturnHooks(ci->_ncalls);
                // The frame's registers go with it: the result is moved out.
                SQObjectPtr retval;
                if (pc->arg0 != 0xFF) retval = std::move(STK(pc->arg1));
                ci = &_callsstack.back();
                const bool root = ci->_root;
                SQInteger target = ci->_target;
                // The only frame that a run enters for no result is a
                // script constructor's: its call answers the instance.
                SQObjectPtr instance;
                if (target == -1 && !root) instance = STK(0);
                LeaveFrame();
                if (root) {
                    outres = std::move(retval);
                    return true;
                }
                if (target != -1) STK(target) = std::move(retval);
                else StoreConstructed(std::move(instance));
            }
            ci = &_callsstack.back();
            // Back in a caller that this run has been running. Without a
            // budget to charge per frame change, only what `exec` looks at
            // that could have changed meanwhile is looked at again.
            if (_sharedstate->_opsbudget >= 0 || sqtype(ci->_closure) != OT_CLOSURE) goto exec;
            cl = _closure(ci->_closure);
            fp = _funcproto(cl->_function);
            // A caller that has run has its code built (and code never
            // changes once built): only a frame restored from saved state
            // lacks it.
            if (fp->_exec.empty() || static_cast<uint64_t>(ci->_ip) >= fp->_exec.size() ||
                static_cast<size_t>(_stackbase) + 264 > _stacksize)
                goto exec;
            code = fp->_exec.data();
            ip = code + ci->_ip;
            RELOAD_NEXT();
        }
        CASE(OP_LOADNULLS)
            for (SQInteger i = 0; i < pc->arg1 && pc->arg0 + i < 256; i++) STK(pc->arg0 + i).Null();
            continue;
        FAST_CASE(OP_LOADROOTTABLE): regs[pc->arg0] = _roottable; NEXT();
        FAST_CASE(OP_LOADBOOL): regs[pc->arg0] = pc->arg1 != 0; NEXT();
        FAST_CASE(OP_DMOVE):
            regs[pc->arg0] = regs[pc->arg1];
            regs[pc->arg2] = regs[pc->arg3];
            NEXT();
        FAST_CASE(OP_JMP): JUMP(pc->arg1); NEXT();
        FAST_CASE(OP_JNZ): {
            REGS();
            if (!IsFalse(reg[pc->arg0])) JUMP(pc->arg1);
            NEXT();
        }
        FAST_CASE(OP_JZ): {
            REGS();
            if (IsFalse(reg[pc->arg0])) JUMP(pc->arg1);
            NEXT();
        }
        CASE(OP_LOADFREEVAR)
            if (static_cast<uint32_t>(pc->arg1) >= cl->_outervalues.size()) {
                Raise_Error("invalid free variable index");
                THROW();
            }
            TARGET = cl->_outervalues[pc->arg1];
            continue;
        CASE(OP_VARGC) TARGET = SQObjectPtr(static_cast<SQInteger>(ci->_vargs)); continue;
        CASE(OP_GETVARGV) {
            // A call that got no variable arguments refuses any index, of
            // whatever type, before the index is looked at.
            if (ci->_vargs == 0) {
                Raise_Error("the function doesn't have var args");
                THROW();
            }
            const SQObjectPtr& idxo = STK(pc->arg1);
            if (!sqisnumeric(idxo)) {
                Raise_Error("indexing 'vargv' with %s", GetTypeName(idxo));
                THROW();
            }
            SQInteger idx = tointeger(idxo);
            if (idx < 0 || idx >= ci->_vargs) {
                Raise_Error("vargv index out of range");
                THROW();
            }
            TARGET = _vargsstack[ci->_vargsbase + idx];
            continue;
        }
        CASE(OP_NEWTABLE) TARGET = SQObjectPtr(new SQTable(_sharedstate, pc->arg1)); continue;
        CASE(OP_NEWARRAY) {
            SQArray* a = new SQArray(_sharedstate, 0);
            TARGET = SQObjectPtr(a);
            if (pc->arg1 > 0 && pc->arg1 < 65536) a->_values.reserve(static_cast<size_t>(pc->arg1));
            continue;
        }
        CASE(OP_APPENDARRAY) {
            SQObjectPtr val;
            if (pc->arg3) {
                val = fp->_literals[pc->arg1];
            } else {
                val = STK(pc->arg1);
            }
            if (sqtype(TARGET) != OT_ARRAY) {
                Raise_Error("appending to a %s", GetTypeName(TARGET));
                THROW();
            }
            _array(TARGET)->_values.push_back(val);
            continue;
        }
        CASE(OP_GETPARENT) {
            const SQObjectPtr& o = STK(pc->arg1);
            SQObjectPtr res;
            if (sqtype(o) == OT_TABLE) {
                if (_table(o)->_delegate) res = SQObjectPtr(_table(o)->_delegate);
            } else if (sqtype(o) == OT_CLASS) {
                if (_class(o)->_base) res = SQObjectPtr(_class(o)->_base);
            } else {
                Raise_Error("the %s type doesn't have a parent slot", GetTypeName(o));
                THROW();
            }
            TARGET = res;
            continue;
        }
        FAST_CASE(OP_COMPARITH): {
            SQInteger selfidx = (static_cast<uint32_t>(pc->arg1) >> 16) & 0xFF;
            SQInteger validx = pc->arg1 & 0xFF;
            {
                // A number in a field or table slot changes in place (a
                // method or static member of a class is not writable).
                REGS();
                const SQObjectPtr& self = reg[selfidx];
                SQObjectPtr* slot = sqtype(self) == OT_INSTANCE
                                        ? InstanceMemberSlot(_instance(self), reg[pc->arg2], pc, false, true)
                                        : FindOwnSlot(self, reg[pc->arg2]);
                if (slot && ArithNumbers(pc->arg3, *slot, *slot, reg[validx])) {
                    reg[pc->arg0] = *slot;
                    NEXT();
                }
            }
            SYNC();
            SQObjectPtr self = STK(selfidx), key = STK(pc->arg2), val = STK(validx), tmp, res;
            if (!Get(self, key, tmp, false, true)) {
                Raise_IdxError(key);
                THROW();
            }
            if (!ArithOp(pc->arg3, res, tmp, val)) THROW();
            StoreStepResult(this, self, key, res);
            TARGET = res;
            continue;
        }
        FAST_CASE(OP_COMPARITHL): {
            {
                REGS();
                if (ArithNumbers(pc->arg3, reg[pc->arg1], reg[pc->arg1], reg[pc->arg2])) {
                    reg[pc->arg0] = reg[pc->arg1];
                    NEXT();
                }
            }
            SYNC();
            if (pc->arg3 == '+' && AppendInPlace(STK(pc->arg1), STK(pc->arg2))) {
                TARGET = STK(pc->arg1);
                continue;
            }
            SQObjectPtr res;
            if (!ArithOp(pc->arg3, res, SQObjectPtr(STK(pc->arg1)), SQObjectPtr(STK(pc->arg2)))) THROW();
            STK(pc->arg1) = res;
            TARGET = res;
            continue;
        }
        FAST_CASE(OP_INC):
        CASE(OP_PINC) {
            SQObjectPtr self = STK(pc->arg1), key = STK(pc->arg2), tmp, res;
            SQObjectPtr incr(static_cast<SQInteger>(static_cast<signed char>(pc->arg3)));
            if (!Get(self, key, tmp, false, true)) {
                Raise_IdxError(key);
                THROW();
            }
            if (!ArithOp('+', res, tmp, incr)) THROW();
            StoreStepResult(this, self, key, res);
            TARGET = pc->op == sqimpl::OP_INC ? res : tmp;
            continue;
        }
        // The result is written before the stepped value. A postfix step of
        // a loaded copy (a constant, an enum member, a free variable) has the
        // copy's register as both, so the expression reads the new value.
        FAST_CASE(OP_INCL):
        FAST_CASE(OP_PINCL): {
            {
                REGS();
                SQObjectPtr& var = reg[pc->arg1];
                if (sqisnumeric(var)) {
                    SQObject old = var;  // a number: nothing to keep alive
                    SQObject step;
                    step._type = OT_INTEGER;
                    step._unVal = IntValue(static_cast<signed char>(pc->arg3));
                    ArithNumbers('+', var, old, step);
                    if (pc->op == sqimpl::OP_INCL) reg[pc->arg0] = var;
                    else if (pc->arg0 != pc->arg1) reg[pc->arg0] = old;
                    NEXT();
                }
            }
            SYNC();
            SQObjectPtr incr(static_cast<SQInteger>(static_cast<signed char>(pc->arg3)));
            SQObjectPtr old = STK(pc->arg1), res;
            if (!ArithOp('+', res, old, incr)) {
                THROW();
            }
            TARGET = pc->op == sqimpl::OP_INCL ? res : old;
            STK(pc->arg1) = res;
            continue;
        }
        FAST_CASE(OP_CMP): {
            {
                REGS();
                const SQObject& a = reg[pc->arg2];
                const SQObject& b = reg[pc->arg1];
                SQInteger order;
                bool r;
                // Two integers: the sign of their wrapped difference is the
                // ordering CompareNumbers gives, without normalising it.
                bool ordered = true;
                if (sqtype(a) == OT_INTEGER && sqtype(b) == OT_INTEGER)
                    order = static_cast<int32_t>(static_cast<uint32_t>(_integer(a)) - static_cast<uint32_t>(_integer(b)));
                else
                    ordered = CompareNumbers(a, b, order);
                if (ordered && CompareResult(pc->arg3, order, r)) {
                    reg[pc->arg0] = r;
                    NEXT();
                }
            }
            SYNC();
            SQObjectPtr res;
            if (!CMP_OP(pc->arg3, SQObjectPtr(STK(pc->arg2)), SQObjectPtr(STK(pc->arg1)), res)) THROW();
            TARGET = res;
            continue;
        }
        CASE(OP_EXISTS) {
            SQObjectPtr tmp;
            bool r = Get(SQObjectPtr(STK(pc->arg1)), SQObjectPtr(STK(pc->arg2)), tmp, true, false);
            TARGET = SQObjectPtr(r);
            continue;
        }
        CASE(OP_INSTANCEOF) {
            const SQObjectPtr& c = STK(pc->arg1);
            const SQObjectPtr& o = STK(pc->arg2);
            if (sqtype(c) != OT_CLASS || sqtype(o) != OT_INSTANCE) {
                Raise_Error("cannot apply instanceof between a %s and a %s", GetTypeName(c), GetTypeName(o));
                THROW();
            }
            TARGET = SQObjectPtr(_instance(o)->InstanceOf(_class(c)));
            continue;
        }
        CASE(OP_AND)
            if (IsFalse(STK(pc->arg2))) {
                TARGET = STK(pc->arg2);
                JUMP(pc->arg1);
            }
            continue;
        CASE(OP_OR)
            if (!IsFalse(STK(pc->arg2))) {
                TARGET = STK(pc->arg2);
                JUMP(pc->arg1);
            }
            continue;
        FAST_CASE(OP_NEG): {
            {
                // A number: negated in place of the register (integers wrap).
                REGS();
                const SQObject& o = reg[pc->arg1];
                if (sqtype(o) == OT_INTEGER) {
                    reg[pc->arg0] = static_cast<SQInteger>(0u - static_cast<uint32_t>(_integer(o)));
                    NEXT();
                }
                if (sqtype(o) == OT_FLOAT) {
                    reg[pc->arg0] = -_float(o);
                    NEXT();
                }
            }
            SYNC();
            SQObjectPtr res;
            if (!NegOp(res, SQObjectPtr(STK(pc->arg1)))) THROW();
            TARGET = res;
            continue;
        }
        FAST_CASE(OP_NOT): regs[pc->arg0] = IsFalse(regs[pc->arg1]); NEXT();
        CASE(OP_BWNOT)
            if (sqtype(STK(pc->arg1)) != OT_INTEGER) {
                Raise_Error("attempt to perform a bitwise op on a %s", GetTypeName(STK(pc->arg1)));
                THROW();
            }
            TARGET = SQObjectPtr(static_cast<SQInteger>(~_integer(STK(pc->arg1))));
            continue;
        CASE(OP_CLOSURE) {
            if (static_cast<uint32_t>(pc->arg1) >= fp->_functions.size()) {
                Raise_Error("invalid function index");
                THROW();
            }
            SQFunctionProto* f = _funcproto(fp->_functions[pc->arg1]);
            SQClosure* nc = new SQClosure(_sharedstate, f);
            SQObjectPtr ncp(nc);
            for (auto& ov : f->_outervalues) {
                switch (ov.type) {
                case 0:  // a local of the creating frame
                    nc->_outervalues.push_back(STK(tointeger(ov.src) & 0xFF));
                    break;
                case 1: {  // a symbol looked up on `this`
                    SQObjectPtr v;
                    if (!Get(SQObjectPtr(STK(0)), ov.src, v, false, true)) {
                        Raise_IdxError(ov.src);
                        THROW();
                    }
                    nc->_outervalues.push_back(v);
                    break;
                }
                default: {  // an outer value of the creating closure
                    SQInteger i = tointeger(ov.src);
                    if (i < 0 || i >= static_cast<SQInteger>(cl->_outervalues.size())) {
                        Raise_Error("invalid free variable index");
                        THROW();
                    }
                    nc->_outervalues.push_back(cl->_outervalues[i]);
                    break;
                }
                }
            }
            for (int32_t slot : f->_defaultparams) nc->_defaultparams.push_back(STK(slot & 0xFF));
            TARGET = ncp;
            continue;
        }
        CASE(OP_YIELD) {
            if (sqtype(ci->_generator) != OT_GENERATOR) {
                Raise_Error("internal vm error, yield outside generator");
                THROW();
            }
            if (sqtype(_debughook) != OT_NULL) {
                CallDebugHook('r');
                ci = &_callsstack.back();
            }
            // A value in the frame's last register (255) is yielded as null,
            // as the language's reference does: 255 is also its mark for a
            // yield without a value.
            SQObjectPtr val;
            if (pc->arg0 != 0xFF && pc->arg1 != 0xFF) val = STK(pc->arg1);
            SQObjectPtr gen = ci->_generator;
            bool root = ci->_root;
            SQInteger target = ci->_target;
            SaveGeneratorFrame(_generator(gen));
            LeaveFrame();
            if (root) {
                outres = val;
                return true;
            }
            if (target != -1) STK(target) = val;
            goto exec;
        }
        CASE(OP_RESUME) {
            SQObjectPtr g = STK(pc->arg1);
            if (sqtype(g) != OT_GENERATOR) {
                Raise_Error("trying to resume a '%s',only genenerator can be resumed", GetTypeName(g));
                THROW();
            }
            if (!ResumeGenerator(_generator(g), pc->arg0)) THROW();
            goto exec;
        }
        FAST_CASE(OP_FOREACH): {
            {
                // The common case: an array of plain values, stepped by an
                // integer position, with plain values in the loop's
                // registers. Nothing is counted, so nothing can call out.
                REGS();
                const SQObject& o = reg[pc->arg0];
                SQObjectPtr* it = reg + pc->arg2;  // index, value, position
                if (sqtype(o) == OT_ARRAY && (sqtype(it[2]) == OT_NULL || sqtype(it[2]) == OT_INTEGER)) {
                    const SQInteger pos = sqtype(it[2]) == OT_NULL ? 0 : _integer(it[2]);
                    const std::vector<SQObjectPtr>& values = _array(o)->_values;
                    if (pos < 0 || static_cast<size_t>(pos) >= values.size()) {
                        JUMP(pc->arg1);
                        NEXT();
                    }
                    const SQObject& v = values[static_cast<size_t>(pos)];
                    if (!sqrefcounted(v) && !sqrefcounted(it[0]) && !sqrefcounted(it[1])) {
                        it[0] = pos;
                        it[1] = v;
                        it[2] = pos + 1;
                        ip++;
                        NEXT();
                    }
                }
                // A table of plain keys and values, the same way: the next
                // used node from the position on.
                if (sqtype(o) == OT_TABLE && (sqtype(it[2]) == OT_NULL || sqtype(it[2]) == OT_INTEGER) &&
                    !sqrefcounted(it[0]) && !sqrefcounted(it[1])) {
                    const SQInteger from = sqtype(it[2]) == OT_NULL ? 0 : _integer(it[2]);
                    const SQTable::NodeArray& nodes = _table(o)->_nodes;
                    size_t i = from < 0 ? 0 : static_cast<size_t>(from);
                    while (i < nodes.size() && sqtype(nodes[i].key) == OT_NULL) ++i;
                    if (i >= nodes.size()) {
                        JUMP(pc->arg1);
                        NEXT();
                    }
                    const SQObject& k = nodes[i].key;
                    const SQObject& v = nodes[i].val;
                    if (!sqrefcounted(k) && !sqrefcounted(v)) {
                        it[0] = k;
                        it[1] = v;
                        it[2] = static_cast<SQInteger>(i + 1);
                        ip++;
                        NEXT();
                    }
                }
            }
            SYNC();
            SQObjectPtr o = STK(pc->arg0);
            SQInteger r = pc->arg2;
            switch (sqtype(o)) {
            case OT_TABLE:
            case OT_CLASS: {
                SQInteger pos = sqtype(STK(r + 2)) == OT_NULL ? 0 : tointeger(STK(r + 2));
                SQObjectPtr k, v;
                SQInteger next = sqtype(o) == OT_TABLE ? _table(o)->Next(pos, k, v) : _class(o)->Next(pos, k, v);
                if (next < 0) {
                    JUMP(pc->arg1);
                    continue;
                }
                STK(r) = k;
                STK(r + 1) = v;
                STK(r + 2) = SQObjectPtr(next);
                ip++;
                continue;
            }
            case OT_ARRAY:
            case OT_STRING: {
                SQInteger pos = sqtype(STK(r + 2)) == OT_NULL ? 0 : tointeger(STK(r + 2));
                SQInteger size = sqtype(o) == OT_ARRAY ? _array(o)->Size() : _string(o)->Len();
                if (pos < 0 || pos >= size) {
                    JUMP(pc->arg1);
                    continue;
                }
                SQObjectPtr v = sqtype(o) == OT_ARRAY
                                    ? SQObjectPtr(RealVal(_array(o)->_values[pos]))
                                    : SQObjectPtr(static_cast<SQInteger>(static_cast<signed char>(_string(o)->_val[pos])));
                STK(r) = SQObjectPtr(pos);
                STK(r + 1) = v;
                STK(r + 2) = SQObjectPtr(pos + 1);
                ip++;
                continue;
            }
            case OT_INSTANCE:
            case OT_USERDATA: {
                SQObjectPtr closure;
                if (GetMetaMethod(o, MT_NEXTI, closure)) {
                    Push(o);
                    Push(STK(r + 2));
                    SQObjectPtr itr;
                    bool found;
                    if (!CallMetaMethod(o, MT_NEXTI, 2, itr, found, false)) {
                        Raise_Error("_nexti failed");
                        THROW();
                    }
                    // The key is the loop's (and the iterator's) before its
                    // value is looked up: a key the object does not hold
                    // stays in them for the error's report, and the last
                    // key goes from them as the loop ends.
                    STK(r) = itr;
                    STK(r + 2) = itr;
                    if (sqtype(itr) == OT_NULL) {
                        JUMP(pc->arg1);
                        continue;
                    }
                    SQObjectPtr v;
                    if (!Get(o, itr, v, false, false)) {
                        Raise_Error("_nexti returned an invalid idx");
                        THROW();
                    }
                    STK(r + 1) = v;
                    ip++;
                    continue;
                }
                Raise_Error("_nexti failed");
                THROW();
            }
            case OT_GENERATOR: {
                SQGenerator* g = _generator(o);
                if (g->_state == SQGenerator::eDead) {
                    JUMP(pc->arg1);
                    continue;
                }
                // The position is the number of the value being produced,
                // also while the generator runs to produce it: debuggers
                // show it as the loop's iterator.
                SQInteger idx = sqtype(STK(r + 2)) == OT_NULL ? 0 : tointeger(STK(r + 2)) + 1;
                STK(r) = SQObjectPtr(idx);
                STK(r + 2) = SQObjectPtr(idx);
                if (!ResumeGenerator(g, r + 1)) THROW();
                goto exec;
            }
            default:
                Raise_Error("cannot iterate %s", GetTypeName(o));
                THROW();
            }
        }
        CASE(OP_POSTFOREACH) {
            const SQObjectPtr& o = STK(pc->arg0);
            if (sqtype(o) == OT_GENERATOR && _generator(o)->_state == SQGenerator::eDead) JUMP(pc->arg1 - 1);
            continue;
        }
        CASE(OP_DELEGATE) {
            SQObjectPtr u = STK(pc->arg1), t = STK(pc->arg2);
            if (sqtype(u) != OT_TABLE) {
                Raise_Error("delegating a '%s'", GetTypeName(u));
                THROW();
            }
            if (sqtype(t) != OT_TABLE && sqtype(t) != OT_NULL) {
                Raise_Error("using '%s' as delegate", GetTypeName(t));
                THROW();
            }
            if (!_table(u)->SetDelegate(sqtype(t) == OT_TABLE ? _table(t) : nullptr)) {
                Raise_Error("delegate cycle detected");
                THROW();
            }
            TARGET = u;
            continue;
        }
        CASE(OP_CLONE) {
            SQObjectPtr res;
            if (!Clone(SQObjectPtr(STK(pc->arg1)), res)) THROW();
            TARGET = res;
            continue;
        }
        CASE(OP_TYPEOF) {
            SQObjectPtr res;
            if (!TypeOf(SQObjectPtr(STK(pc->arg1)), res)) THROW();
            TARGET = res;
            continue;
        }
        CASE(OP_PUSHTRAP) {
            SQExceptionTrap t;
            t._stackbase = _stackbase;
            t._stacksize = _top;
            t._ip = static_cast<SQInteger>(ip - code) + pc->arg1;
            t._extarget = pc->arg0;
            t._clock = _sharedstate->_saveclock;
            _etraps.push_back(t);
            ci->_etraps++;
            ci->_direct = false;
            continue;
        }
        CASE(OP_POPTRAP)
            for (SQInteger i = 0; i < pc->arg0 && ci->_etraps > 0 && !_etraps.empty(); i++) {
                _etraps.pop_back();
                ci->_etraps--;
            }
            continue;
        CASE(OP_THROW)
            _lasterror = STK(pc->arg0);
            THROW();
        CASE(OP_CLASS) {
            SQObjectPtr base, attrs, res;
            if (pc->arg1 != -1) base = STK(pc->arg1 & 0xFF);
            if (pc->arg2 != 0xFF) attrs = STK(pc->arg2);
            if (!CreateClass(res, base, attrs)) THROW();
            TARGET = res;
            continue;
        }
        CASE(OP_NEWSLOTA) {
            SQObjectPtr attrs;
            if ((pc->arg0 & 1) && pc->arg2 > 0) attrs = STK(pc->arg2 - 1);
            if (!NewSlotA(SQObjectPtr(STK(pc->arg1)), SQObjectPtr(STK(pc->arg2)), SQObjectPtr(STK(pc->arg3)), attrs,
                          (pc->arg0 & 2) != 0, true))
                THROW();
            continue;
        }
        default:
#if SQ_THREADED_DISPATCH
        L_UNKNOWN:
#endif
            // The entry past the end, or an instruction BuildExec marked.
            if (static_cast<size_t>(pc - code) == fp->_instructions.size() || pc->op == kBadJump) {
                ci->_ip = static_cast<SQInteger>(pc - code);
                Raise_Error("invalid instruction pointer");
            } else if (pc->op == kBadLiteral) {
                SYNC();
                Raise_Error("invalid literal index");
            } else {
                SYNC();
                Raise_Error("invalid opcode %d", static_cast<int>(pc->op));
            }
            THROW();
#if SQ_THREADED_DISPATCH

        // The fused and specialised forms BuildExec puts in. Each takes its
        // short path for integers only; otherwise it runs the first
        // instruction it stands for as stored, and the others follow.
#define ORIGINAL() goto* kLabels[pc->op]
#define INT_ORDER(a, b) static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b))
#define FUSED_JCMPK(name, test)                                        \
    L_JCMPK_##name : {                                                 \
        REGS();                                                        \
        const SQObject& a = reg[pc[1].arg2];                           \
        if (sqtype(a) != OT_INTEGER) ORIGINAL();                       \
        const int32_t order = INT_ORDER(_integer(a), pc->arg1);        \
        const bool r = (test);                                         \
        reg[pc->arg0] = r;                                             \
        const int32_t off = pc[2].arg1;                                \
        ip += 2;                                                       \
        if (!r) JUMP(off);                                             \
        NEXT();                                                        \
    }
#define FUSED_JCMP(name, test)                                         \
    L_JCMP_##name : {                                                  \
        REGS();                                                        \
        const SQObject& a = reg[pc->arg2];                             \
        const SQObject& b = reg[pc->arg1];                             \
        if (sqtype(a) != OT_INTEGER || sqtype(b) != OT_INTEGER) ORIGINAL(); \
        const int32_t order = INT_ORDER(_integer(a), _integer(b));     \
        const bool r = (test);                                         \
        reg[pc->arg0] = r;                                             \
        const int32_t off = pc[1].arg1;                                \
        ip += 1;                                                       \
        if (!r) JUMP(off);                                             \
        NEXT();                                                        \
    }
        FUSED_JCMPK(G, order > 0)
        FUSED_JCMPK(GE, order >= 0)
        FUSED_JCMPK(L, order < 0)
        FUSED_JCMPK(LE, order <= 0)
        FUSED_JCMP(G, order > 0)
        FUSED_JCMP(GE, order >= 0)
        FUSED_JCMP(L, order < 0)
        FUSED_JCMP(LE, order <= 0)
#define FUSED_CONST(name, expr)                                        \
    L_##name : {                                                       \
        REGS();                                                        \
        const SQObject& a = reg[pc[1].arg2];                           \
        if (sqtype(a) != OT_INTEGER) ORIGINAL();                       \
        const uint32_t x = static_cast<uint32_t>(_integer(a)), k = static_cast<uint32_t>(pc->arg1); \
        reg[pc->arg0] = static_cast<SQInteger>(expr);                  \
        ip += 1;                                                       \
        NEXT();                                                        \
    }
        FUSED_CONST(ADDK, x + k)
        FUSED_CONST(SUBK, x - k)
        FUSED_CONST(ANDK, x & k)
#define SPECIAL_ARITH(name, expr)                                      \
    L_##name : {                                                       \
        REGS();                                                        \
        const SQObject& a = reg[pc->arg2];                             \
        const SQObject& b = reg[pc->arg1];                             \
        if (sqtype(a) != OT_INTEGER || sqtype(b) != OT_INTEGER) ORIGINAL(); \
        const uint32_t x = static_cast<uint32_t>(_integer(a)), y = static_cast<uint32_t>(_integer(b)); \
        reg[pc->arg0] = static_cast<SQInteger>(expr);                  \
        NEXT();                                                        \
    }
        SPECIAL_ARITH(ADD, x + y)
        L_JOINGET: {
            REGS();
            const SQObject& a = reg[pc->arg2];
            const SQObject& b = reg[pc->arg1];
            if (sqtype(a) == OT_INTEGER && sqtype(b) == OT_INTEGER) goto L_ADD;
            const SQObject& self = reg[pc[1].arg1];
            if (sqtype(self) == OT_TABLE && (sqtype(a) == OT_STRING || sqtype(b) == OT_STRING)) {
                if (const SQObject* found = FindJoinedKey(_table(self), a, b)) {
                    reg[pc->arg0] = RealVal(*found);
                    ip++;
                    NEXT();
                }
            }
            ORIGINAL();
        }
        SPECIAL_ARITH(SUB, x - y)
        L_ADDL: {
            REGS();
            SQObjectPtr& var = reg[pc->arg1];
            const SQObject& val = reg[pc->arg2];
            if (sqtype(var) != OT_INTEGER || sqtype(val) != OT_INTEGER) ORIGINAL();
            var = static_cast<SQInteger>(static_cast<uint32_t>(_integer(var)) + static_cast<uint32_t>(_integer(val)));
            reg[pc->arg0] = var;
            NEXT();
        }
#define FUSED_INC_JMP(name, result)                                    \
    L_##name : {                                                       \
        REGS();                                                        \
        SQObjectPtr& var = reg[pc->arg1];                              \
        if (sqtype(var) != OT_INTEGER) ORIGINAL();                     \
        const SQInteger old = _integer(var);                           \
        var = static_cast<SQInteger>(static_cast<uint32_t>(old) + static_cast<uint32_t>(static_cast<signed char>(pc->arg3))); \
        reg[pc->arg0] = (result);                                      \
        const int32_t off = pc[1].arg1;                                \
        ip += 1;                                                       \
        JUMP(off);                                                     \
        NEXT();                                                        \
    }
        FUSED_INC_JMP(PINCL_JMP, pc->arg0 == pc->arg1 ? _integer(var) : old)
        FUSED_INC_JMP(INCL_JMP, _integer(var))
        // A function of a table found where the name was found last time
        // (a global function called from a function): the general form
        // without its other cases. Anything else goes on there.
        L_PREPCALLK_CACHED: {
            const SQObjectPtr& o = regs[pc->arg2];
            if (sqtype(o) != OT_TABLE || _table(o)->_shape != pc->shape) goto L_OP_PREPCALLK;
            {
                SQObjectPtr method = RealVal(*pc->slot);
                regs[pc->arg3] = o;
                regs[pc->arg0] = std::move(method);
            }
            RELOAD_NEXT();
        }
        FUSED_CONST(MULK, x * k)
#undef FUSED_JCMPK
#undef FUSED_JCMP
#undef FUSED_CONST
#undef SPECIAL_ARITH
#undef FUSED_INC_JMP
#undef INT_ORDER
#undef ORIGINAL
#endif
        }
    }
}

exception_trap: {
    SQObjectPtr currerror = _lasterror;
    stage = RaiseStage::Reporting;
    if (entry == RunEntry::RaisedReported) {
        // The report ran out of memory itself: it is not made again.
        entry = RunEntry::Exec;
    } else {
        bool report = _sharedstate->_notifyallexceptions;
        if (!report && raiseerror) {
            bool caught = false;
            for (size_t i = _callsstack.size(); i-- > 0;) {
                const SQCallInfo* it = &_callsstack[i];
                if (it->_etraps > 0 && !_etraps.empty()) {
                    caught = true;
                    break;
                }
                if (it->_root) break;
            }
            report = !caught;
        }
        // The error's first raise, unless a built-in or a run it came from
        // already failed with it; stamped before the handler runs, so that
        // what the handler writes comes after it.
        if (!_raisestamped) _sharedstate->StampRaise();
        _raisestamped = false;
        CutInterruptedStretch();
        if (report) CallErrorHandler(currerror);
    }
    // The report has seen the frames; from here on, what the error leaves is
    // released (the try that catches it jumps out of this scope).
    stage = RaiseStage::Unwinding;
    while (!_callsstack.empty()) {
        SQCallInfo& c = _callsstack.back();
        if (c._etraps > 0 && _etraps.empty()) c._etraps = 0;
        if (c._etraps > 0) {
            SQExceptionTrap t = _etraps.back();
            _etraps.pop_back();
            c._etraps--;
            SQInteger oldtop = _top;
            _stackbase = t._stackbase;
            _top = t._stacksize;
            for (SQInteger i = _top; i < oldtop; i++) _stack[i].Null();
            // The try block's registers, from the catch variable's up, hold
            // its locals and temporaries, dead from here on: released now
            // rather than whenever a later instruction overwrites them.
            // (A trap rebuilt from saved state may claim a top past the stack.)
            const SQInteger tryblock = _stackbase + t._extarget;
            const SQInteger tryend = std::min(_top, static_cast<SQInteger>(_stack.size()));
            if (tryblock < tryend) ClearSlots(tryblock, tryend);
            c._ip = t._ip;
            STK(t._extarget) = currerror;
            _lasterror = currerror;
            _sharedstate->_caughtraise = _sharedstate->_lastraise;
            stage = RaiseStage::None;
            _sharedstate->RenewMemoryReserve();
            goto exec;
        }
        bool root = c._root;
        if (sqtype(c._generator) == OT_GENERATOR) _generator(c._generator)->Kill();
        LeaveFrame();
        if (root) break;
    }
    _lasterror = currerror;
    return false;
}
}
#undef pc

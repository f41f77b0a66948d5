// The public C API over the VM.

#include <algorithm>
#include <cstdlib>

#include "sqcompiler.h"
#include "sqstream.h"
#include "sqvm.h"

namespace {

// Turns an API index into a slot. With _stackbase 10 and _top 13, index 1 is slot 10 and index 3
// is slot 12, which -1 reaches as well. The result refers to the live slot, so a write through it
// changes the stack, as sq_next does with its iterator. Callers that go on to push or pop take a
// copy of the value first.
SQObjectPtr& stack_get(HSQUIRRELVM v, SQInteger idx) {
    SQInteger abs = idx >= 0 ? v->_stackbase + idx - 1 : v->_top + idx;
    if (abs < 0 || abs >= v->_top || abs >= static_cast<SQInteger>(v->_stack.size())) {
        // A bad index reads as null instead of touching memory outside the stack.
        v->_temp.Null();
        // A write through a bad index lands in this per-VM object and is wiped by the next bad
        // access.
        return v->_temp;
    }
    return v->_stack[abs];
}

// Returns SQ_ERROR so that a caller can raise and return in one statement.
SQRESULT sq_aux_invalidtype(HSQUIRRELVM v, SQObjectType type) {
    v->Raise_Error("unexpected type %s", GetTypeName(type));
    return SQ_ERROR;
}

// Counts the current frame's values, the target object among them: a slot assignment needs 3, for
// target, key and value. On failure it returns from the function that uses it.
#define sq_aux_paramscheck(v, count)                        \
    if (sq_gettop(v) < (count)) {                           \
        v->Raise_Error("not enough params in the stack");   \
        return SQ_ERROR;                                    \
    }

// Connects the compiler to the const table of the shared state. A constant or enum declared in one
// script is written there, so scripts compiled later under the same state can look it up.
class VMCompileEnv : public sqimpl::CompileEnv {
public:
    explicit VMCompileEnv(SQSharedState* ss) : _state(ss) {}
    // False means the name is no constant, and `out` is then left untouched.
    bool GetConst(const std::string& name, sqimpl::ConstValue& out) override {
        SQObjectPtr key(_state->NewString(name)), val;
        if (sqtype(_state->_consts) != OT_TABLE || !_table(_state->_consts)->Get(key, val)) return false;
        // A table stored as a constant is taken to be an enum, and its members are copied out for
        // the compiler.
        if (sqtype(val) == OT_TABLE) {
            out.isEnum = true;
            out.members.clear();
            SQObjectPtr k, v;
            SQInteger pos = 0;
            // Next takes a position and returns the following one, with a negative result at the
            // end of the table.
            while ((pos = _table(val)->Next(pos, k, v)) >= 0) {
                // Enum members are looked up by name, so entries under keys of another type are
                // passed over.
                if (sqtype(k) == OT_STRING) out.members.emplace_back(_string(k)->_val, ToLiteral(v));
            }
            return true;
        }
        out.isEnum = false;
        out.value = ToLiteral(val);
        return true;
    }
    // Stores an enum as a fresh table, the form GetConst recognises, and any other constant as a
    // plain value. Storing a name that exists already goes through the same NewSlot call.
    void SetConst(const std::string& name, const sqimpl::ConstValue& value) override {
        if (sqtype(_state->_consts) != OT_TABLE) return;
        SQObjectPtr key(_state->NewString(name));
        if (value.isEnum) {
            SQTable* t = new SQTable(_state, 0);
            // Owns the new table while its members are filled in, until the const table holds its
            // own reference.
            SQObjectPtr tp(t);
            for (auto& m : value.members) t->NewSlot(SQObjectPtr(_state->NewString(m.first)), FromLiteral(m.second));
            _table(_state->_consts)->NewSlot(key, tp);
        } else {
            _table(_state->_consts)->NewSlot(key, FromLiteral(value.value));
        }
    }
    sqimpl::Literal ToLiteral(const SQObject& o) {
        switch (sqtype(o)) {
        case OT_INTEGER: return sqimpl::Literal::Int(_integer(o));
        case OT_FLOAT: return sqimpl::Literal::Float(_float(o));
        case OT_STRING: return sqimpl::Literal::String(_string(o)->_val);
        // A boolean in the const table reaches the compiler as an integer literal.
        case OT_BOOL: return sqimpl::Literal::Int(_integer(o));
        // Values with no literal form, such as arrays or closures, compile as null.
        default: return sqimpl::Literal::Null();
        }
    }
    SQObjectPtr FromLiteral(const sqimpl::Literal& l) {
        switch (l.kind) {
        case sqimpl::Literal::Kind::Integer: return SQObjectPtr(static_cast<SQInteger>(l.integer));
        case sqimpl::Literal::Kind::Float: return SQObjectPtr(l.real);
        case sqimpl::Literal::Kind::String: return SQObjectPtr(_state->NewString(l.string));
        default: return SQObjectPtr();
        }
    }

private:
    SQSharedState* _state;
};

// The counterpart of ObjToLiteral, used when a prototype is built. Strings become string objects
// of the given state, so the result belongs to that state.
SQObjectPtr LiteralToObj(SQSharedState* ss, const sqimpl::Literal& l) {
    switch (l.kind) {
    case sqimpl::Literal::Kind::Integer: return SQObjectPtr(static_cast<SQInteger>(l.integer));
    case sqimpl::Literal::Kind::Float: return SQObjectPtr(l.real);
    case sqimpl::Literal::Kind::String: return SQObjectPtr(ss->NewString(l.string));
    default: return SQObjectPtr();
    }
}

// Stricter than VMCompileEnv::ToLiteral: a boolean or an object type gives false and leaves `l` as
// it was.
bool ObjToLiteral(const SQObject& o, sqimpl::Literal& l) {
    switch (sqtype(o)) {
    case OT_NULL: l = sqimpl::Literal::Null(); return true;
    case OT_INTEGER: l = sqimpl::Literal::Int(_integer(o)); return true;
    case OT_FLOAT: l = sqimpl::Literal::Float(_float(o)); return true;
    case OT_STRING: l = sqimpl::Literal::String(_string(o)->_val); return true;
    default: return false;
    }
}

// Either number type reads as the other; anything else fails without raising.
template <typename T, T (*Convert)(const SQObject&)>
SQRESULT get_number(HSQUIRRELVM v, SQInteger idx, T* out) {
    const SQObjectPtr& o = stack_get(v, idx);
    // `*out` stays untouched on failure, so a caller can preset a default and ignore the result.
    if (!sq_isnumeric(o)) return SQ_ERROR;
    *out = Convert(o);
    return SQ_OK;
}

// Pops a closure (or null, to clear) from the top into `hook`; anything else
// stays on the stack and the hook is kept.
void set_hook(HSQUIRRELVM v, SQObjectPtr SQVM::*hook) {
    // Taken as a copy, so the value outlives the Pop below.
    SQObjectPtr o = stack_get(v, -1);
    if (sq_isclosure(o) || sq_isnativeclosure(o) || sq_isnull(o)) {
        v->*hook = o;
        v->Pop();
    }
}

}  // namespace

// Turns the compiler's or stream reader's plain data into a prototype of VM objects. The order of
// each list is kept, because other code pairs entries by index: sq_getfreevariable matches an
// outer value's name to the closure's captured value this way. The result comes back as a raw
// pointer with no owner yet, so callers hand it at once to a closure or an SQObjectPtr.
SQFunctionProto* BuildProto(SQSharedState* ss, const sqimpl::ProtoData& pd) {
    SQFunctionProto* fp = new SQFunctionProto();
    fp->_sourcename = LiteralToObj(ss, pd.sourcename);
    fp->_name = LiteralToObj(ss, pd.name);
    for (auto& l : pd.literals) fp->_literals.push_back(LiteralToObj(ss, l));
    for (auto& l : pd.parameters) fp->_parameters.push_back(LiteralToObj(ss, l));
    for (auto& o : pd.outervalues)
        fp->_outervalues.push_back({static_cast<uint32_t>(o.type), LiteralToObj(ss, o.src), LiteralToObj(ss, o.name)});
    for (auto& lv : pd.localvarinfos)
        fp->_localvarinfos.push_back({LiteralToObj(ss, lv.name), lv.pos, lv.start_op, lv.end_op});
    for (auto& li : pd.lineinfos) fp->_lineinfos.push_back({li.line, li.op});
    fp->_defaultparams = pd.defaultparams;
    fp->_instructions = pd.instructions;
    // Nested functions are built depth first, and each is owned by its parent's list from the
    // moment it exists.
    for (auto& f : pd.functions) fp->_functions.push_back(SQObjectPtr(BuildProto(ss, *f)));
    fp->_stacksize = pd.stacksize;
    fp->_bgenerator = pd.bgenerator;
    fp->_varparams = pd.varparams;
    return fp;
}

// The inverse of BuildProto, used for saving. `pd` must come in empty: literals and parameters are
// resized, but outer values, local variables, line records and functions are appended to what is
// there.
void ProtoToData(const SQFunctionProto* fp, sqimpl::ProtoData& pd) {
    ObjToLiteral(fp->_sourcename, pd.sourcename);
    ObjToLiteral(fp->_name, pd.name);
    pd.literals.resize(fp->_literals.size());
    for (size_t i = 0; i < fp->_literals.size(); i++) ObjToLiteral(fp->_literals[i], pd.literals[i]);
    pd.parameters.resize(fp->_parameters.size());
    for (size_t i = 0; i < fp->_parameters.size(); i++) ObjToLiteral(fp->_parameters[i], pd.parameters[i]);
    for (auto& o : fp->_outervalues) {
        sqimpl::OuterValueInfo ov;
        ov.type = static_cast<sqimpl::OuterType>(o.type);
        ObjToLiteral(o.src, ov.src);
        ObjToLiteral(o.name, ov.name);
        pd.outervalues.push_back(std::move(ov));
    }
    for (auto& lv : fp->_localvarinfos) {
        sqimpl::LocalVarInfo li;
        ObjToLiteral(lv.name, li.name);
        li.pos = lv.pos;
        li.start_op = lv.start_op;
        li.end_op = lv.end_op;
        pd.localvarinfos.push_back(std::move(li));
    }
    for (auto& l : fp->_lineinfos) pd.lineinfos.push_back({l.line, l.op});
    pd.defaultparams = fp->_defaultparams;
    pd.instructions = fp->_instructions;
    for (auto& f : fp->_functions) {
        // The parent's data owns each nested function's data, so dropping the outermost ProtoData
        // frees the whole tree.
        auto sub = std::make_unique<sqimpl::ProtoData>();
        ProtoToData(_funcproto(f), *sub);
        pd.functions.push_back(std::move(sub));
    }
    pd.stacksize = fp->_stacksize;
    pd.bgenerator = fp->_bgenerator;
    pd.varparams = fp->_varparams;
}

// ---------------------------------------------------------------------------
// VM

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
    // Creates the shared state first, because the VM is constructed on it, and records the root VM
    // before Init and the library setup run. The default delegates are set up ahead of the base
    // library.
    SQSharedState* ss = new SQSharedState();
    SQVM* v = new SQVM(ss);
    v->_uiRef++;  // held by the shared state until sq_close
    ss->_rootvm = v;
    v->Init(nullptr, initialstacksize);
    sq_base_initdelegates(ss);
    sq_base_register(v);
    return v;
}

HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
    SQVM* v = new SQVM(_ss(friendvm));
    // Holds the new VM through Init. Once this goes out of scope, the slot pushed on friendvm's
    // stack is the reference that remains.
    SQObjectPtr keep(v);
    v->Init(friendvm, initialstacksize);
    friendvm->Push(keep);
    return v;
}

SQInteger sq_getvmstate(HSQUIRRELVM v) {
    // Tested before the call stack, since a suspended VM keeps its frames and would otherwise
    // count as running.
    if (v->_suspended) return SQ_VMSTATE_SUSPENDED;
    return v->_callsstack.empty() ? SQ_VMSTATE_IDLE : SQ_VMSTATE_RUNNING;
}

// Increments before returning, so two calls do not share a stamp and a later call gets the larger
// one.
unsigned long long sq_savestamp(HSQUIRRELVM v) { return ++_ss(v)->_saveclock; }
void sq_setcuthook(HSQUIRRELVM v, SQCUTHOOK hook) { _ss(v)->_cuthook = hook; }

void sq_seterrorhandler(HSQUIRRELVM v) { set_hook(v, &SQVM::_errorhandler); }

void sq_setdebughook(HSQUIRRELVM v) {
    set_hook(v, &SQVM::_debughook);
    // Runs after the hook is stored, and also when set_hook refused the value and kept the old
    // hook.
    v->RenewPlainCallLimit();
}

// Ends the whole state, not just `v`: the root VM is looked up from the state, so a thread's
// handle closes its siblings and the root as well. Handles and objects of this state must not be
// used afterwards.
void sq_close(HSQUIRRELVM v) {
    SQSharedState* ss = _ss(v);
    SQVM* root = ss->_rootvm;
    ss->FreeEverything();
    ss->_rootvm = nullptr;
    // Gives back the reference that sq_open took. The shared state is deleted last, after the
    // objects that refer to it have been let go.
    if (--root->_uiRef == 0) root->Release();
    delete ss;
}

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                    SQBool raiseerror) {
    // Gathers the whole text in memory before compiling. Zero alone ends the loop, so a reader
    // must translate its own end-of-input mark to SQUIRREL_EOB.
    std::string src;
    for (;;) {
        SQInteger c = read(p);
        if (c == SQUIRREL_EOB) break;
        src.push_back(static_cast<char>(c));
    }
    return sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), sourcename, raiseerror);
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror) {
    SQSharedState* ss = _ss(v);
    // Built on the shared state, so constants the script declares remain after this call.
    VMCompileEnv env(ss);
    sqimpl::ProtoData pd;
    sqimpl::CompileError err;
    std::string name = sourcename ? sourcename : "";
    // A negative size counts as an empty source, and a null source name was turned into an empty
    // one above.
    bool ok = sqimpl::Compile(std::string_view(s, size < 0 ? 0 : static_cast<size_t>(size)), name, ss->_debuginfo,
                              env, pd, err);
    if (!ok) {
        // The handler runs when the caller asked for errors to be raised, and before _lasterror is
        // set. The message therefore ends up in _lasterror in both cases, whatever the handler did
        // to it.
        if (raiseerror && ss->_compilererrorhandler)
            ss->_compilererrorhandler(v, err.message.c_str(), err.source.c_str(), err.line, err.column);
        v->_lasterror = SQObjectPtr(ss->NewString(err.message));
        return SQ_ERROR;
    }
    // The closure takes over the new prototype, and the push below gives the closure its lasting
    // owner.
    SQClosure* c = new SQClosure(ss, BuildProto(ss, pd));
    v->Push(SQObjectPtr(c));
    return SQ_OK;
}

// This switch, the exception switch, the compiler error handler and the print function live in the
// shared state: setting one through a thread changes it for the VMs that share the state.
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { _ss(v)->_debuginfo = enable != 0; }
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) { _ss(v)->_notifyallexceptions = enable != 0; }
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { _ss(v)->_compilererrorhandler = f; }
// Kept in the VM itself, unlike the settings around it, so each thread can carry its own pointer.
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->_foreignptr = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->_foreignptr; }
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc) { _ss(v)->_printfunc = printfunc; }
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return _ss(v)->_printfunc; }

SQRESULT sq_suspendvm(HSQUIRRELVM v) { return v->Suspend(); }

SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror) {
    // Both conditions are needed: without a frame there is nothing for the code below to continue.
    if (!v->_suspended || v->_callsstack.empty())
        return sq_throwerror(v, "cannot resume a vm that is not running any code");
    SQObjectPtr wake;
    // The wake value has to come off before SetTop rearranges the frame. When the frame is empty
    // nothing is popped and `wake` stays null.
    if (resumedret && v->_top > v->_stackbase) {
        wake = stack_get(v, -1);
        v->Pop();
    }
    const SQCallInfo& ci = v->_callsstack.back();
    // The frame is continued by Execute from its bytecode, which a native function does not have.
    if (sqtype(ci._closure) != OT_CLOSURE) return sq_throwerror(v, "invalid suspended frame");
    // The frame's own extent, so a state rebuilt from a save resumes the same way.
    const SQFunctionProto* fp = _funcproto(_closure(ci._closure)->_function);
    // The larger of the two counts: a stack size of 5 with 2 parameters gives 5, and a stack size
    // of 1 with 3 parameters gives 3.
    SQInteger framesize = fp->_stacksize > static_cast<SQInteger>(fp->_parameters.size())
                              ? fp->_stacksize
                              : static_cast<SQInteger>(fp->_parameters.size());
    v->_suspended = false;
    // The base must be restored before the wake value is stored, because the target register is
    // counted from it.
    v->_stackbase = ci._stackbase;
    v->SetTop(ci._stackbase + framesize);
    // The register that waits for the suspended call's result: with base 20 and target 3 the wake
    // value goes to slot 23. A target of -1 means that no register waits for it.
    if (v->_suspended_target != -1) v->_stack[v->_stackbase + v->_suspended_target] = wake;
    SQObjectPtr ret;
    // ET_RESUME_VM continues the frame already on the call stack, so no closure, argument count or
    // stack base is passed.
    if (!v->Execute(SQObjectPtr(), 0, 0, ret, raiseerror != 0, SQVM::ET_RESUME_VM)) return SQ_ERROR;
    if (retval) v->Push(ret);
    return SQ_OK;
}

// ---------------------------------------------------------------------------
// Stack

void sq_push(HSQUIRRELVM v, SQInteger idx) { v->Push(SQObjectPtr(stack_get(v, idx))); }
// Cuts the count to what the current frame holds, so a native function cannot pop its caller's
// values: with base 10 and top 13, popping 5 removes 3. Zero and negative counts do nothing.
void sq_pop(HSQUIRRELVM v, SQInteger n) {
    if (n > v->_top - v->_stackbase) n = v->_top - v->_stackbase;
    if (n > 0) v->Pop(n);
}
void sq_poptop(HSQUIRRELVM v) { sq_pop(v, 1); }
void sq_remove(HSQUIRRELVM v, SQInteger idx) {
    SQInteger abs = idx >= 0 ? v->_stackbase + idx - 1 : v->_top + idx;
    // Indices outside the current frame, 0 among them, are ignored without an error.
    if (abs >= v->_stackbase && abs < v->_top) v->Remove(abs);
}
SQInteger sq_gettop(HSQUIRRELVM v) { return v->_top - v->_stackbase; }
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
    // Relative to the frame's base, so 0 empties the frame and negative values are treated the
    // same.
    if (newtop < 0) newtop = 0;
    const SQInteger oldtop = v->_top;
    v->SetTop(v->_stackbase + newtop);
    // New slots are null. Inside a built-in, those above its top may still
    // hold its caller's registers.
    for (SQInteger i = oldtop; i < v->_top; i++) v->_stack[i].Null();
}
// Counts from the current top, not from the frame's base, and leaves the top where it is.
void sq_reservestack(HSQUIRRELVM v, SQInteger nsize) { v->EnsureStack(v->_top + nsize); }
SQInteger sq_cmp(HSQUIRRELVM v) {
    SQInteger res = 0;
    // The top value is the left operand, so the result describes the top relative to the value
    // below it.
    v->ObjCmp(SQObjectPtr(stack_get(v, -1)), SQObjectPtr(stack_get(v, -2)), res);
    return res;
}
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) { dest->Push(SQObjectPtr(stack_get(src, idx))); }

// ---------------------------------------------------------------------------
// Creation

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
    SQUserData* ud = new SQUserData(_ss(v), static_cast<SQInteger>(size));
    v->Push(SQObjectPtr(ud));
    // The address of the payload inside the userdata, or null when it holds no bytes. It is good
    // for as long as the userdata lives.
    return ud->_data.empty() ? nullptr : ud->_data.data();
}
void sq_newtable(HSQUIRRELVM v) { v->Push(SQObjectPtr(new SQTable(_ss(v), 0))); }
void sq_newarray(HSQUIRRELVM v, SQInteger size) {
    // A negative size gives an empty array.
    v->Push(SQObjectPtr(new SQArray(_ss(v), size < 0 ? 0 : size)));
}

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
    SQNativeClosure* nc = new SQNativeClosure(_ss(v), func);
    // Holds the closure while the captured values are popped, until the push gives it a stack
    // slot.
    SQObjectPtr keep(nc);
    // Cut to the frame's size so that the loop below cannot capture the caller's values.
    if (nfreevars > static_cast<SQUnsignedInteger>(sq_gettop(v))) nfreevars = static_cast<SQUnsignedInteger>(sq_gettop(v));
    // Captures in push order: with _top 8 and two free variables, slot 6 becomes outer value 0 and
    // slot 7 outer value 1. sq_setfreevariable and sq_getfreevariable use the same numbering.
    for (SQUnsignedInteger i = 0; i < nfreevars; i++)
        nc->_outervalues.push_back(v->_stack[v->_top - nfreevars + i]);
    v->Pop(static_cast<SQInteger>(nfreevars));
    v->Push(keep);
}

// Turns a type mask string into one bit mask for each parameter. "x n|s ." gives three entries:
// _RT_INSTANCE, then 0x2 | 0x4 | 0x10 = 0x16, then -1. False means the string is malformed, and
// `res` may then hold the entries read so far.
bool CompileTypemask(std::vector<SQInteger>& res, const SQChar* typemask) {
    SQInteger i = 0, mask = 0;
    size_t len = strlen(typemask);
    while (static_cast<size_t>(i) < len) {
        switch (typemask[i]) {
        case 'o': mask |= _RT_NULL; break;
        case 'i': mask |= _RT_INTEGER; break;
        case 'f': mask |= _RT_FLOAT; break;
        case 'n': mask |= (_RT_FLOAT | _RT_INTEGER); break;
        case 's': mask |= _RT_STRING; break;
        case 't': mask |= _RT_TABLE; break;
        case 'a': mask |= _RT_ARRAY; break;
        case 'u': mask |= _RT_USERDATA; break;
        case 'c': mask |= (_RT_CLOSURE | _RT_NATIVECLOSURE); break;
        case 'b': mask |= _RT_BOOL; break;
        case 'g': mask |= _RT_GENERATOR; break;
        case 'p': mask |= _RT_USERPOINTER; break;
        case 'v': mask |= _RT_THREAD; break;
        case 'x': mask |= _RT_INSTANCE; break;
        case 'y': mask |= _RT_CLASS; break;
        case 'r': mask |= _RT_WEAKREF; break;
        case '.':
            // All bits set, so this entry matches whatever type is tested against it. It is stored
            // at once and cannot be joined to another letter with '|'.
            mask = -1;
            res.push_back(mask);
            i++;
            mask = 0;
            continue;
        case ' ':
            // A space neither ends nor starts an entry, it is just skipped. A mask still open
            // after '|' survives it, so "n| s" reads as one entry.
            i++;
            continue;
        default: return false;
        }
        i++;
        // The '|' must follow its letter directly: in "n |s" the space closes the entry, and the
        // '|' then falls into the default case and fails.
        if (static_cast<size_t>(i) < len && typemask[i] == '|') {
            i++;
            // A '|' at the very end promises a type that does not come, so the mask is rejected.
            if (static_cast<size_t>(i) >= len) return false;
            // Goes on without storing, so the next letter adds its bits to the same entry.
            continue;
        }
        res.push_back(mask);
        mask = 0;
    }
    return true;
}

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
    SQObjectPtr o = stack_get(v, -1);
    if (!sq_isnativeclosure(o)) return sq_throwerror(v, "native closure expected");
    SQNativeClosure* nc = _nativeclosure(o);
    nc->_nparamscheck = nparamscheck;
    if (typemask) {
        std::vector<SQInteger> res;
        if (!CompileTypemask(res, typemask)) return sq_throwerror(v, "invalid typemask");
        // Replaced after the whole string has been accepted, so a malformed mask leaves the
        // earlier type list in place.
        nc->_typecheck = std::move(res);
    } else {
        // A null mask switches type checking off and leaves the parameter count in force.
        nc->_typecheck.clear();
    }
    // Must come after the type list is settled, since it takes its size. With a null mask the
    // count becomes 0.
    if (nparamscheck == SQ_MATCHTYPEMASKSTRING) nc->_nparamscheck = static_cast<SQInteger>(nc->_typecheck.size());
    return SQ_OK;
}

SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isnativeclosure(o) && !sq_isclosure(o)) return sq_throwerror(v, "the target is not a closure");
    // The environment is converted to the form a closure stores, and null here marks a value that
    // cannot serve as one.
    const SQObjectPtr weak = BoundEnvironment(stack_get(v, -1));
    if (sqtype(weak) == OT_NULL) return sq_throwerror(v, "invalid environment");
    SQObjectPtr ret;
    if (sq_isclosure(o)) {
        // Works on a clone, so other holders of the original closure do not see the new
        // environment.
        SQClosure* c = _closure(o)->Clone();
        ret = SQObjectPtr(c);
        c->_env = weak;
    } else {
        SQNativeClosure* c = _nativeclosure(o)->Clone();
        ret = SQObjectPtr(c);
        c->_env = weak;
    }
    // The environment makes way for the bound closure, so the stack depth does not change.
    v->Pop();
    v->Push(ret);
    return SQ_OK;
}

void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
    // A null pointer pushes the script's null, not an empty string.
    if (s) v->Push(SQObjectPtr(_ss(v)->NewString(s, len)));
    else v->Push(SQObjectPtr());
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { v->Push(SQObjectPtr(f)); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { v->Push(SQObjectPtr(n)); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { v->Push(SQObjectPtr(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { v->Push(SQObjectPtr(p)); }
void sq_pushnull(HSQUIRRELVM v) { v->Push(SQObjectPtr()); }

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return sqtype(stack_get(v, idx)); }

// What "size" means depends on the type: length for strings, used slots for tables, elements for
// arrays, bytes for userdata. Another type raises an error and returns -1, so test for a negative
// result.
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
    const SQObjectPtr& o = stack_get(v, idx);
    switch (sqtype(o)) {
    case OT_STRING: return _string(o)->Len();
    case OT_TABLE: return _table(o)->CountUsed();
    case OT_ARRAY: return _array(o)->Size();
    case OT_USERDATA: return _userdata(o)->_size;
    // For instances and classes this is the native data size set by sq_setclassudsize, not the
    // number of members.
    case OT_INSTANCE: return _instance(o)->_class->_udsize;
    case OT_CLASS: return _class(o)->_udsize;
    default: return sq_aux_invalidtype(v, sqtype(o));
    }
}

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isclass(o)) return sq_throwerror(v, "the target is not a class");
    // A class without a base is no error: null is pushed, so the stack grows by one on success
    // either way.
    if (_class(o)->_base) v->Push(SQObjectPtr(_class(o)->_base));
    else v->Push(SQObjectPtr());
    return SQ_OK;
}

SQBool sq_instanceof(HSQUIRRELVM v) {
    // Expects the instance on top and the class below it, and leaves both there.
    SQObjectPtr inst = stack_get(v, -1), cl = stack_get(v, -2);
    // sq_throwerror returns SQ_ERROR, so the comparison gives false. A wrong argument thus looks
    // like "not an instance" unless the caller checks the last error.
    if (!sq_isinstance(inst) || !sq_isclass(cl)) return sq_throwerror(v, "invalid param type") == SQ_OK;
    return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

void sq_tostring(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx), res;
    // When the VM's own conversion fails, the plain description stands in, so a string is pushed
    // in either case and callers can count on the stack depth.
    if (!v->ToString(o, res)) res = SQObjectPtr(_ss(v)->NewString(ObjToString(o)));
    v->Push(res);
}

// Applies the script's truth rules to a value of whatever type; sq_getbool accepts real booleans
// alone.
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) { *b = SQVM::IsFalse(stack_get(v, idx)) ? SQFalse : SQTrue; }

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
    const SQObjectPtr& o = stack_get(v, idx);
    // Does no conversion: a number fails here, and sq_tostring is the way to get its text.
    if (!sq_isstring(o)) return sq_aux_invalidtype(v, sqtype(o));
    *c = _string(o)->Str();
    return SQ_OK;
}

SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
    return get_number<SQInteger, tointeger>(v, idx, i);
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
    return get_number<SQFloat, tofloat>(v, idx, f);
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
    const SQObjectPtr& o = stack_get(v, idx);
    if (sq_isbool(o)) {
        *b = _integer(o) ? SQTrue : SQFalse;
        return SQ_OK;
    }
    // Fails without a message, like the number getters and unlike sq_getstring, so it can be used
    // to probe a value.
    return SQ_ERROR;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) {
    const SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isthread(o)) return sq_aux_invalidtype(v, sqtype(o));
    *thread = _thread(o);
    return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
    const SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isuserpointer(o)) return sq_aux_invalidtype(v, sqtype(o));
    *p = _userpointer(o);
    return SQ_OK;
}

SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
    const SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isuserdata(o)) return sq_aux_invalidtype(v, sqtype(o));
    SQUserData* ud = _userdata(o);
    *p = ud->_data.empty() ? nullptr : ud->_data.data();
    // A caller that does not care about the tag may pass null for it.
    if (typetag) *typetag = ud->_typetag;
    return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
    const SQObjectPtr& o = stack_get(v, idx);
    // Tags belong to userdata and classes. An instance is refused because it answers with the tag
    // of its class.
    switch (sqtype(o)) {
    case OT_USERDATA: _userdata(o)->_typetag = typetag; return SQ_OK;
    case OT_CLASS: _class(o)->_typetag = typetag; return SQ_OK;
    default: return sq_throwerror(v, "invalid object type");
    }
}

SQRESULT sq_getobjtypetag(HSQOBJECT* o, SQUserPointer* typetag) {
    switch (sqtype(*o)) {
    // Read from the class, so a tag set on the class after this instance was made shows up here as
    // well.
    case OT_INSTANCE: *typetag = _instance(*o)->_class->_typetag; return SQ_OK;
    case OT_USERDATA: *typetag = _userdata(*o)->_typetag; return SQ_OK;
    case OT_CLASS: *typetag = _class(*o)->_typetag; return SQ_OK;
    default: return SQ_ERROR;
    }
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
    SQObjectPtr o = stack_get(v, idx);
    // The same lookup as for a raw object, with an error message added when the type carries no
    // tag.
    if (SQ_FAILED(sq_getobjtypetag(&o, typetag))) return sq_throwerror(v, "invalid object type");
    return SQ_OK;
}

void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
    const SQObjectPtr& o = stack_get(v, idx);
    // A type without a release hook is ignored silently, and the hook replaces the earlier one.
    switch (sqtype(o)) {
    case OT_USERDATA: _userdata(o)->_hook = hook; break;
    case OT_INSTANCE: _instance(o)->_hook = hook; break;
    case OT_CLASS: _class(o)->_hook = hook; break;
    default: break;
    }
}

SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) {
    auto& pad = _ss(v)->_scratchpad;
    if (minsize < 0) minsize = 0;
    // Adds one byte to the request and half the request as slack, so that slowly growing requests
    // do not reallocate each time: a request for 100 bytes sizes the pad to 100 + 1 + 50 = 151.
    // The pad does not shrink here.
    if (pad.size() < static_cast<size_t>(minsize) + 1) pad.resize(static_cast<size_t>(minsize) + 1 + (minsize >> 1));
    if (pad.empty()) pad.resize(1);
    return pad.data();
}

SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams, SQUnsignedInteger* nfreevars) {
    const SQObjectPtr& o = stack_get(v, idx);
    // Answers for script closures; a native closure is an error, though it too may hold free
    // variables. Both counts come from the prototype.
    if (sq_isclosure(o)) {
        SQFunctionProto* fp = _funcproto(_closure(o)->_function);
        *nparams = static_cast<SQUnsignedInteger>(fp->_parameters.size());
        *nfreevars = static_cast<SQUnsignedInteger>(fp->_outervalues.size());
        return SQ_OK;
    }
    return sq_throwerror(v, "the object is not a closure");
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
    const SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isnativeclosure(o)) return sq_throwerror(v, "the object is not a nativeclosure");
    // The name that sq_stackinfos reports for frames of this function.
    _nativeclosure(o)->_name = SQObjectPtr(_ss(v)->NewString(name, -1));
    return SQ_OK;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
    const SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isinstance(o)) return sq_throwerror(v, "the object is not a class instance");
    // Just stored: whatever the pointer leads to must be freed by the host, for which a release
    // hook can be set on the instance.
    _instance(o)->_userpointer = p;
    return SQ_OK;
}

SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
    const SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isinstance(o)) return sq_throwerror(v, "the object is not a class instance");
    *p = _instance(o)->_userpointer;
    if (typetag) {
        // Climbs from the instance's class through its bases, so an instance of a script class
        // derived from a native one still passes with the native class's tag.
        for (SQClass* c = _instance(o)->_class; c; c = c->_base) {
            if (c->_typetag == typetag) return SQ_OK;
        }
        // `*p` has been written by now, so callers must go by the result and not by whether the
        // pointer is set.
        return sq_throwerror(v, "invalid type tag");
    }
    return SQ_OK;
}

SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
    const SQObjectPtr& o = stack_get(v, idx);
    if (!sq_isclass(o)) return sq_throwerror(v, "the object is not a class");
    // The size is fixed once the class is locked, so it has to be set before then.
    if (_class(o)->_locked) return sq_throwerror(v, "the class is locked");
    _class(o)->_udsize = udsize < 0 ? 0 : udsize;
    return SQ_OK;
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
    SQClass* baseclass = nullptr;
    if (hasbase) {
        SQObjectPtr base = stack_get(v, -1);
        if (!sq_isclass(base)) return sq_throwerror(v, "invalid base type");
        baseclass = _class(base);
    }
    // Created while the base is still on the stack: the local copy of it is gone by now, and that
    // slot is what surely keeps `baseclass` alive. Popping first could free the base too early.
    SQObjectPtr c(new SQClass(_ss(v), baseclass));
    if (baseclass) v->Pop();
    v->Push(c);
    return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isclass(o)) return sq_throwerror(v, "the object is not a class");
    // Makes the bare instance; no constructor is called from here. The class stays on the stack.
    v->Push(SQObjectPtr(_class(o)->CreateInstance()));
    return SQ_OK;
}

SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isclass(o)) return sq_throwerror(v, "the object is not a class");
    SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1), attrs;
    // A null key addresses the attributes of the class itself, another key those of the named
    // member.
    if (sq_isnull(key)) {
        attrs = _class(o)->_attributes;
        _class(o)->_attributes = val;
        v->Pop(2);
        v->Push(attrs);
        return SQ_OK;
    }
    // The member must exist. Its old attributes are read before the new ones replace them, because
    // they are the result: key and value are popped and the old attributes pushed.
    if (_class(o)->GetAttributes(key, attrs)) {
        _class(o)->SetAttributes(key, val);
        v->Pop(2);
        v->Push(attrs);
        return SQ_OK;
    }
    // Key and value are still on the stack in this case, and the caller has to pop them.
    return sq_throwerror(v, "wrong index");
}

SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isclass(o)) return sq_throwerror(v, "the object is not a class");
    SQObjectPtr key = stack_get(v, -1), attrs;
    // As in sq_setattributes, null stands for the class itself. The key is replaced by the result,
    // so the depth does not change.
    if (sq_isnull(key)) {
        attrs = _class(o)->_attributes;
        v->Pop();
        v->Push(attrs);
        return SQ_OK;
    }
    if (_class(o)->GetAttributes(key, attrs)) {
        v->Pop();
        v->Push(attrs);
        return SQ_OK;
    }
    return sq_throwerror(v, "wrong index");
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isinstance(o)) return sq_throwerror(v, "the object is not a class instance");
    v->Push(SQObjectPtr(_instance(o)->_class));
    return SQ_OK;
}

void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    // Values that are not reference counted, such as numbers, cannot be weakly referenced and are
    // pushed as they are.
    if (sqrefcounted(o)) v->Push(SQObjectPtr(_refcounted(o)->GetWeakRef(sqtype(o))));
    else v->Push(o);
}

SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
    SQSharedState* ss = _ss(v);
    switch (t) {
    case OT_TABLE: v->Push(ss->_table_default_delegate); break;
    case OT_ARRAY: v->Push(ss->_array_default_delegate); break;
    case OT_STRING: v->Push(ss->_string_default_delegate); break;
    // Integers, floats and booleans share one delegate, so a method added for one of them appears
    // on the others.
    case OT_INTEGER: case OT_FLOAT: case OT_BOOL: v->Push(ss->_number_default_delegate); break;
    case OT_GENERATOR: v->Push(ss->_generator_default_delegate); break;
    case OT_CLOSURE: case OT_NATIVECLOSURE: v->Push(ss->_closure_default_delegate); break;
    case OT_THREAD: v->Push(ss->_thread_default_delegate); break;
    case OT_CLASS: v->Push(ss->_class_default_delegate); break;
    case OT_INSTANCE: v->Push(ss->_instance_default_delegate); break;
    case OT_WEAKREF: v->Push(ss->_weakref_default_delegate); break;
    // Reached by null, userdata and user pointers, among others; nothing is pushed.
    default: return sq_throwerror(v, "the type doesn't have a default delegate");
    }
    return SQ_OK;
}

// ---------------------------------------------------------------------------
// Objects

void sq_pushroottable(HSQUIRRELVM v) { v->Push(v->_roottable); }
void sq_pushregistrytable(HSQUIRRELVM v) { v->Push(_ss(v)->_registry); }
void sq_pushconsttable(HSQUIRRELVM v) { v->Push(_ss(v)->_consts); }

SQRESULT sq_setroottable(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, -1);
    // The root table belongs to this VM alone, and null is accepted to let go of it. On a wrong
    // type the value stays on the stack.
    if (sq_istable(o) || sq_isnull(o)) {
        v->_roottable = o;
        v->Pop();
        return SQ_OK;
    }
    return sq_throwerror(v, "ivalid type");
}

SQRESULT sq_setconsttable(HSQUIRRELVM v) {
    SQObjectPtr o = stack_get(v, -1);
    // The const table is shared by the VMs of the state, and null is refused here, unlike for the
    // root table.
    if (sq_istable(o)) {
        _ss(v)->_consts = o;
        v->Pop();
        return SQ_OK;
    }
    return sq_throwerror(v, "ivalid type, expected table");
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    sq_aux_paramscheck(v, 3);
    SQObjectPtr self = stack_get(v, idx);
    if (sq_istable(self) || sq_isclass(self)) {
        SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1);
        if (sq_isnull(key)) return sq_throwerror(v, "null is not a valid key");
        // Key and value are popped whether or not the VM accepts the slot. The checks before this
        // line fail with both still on the stack, so a caller that recovers from errors should
        // restore the top with sq_settop.
        if (!v->NewSlot(self, key, val, bstatic != 0)) {
            v->Pop(2);
            return SQ_ERROR;
        }
        v->Pop(2);
        return SQ_OK;
    }
    return sq_throwerror(v, "indexing a non table/class object");
}

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    sq_aux_paramscheck(v, 2);
    SQObjectPtr self = stack_get(v, idx);
    if (!sq_istable(self)) return sq_throwerror(v, "the object is not a table");
    SQObjectPtr key = stack_get(v, -1), res;
    if (sq_isnull(key)) return sq_throwerror(v, "null is not a valid key");
    // On failure the key stays on the stack, while success pops it and pushes the removed value if
    // asked.
    if (!v->DeleteSlot(self, key, res)) return SQ_ERROR;
    v->Pop();
    if (pushval) v->Push(res);
    return SQ_OK;
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx), key = stack_get(v, -2), val = stack_get(v, -1);
    // Goes through the VM's full assignment, while sq_rawset writes to tables, classes and
    // instances directly.
    if (v->Set(self, key, val, false)) {
        v->Pop(2);
        return SQ_OK;
    }
    // Raised while `key` still holds the value, so the message can name it; both arguments are
    // popped on this path too.
    v->Raise_IdxError(key);
    v->Pop(2);
    return SQ_ERROR;
}

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx), key = stack_get(v, -2), val = stack_get(v, -1);
    // Checked for every target type before the switch, and the arguments are popped as on the
    // other error paths of this function.
    if (sq_isnull(key)) {
        v->Pop(2);
        return sq_throwerror(v, "null key");
    }
    switch (sqtype(self)) {
    case OT_TABLE:
        // Adds the key when it is missing and overwrites it otherwise.
        _table(self)->NewSlot(key, val);
        v->Pop(2);
        return SQ_OK;
    case OT_CLASS:
        // A class that has instances refuses new slots, which the message below reports.
        if (!_class(self)->NewSlot(_ss(v), key, val, false)) {
            v->Pop(2);
            return sq_throwerror(v, "trying to modify a class that has already been instantiated");
        }
        v->Pop(2);
        return SQ_OK;
    case OT_INSTANCE:
        // Set reports false when it cannot store under this key, and the break leads to the index
        // error after the switch.
        if (_instance(self)->Set(key, val)) {
            v->Pop(2);
            return SQ_OK;
        }
        break;
    case OT_ARRAY:
        // Arrays have no direct setter here, so they use the VM's assignment.
        if (v->Set(self, key, val, false)) {
            v->Pop(2);
            return SQ_OK;
        }
        break;
    default:
        v->Pop(2);
        return sq_throwerror(v, "rawset works only on array/table/class and instance");
    }
    v->Raise_IdxError(key);
    v->Pop(2);
    return SQ_ERROR;
}

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx), key = stack_get(v, -1), res;
    // The result takes the key's place on the stack. A failed lookup pops the key and pushes
    // nothing.
    if (v->Get(self, key, res, false, false)) {
        v->Pop();
        v->Push(res);
        return SQ_OK;
    }
    v->Pop();
    // Replaces whatever error the lookup may have left with this fixed message.
    return sq_throwerror(v, "the index doesn't exist");
}

SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx), key = stack_get(v, -1), res;
    bool ok = false;
    // Asks the container itself, so a table's delegate is not consulted by this function; arrays
    // use the VM's lookup with its first flag set.
    switch (sqtype(self)) {
    case OT_TABLE: ok = _table(self)->Get(key, res); break;
    case OT_CLASS: ok = _class(self)->Get(key, res); break;
    case OT_INSTANCE: ok = _instance(self)->Get(key, res); break;
    case OT_ARRAY: ok = v->Get(self, key, res, true, false); break;
    default:
        v->Pop();
        return sq_throwerror(v, "rawget works only on array/table/instance and class");
    }
    // The key goes before the result is tested, so it is gone on success and failure alike.
    v->Pop();
    if (!ok) return sq_throwerror(v, "the index doesn't exist");
    v->Push(res);
    return SQ_OK;
}

SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    sq_aux_paramscheck(v, 2);
    SQObjectPtr self = stack_get(v, idx);
    if (!sq_istable(self)) return sq_throwerror(v, "the object is not a table");
    SQObjectPtr key = stack_get(v, -1), t;
    // Fetched before the removal, or there would be nothing left to push. A missing key is no
    // error here, in which case `t` was never filled and null is pushed.
    _table(self)->Get(key, t);
    _table(self)->Remove(key);
    v->Pop();
    if (pushval) v->Push(t);
    return SQ_OK;
}

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
    sq_aux_paramscheck(v, 2);
    SQObjectPtr a = stack_get(v, idx);
    if (!sq_isarray(a)) return sq_throwerror(v, "the object is not an array");
    // Tested before appending, so an array does not grow past kMaxArraySize by this route. On
    // failure the value stays on the stack.
    if (_array(a)->Size() >= kMaxArraySize) return sq_throwerror(v, "array size too large");
    _array(a)->_values.push_back(stack_get(v, -1));
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQObjectPtr a = stack_get(v, idx);
    if (!sq_isarray(a)) return sq_throwerror(v, "the object is not an array");
    if (_array(a)->_values.empty()) return sq_throwerror(v, "empty array");
    // Keeps the element alive after the array lets go of it, so it can still be pushed.
    SQObjectPtr last = _array(a)->_values.back();
    _array(a)->_values.pop_back();
    if (pushval) v->Push(last);
    return SQ_OK;
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
    SQObjectPtr a = stack_get(v, idx);
    if (!sq_isarray(a)) return sq_throwerror(v, "the object is not an array");
    if (newsize < 0) return sq_throwerror(v, "negative size");
    if (newsize > kMaxArraySize) return sq_throwerror(v, "array size too large");
    // Growing fills the new places with null, and shrinking drops the elements at the end.
    _array(a)->_values.resize(static_cast<size_t>(newsize));
    return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr a = stack_get(v, idx);
    if (!sq_isarray(a)) return sq_throwerror(v, "the object is not an array");
    auto& vals = _array(a)->_values;
    // Swaps pairs from both ends up to the middle: with 5 elements, 0 with 4 and 1 with 3, while
    // element 2 stays. An empty array needs no special case, since n / 2 is 0.
    for (size_t i = 0, n = vals.size(); i < n / 2; i++) std::swap(vals[i], vals[n - 1 - i]);
    return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
    SQObjectPtr a = stack_get(v, idx);
    if (!sq_isarray(a)) return sq_throwerror(v, "the object is not an array");
    auto& vals = _array(a)->_values;
    // Negative positions do not count from the end here; they are errors.
    if (itemidx < 0 || itemidx >= static_cast<SQInteger>(vals.size())) return sq_throwerror(v, "index out of range");
    vals.erase(vals.begin() + itemidx);
    return SQ_OK;
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
    SQObjectPtr a = stack_get(v, idx);
    if (!sq_isarray(a)) return sq_throwerror(v, "the object is not an array");
    auto& vals = _array(a)->_values;
    // The size itself is allowed, unlike in sq_arrayremove: inserting at 3 into an array of 3
    // appends.
    if (destpos < 0 || destpos > static_cast<SQInteger>(vals.size())) return sq_throwerror(v, "index out of range");
    vals.insert(vals.begin() + destpos, stack_get(v, -1));
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx), mt = stack_get(v, -1);
    // Instances are turned away although their type word has the delegable flag.
    if (!sq_istable(self) && !sq_isuserdata(self)) return sq_throwerror(v, "wrong type");
    if (!sq_istable(mt) && !sq_isnull(mt)) return sq_throwerror(v, "invalid type");
    SQDelegable* d = static_cast<SQDelegable*>(self._unVal.pDelegable);
    // Null on the stack clears the delegate. A table that would lead back to the object itself is
    // refused, because a lookup along such a chain would not end.
    if (!d->SetDelegate(sq_istable(mt) ? _table(mt) : nullptr)) return sq_throwerror(v, "delegate cycle detected");
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx);
    if (!sq_istable(self) && !sq_isuserdata(self)) return sq_throwerror(v, "wrong type");
    SQDelegable* d = static_cast<SQDelegable*>(self._unVal.pDelegable);
    if (d->_delegate) v->Push(SQObjectPtr(d->_delegate));
    else v->Push(SQObjectPtr());
    return SQ_OK;
}

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx), res;
    if (!v->Clone(o, res)) return SQ_ERROR;
    v->Push(res);
    return SQ_OK;
}

SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
    SQObjectPtr self = stack_get(v, idx);
    std::vector<SQObjectPtr>* outers = nullptr;
    if (sq_isclosure(self)) outers = &_closure(self)->_outervalues;
    else if (sq_isnativeclosure(self)) outers = &_nativeclosure(self)->_outervalues;
    else return sq_throwerror(v, "the object is not a closure");
    // Replaces a value the closure has already captured; it cannot add a new one.
    if (nval >= outers->size()) return sq_throwerror(v, "invalid free var index");
    (*outers)[nval] = stack_get(v, -1);
    v->Pop();
    return SQ_OK;
}

// Pushes the value and returns its name. Null means nothing was pushed, whether the index was too
// large or the object no closure, so test the result before popping.
const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
    SQObjectPtr self = stack_get(v, idx);
    if (sq_isclosure(self)) {
        SQClosure* c = _closure(self);
        SQFunctionProto* fp = _funcproto(c->_function);
        // Tests both lists, since the value comes from the closure and the name from its
        // prototype.
        if (nval < c->_outervalues.size() && nval < fp->_outervalues.size()) {
            v->Push(c->_outervalues[nval]);
            const SQObjectPtr& n = fp->_outervalues[nval].name;
            return sq_isstring(n) ? _string(n)->Str() : "";
        }
    } else if (sq_isnativeclosure(self)) {
        SQNativeClosure* c = _nativeclosure(self);
        if (nval < c->_outervalues.size()) {
            v->Push(c->_outervalues[nval]);
            // Native closures store no names for captured values, so this fixed text marks
            // success.
            return "@NATIVE";
        }
    }
    return nullptr;
}

SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx), refpos = stack_get(v, -1);
    // Null starts the walk at position 0. For the array [7, 8] the rounds give key 0 with 7 and
    // iterator 1, then key 1 with 8 and iterator 2; the third finds position 2 out of range and
    // ends.
    SQInteger pos = sq_isnull(refpos) ? 0 : tointeger(refpos);
    SQObjectPtr k, val;
    SQInteger next = -1;
    switch (sqtype(o)) {
    case OT_TABLE: next = _table(o)->Next(pos, k, val); break;
    case OT_CLASS: next = _class(o)->Next(pos, k, val); break;
    case OT_ARRAY:
        if (pos >= 0 && pos < _array(o)->Size()) {
            k = SQObjectPtr(pos);
            val = _array(o)->_values[pos];
            next = pos + 1;
        }
        break;
    case OT_INSTANCE: {
        SQObjectPtr idxo;
        // The class lists the members, and its own value for each is set aside in `idxo`; the
        // value pushed is the one the instance holds under that key.
        next = _instance(o)->_class->_members->Next(pos, k, idxo);
        if (next >= 0) _instance(o)->Get(k, val);
        break;
    }
    default: return sq_throwerror(v, "cannot iterate");
    }
    // The end of the walk, reported without an error message. Nothing is pushed and the iterator
    // keeps its last position.
    if (next < 0) return SQ_ERROR;
    // Must come before the pushes, while -1 still names the iterator's slot.
    stack_get(v, -1) = SQObjectPtr(next);
    v->Push(k);
    v->Push(val);
    return SQ_OK;
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (!sq_isweakref(o)) return sq_throwerror(v, "the object must be a weakref");
    v->Push(SQObjectPtr(_weakref(o)->_obj));
    return SQ_OK;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    switch (sqtype(o)) {
    case OT_TABLE: _table(o)->Clear(); break;
    case OT_ARRAY: _array(o)->_values.clear(); break;
    default: return sq_throwerror(v, "clear only works on table and array");
    }
    return SQ_OK;
}

// ---------------------------------------------------------------------------
// Calls and errors

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
    // The function lies directly below its arguments, so there must be room for both.
    if (params < 0 || params >= sq_gettop(v) + 1 || v->_top - params - 1 < 0) return sq_throwerror(v, "invalid call");
    // With _top 10 and 2 arguments, the function is in slot 7 and the arguments start at slot 8.
    // It is copied, and its slot is not popped, so the host can call it again.
    SQObjectPtr closure = v->_stack[v->_top - params - 1], res;
    // Noted before the call, so that a suspension caused by this call can be told from one that
    // was already there.
    bool wassuspended = v->_suspended;
    if (v->Call(closure, params, v->_top - params, res, raiseerror != 0)) {
        // A call that suspended keeps its arguments: they are its frame.
        if (wassuspended || !v->_suspended) v->Pop(params);
        if (retval) v->Push(res);
        return SQ_OK;
    }
    // A failed call gives up its arguments too, so the function is on top again.
    v->Pop(params);
    return SQ_ERROR;
}

SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror) {
    SQObjectPtr g = stack_get(v, -1), res;
    if (!sq_isgenerator(g)) return sq_throwerror(v, "only generators can be resumed");
    // The generator stays on the stack, and a requested result is pushed above it.
    if (!v->Execute(g, 0, v->_top, res, raiseerror != 0, SQVM::ET_RESUME_GENERATOR)) return SQ_ERROR;
    if (retval) v->Push(res);
    return SQ_OK;
}

const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
    SQUnsignedInteger depth = static_cast<SQUnsignedInteger>(v->_callsstack.size());
    if (level >= depth) return nullptr;
    // Level 0 is the innermost frame: at a depth of 3 it maps to index 2, and level 2 to index 0.
    const SQCallInfo& ci = v->_callsstack[depth - level - 1];
    // Native frames have no description of their locals.
    if (sqtype(ci._closure) != OT_CLOSURE) return nullptr;
    SQClosure* closure = _closure(ci._closure);
    SQFunctionProto* fp = _funcproto(closure->_function);
    // The closure's free variables come first, under the names it captured
    // them by; then the locals live at the frame's instruction.
    const auto nouters =
        static_cast<SQUnsignedInteger>(std::min(fp->_outervalues.size(), closure->_outervalues.size()));
    if (idx < nouters) {
        v->Push(closure->_outervalues[idx]);
        const SQObjectPtr& name = fp->_outervalues[idx].name;
        return sq_isstring(name) ? _string(name)->Str() : "";
    }
    // From here idx counts locals alone: with 2 free variables, an incoming index of 3 means the
    // second live local.
    idx -= nouters;
    // _ip is already one past the instruction in progress; sq_stackinfos steps back in the same
    // way to find the line.
    SQInteger ip = ci._ip - 1;
    SQUnsignedInteger n = 0;
    for (const auto& lv : fp->_localvarinfos) {
        // Both ends of a variable's range count as live. Variables out of range are not numbered,
        // so the same index can name different locals at different points of a function.
        if (static_cast<SQInteger>(lv.start_op) <= ip && static_cast<SQInteger>(lv.end_op) >= ip) {
            if (n == idx) {
                SQInteger slot = ci._stackbase + static_cast<SQInteger>(lv.pos);
                // A slot beyond the allocated stack gives null, so a non-null name still comes
                // with one pushed value.
                v->Push(slot < static_cast<SQInteger>(v->_stack.size()) ? SQObjectPtr(v->_stack[slot]) : SQObjectPtr());
                return sq_isstring(lv.name) ? _string(lv.name)->Str() : "";
            }
            n++;
        }
    }
    return nullptr;
}

SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
    // Records the message and does no more; the SQ_ERROR result carries the failure to the caller,
    // so a native function can end with `return sq_throwerror(...)`. A null message is stored as
    // an empty string.
    v->_lasterror = SQObjectPtr(_ss(v)->NewString(err ? err : "", -1));
    return SQ_ERROR;
}

void sq_reseterror(HSQUIRRELVM v) { v->_lasterror.Null(); }
void sq_getlasterror(HSQUIRRELVM v) { v->Push(v->_lasterror); }

// ---------------------------------------------------------------------------
// Raw objects

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
    *po = stack_get(v, idx);
    return SQ_OK;
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->Push(SQObjectPtr(obj)); }

void sq_addref(HSQUIRRELVM v, HSQOBJECT* po) {
    // Plain values such as numbers have no lifetime to manage.
    if (!sqrefcounted(*po)) return;
    auto& refs = _ss(v)->_refs;
    auto it = refs.find(_refcounted(*po));
    // The entry holds one strong reference, however often the host asks, and `count` tracks the
    // host's requests. Three calls to sq_addref thus need three to sq_release.
    if (it == refs.end()) refs.emplace(_refcounted(*po), SQSharedState::RefEntry{SQObjectPtr(*po), 1});
    else it->second.count++;
}

SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po) {
    if (!sqrefcounted(*po)) return SQTrue;
    auto& refs = _ss(v)->_refs;
    auto it = refs.find(_refcounted(*po));
    // The host did not hold this object, so nothing is released.
    if (it == refs.end()) return SQFalse;
    if (--it->second.count == 0) {
        // Moved out so that the entry is erased before the object is let go, which happens when
        // this function returns. Destroying it can run a release hook that calls back into this
        // table, and by then the table is consistent and the iterator no longer used.
        SQObjectPtr last = std::move(it->second.obj);
        refs.erase(it);
        return SQTrue;
    }
    return SQFalse;
}

void sq_resetobject(HSQOBJECT* po) {
    // Overwrites without releasing, so use it to initialise an object or to forget one after
    // sq_release.
    po->_type = OT_NULL;
    po->_unVal.raw = 0;
}

const SQChar* sq_objtostring(HSQOBJECT* o) {
    // Converts nothing: an object that is not a string gives null.
    if (sq_isstring(*o)) return _string(*o)->Str();
    return nullptr;
}

SQBool sq_objtobool(HSQOBJECT* o) { return SQVM::IsFalse(*o) ? SQFalse : SQTrue; }

SQInteger sq_objtointeger(HSQOBJECT* o) {
    if (sq_isnumeric(*o)) return tointeger(*o);
    // Zero stands for "not a number" too; check the type first where the difference matters.
    return 0;
}

SQFloat sq_objtofloat(HSQOBJECT* o) {
    if (sq_isnumeric(*o)) return tofloat(*o);
    return 0;
}

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return _ss(v)->CollectGarbage(v); }

// ---------------------------------------------------------------------------
// Closure streams

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC writef, SQUserPointer up) {
    SQObjectPtr o = stack_get(v, -1);
    if (!sq_isclosure(o)) return sq_throwerror(v, "the stack top is not a closure");
    sqimpl::ProtoData pd;
    // Saves the prototype alone, so two closures over the same function write the same stream.
    ProtoToData(_funcproto(_closure(o)->_function), pd);
    std::string err;
    bool ok = sqimpl::WriteClosureStream(
        pd,
        [&](const void* src, size_t size) -> size_t {
            // The C callback takes a non-const pointer, but it must treat the bytes as read-only:
            // they belong to the stream writer.
            SQInteger n = writef(up, const_cast<void*>(src), static_cast<SQInteger>(size));
            // A negative result becomes 0, which the stream writer sees as nothing written instead
            // of a huge unsigned count.
            return n < 0 ? 0 : static_cast<size_t>(n);
        },
        err);
    if (!ok) return sq_throwerror(v, err.c_str());
    return SQ_OK;
}

SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC readf, SQUserPointer up) {
    sqimpl::ProtoData pd;
    std::string err;
    bool ok = sqimpl::ReadClosureStream(
        [&](void* dest, size_t size) -> size_t {
            SQInteger n = readf(up, dest, static_cast<SQInteger>(size));
            // The same conversion as for writing, so a failed read looks like a source with no
            // more bytes.
            return n < 0 ? 0 : static_cast<size_t>(n);
        },
        pd, err);
    // Returns before anything is built or pushed, so the stack is unchanged when the stream cannot
    // be read.
    if (!ok) return sq_throwerror(v, err.c_str());
    SQSharedState* ss = _ss(v);
    v->Push(SQObjectPtr(new SQClosure(ss, BuildProto(ss, pd))));
    return SQ_OK;
}

// ---------------------------------------------------------------------------
// Memory and debug

void* sq_malloc(SQUnsignedInteger size) { return malloc(size); }
// The sizes that callers pass to this function and to sq_free are part of the interface, but the C
// heap keeps its own and the old size is ignored.
void* sq_realloc(void* p, SQUnsignedInteger, SQUnsignedInteger newsize) { return realloc(p, newsize); }
void sq_free(void* p, SQUnsignedInteger) { free(p); }

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
    SQInteger depth = static_cast<SQInteger>(v->_callsstack.size());
    // Fails without setting an error, so a caller can walk up from level 0 until the result is
    // negative.
    if (level < 0 || level >= depth) return SQ_ERROR;
    const SQCallInfo& ci = v->_callsstack[depth - level - 1];
    // Defaults for frames without a name or source, so the strings are not null on success.
    si->funcname = "unknown";
    si->source = "unknown";
    si->line = -1;
    switch (sqtype(ci._closure)) {
    case OT_CLOSURE: {
        SQFunctionProto* fp = _funcproto(_closure(ci._closure)->_function);
        if (sq_isstring(fp->_name)) si->funcname = _string(fp->_name)->Str();
        if (sq_isstring(fp->_sourcename)) si->source = _string(fp->_sourcename)->Str();
        // _ip has moved past the current instruction, and without the step back the line could be
        // that of the next statement.
        si->line = fp->GetLine(ci._ip - 1);
        break;
    }
    case OT_NATIVECLOSURE: {
        si->source = "NATIVE";
        const SQObjectPtr& n = _nativeclosure(ci._closure)->_name;
        if (sq_isstring(n)) si->funcname = _string(n)->Str();
        si->line = -1;
        break;
    }
    default: break;
    }
    return SQ_OK;
}

#pragma once

// The virtual machine: one per thread of execution. Script-to-script calls
// stay inside one run of Execute; native calls and metamethods nest.
//
// Frames: each SQCallInfo owns the registers [_stackbase, _stackbase +
// stacksize) of one script function (slot 0 is `this`), or the arguments and
// free variables of a native function. A frame marked _root ends the run of
// Execute that entered it. Variable arguments of a frame live in _vargsstack
// from _vargsbase; its exception handlers are the last _etraps entries of
// _etraps (absolute stack positions).
//
// Suspension: a native that calls sq_suspendvm ends the run with the frames
// left in place; _suspended_target is the register that receives the wakeup
// value and _suspended_top the frame top. While suspended, _stackbase equals
// that top, so the host sees an empty stack above the frames.

#include <memory>
#include <string>
#include <vector>

#include "sqlimits.h"
#include "sqobject.h"

// Returned by a native function to suspend the VM that runs it.
#define SQ_SUSPEND_FLAG (-666)

// Frames beyond this many script calls raise "stack overflow" instead of
// exhausting memory; nested native calls have their own, smaller limit
// because each one uses the C++ stack.
constexpr SQInteger kMaxCallDepth = 20000;
constexpr SQInteger kMaxNativeDepth = 400;
// The error handler runs where the error was raised, often right at one of
// those limits: it gets this much room beyond them to report the error.
constexpr SQInteger kErrorHandlerCallFrames = 64;
constexpr SQInteger kErrorHandlerNativeFrames = 8;
// Stack slots every frame leaves free above its window, so that a native
// error handler can run where the stack could not grow for the next frame
// (its call takes a window of 264 and two arguments).
constexpr SQInteger kErrorHandlerStackRoom = 272;

// The call frames of one VM. Frames live in fixed blocks that are kept when
// frames are popped, so calls allocate nothing once the deepest call so far
// has been reached, and a frame never moves while it exists (the
// interpreter holds on to the frame it runs across nested calls).
class SQFrameStack {
public:
    static constexpr size_t kBlock = 64;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    SQCallInfo& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const SQCallInfo& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    SQCallInfo& back() { return *top_; }
    const SQCallInfo& back() const { return *top_; }
    // A new frame on top with every field at its default. A free slot holds
    // no closure or generator (pop_back dropped them), so only the plain
    // fields are reset.
    SQCallInfo& emplace_back() {
        SQCallInfo& ci = push_unset();
        ci._ip = 0;
        ci._stackbase = 0;
        ci._prevtop = 0;
        ci._prevbase = 0;
        ci._target = -1;
        ci._vargsbase = 0;
        ci._vargs = 0;
        ci._etraps = 0;
        ci._ncalls = 1;
        ci._root = false;
        ci._native = false;
        ci._direct = false;
        return ci;
    }
    // A new frame on top whose plain fields the caller sets, every one of
    // them (it holds no closure or generator). Within a block the next frame
    // is the one after the top.
    SQ_FORCE_INLINE SQCallInfo& push_unset() {
        if (size_ % kBlock != 0) {
            ++top_;
        } else {
            if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<SQCallInfo[]>(kBlock));
            top_ = blocks_[size_ / kBlock].get();
        }
        ++size_;
        return *top_;
    }
    void push_back(SQCallInfo&& frame) { emplace_back() = std::move(frame); }
    // Drops the top frame's references; its slot is reused by the next call.
    // Every return runs this, so it stays inline.
    SQ_FORCE_INLINE void pop_back() {
        SQCallInfo& ci = back();
        // The closure is released in place, without a call.
        SQRefCounted* const closure = ci._closure._unVal.pRefCounted;
        const SQObjectType closuretype = ci._closure._type;
        ci._closure._type = OT_NULL;
        ci._closure._unVal.raw = 0;
        if ((closuretype & SQOBJECT_REF_COUNTED) && --closure->_uiRef == 0) closure->Release();
        if (sqtype(ci._generator) != OT_NULL) ci._generator.Null();
        --size_;
        if (size_ % kBlock != 0) --top_;
        else top_ = size_ > 0 ? &(*this)[size_ - 1] : nullptr;
    }
    void clear() {
        while (size_ > 0) pop_back();
    }

    template <typename Frame>
    class Iter {
    public:
        Iter(Frame* s, size_t i) : s_(s), i_(i) {}
        auto& operator*() const { return (*s_)[i_]; }
        Iter& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const Iter& o) const { return i_ != o.i_; }

    private:
        Frame* s_;
        size_t i_;
    };
    Iter<SQFrameStack> begin() { return {this, 0}; }
    Iter<SQFrameStack> end() { return {this, size_}; }
    Iter<const SQFrameStack> begin() const { return {this, 0}; }
    Iter<const SQFrameStack> end() const { return {this, size_}; }

private:
    std::vector<std::unique_ptr<SQCallInfo[]>> blocks_;
    size_t size_ = 0;
    SQCallInfo* top_ = nullptr;  // the frame on top, when there is one
};

struct SQVM : public SQCollectable {
    enum ExecutionType { ET_CALL, ET_RESUME_GENERATOR, ET_RESUME_VM };

    explicit SQVM(SQSharedState* ss);
    ~SQVM() override;
    bool Init(SQVM* friendvm, SQInteger stacksize);
    void Mark(GCMarker& m) override;
    void Finalize() override;

    // Calls any callable; arguments (this first) are at stack[stackbase..].
    // `dropserror`: the caller drops the error the call may end with (it
    // carries on as if the call had not been made, or raises its own).
    bool Call(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
              bool raiseerror, bool dropserror = false);
    bool Execute(const SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                 bool raiseerror, ExecutionType et = ET_CALL, bool dropserror = false);
    // Execute's call of a script closure that the caller keeps alive until
    // the call returns, from a built-in this VM runs (a sort's comparator).
    bool CallHeldClosure(const SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                         bool raiseerror);
    // `run`: called other than by the interpreter from the frame it runs (by
    // the host, a built-in or an operation), so a run of its own, whose
    // caller drops its error when `dropserror`.
    bool CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& retval,
                    bool& suspend, bool run = false, bool dropserror = false);
    bool CallLeafNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& retval);
    bool CallMetaMethod(const SQObjectPtr& self, int mm, SQInteger nparams, SQObjectPtr& outres,
                        bool& found, bool raiseerror = true);
    bool GetMetaMethod(const SQObject& self, int mm, SQObjectPtr& closure);
    void CallErrorHandler(const SQObjectPtr& error);
    void CallDebugHook(SQInteger type, SQInteger forcedline = 0);
    void CallReturnHooks(SQInteger ncalls);

    // Object protocol (all metamethod-aware unless raw).
    bool Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw, bool fetchroot);
    bool Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool fetchroot);
    bool NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
    bool NewSlotA(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val,
                  const SQObjectPtr& attrs, bool bstatic, bool raw);
    bool DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res);
    bool Clone(const SQObjectPtr& self, SQObjectPtr& target);
    bool ObjCmp(const SQObjectPtr& o1, const SQObjectPtr& o2, SQInteger& res);
    bool CMP_OP(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res);
    bool ArithOp(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
    bool BitwiseOp(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
    bool NegOp(SQObjectPtr& trg, const SQObjectPtr& o);
    bool ToString(const SQObjectPtr& o, SQObjectPtr& res);
    bool TypeOf(const SQObjectPtr& o, SQObjectPtr& res);
    bool StringCat(const SQObjectPtr& a, const SQObjectPtr& b, SQObjectPtr& dest);
    // `var += val` for a string variable and another string: the
    // variable's string grows in place when nothing else holds it. False,
    // changing nothing, when the general operation must run.
    bool AppendInPlace(SQObjectPtr& var, const SQObject& val);
    bool FOREACH_OP(const SQObjectPtr& o, SQInteger base, bool& done, bool& isgenerator);
    bool CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor);
    // After a script constructor's frame has returned: the instance goes to
    // the register the caller's call names as its result.
    void StoreConstructed(SQObjectPtr instance);
    bool CreateClass(SQObjectPtr& target, const SQObjectPtr& base, const SQObjectPtr& attrs);
    static inline bool IsEqual(const SQObject& o1, const SQObject& o2);
    static inline bool IsFalse(const SQObject& o);

    // Errors: each sets _lasterror.
    void Raise_Error(const char* fmt, ...);
    void Raise_Error(const SQObjectPtr& desc) { _lasterror = desc; }
    void Raise_OutOfMemory() {
        _sharedstate->GiveBackMemoryReserve();
        _lasterror = _sharedstate->_outofmemory;
    }
    void Raise_IdxError(const SQObject& key);
    void Raise_CompareError(const SQObject& o1, const SQObject& o2);
    void Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type);

    // Stack.
    void EnsureStack(SQInteger size) {
        if (static_cast<size_t>(size) > _stacksize) GrowStack(size);
    }
    // The only place the stack is resized: it keeps `_stacksize` true.
    void GrowStack(SQInteger size);
    void Push(const SQObject& o) {
        if (static_cast<size_t>(_top) + 1 > _stacksize) {
            SQObjectPtr keep(o);  // `o` may live in the stack that is about to move
            GrowStack(_top + 1);
            _stack[_top++] = std::move(keep);
            return;
        }
        _stack[_top++] = o;
    }
    void Pop() { _stack[--_top].Null(); }
    void Pop(SQInteger n) {
        for (SQInteger i = 0; i < n; i++) _stack[--_top].Null();
    }
    void Remove(SQInteger n);  // n is an absolute stack index
    SQObjectPtr& Top() { return _stack[_top - 1]; }
    SQObjectPtr& PopGet() { return _stack[--_top]; }
    SQObjectPtr& GetUp(SQInteger n) { return _stack[_top + n]; }
    SQObjectPtr& GetAt(SQInteger n) { return _stack[n]; }
    void SetTop(SQInteger newtop);

    void LeaveFrame();
    // What every native call does first (depth and parameter checks) and
    // last (result, stack view, slots).
    bool EnterNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase);
    bool LeaveNative(SQInteger ret, bool suspend, SQInteger stackbase, SQInteger oldbase, SQInteger oldtop,
                     SQObjectPtr& retval);
    // A built-in called at `called` failed: its error's first raise, unless
    // a run it entered raised the error and passed it on, and the cut.
    void RaiseFromBuiltIn(uint64_t called);
    // Settles a native's SQ_SUSPEND_FLAG result.
    SQInteger CheckSuspend(SQInteger ret, bool& suspend);
    // Nulls the stack slots [from, to), which lie below the top.
    void ClearSlots(SQInteger from, SQInteger to);
    // Generators and suspension.
    bool ResumeGenerator(SQGenerator* gen, SQInteger target);
    void YieldGenerator(SQGenerator* gen, SQInteger target, const SQObjectPtr& val);
    SQInteger Suspend();


    std::vector<SQObjectPtr> _stack;
    // The running frame's base and the stack's top. They are apart on
    // purpose: the compiler would otherwise read both with one wide load
    // right after separate narrow stores of them (a call just after a
    // frame was entered), which the processor cannot forward.
    SQInteger _stackbase = 0;
    // _stack.size(), kept by GrowStack: calls and returns check it, and a
    // plain load is cheaper than the vector's size computation.
    size_t _stacksize = 0;
    SQInteger _top = 0;
    SQFrameStack _callsstack;
    std::vector<SQObjectPtr> _vargsstack;
    std::vector<SQExceptionTrap> _etraps;
    SQObjectPtr _roottable;
    SQObjectPtr _lasterror;
    SQObjectPtr _errorhandler;
    SQObjectPtr _debughook;
    bool _indebughook = false;
    bool _inerrorhandler = false;
    SQInteger CallDepthLimit() const { return kMaxCallDepth + (_inerrorhandler ? kErrorHandlerCallFrames : 0); }
    // The interpreter's plain call (no debug hook to tell) is taken below
    // this many frames: CallDepthLimit(), or 0 while a debug hook is set.
    // Whatever sets the debug hook or enters the error handler renews it.
    SQInteger _plaincalllimit = kMaxCallDepth;
    void RenewPlainCallLimit() { _plaincalllimit = sqtype(_debughook) == OT_NULL ? CallDepthLimit() : 0; }
    SQInteger NativeDepthLimit() const { return kMaxNativeDepth + (_inerrorhandler ? kErrorHandlerNativeFrames : 0); }
    SQInteger _nnativecalls = 0;
    SQInteger _nexecutes = 0;
    bool _suspended = false;
    // The frames it had when it suspended: a run entered meanwhile (a host's
    // callback) runs above them, and they do not run.
    SQInteger _suspendedframes = 0;
    bool _suspendrequested = false;
    bool _suspended_root = false;
    SQInteger _suspended_target = -1;
    SQInteger _suspended_top = 0;
    SQUserPointer _foreignptr = nullptr;
    SQObjectPtr _temp;

private:
    bool StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall,
                   bool root = false, bool callhook = true);
    // StartCall's common case (no tail call): a function whose code is
    // built, called with exactly its parameters, with room on the stack and
    // below the plain call limit. False, changing nothing, otherwise.
    bool StartPlainCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool root);
    // The two halves of entering a script frame that StartCall shares with
    // the interpreter's direct call: a new frame on top (returned), and its
    // fields and registers set for `closure` with the arguments in place
    // (the frame holds no generator: a new one never does).
    SQCallInfo* PushFrame(SQInteger target, bool root);
    // `whole`: every register above the parameters is cleared, not only
    // those below the old top (see EnterFrameHeld).
    void EnterFrame(SQCallInfo* ci, SQClosure* closure, SQInteger stackbase, SQInteger paramssize, SQInteger nvargs,
                    SQInteger framesize, bool whole = false);
    // The same for a frame whose _closure already holds `closure`.
    void EnterFrameHeld(SQCallInfo* ci, SQClosure* closure, SQInteger stackbase, SQInteger paramssize,
                        SQInteger nvargs, SQInteger framesize, bool whole = false);
    bool ParamsCheck(SQNativeClosure* nc, SQInteger nargs, SQInteger stackbase);
    // `entered`: the frame on top was just entered by StartPlainCall.
    // Memory refused to anything the frames do is the script error "out of
    // memory", which the script may catch like any other.
    bool Run(SQObjectPtr& outres, bool raiseerror, bool entered = false);
    // Where RunFrames starts: the frame on top as `exec` finds it, a frame
    // StartPlainCall has just entered, or the error in _lasterror raised at
    // the instruction the frame on top stopped at (reported as any error,
    // or not again when its report is what ran out of memory). In this
    // order: the raised ones last.
    enum class RunEntry { Exec, Entered, Raised, RaisedReported };
    // Where RunFrames is while an error is being raised: reporting it, or
    // unwinding the frames it leaves.
    enum class RaiseStage { None, Reporting, Unwinding };
    bool RunFrames(SQObjectPtr& outres, bool raiseerror, RunEntry entry, RaiseStage& stage);
    void SaveGeneratorFrame(SQGenerator* gen);
    bool CreateGenerator(SQClosure* closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out);
    void UnwindToRoot();
    // Holds what the frames from `first` up hold until a host's exception
    // has stopped (SQSharedState::_unwound).
    void HoldUnwound(size_t first) noexcept;

public:
    // The save clock when the VM last went on after a suspension: every
    // coroutine whose frames it had then restarted its stretch there.
    uint64_t _resumeclock = 0;
    // The error being raised in the frame on top already has its first
    // raise stamped: a built-in or a run it came from failed with it.
    bool _raisestamped = false;

private:
    // Where the stretch of the coroutine frame `i` runs in restarted last.
    uint64_t RestartOf(size_t i) const;
    // An error raised in the frame on top: the stretch it interrupts is
    // cut (SQSharedState::Cut).
    void CutInterruptedStretch();
    // The VM whose run entered this one's outermost active run, if any.
    SQVM* EnteredBy() const;
};

inline SQObjectPtr::SQObjectPtr(SQVM* p) { Init(OT_THREAD, p); }

#define _ss(v) ((v)->_sharedstate)

// Converts a value to its script string form ("%d", "%g", "(table : 0x...)").
std::string ObjToString(const SQObject& o);

// Registers the global functions and builds every default delegate.
void sq_base_register(HSQUIRRELVM v);
void sq_base_initdelegates(SQSharedState* ss);

// Builds a function prototype from compiled data, and back.
SQFunctionProto* BuildProto(SQSharedState* ss, const sqimpl::ProtoData& pd);
void ProtoToData(const SQFunctionProto* fp, sqimpl::ProtoData& pd);

// Parses a native parameter type mask ("t|a", ".n", ...) into per-parameter masks.
bool CompileTypemask(std::vector<SQInteger>& res, const SQChar* typemask);

// Equality and truth are tested by most branches of a script, so they live
// here where the interpreter loop can inline them.
// Ordering of two numbers: -1, 0 or 1. Integers compare by their wrapped
// 32-bit difference; two floats are equal only when bit-identical, otherwise
// NaN sorts above; mixed pairs compare as floats. False when either side is
// not a number.
SQ_FORCE_INLINE bool CompareNumbers(const SQObject& o1, const SQObject& o2, SQInteger& res) {
    SQObjectType t1 = sqtype(o1), t2 = sqtype(o2);
    if (t1 == OT_INTEGER && t2 == OT_INTEGER) {
        int32_t d = static_cast<int32_t>(static_cast<uint32_t>(_integer(o1)) - static_cast<uint32_t>(_integer(o2)));
        res = d < 0 ? -1 : (d > 0 ? 1 : 0);
        return true;
    }
    if (t1 == OT_FLOAT && t2 == OT_FLOAT) {
        if (memcmp(&_float(o1), &_float(o2), sizeof(SQFloat)) == 0) res = 0;
        else res = _float(o1) < _float(o2) ? -1 : 1;
        return true;
    }
    if (sqisnumeric(o1) && sqisnumeric(o2)) {
        SQFloat a = tofloat(o1), b = tofloat(o2);
        res = a < b ? -1 : (a == b ? 0 : 1);
        return true;
    }
    return false;
}

inline bool SQVM::IsEqual(const SQObject& o1, const SQObject& o2) {
    if (sqtype(o1) == sqtype(o2)) {
        switch (sqtype(o1)) {
        case OT_NULL: return true;
        case OT_INTEGER: case OT_BOOL: return _integer(o1) == _integer(o2);
        case OT_FLOAT: return memcmp(&_float(o1), &_float(o2), sizeof(SQFloat)) == 0;
        default: return _userpointer(o1) == _userpointer(o2);
        }
    }
    if (sqisnumeric(o1) && sqisnumeric(o2)) return tofloat(o1) == tofloat(o2);
    return false;
}

inline bool SQVM::IsFalse(const SQObject& o) {
    switch (sqtype(o)) {
    case OT_NULL: return true;
    case OT_INTEGER: case OT_BOOL: return _integer(o) == 0;
    case OT_FLOAT: return _float(o) == 0.0f;
    case OT_USERPOINTER: return _userpointer(o) == nullptr;
    default: return false;
    }
}

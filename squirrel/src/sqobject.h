#pragma once

// The VM's value and object model. Values are reference counted: an object is
// freed the moment its last reference goes. Objects that can form cycles are
// also linked into a chain that the cycle collector walks.

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "squirrel.h"
#include "sqprotodata.h"

struct SQSharedState;
struct SQObjectPtr;
struct GCMarker;

inline SQObjectType sqtype(const SQObject& o) { return o._type; }
inline bool sqrefcounted(const SQObject& o) { return (o._type & SQOBJECT_REF_COUNTED) != 0; }

struct SQRefCounted {
    SQUnsignedInteger _uiRef = 0;
    SQWeakRef* _weakref = nullptr;
    SQRefCounted() = default;
    SQRefCounted(const SQRefCounted&) = delete;
    SQRefCounted& operator=(const SQRefCounted&) = delete;
    virtual ~SQRefCounted();
    // Called when the count reaches zero.
    virtual void Release() { delete this; }
    SQWeakRef* GetWeakRef(SQObjectType type);
};

inline void sq_addrefobj(const SQObject& o) {
    if (sqrefcounted(o)) o._unVal.pRefCounted->_uiRef++;
}
inline void sq_releaseobj(SQObjectType t, SQRefCounted* p) {
    if ((t & SQOBJECT_REF_COUNTED) && --p->_uiRef == 0) p->Release();
}

#if defined(__GNUC__)
#define SQ_FORCE_INLINE inline __attribute__((always_inline))
#define SQ_NOINLINE __attribute__((noinline))
#else
#define SQ_FORCE_INLINE inline
#define SQ_NOINLINE
#endif

// The whole value word of a scalar, built in a register: writing the 32-bit
// field after clearing the word in memory would make the next 64-bit load of
// it wait for both stores.
static_assert(std::endian::native == std::endian::little, "scalars sit in the low bytes of the value word");
inline SQObjectValue ScalarValue(uint32_t bits) {
    SQObjectValue v;
    v.raw = bits;
    return v;
}
inline SQObjectValue IntValue(SQInteger i) { return ScalarValue(static_cast<uint32_t>(i)); }
inline SQObjectValue FloatValue(SQFloat f) { return ScalarValue(std::bit_cast<uint32_t>(f)); }

struct SQObjectPtr : public SQObject {
    SQObjectPtr() { _type = OT_NULL; _unVal.raw = 0; }
    SQObjectPtr(const SQObjectPtr& o) : SQObject(o) { sq_addrefobj(*this); }
    SQObjectPtr(const SQObject& o) : SQObject(o) { sq_addrefobj(*this); }
    SQObjectPtr(SQObjectPtr&& o) noexcept : SQObject(o) { o._type = OT_NULL; o._unVal.raw = 0; }
    SQObjectPtr(SQObjectType t, SQRefCounted* p) { Init(t, p); }
    SQObjectPtr(SQTable* p);
    SQObjectPtr(SQArray* p);
    SQObjectPtr(SQString* p);
    SQObjectPtr(SQClosure* p);
    SQObjectPtr(SQNativeClosure* p);
    SQObjectPtr(SQGenerator* p);
    SQObjectPtr(SQUserData* p);
    SQObjectPtr(SQFunctionProto* p);
    SQObjectPtr(SQClass* p);
    SQObjectPtr(SQInstance* p);
    SQObjectPtr(SQWeakRef* p);
    SQObjectPtr(SQVM* p);
    explicit SQObjectPtr(SQInteger i) { _type = OT_INTEGER; _unVal = IntValue(i); }
    explicit SQObjectPtr(SQFloat f) { _type = OT_FLOAT; _unVal = FloatValue(f); }
    explicit SQObjectPtr(bool b) { _type = OT_BOOL; _unVal = ScalarValue(b ? 1 : 0); }
    explicit SQObjectPtr(SQUserPointer p) { _type = OT_USERPOINTER; _unVal.raw = 0; _unVal.pUserPointer = p; }
    ~SQObjectPtr() { sq_releaseobj(_type, _unVal.pRefCounted); }

    // Assignment runs for almost every instruction, so the common case where
    // neither the old nor the new value is counted must stay a plain copy
    // inside the interpreter loop. The slow path keeps the order that matters
    // when the last reference goes: store first, then release the old value,
    // whose release hook may look at this very slot.
    SQ_FORCE_INLINE SQObjectPtr& operator=(const SQObjectPtr& o) { return Assign(o); }
    SQ_FORCE_INLINE SQObjectPtr& operator=(const SQObject& o) { return Assign(o); }
    SQ_FORCE_INLINE SQObjectPtr& operator=(SQObjectPtr&& o) noexcept {
        if (this != &o) {
            SQObjectType t = _type;
            SQRefCounted* p = _unVal.pRefCounted;
            _type = o._type;
            _unVal = o._unVal;
            o._type = OT_NULL;
            o._unVal.raw = 0;
            if (t & SQOBJECT_REF_COUNTED) ReleaseOld(t, p);
        }
        return *this;
    }
    SQ_FORCE_INLINE SQObjectPtr& operator=(SQInteger i) { return SetScalar(OT_INTEGER, IntValue(i)); }
    SQ_FORCE_INLINE SQObjectPtr& operator=(SQFloat f) { return SetScalar(OT_FLOAT, FloatValue(f)); }
    SQ_FORCE_INLINE SQObjectPtr& operator=(bool b) { return SetScalar(OT_BOOL, ScalarValue(b ? 1 : 0)); }

    SQ_FORCE_INLINE void Null() {
        SQObjectType t = _type;
        SQRefCounted* p = _unVal.pRefCounted;
        _type = OT_NULL;
        _unVal.raw = 0;
        if (t & SQOBJECT_REF_COUNTED) ReleaseOld(t, p);
    }

private:
    void Init(SQObjectType t, SQRefCounted* p) {
        _type = t;
        _unVal.raw = 0;
        _unVal.pRefCounted = p;
        p->_uiRef++;
    }
    SQ_FORCE_INLINE SQObjectPtr& Assign(const SQObject& o) {
        if (((_type | o._type) & SQOBJECT_REF_COUNTED) == 0) {
            _type = o._type;
            _unVal = o._unVal;
            return *this;
        }
        // A counted value into a slot that held none (a fresh register):
        // nothing to release.
        if ((_type & SQOBJECT_REF_COUNTED) == 0 && (o._type & SQOBJECT_REF_COUNTED) != 0) {
            _type = o._type;
            _unVal = o._unVal;
            _unVal.pRefCounted->_uiRef++;
            return *this;
        }
        return AssignCounted(o);
    }
    SQ_FORCE_INLINE SQObjectPtr& SetScalar(SQObjectType t, SQObjectValue v) {
        SQObjectType oldt = _type;
        SQRefCounted* oldp = _unVal.pRefCounted;
        _type = t;
        _unVal = v;
        if (oldt & SQOBJECT_REF_COUNTED) ReleaseOld(oldt, oldp);
        return *this;
    }
    // Kept out of line so the fast paths above stay small.
    SQ_NOINLINE SQObjectPtr& AssignCounted(const SQObject& o) {
        SQObjectType t = _type;
        SQRefCounted* p = _unVal.pRefCounted;
        _type = o._type;
        _unVal = o._unVal;
        sq_addrefobj(*this);
        sq_releaseobj(t, p);
        return *this;
    }
    SQ_NOINLINE static void ReleaseOld(SQObjectType t, SQRefCounted* p) { sq_releaseobj(t, p); }
};

// Accessors in the style of the public union.
#define _integer(o) ((o)._unVal.nInteger)
#define _float(o) ((o)._unVal.fFloat)
#define _string(o) ((o)._unVal.pString)
#define _table(o) ((o)._unVal.pTable)
#define _array(o) ((o)._unVal.pArray)
#define _closure(o) ((o)._unVal.pClosure)
#define _nativeclosure(o) ((o)._unVal.pNativeClosure)
#define _generator(o) ((o)._unVal.pGenerator)
#define _userdata(o) ((o)._unVal.pUserData)
#define _userpointer(o) ((o)._unVal.pUserPointer)
#define _funcproto(o) ((o)._unVal.pFunctionProto)
#define _class(o) ((o)._unVal.pClass)
#define _instance(o) ((o)._unVal.pInstance)
#define _weakref(o) ((o)._unVal.pWeakRef)
#define _thread(o) ((o)._unVal.pThread)
#define _refcounted(o) ((o)._unVal.pRefCounted)
#define _rawval(o) ((o)._unVal.raw)

inline SQFloat tofloat(const SQObject& o) {
    return o._type == OT_INTEGER ? static_cast<SQFloat>(o._unVal.nInteger) : o._unVal.fFloat;
}
// Out-of-range and NaN floats convert to INT_MIN, as the x86 conversion
// instruction does, instead of being undefined.
inline SQInteger FloatToInt(SQFloat f) {
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
    return static_cast<SQInteger>(f);
}
inline SQInteger tointeger(const SQObject& o) {
    return o._type == OT_FLOAT ? FloatToInt(o._unVal.fFloat) : o._unVal.nInteger;
}
inline bool sqisnumeric(const SQObject& o) { return (o._type & SQOBJECT_NUMERIC) != 0; }

const char* GetTypeName(SQObjectType t);
inline const char* GetTypeName(const SQObject& o) { return GetTypeName(o._type); }

// ---------------------------------------------------------------------------
// Objects that can take part in reference cycles.

struct SQCollectable : public SQRefCounted {
    explicit SQCollectable(SQSharedState* ss);
    ~SQCollectable() override;
    void Release() override;
    // Pushes every object this one holds.
    virtual void Mark(GCMarker& m) = 0;
    // Drops every reference this one holds (breaks cycles before freeing).
    virtual void Finalize() = 0;

    SQSharedState* _sharedstate;
    SQCollectable* _gcnext = nullptr;
    SQCollectable* _gcprev = nullptr;
    bool _marked = false;
    // Waiting in the state's queue of objects to free (see Release): out of
    // the collector's chain, linked through _gcnext.
    bool _queued = false;
};

struct GCMarker {
    std::vector<SQCollectable*> pending;
    void Mark(const SQObject& o);
    void Mark(SQCollectable* c) {
        if (c && !c->_marked) {
            c->_marked = true;
            pending.push_back(c);
        }
    }
};

// ---------------------------------------------------------------------------

struct SQWeakRef : public SQRefCounted {
    SQObject _obj;  // not counted; reset to null when the target dies
    SQWeakRef() { _obj._type = OT_NULL; _obj._unVal.raw = 0; }
};

// Weak references stored in containers read back as their target.
inline const SQObject& RealVal(const SQObject& o) {
    return o._type == OT_WEAKREF ? static_cast<const SQWeakRef*>(o._unVal.pRefCounted)->_obj : o;
}

struct SQString : public SQRefCounted {
    SQSharedState* _sharedstate = nullptr;
    SQString* _nextinbucket = nullptr;
    SQHash _hash = 0;
    std::string _val;
    void Release() override;
    SQInteger Len() const { return static_cast<SQInteger>(_val.size()); }
    const char* Str() const { return _val.c_str(); }
    std::string_view View() const { return _val; }
};

// The hash of the text `first` followed by `second`.
SQHash HashString(std::string_view first, std::string_view second = {});

struct SQDelegable : public SQCollectable {
    using SQCollectable::SQCollectable;
    SQTable* _delegate = nullptr;  // counted
    bool SetDelegate(SQTable* t);
    bool GetMetaMethod(SQVM* v, int mm, SQObjectPtr& res);
    ~SQDelegable() override;
};

// Memory for large arrays that are filled right away (table node arrays,
// blocks of string slots): from the size of a large page on it starts on one
// and is filled in large pages where the system has them, so filling
// megabytes takes a handful of page faults instead of one per small page.
void* AllocateFilledArray(size_t bytes);
void FreeFilledArray(void* p, size_t bytes) noexcept;

template <typename T>
struct FilledArrayAllocator {
    using value_type = T;
    FilledArrayAllocator() = default;
    template <typename U>
    FilledArrayAllocator(const FilledArrayAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(AllocateFilledArray(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { FreeFilledArray(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const FilledArrayAllocator<U>&) const noexcept { return true; }
};

struct SQTable : public SQDelegable {
    struct Node {
        SQObjectPtr key;
        SQObjectPtr val;
        Node* next = nullptr;
    };
    using NodeArray = std::vector<Node, FilledArrayAllocator<Node>>;
    explicit SQTable(SQSharedState* ss, SQInteger nInitialSize);
    ~SQTable() override;
    static SQTable* Create(SQSharedState* ss, SQInteger nInitialSize) { return new SQTable(ss, nInitialSize); }
    SQTable* Clone();
    bool Get(const SQObject& key, SQObjectPtr& val) const {
        Node* n = Find(key);
        if (!n) return false;
        val = RealVal(n->val);
        return true;
    }
    bool Set(const SQObject& key, const SQObject& val) {  // existing keys only
        Node* n = Find(key);
        if (!n) return sqtype(key) == OT_NULL && NullLookupReachesFreeNode();
        n->val = val;
        return true;
    }
    // Whether a lookup of null, were it compared as any other key, would
    // stop at a free node: null hashes to node 0 and a free node's key is
    // null, so the chain from node 0 meets one when node 0 is free or a key
    // chained there was deleted. Scripts assign through null on such tables
    // and go on with the value; nothing is stored.
    bool NullLookupReachesFreeNode() const;
    // The node holding `key`, or null. Lookups run for most instructions
    // that name a slot, so this stays inline.
    Node* Find(const SQObject& key) const;
    // The node whose key is the string of `first` followed by `second`, or
    // null: a key built only to look it up needs no string of its own.
    Node* FindJoined(std::string_view first, std::string_view second) const;
    void NewSlot(const SQObject& key, const SQObject& val);
    void Remove(const SQObject& key);
    // Iteration: returns the next position after `refpos` with a key, or -1.
    SQInteger Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const;
    SQInteger CountUsed() const { return _usednodes; }
    // Takes, into an empty table, a node array laid out by another table (a
    // saved one): each key at the node it held there, the nodes chained as
    // they were, `firstfree` the node a colliding new key took next there.
    // The table then walks in that table's order, a walk position means what
    // it meant there, and new keys go where they would have gone there. Null
    // when taken (`nodes` is left empty); else why the array is not one a
    // table can have (a chain that loops, a node in two chains, a successor
    // the search for a free node would take, a key its lookup would not
    // reach, a key twice), with nothing changed.
    const char* AdoptNodes(NodeArray& nodes, size_t firstfree);
    void Clear();
    void Mark(GCMarker& m) override;
    void Finalize() override;

    NodeArray _nodes;
    size_t _mask = 0;  // _nodes.size() - 1, kept by AllocNodes: the size is a power of two
    // Changes whenever a node may move or change its key (insert, remove,
    // new node array), to a number no other table of the state has had: a
    // cached node address is valid while the table's `_shape` is the one
    // cached with it. Changing an existing slot's value keeps it.
    uint64_t _shape = 0;
    Node* _firstfree = nullptr;
    SQInteger _usednodes = 0;

private:
    void AllocNodes(SQInteger size);
    Node* NodeForNewKey(const SQObject& key);
    // NewSlot's placing of a key the table does not hold: where it goes,
    // moving an occupant out of its main position, or a rehash when no node
    // is left. The caller keeps key and value alive and renews the shape.
    void Insert(const SQObject& key, const SQObject& val);
    void Place(Node& from);
    void Rehash(bool force);
    Node* MainPosition(const SQObject& key) const;
};

inline bool KeyEqual(const SQObject& a, const SQObject& b) {
    if (sqtype(a) != sqtype(b)) return false;
    switch (sqtype(a)) {
    case OT_NULL: return true;
    case OT_INTEGER: case OT_BOOL: return _integer(a) == _integer(b);
    case OT_FLOAT: return memcmp(&_float(a), &_float(b), sizeof(SQFloat)) == 0;
    default: return _userpointer(a) == _userpointer(b);
    }
}

inline SQHash HashObj(const SQObject& key) {
    switch (sqtype(key)) {
    case OT_STRING: return _string(key)->_hash;
    case OT_FLOAT: return static_cast<SQHash>(FloatToInt(_float(key)));
    case OT_BOOL: case OT_INTEGER: return static_cast<SQHash>(_integer(key));
    default: return static_cast<SQHash>(reinterpret_cast<uintptr_t>(_refcounted(key)) >> 3);
    }
}

inline SQTable::Node* SQTable::MainPosition(const SQObject& key) const {
    return const_cast<Node*>(&_nodes[HashObj(key) & _mask]);
}

SQ_FORCE_INLINE SQTable::Node* SQTable::Find(const SQObject& key) const {
    if (sqtype(key) == OT_STRING) {
        // Most keys are strings, and strings are interned: a key matches
        // only the very same string object, under its stored hash.
        const SQString* s = _string(key);
        for (Node* n = const_cast<Node*>(&_nodes[s->_hash & _mask]); n; n = n->next)
            if (sqtype(n->key) == OT_STRING && _string(n->key) == s) return n;
        return nullptr;
    }
    if (sqtype(key) == OT_NULL) return nullptr;
    for (Node* n = MainPosition(key); n; n = n->next) {
        if (KeyEqual(n->key, key)) return n;
    }
    return nullptr;
}

struct SQArray : public SQCollectable {
    SQArray(SQSharedState* ss, SQInteger nsize) : SQCollectable(ss), _values(nsize) {}
    SQArray* Clone() {
        SQArray* a = new SQArray(_sharedstate, 0);
        a->_values = _values;
        return a;
    }
    SQInteger Size() const { return static_cast<SQInteger>(_values.size()); }
    void Mark(GCMarker& m) override;
    void Finalize() override { _values.clear(); }
    std::vector<SQObjectPtr> _values;
};

struct SQUserData : public SQDelegable {
    SQUserData(SQSharedState* ss, SQInteger size);
    ~SQUserData() override;
    void Mark(GCMarker& m) override;
    void Finalize() override;
    SQInteger _size;
    SQRELEASEHOOK _hook = nullptr;
    SQUserPointer _typetag = nullptr;
    std::vector<unsigned char> _data;
};

// Compiled function, built from the compiler's plain data.
// One instruction as the interpreter runs it: the stored instruction's
// operands with the address of the code that runs it. A handler may stand for
// a run of instructions (a constant load and the compare and branch that use
// it); the entries it covers keep their own handlers, so a jump into the
// middle of the run still works.
struct SQExecInstruction {
    const void* handler = nullptr;
    int32_t arg1 = 0;
    uint8_t op = 0;
    uint8_t arg0 = 0;
    uint8_t arg2 = 0;
    uint8_t arg3 = 0;
    // GETK, PREPCALLK and COMPARITH: the value slot the name was last found
    // in (a table's slot, or a member's entry in a class's member table),
    // valid while the table it was found in has this `_shape` (0: none yet).
    mutable uint64_t shape = 0;
    mutable SQObjectPtr* slot = nullptr;
};

struct SQFunctionProto : public SQRefCounted {
    struct OuterVar {
        uint32_t type;
        SQObjectPtr src;
        SQObjectPtr name;
    };
    struct LocalVar {
        SQObjectPtr name;
        uint32_t pos, start_op, end_op;
    };
    struct Line {
        int32_t line, op;
    };
    SQObjectPtr _sourcename;
    SQObjectPtr _name;
    std::vector<SQObjectPtr> _literals;
    std::vector<SQObjectPtr> _parameters;
    std::vector<OuterVar> _outervalues;
    std::vector<LocalVar> _localvarinfos;
    std::vector<Line> _lineinfos;
    std::vector<int32_t> _defaultparams;
    std::vector<sqimpl::Instruction> _instructions;
    // The code as the interpreter runs it, built from _instructions when the
    // function first runs (see SQVM::Run); empty until then.
    std::vector<SQExecInstruction> _exec;
    // Set with _exec: the argument count with which the interpreter may enter
    // this function directly (its parameter count; -1 for a generator or an
    // invalid frame size), and the registers its frame takes.
    int32_t _directargs = -1;
    int32_t _framesize = 0;
    std::vector<SQObjectPtr> _functions;
    int32_t _stacksize = 0;
    bool _bgenerator = false;
    bool _varparams = false;
    SQInteger GetLine(SQInteger ip) const;
};

// What a closure bound to `env` keeps of it: a weak reference, so the
// closure does not keep its environment alive (once nothing else holds it,
// the closure runs with a null `this`). Only a table, a class or an
// instance can be an environment; anything else gives null.
SQObjectPtr BoundEnvironment(const SQObject& env);

struct SQClosure : public SQCollectable {
    SQClosure(SQSharedState* ss, SQFunctionProto* func) : SQCollectable(ss), _function(SQObjectPtr(func)) {}
    SQClosure* Clone();
    void Mark(GCMarker& m) override;
    void Finalize() override {
        _outervalues.clear();
        _defaultparams.clear();
        _env.Null();
    }
    SQObjectPtr _env;       // weak reference to the bound `this`, or null
    SQObjectPtr _function;  // funcproto
    std::vector<SQObjectPtr> _outervalues;
    std::vector<SQObjectPtr> _defaultparams;
};

struct SQNativeClosure : public SQCollectable {
    SQNativeClosure(SQSharedState* ss, SQFUNCTION f) : SQCollectable(ss), _function(f) {}
    SQNativeClosure* Clone();
    void Mark(GCMarker& m) override;
    void Finalize() override {
        _outervalues.clear();
        _env.Null();
    }
    SQFUNCTION _function;
    SQInteger _nparamscheck = 0;
    // Set for built-ins that call nothing back, never look at the call
    // stack and never suspend: they run without a call frame of their own.
    bool _leaf = false;
    // Built-ins the interpreter runs itself when a call needs nothing more
    // (no free variables or environment, the arguments the built-in takes):
    // array.append and array.push append in place, len() of an array, a
    // string or a table answers the size, as the built-in would.
    enum InlineCall : uint8_t { kNotInline, kArrayAppend, kLength };
    InlineCall _inlinecall = kNotInline;
    std::vector<SQInteger> _typecheck;
    std::vector<SQObjectPtr> _outervalues;
    SQObjectPtr _name;
    SQObjectPtr _env;  // weak reference to the bound `this`, or null
};

struct SQExceptionTrap {
    SQInteger _stackbase;   // frame base when pushed (relative for generators)
    SQInteger _stacksize;   // frame top when pushed
    SQInteger _ip;          // handler
    SQInteger _extarget;    // register that receives the error
    uint64_t _clock = 0;    // the save clock when the try was entered
};

struct SQCallInfo {
    SQObjectPtr _closure;
    SQObjectPtr _generator;
    SQInteger _ip = 0;
    SQInteger _stackbase = 0;
    SQInteger _prevtop = 0;
    SQInteger _prevbase = 0;
    SQInteger _target = -1;
    SQInteger _vargsbase = 0;
    SQInteger _vargs = 0;
    SQInteger _etraps = 0;
    SQInteger _ncalls = 1;
    bool _root = false;
    bool _native = false;
    // Entered by the interpreter's plain call from a script frame that it
    // was running: that frame's code is built and its ip is in range. Such
    // a frame never holds a generator, and pushing a trap clears the mark.
    bool _direct = false;
    // The save clock when the frame's stretch began: for the first frame of
    // a run, when the run began; for a generator's frame, when it was last
    // resumed; for a built-in's frame, when it was called.
    uint64_t _clock = 0;
    // For the first frame of a run: the code that called it drops the error
    // the run ends with (the operation that called a metamethod, an error
    // handler's or a debug hook's caller).
    bool _dropserror = false;
};

struct SQGenerator : public SQCollectable {
    enum State { eRunning, eSuspended, eDead };
    SQGenerator(SQSharedState* ss, SQClosure* closure);
    ~SQGenerator() override;
    void Mark(GCMarker& m) override;
    void Finalize() override {
        _state = eDead;
        _stack.clear();
        _vargsstack.clear();
        _closure.Null();
        _ci._closure.Null();
        _ci._generator.Null();
    }
    void Kill() {
        _state = eDead;
        _stack.clear();
        _vargsstack.clear();
    }
    SQObjectPtr _closure;
    std::vector<SQObjectPtr> _stack;
    std::vector<SQObjectPtr> _vargsstack;
    SQCallInfo _ci;
    std::vector<SQExceptionTrap> _etraps;
    State _state = eRunning;
};

struct SQClassMember {
    SQObjectPtr val;
    SQObjectPtr attrs;
};

#define MEMBER_TYPE_METHOD 0x01000000
#define MEMBER_TYPE_FIELD 0x02000000
#define MEMBER_IDX_MASK 0x00FFFFFF

enum SQMetaMethod {
    MT_ADD = 0, MT_SUB, MT_MUL, MT_DIV, MT_UNM, MT_MODULO, MT_SET, MT_GET, MT_TYPEOF, MT_NEXTI,
    MT_CMP, MT_CALL, MT_CLONED, MT_NEWSLOT, MT_DELSLOT, MT_TOSTRING, MT_NEWMEMBER, MT_INHERITED,
    MT_LAST
};

struct SQClass : public SQCollectable {
    SQClass(SQSharedState* ss, SQClass* base);
    ~SQClass() override;
    void Mark(GCMarker& m) override;
    void Finalize() override;
    bool NewSlot(SQSharedState* ss, const SQObject& key, const SQObject& val, bool bstatic);
    bool Get(const SQObject& key, SQObjectPtr& val) const;
    bool SetAttributes(const SQObject& key, const SQObject& val);
    bool GetAttributes(const SQObject& key, SQObjectPtr& outval) const;
    SQInstance* CreateInstance();
    SQInteger Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const;
    bool GetMetaMethod(int mm, SQObjectPtr& res) const {
        if (sqtype(_metamethods[mm]) == OT_NULL) return false;
        res = _metamethods[mm];
        return true;
    }
    void Lock() {
        _locked = true;
        if (_base) _base->Lock();
    }

    SQTable* _members;  // counted; name -> tagged index
    SQClass* _base;     // counted
    std::vector<SQClassMember> _defaultvalues;
    std::vector<SQClassMember> _methods;
    SQObjectPtr _metamethods[MT_LAST];
    SQObjectPtr _attributes;
    SQUserPointer _typetag = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    bool _locked = false;
    SQInteger _udsize = 0;
};

struct SQInstance : public SQDelegable {
    SQInstance(SQSharedState* ss, SQClass* c);
    ~SQInstance() override;
    void Mark(GCMarker& m) override;
    void Finalize() override;
    bool Get(const SQObject& key, SQObjectPtr& val) const;
    bool Set(const SQObject& key, const SQObject& val);
    // The instance's own slot for field `key`, or null when `key` names no
    // field (a method, or nothing).
    SQObjectPtr* FieldSlot(const SQObject& key);
    bool InstanceOf(const SQClass* trg) const;
    bool GetMetaMethod(int mm, SQObjectPtr& res) const { return _class->GetMetaMethod(mm, res); }
    SQInstance* Clone(SQSharedState* ss);

    SQClass* _class;  // counted
    std::vector<SQObjectPtr> _values;
    SQUserPointer _userpointer = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    std::vector<unsigned char> _userdata;  // class udsize bytes
};

inline bool SQInstance::Get(const SQObject& key, SQObjectPtr& val) const {
    const SQTable::Node* n = _class->_members->Find(key);
    if (!n) return false;
    SQInteger idx = _integer(n->val);
    SQInteger i = idx & MEMBER_IDX_MASK;
    if (idx & MEMBER_TYPE_FIELD) {
        if (static_cast<size_t>(i) >= _values.size()) return false;
        val = RealVal(_values[i]);
    } else {
        val = RealVal(_class->_methods[i].val);
    }
    return true;
}

SQ_FORCE_INLINE SQObjectPtr* SQInstance::FieldSlot(const SQObject& key) {
    const SQTable::Node* n = _class->_members->Find(key);
    if (!n || !(_integer(n->val) & MEMBER_TYPE_FIELD)) return nullptr;
    size_t i = static_cast<size_t>(_integer(n->val) & MEMBER_IDX_MASK);
    return i < _values.size() ? &_values[i] : nullptr;
}

inline bool SQInstance::Set(const SQObject& key, const SQObject& val) {
    SQObjectPtr* slot = FieldSlot(key);
    if (!slot) return false;
    *slot = val;
    return true;
}

// ---------------------------------------------------------------------------

struct SQSharedState {
    SQSharedState();
    ~SQSharedState();
    SQString* NewString(const char* s, SQInteger len);
    // The string of `first` followed by `second`, joined without a copy in between.
    SQString* NewString(std::string_view first, std::string_view second);
    SQString* NewString(std::string_view s) { return NewString(s.data(), static_cast<SQInteger>(s.size())); }
    void RemoveString(SQString* s);
    // The interned string for `first` followed by `second` (hash `h`), or null.
    SQString* FindString(std::string_view first, std::string_view second, SQHash h) const;
    // Interns the text of `first` followed by `second`, hash `h`, which is not interned yet.
    SQString* AddString(std::string_view first, std::string_view second, SQHash h);
    void ChargeString(size_t length);
    // The string for the text of `s` followed by `tail`, where nothing but
    // the caller holds `s` (one reference, no weak one) and `tail` lies
    // outside it: when that text is not interned yet, `s` itself becomes it,
    // its buffer growing in place, so repeated appends copy only what they
    // add. Otherwise the interned string, as NewString would give.
    SQString* AppendToString(SQString* s, std::string_view tail);
    SQInteger GetMetaMethodIdxByName(const SQObject& name) const;
    SQInteger CollectGarbage(SQVM* vm);
    void MarkRoots(GCMarker& m);
    void FreeEverything();

    // Memory for string objects, which are all one size: slots carved from
    // blocks the state keeps until it closes, the blocks after the first
    // in large pages. A script that makes many strings then touches a few
    // fresh large pages instead of a small page per forty strings, and its
    // strings lie close together. Each block counts the strings it holds;
    // a block whose strings have all died is carved from its start again,
    // and new strings go to the block lowest in memory that has room, so
    // strings made one after another after a wave of them has died lie in
    // order again rather than wherever the last ones died. Declared first:
    // it outlives every string.
    class StringSlots {
    public:
        StringSlots() = default;
        StringSlots(const StringSlots&) = delete;
        StringSlots& operator=(const StringSlots&) = delete;
        ~StringSlots();
        void* Take();
        void Give(void* slot) noexcept;
        size_t BlockCount() const { return _blocks.size(); }

    private:
        struct FreeSlot {
            FreeSlot* next;
        };
        struct Block {
            char* begin;
            char* end;     // past the last whole slot
            char* unused;  // slots from here on were never taken since the block was last empty
            FreeSlot* free;
            size_t live;
            size_t bytes;
        };
        void* TakeFromAnotherBlock();
        Block& BlockOf(void* slot) noexcept;
        // Sorted by address. Every block below `_current` is full.
        std::vector<Block> _blocks;
        size_t _current = 0;
    };
    StringSlots _stringslots;
    std::vector<SQString*> _strbuckets;
    SQInteger _nstrings = 0;
    // Buffers of released long strings, kept for the next long strings of
    // about their size: text built by appends then goes back and forth
    // between two buffers instead of growing and trimming the heap at every
    // step. Declared early so that it outlives every string the other
    // members hold.
    std::vector<std::string> _sparestrings;
    void KeepStringBuffer(std::string&& buffer);
    // Node arrays of large tables that grew or were freed, one of each size,
    // kept free for the next table of that size: a new array of that size is
    // fresh memory the system maps in page by page, which costs several times
    // more than the inserts that fill it. Only sizes up to the largest array
    // a dying table gave up are kept, so together they hold less than twice
    // that array (at most 21 MB). Declared early for the same reason.
    static constexpr int kSpareNodesMinShift = 10;
    static constexpr int kSpareNodesMaxShift = 18;
    SQTable::NodeArray _sparenodes[kSpareNodesMaxShift - kSpareNodesMinShift + 1];
    // A kept array of `size` free nodes, or an empty one.
    SQTable::NodeArray TakeSpareNodes(size_t size);
    // Keeps `nodes`, every one of them free, or lets it go; `leftbehind`
    // for the old array of a table that lives on.
    void KeepSpareNodes(SQTable::NodeArray&& nodes, bool leftbehind);
    int _deadtableclass = -1;  // the largest size class of an array a dying table gave up
    SQCollectable* _gcchain = nullptr;
    uint64_t _tableshapes = 0;  // the last SQTable::_shape handed out

    SQObjectPtr _registry;
    SQObjectPtr _consts;
    SQObjectPtr _metamethodnames[MT_LAST];
    SQObjectPtr _constructoridx;
    // Made in advance: raising it needs no memory.
    SQObjectPtr _outofmemory;
    // Memory set aside for what follows an out-of-memory error (its report,
    // the unwinding): given back when the error is raised, set aside again once
    // it has been dealt with. Without it, the first thing the error needs
    // would be refused as well.
    void GiveBackMemoryReserve() noexcept;
    void RenewMemoryReserve() noexcept;
    void* _memoryreserve = nullptr;
    SQObjectPtr _table_default_delegate;
    SQObjectPtr _array_default_delegate;
    SQObjectPtr _string_default_delegate;
    SQObjectPtr _number_default_delegate;
    SQObjectPtr _closure_default_delegate;
    SQObjectPtr _generator_default_delegate;
    SQObjectPtr _thread_default_delegate;
    SQObjectPtr _class_default_delegate;
    SQObjectPtr _instance_default_delegate;
    SQObjectPtr _weakref_default_delegate;

    // Objects kept alive by sq_addref, with their counts.
    struct RefEntry {
        SQObjectPtr obj;
        SQUnsignedInteger count;
    };
    std::unordered_map<SQRefCounted*, RefEntry> _refs;
    // Marks what the host holds outside every script object (values it
    // keeps between script calls) as roots: a collection then finalises
    // none of them while the host holds them.
    std::function<void(GCMarker&)> _hostroots;

    SQVM* _rootvm = nullptr;
    std::vector<SQVM*> _activevms;  // VMs executing right now (GC roots)
    SQPRINTFUNCTION _printfunc = nullptr;
    SQCOMPILERERROR _compilererrorhandler = nullptr;
    bool _debuginfo = false;
    bool _notifyallexceptions = false;
    std::vector<char> _scratchpad;
    bool _freeing = false;
    // Instructions left before scripts fail with "operation limit reached";
    // negative means no limit. Used to bound untrusted code under test.
    int64_t _opsbudget = -1;
    // With a budget, a memory probe and a limit also bound memory: once the
    // probe (heap in use, or allocated so far) reports more than the limit,
    // looked at wherever the budget is charged, scripts fail with "memory
    // limit reached".
    size_t (*_heapinuse)() = nullptr;
    size_t _heaplimit = 0;
    // Nested interpreter runs and native calls across all threads: each one
    // uses the C++ stack.
    SQInteger _nativedepth = 0;
    // Objects released while another is freed, waiting their turn. Linked through the objects themselves, so that letting
    // go of values needs no memory (also when memory has run out).
    SQCollectable* _freequeue = nullptr;

    // The save clock, one for every VM of the state: the host takes a stamp
    // for each write that reaches a save; tries, runs, resumes and calls of
    // built-ins note where it stood when they began. An error cuts the
    // stretch it interrupts: from where that began to the error's first
    // raise (a stamp of its own), and the hook hears of it.
    uint64_t _saveclock = 0;
    uint64_t _lastraise = 0;  // the stamp of the latest error's first raise
    // The first raise of the latest error a try caught: an error a built-in
    // fails with after that is its own, however late the catch came.
    uint64_t _caughtraise = 0;
    SQCUTHOOK _cuthook = nullptr;
    uint64_t StampRaise() { return _lastraise = ++_saveclock; }
    // Whatever was stamped after `from` and before the error's first raise
    // was cut. Costs the hook's walk of what the host has open: nothing
    // here looks at the code or the heap.
    void Cut(uint64_t from) {
        if (_cuthook && _lastraise > from + 1) _cuthook(from, _lastraise);
    }
    // What the frames a host's exception left held. A C++ exception a
    // native throws through the interpreter passes every try and leaves
    // every run down to the code that catches it, each cut from its start
    // as it goes: what the frames held is let go of only once it has left
    // the outermost run or stopped in a native (when that returns, or the
    // next run starts), so that it goes after the cuts of every run it
    // left.
    std::vector<SQObjectPtr> _unwound;
    void LetGoOfUnwound() {
        if (_unwound.empty()) return;
        std::vector<SQObjectPtr> values;
        values.swap(_unwound);
    }
};

// Formats a value the way error messages quote it.
std::string PrintObjVal(const SQObject& o);

inline SQObjectPtr::SQObjectPtr(SQTable* p) { Init(OT_TABLE, p); }
inline SQObjectPtr::SQObjectPtr(SQArray* p) { Init(OT_ARRAY, p); }
inline SQObjectPtr::SQObjectPtr(SQString* p) { Init(OT_STRING, p); }
inline SQObjectPtr::SQObjectPtr(SQClosure* p) { Init(OT_CLOSURE, p); }
inline SQObjectPtr::SQObjectPtr(SQNativeClosure* p) { Init(OT_NATIVECLOSURE, p); }
inline SQObjectPtr::SQObjectPtr(SQGenerator* p) { Init(OT_GENERATOR, p); }
inline SQObjectPtr::SQObjectPtr(SQUserData* p) { Init(OT_USERDATA, p); }
inline SQObjectPtr::SQObjectPtr(SQFunctionProto* p) { Init(OT_FUNCPROTO, p); }
inline SQObjectPtr::SQObjectPtr(SQClass* p) { Init(OT_CLASS, p); }
inline SQObjectPtr::SQObjectPtr(SQInstance* p) { Init(OT_INSTANCE, p); }
inline SQObjectPtr::SQObjectPtr(SQWeakRef* p) { Init(OT_WEAKREF, p); }

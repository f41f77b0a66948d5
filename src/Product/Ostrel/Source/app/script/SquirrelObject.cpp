/*
 * Wraps the Squirrel C API in counted value handles and keeps one current VM, which every handle
 * reaches through a shared static pointer. A handle takes its value from the VM stack through
 * AttachToStack, which swaps references, and gives it back through Push. Slot, array and user-data
 * methods push the handle, run one API call and let a guard cut the stack back. Script calls are
 * built in a fixed order: a begin method, one PushParam for each argument, then EndCall, with a
 * shared counter tracking the arguments. Handles do not remember their VM, so their references
 * must be dropped while that VM is still current.
 */
#include "SquirrelObject.h"

#include <cstdio>
#include <cstring>

#include "Zelta/NumberCast.h"

HSQUIRRELVM SquirrelContext::s_vm = nullptr;
// Counted handle on the VM's own thread object. SetVM fills it; after AdoptVM it holds nothing.
SquirrelObject* SquirrelContext::s_vmObject = nullptr;
bool SquirrelContext::s_adopted = false;
// Filled on the first GetRootTable and deleted when the VM changes, because the reference belongs
// to the old VM.
SquirrelObject* SquirrelContext::s_rootTable = nullptr;
// -1 while no call is being built, otherwise the number of arguments pushed so far with `this`
// included, so a begun call starts at 1.
int SquirrelContext::s_callState = -1;

namespace {

HSQUIRRELVM vm() { return SquirrelContext::GetVM(); }

// Restores the stack top on every path out of a slot operation.
class StackGuard {
public:
    StackGuard() : m_top(sq_gettop(vm())) {}
    ~StackGuard() { sq_settop(vm(), m_top); }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

private:
    SQInteger m_top;
};

// Arrays are left out, so the raw setters, the integer-keyed ones included, return false on an
// array.
bool isSlotOwner(SQObjectType type) { return type == OT_TABLE || type == OT_CLASS || type == OT_INSTANCE; }

}  // namespace

// ---------------------------------------------------------------------------
// SquirrelError

SquirrelError::SquirrelError() : desc(m_text)
{
    std::snprintf(m_text, sizeof m_text, "%s", "unknown error");
    HSQUIRRELVM v = vm();
    if (!v) return;
    sq_getlasterror(v);
    const SQChar* text = nullptr;
    // The copy is cut to 511 characters plus the terminator. It has to be made before the pop,
    // which may drop the last reference to the VM's string.
    if (SQ_SUCCEEDED(sq_getstring(v, -1, &text)) && text) std::snprintf(m_text, sizeof m_text, "%s", text);
    sq_pop(v, 1);
}

SquirrelError::SquirrelError(const SquirrelError& other) : desc(other.desc)
{
    *this = other;
}

SquirrelError& SquirrelError::operator=(const SquirrelError& other)
{
    std::memcpy(m_text, other.m_text, sizeof m_text);
    // A desc that points into the other object's buffer is redirected to this object's own copy,
    // or it would dangle once the other is destroyed. A desc that points to outside text is shared
    // as it is.
    desc = other.desc == other.m_text ? m_text : other.desc;
    return *this;
}

// ---------------------------------------------------------------------------
// SquirrelObject

SquirrelObject::SquirrelObject() { sq_resetobject(&m_object); }

// Adds a reference of its own and leaves the caller's alone. Without a current VM the raw value is
// only copied.
SquirrelObject::SquirrelObject(HSQOBJECT value) : m_object(value)
{
    if (vm()) sq_addref(vm(), &m_object);
}

SquirrelObject::SquirrelObject(const SquirrelObject& other) : m_object(other.m_object)
{
    if (vm()) sq_addref(vm(), &m_object);
}

SquirrelObject::~SquirrelObject() { Reset(); }

void SquirrelObject::Reset()
{
    if (vm()) {
        // Values such as integers and null are not reference-counted, and the VM ignores the
        // release for them.
        sq_release(vm(), &m_object);
    } else if (m_object._type != OT_NULL && m_object._unVal.raw != 0) {
        std::fputs("SquirrelObject::~SquirrelObject - Cannot release\n", stdout);
    }
    // Leaves the handle null, so the destructor running after an explicit Reset does not release
    // the same reference twice.
    sq_resetobject(&m_object);
}

SquirrelObject& SquirrelObject::operator=(const SquirrelObject& other)
{
    HSQOBJECT incoming = other.m_object;
    // The new reference is taken before the old one goes. On self-assignment with a single
    // reference the count runs 1, 2, 1; the other order would pass through 0 and free the value.
    sq_addref(vm(), &incoming);
    sq_release(vm(), &m_object);
    m_object = incoming;
    return *this;
}

SquirrelObject& SquirrelObject::AssignThroughStack(const SquirrelObject& other)
{
    sq_pushobject(vm(), other.m_object);
    AttachToStack(-1);
    sq_pop(vm(), 1);
    return *this;
}

SquirrelObject& SquirrelObject::AssignInteger(int value)
{
    sq_pushinteger(vm(), value);
    AttachToStack(-1);
    sq_pop(vm(), 1);
    return *this;
}

SquirrelObject& SquirrelObject::AssignFloat(float value)
{
    sq_pushfloat(vm(), value);
    AttachToStack(-1);
    sq_pop(vm(), 1);
    return *this;
}

SquirrelObject& SquirrelObject::AssignString(const char* value)
{
    // Length -1 makes the VM measure the zero-terminated text. It keeps its own copy, so the
    // caller's buffer may go away afterwards.
    sq_pushstring(vm(), value, -1);
    AttachToStack(-1);
    sq_pop(vm(), 1);
    return *this;
}

SquirrelObject& SquirrelObject::AssignVM(HSQUIRRELVM v)
{
    if (!v || !vm()) {
        Reset();
        return *this;
    }
    HSQOBJECT thread;
    sq_resetobject(&thread);
    // A VM pointer is itself a thread object in Squirrel, so a hand-built value of that type can
    // be pushed and then counted like any other.
    thread._type = OT_THREAD;
    thread._unVal.pThread = v;
    sq_pushobject(vm(), thread);
    AttachToStack(-1);
    sq_pop(vm(), 1);
    return *this;
}

void SquirrelObject::AttachToStack(SQInteger index)
{
    HSQOBJECT taken;
    sq_resetobject(&taken);
    sq_getstackobj(vm(), index, &taken);
    // As in operator=, the reference is added before the release, since the handle may already
    // hold this very value. The stack slot stays in place and the caller pops it.
    sq_addref(vm(), &taken);
    sq_release(vm(), &m_object);
    m_object = taken;
}

void SquirrelObject::Push() const { sq_pushobject(vm(), m_object); }

bool SquirrelObject::ArrayAppend(const SquirrelObject& value)
{
    if (m_object._type != OT_ARRAY) return false;
    StackGuard guard;
    Push();
    value.Push();
    // The value is on top and the array right below it, hence -2. The append pops the value and
    // the guard removes the array.
    return SQ_SUCCEEDED(sq_arrayappend(vm(), -2));
}

bool SquirrelObject::ArrayAppendInteger(int value)
{
    if (m_object._type != OT_ARRAY) return false;
    StackGuard guard;
    Push();
    sq_pushinteger(vm(), value);
    return SQ_SUCCEEDED(sq_arrayappend(vm(), -2));
}

bool SquirrelObject::ArrayAppendString(const char* value)
{
    if (m_object._type != OT_ARRAY) return false;
    StackGuard guard;
    Push();
    sq_pushstring(vm(), value, -1);
    return SQ_SUCCEEDED(sq_arrayappend(vm(), -2));
}

bool SquirrelObject::SetDelegate(const SquirrelObject& table)
{
    // A null handle is accepted as well as a table: setting null takes the current delegate away.
    SQObjectType to = table.GetType();
    if ((to != OT_TABLE && to != OT_NULL) || (m_object._type != OT_TABLE && m_object._type != OT_USERDATA))
        return false;
    StackGuard guard;
    Push();
    table.Push();
    return SQ_SUCCEEDED(sq_setdelegate(vm(), -2));
}

SquirrelObject SquirrelObject::GetDelegate() const
{
    SquirrelObject result;
    if (m_object._type != OT_TABLE && m_object._type != OT_USERDATA) return result;
    StackGuard guard;
    Push();
    // An object without a delegate gives null here, so the caller sees the same null handle as for
    // a type that cannot have one.
    if (SQ_SUCCEEDED(sq_getdelegate(vm(), -1))) result.AttachToStack(-1);
    return result;
}

int SquirrelObject::GetLength() const
{
    switch (m_object._type) {
    case OT_STRING:
    case OT_ARRAY:
    case OT_TABLE: {
        StackGuard guard;
        Push();
        // For strings this is the length, for arrays and tables the number of elements. Any other
        // type gives 0, which can't be told from an empty container.
        return static_cast<int>(sq_getsize(vm(), -1));
    }
    default: return 0;
    }
}

namespace {

template <typename PushValue>
bool rawSetSlot(const SquirrelObject& self, PushValue pushKeyAndValue)
{
    if (!isSlotOwner(self.GetType())) return false;
    StackGuard guard;
    self.Push();
    pushKeyAndValue();
    // With key and value pushed, the target sits at -3. A raw set bypasses metamethods and
    // delegates, so the slot lands in the target itself.
    return SQ_SUCCEEDED(sq_rawset(vm(), -3));
}

}  // namespace

bool SquirrelObject::SetSlotObject(const char* key, const SquirrelObject& value)
{
    return rawSetSlot(*this, [&] { sq_pushstring(vm(), key, -1); value.Push(); });
}

bool SquirrelObject::SetSlotInteger(const char* key, int value)
{
    return rawSetSlot(*this, [&] { sq_pushstring(vm(), key, -1); sq_pushinteger(vm(), value); });
}

bool SquirrelObject::SetSlotFloat(const char* key, float value)
{
    return rawSetSlot(*this, [&] { sq_pushstring(vm(), key, -1); sq_pushfloat(vm(), value); });
}

bool SquirrelObject::SetSlotString(const char* key, const char* value)
{
    return rawSetSlot(*this, [&] { sq_pushstring(vm(), key, -1); sq_pushstring(vm(), value, -1); });
}

bool SquirrelObject::SetIndexObject(int key, const SquirrelObject& value)
{
    return rawSetSlot(*this, [&] { sq_pushinteger(vm(), key); value.Push(); });
}

bool SquirrelObject::SetIndexInteger(int key, int value)
{
    return rawSetSlot(*this, [&] { sq_pushinteger(vm(), key); sq_pushinteger(vm(), value); });
}

bool SquirrelObject::SetIndexString(int key, const char* value)
{
    return rawSetSlot(*this, [&] { sq_pushinteger(vm(), key); sq_pushstring(vm(), value, -1); });
}

bool SquirrelObject::SetIndexUserPointer(std::intptr_t key, void* value)
{
    // Type records are keyed by their address; the VM's integers are 32
    // bits, so the key is the address folded to an integer the same way
    // every time (see typeRecordKey).
    return rawSetSlot(*this, [&] {
        sq_pushinteger(vm(), static_cast<SQInteger>(key));
        sq_pushuserpointer(vm(), value);
    });
}

void* SquirrelObject::NewUserData(const char* key, unsigned size, void* typeTag)
{
    void* payload = nullptr;
    const bool stored = rawSetSlot(*this, [&] {
        sq_pushstring(vm(), key, -1);
        payload = sq_newuserdata(vm(), size);
        // Fresh user data is uninitialized memory, so it is cleared before anyone can read it.
        std::memset(payload, 0, size);
        sq_settypetag(vm(), -1, typeTag);
    });
    // If the slot was not stored, the guard has already dropped the only reference to the user
    // data and its payload is gone, so the pointer must not leave. Otherwise the VM owns the
    // memory and it lives as long as the value.
    return stored ? payload : nullptr;
}

bool SquirrelObject::PushSlot(const char* key) const
{
    SQInteger top = sq_gettop(vm());
    Push();
    sq_pushstring(vm(), key, -1);
    // On success the value replaces the key. With a starting top of 5 the stack ends at 7 on
    // success, and the settop below makes it 6 on failure. The caller has to clean up in both
    // cases, usually with a StackGuard.
    if (SQ_SUCCEEDED(sq_get(vm(), -2))) return true;
    sq_settop(vm(), top + 1);
    return false;
}

bool SquirrelObject::PushIndexSlot(std::intptr_t key) const
{
    SQInteger top = sq_gettop(vm());
    Push();
    sq_pushinteger(vm(), static_cast<SQInteger>(key));
    if (SQ_SUCCEEDED(sq_get(vm(), -2))) return true;
    sq_settop(vm(), top + 1);
    return false;
}

SquirrelObject SquirrelObject::GetSlotValue(const char* key) const
{
    SquirrelObject result;
    StackGuard guard;
    // The handle takes its own reference before the guard cuts the stack, so the value outlives
    // its slot. A missing key and a stored null both come back as a null handle.
    if (PushSlot(key)) result.AttachToStack(-1);
    return result;
}

SquirrelObject SquirrelObject::GetIndexValue(std::intptr_t key) const
{
    SquirrelObject result;
    StackGuard guard;
    if (PushIndexSlot(key)) result.AttachToStack(-1);
    return result;
}

bool SquirrelObject::HasSlot(const char* key) const
{
    StackGuard guard;
    return PushSlot(key);
}

void* SquirrelObject::GetIndexUserPointer(std::intptr_t key) const
{
    StackGuard guard;
    void* result = nullptr;
    // The type is checked first, so a slot holding anything else gives null, just like a missing
    // one.
    if (PushIndexSlot(key) && sq_gettype(vm(), -1) == OT_USERPOINTER) sq_getuserpointer(vm(), -1, &result);
    return result;
}

bool SquirrelObject::UserDataLookup(const char* key, void** payload, bool raw) const
{
    StackGuard guard;
    bool found;
    if (raw) {
        if (!isSlotOwner(m_object._type)) return false;
        Push();
        sq_pushstring(vm(), key, -1);
        // Raw lookup sees only the object's own slots, not a delegate's, and runs no metamethod.
        found = SQ_SUCCEEDED(sq_rawget(vm(), -2));
    } else {
        found = PushSlot(key);
    }
    // The result says whether the slot exists, not whether it holds user data. For another type it
    // is still true and payload is left untouched, so callers should set it to null beforehand.
    if (found && sq_gettype(vm(), -1) == OT_USERDATA) sq_getuserdata(vm(), -1, payload, nullptr);
    return found;
}

bool SquirrelObject::GetUserData(const char* key, void** payload) const { return UserDataLookup(key, payload, false); }

bool SquirrelObject::RawGetUserData(const char* key, void** payload) const
{
    return UserDataLookup(key, payload, true);
}

void* SquirrelObject::GetInstanceUserPointer() const
{
    if (m_object._type != OT_INSTANCE) return nullptr;
    StackGuard guard;
    Push();
    void* result = nullptr;
    // The null type tag turns off the class check, so the caller must know what the pointer refers
    // to.
    sq_getinstanceup(vm(), -1, &result, nullptr);
    return result;
}

bool SquirrelObject::BeginIteration() const
{
    // No guard here, because the two pushed slots must survive until EndIteration. When this
    // returns false nothing was pushed and EndIteration must not be called.
    if (m_object._type != OT_ARRAY && m_object._type != OT_CLASS && m_object._type != OT_TABLE) return false;
    Push();
    sq_pushnull(vm());
    return true;
}

bool SquirrelObject::NextIteration(SquirrelObject& key, SquirrelObject& value) const
{
    // Expects the iterator on top and the container below it, so a loop body must leave the stack
    // as it found it. The end of the container pushes nothing.
    if (SQ_FAILED(sq_next(vm(), -2))) return false;
    key.AttachToStack(-2);
    value.AttachToStack(-1);
    // Drops key and value, which puts the updated iterator back on top for the next round.
    sq_pop(vm(), 2);
    return true;
}

void SquirrelObject::EndIteration() const { sq_pop(vm(), 2); }

bool SquirrelObject::GetTypeTag(void** tag) const
{
    HSQOBJECT copy = m_object;
    return SQ_SUCCEEDED(sq_getobjtypetag(&copy, tag));
}

int SquirrelObject::ToInteger() const
{
    if (m_object._type == OT_INTEGER) return m_object._unVal.nInteger;
    // A plain cast of a float outside the range of int is undefined behaviour in C++, so the
    // conversion goes through a helper.
    if (m_object._type == OT_FLOAT) return Zelta::SaturatingCast<int>(m_object._unVal.fFloat);
    return 0;
}

float SquirrelObject::ToFloat() const
{
    if (m_object._type == OT_FLOAT) return m_object._unVal.fFloat;
    // Integers beyond 24 bits may be rounded: 16777217 becomes 16777216.
    if (m_object._type == OT_INTEGER) return static_cast<float>(m_object._unVal.nInteger);
    return 0.0f;
}

const char* SquirrelObject::ToString() const
{
    if (m_object._type != OT_STRING) return nullptr;
    HSQOBJECT copy = m_object;
    return sq_objtostring(&copy);
}

// ---------------------------------------------------------------------------
// SquirrelContext

bool SquirrelContext::SetVM(HSQUIRRELVM v)
{
    // Setting the current VM again changes nothing, so the cached root table and a call under
    // construction survive.
    if (v == s_vm) return true;
    Release();
    s_adopted = false;
    // Has to come before AssignVM, which works through the current VM and would otherwise only
    // reset the handle.
    s_vm = v;
    if (!s_vmObject) s_vmObject = new SquirrelObject();
    s_vmObject->AssignVM(v);
    return true;
}

void SquirrelContext::AdoptVM(HSQUIRRELVM v)
{
    if (v && v == s_vm) return;
    // The root table and the VM handle are dropped while s_vm still names the old VM, since their
    // release goes through it.
    delete s_rootTable;
    s_rootTable = nullptr;
    if (!s_adopted && s_vmObject) s_vmObject->Reset();
    s_adopted = true;
    s_vm = v;
}

void SquirrelContext::Release()
{
    delete s_rootTable;
    s_rootTable = nullptr;
    if (!s_adopted && s_vmObject) s_vmObject->Reset();
    // Cleared only after both releases above. From here on handles that still hold values can no
    // longer release them.
    s_vm = nullptr;
    s_callState = -1;
}

SquirrelObject& SquirrelContext::GetRootTable()
{
    if (!s_rootTable) {
        // Taken once and cached. The returned reference stays valid until SetVM switches VMs, or
        // AdoptVM or Release runs.
        sq_pushroottable(s_vm);
        s_rootTable = new SquirrelObject();
        s_rootTable->AttachToStack(-1);
        sq_pop(s_vm, 1);
    }
    return *s_rootTable;
}

SquirrelObject SquirrelContext::CreateTable()
{
    SquirrelObject result;
    sq_newtable(s_vm);
    result.AttachToStack(-1);
    sq_pop(s_vm, 1);
    return result;
}

SquirrelObject SquirrelContext::CreateArray(int size)
{
    SquirrelObject result;
    sq_newarray(s_vm, size);
    result.AttachToStack(-1);
    sq_pop(s_vm, 1);
    return result;
}

SquirrelObject SquirrelContext::CreateFunction(SQFUNCTION function, const char* name, const char* typeMask)
{
    char mask[64];
    if (typeMask && typeMask[0] != '*') {
        int length = std::snprintf(mask, sizeof mask, "t|y|x%s", typeMask);
        // The mask is built and checked before anything is pushed, so this throw leaves the stack
        // as it was. The prefix takes 5 characters, which leaves 58 for typeMask.
        if (length < 0 || length >= static_cast<int>(sizeof mask))
            throw SquirrelError("CreateFunction: typeMask string too long.");
    }
    SquirrelObject closure;
    sq_pushstring(s_vm, name, -1);
    sq_newclosure(s_vm, function, 0);
    closure.AttachToStack(-1);
    // The prefix lets `this` be a table, class or instance. The mask also fixes the argument
    // count: "sn" becomes "t|y|xsn", which means `this`, a string and a number, exactly three.
    if (!typeMask) sq_setparamscheck(s_vm, SQ_MATCHTYPEMASKSTRING, "t|y|x");
    else if (typeMask[0] != '*') sq_setparamscheck(s_vm, SQ_MATCHTYPEMASKSTRING, mask);
    // Pops the name and the closure and leaves the target on top. The returned handle holds its
    // own reference.
    sq_newslot(s_vm, -3, SQFalse);
    return closure;
}

SquirrelObject SquirrelContext::CreateFunctionInObject(const SquirrelObject& target, SQFUNCTION function,
                                                       const char* name, const char* typeMask)
{
    target.Push();
    SQInteger top = sq_gettop(s_vm);
    try {
        SquirrelObject closure = CreateFunction(function, name, typeMask);
        // top was read after the push, so top - 1 drops the target too, both here and when
        // CreateFunction throws.
        sq_settop(s_vm, top - 1);
        return closure;
    } catch (...) {
        sq_settop(s_vm, top - 1);
        throw;
    }
}

bool SquirrelContext::BeginCall(const SquirrelObject& function)
{
    // Only one call can be under construction at a time. This form reports that with false and
    // pushes nothing, while BeginCallWithThis throws.
    if (s_callState >= 0) return false;
    s_callState = 1;
    function.Push();
    // The root table serves as `this`. It must follow the function directly, as the call expects
    // `this` to be the first argument.
    GetRootTable().Push();
    return true;
}

void SquirrelContext::BeginCallWithThis(const SquirrelObject& function, const SquirrelObject& self)
{
    if (s_callState >= 0) throw SquirrelError("call already initialized");
    s_callState = 1;
    function.Push();
    self.Push();
}

void SquirrelContext::PushParam(const SquirrelObject& value)
{
    if (s_callState < 0) throw SquirrelError("call not initialized");
    value.Push();
    s_callState++;
}

SquirrelObject SquirrelContext::EndCall()
{
    SquirrelObject result;
    if (s_callState < 0) return result;
    int n = s_callState;
    // Cleared before the call runs, so that native functions reached from the script can build
    // calls of their own.
    s_callState = -1;
    SQInteger top = sq_gettop(s_vm);
    if (SQ_SUCCEEDED(sq_call(s_vm, n, SQTrue, SQTrue))) {
        result.AttachToStack(-1);
        // The call consumes the arguments but leaves the function below the result, so two slots
        // go.
        sq_pop(s_vm, 2);
        return result;
    }
    // Removes the function and its n arguments. Starting from depth 4 with two parameters, n is 3
    // and top is 8, so the stack returns to 8 - 3 - 1 = 4.
    sq_settop(s_vm, top - n - 1);
    // Copies the VM's last error into the exception, so its text stays valid when later calls
    // overwrite that error.
    throw SquirrelError();
}

const char* TypeWords(SQObjectType type)
{
    switch (type) {
    case OT_NULL: return "null";
    case OT_INTEGER: return "an integer";
    case OT_FLOAT: return "a float";
    case OT_BOOL: return "a bool";
    case OT_STRING: return "a string";
    case OT_TABLE: return "a table";
    case OT_ARRAY: return "an array";
    case OT_CLOSURE:
    // Script and native closures read the same, since a script author calls both alike.
    case OT_NATIVECLOSURE: return "a function";
    case OT_GENERATOR: return "a generator";
    case OT_THREAD: return "a thread";
    case OT_FUNCPROTO: return "a function's code";
    case OT_CLASS: return "a class";
    case OT_WEAKREF: return "a weak reference";
    case OT_INSTANCE: return "an instance";
    // Covers the remaining types, user data and user pointers among them.
    default: return "a native value";
    }
}

#pragma once
// Script class registration and dispatch: native classes and functions bound
// to scripts with type tags, owned native objects and exactly checked
// arguments.
//
// The argument rules live in one place, the Arg<P> traits below: every bound
// function or method is dispatched by the template instance of its signature,
// which checks each script argument against the rule of its parameter type,
// reads them, calls and pushes the result. New classes bind their methods
// with RegisterMethod and need no checks of their own.
//
// A SquirrelError thrown by a native (a failed read, a compile error of an
// imported script) leaves the native call and the VM unhandled by the VM's
// error machinery; the host call that entered the VM catches it.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "SquirrelObject.h"
#include "squirrel.h"

#include "Zelta/Color.h"
#include "Zelta/Rect2D.h"
#include "Zelta/Vector.h"

namespace SqPlus {

// One record per bound native type; its address is the script class's type
// tag and the key of the per-instance object table "__ot".
class ClassTypeBase {
public:
    using CopyFunction = void (*)(void* destination, const void* source);
    virtual CopyFunction GetCopyFunction() const = 0;
    virtual const char* GetTypeName() const = 0;

protected:
    ~ClassTypeBase() = default;
};

template <typename T>
struct TypeName {
    static constexpr const char* value = nullptr;
};
template <>
struct TypeName<float> {
    static constexpr const char* value = "float";
};
template <>
struct TypeName<Zelta::Vector2D> {
    static constexpr const char* value = "Vector2D";
};
template <>
struct TypeName<Zelta::Vector3D> {
    static constexpr const char* value = "Vector3D";
};
template <>
struct TypeName<Zelta::ColorF> {
    static constexpr const char* value = "ColorF";
};

template <typename T>
void CopyInstance(void* destination, const void* source)
{
    if constexpr (std::is_copy_assignable_v<T>)
        *static_cast<T*>(destination) = *static_cast<const T*>(source);
}

template <typename T>
class ClassType final : public ClassTypeBase {
public:
    static ClassType* Get()
    {
        static ClassType record;
        return &record;
    }
    CopyFunction GetCopyFunction() const override
    {
        if constexpr (std::is_void_v<T>) return [](void*, const void*) {};
        else return &CopyInstance<T>;
    }
    const char* GetTypeName() const override { return TypeName<T>::value; }

private:
    ClassType() = default;
};

// Script integers are 32 bits wide while type records live at 64-bit
// addresses: tables keyed by a record use this folding of its address. All
// records are statics of one program image, so their low words differ.
inline std::intptr_t TypeKey(const void* record)
{
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(record) & 0xFFFFFFFFu);
}

// Release hook of every bound class: the instance owns its native object.
template <typename T>
SQInteger ReleaseObject(SQUserPointer object, SQInteger /*size*/)
{
    delete static_cast<T*>(object);
    return 0;
}

// ---------------------------------------------------------------------------
// Classes

bool CreateClass(HSQUIRRELVM v, SquirrelObject& handle, ClassTypeBase* record, const char* name,
                 const char* baseName);
void InitClassHierarchy(SquirrelObject classHandle);
// A native constructor: builds the object for the instance at stack index 1
// and returns PostConstruct's result.
using ConstructorFunction = int (*)(const char* name, HSQUIRRELVM v);
void RegisterConstructor(HSQUIRRELVM v, const SquirrelObject& classHandle, ConstructorFunction function);
SQInteger ConstructorDispatcher(HSQUIRRELVM v);
// Fills the instance's "__ot" with the object under every tag of its native
// hierarchy.
// The instance under construction is stack value 1.
void InitInstanceTypeTags(HSQUIRRELVM v, ClassTypeBase* record, void* object);
// A constructor makes an object only for an instance of its own class, or of
// a class extending it, that holds no object yet: anything else would pair an
// object with an instance whose methods read it as another class, or drop the
// object the instance owns. Answers 0 when stack value 1 is such an instance;
// else raises the error that says why and answers its result.
SQInteger CheckConstructionTarget(HSQUIRRELVM v, ClassTypeBase* record);
// Gives the object and its release hook to stack value 1; a value that
// cannot take it (CheckConstructionTarget) is left as it was and the object
// is freed.
SQInteger PostConstructObject(HSQUIRRELVM v, ClassTypeBase* record, void* object, SQRELEASEHOOK hook);

template <typename T>
SQInteger PostConstruct(HSQUIRRELVM v, T* object, SQRELEASEHOOK hook)
{
    return PostConstructObject(v, ClassType<T>::Get(), object, hook);
}

// Framework classes without a default constructor replace this one with
// their named constructor right after registering the class. The target is
// checked before the object is made, so a refused call makes nothing.
template <typename T>
SQInteger DefaultConstructor(HSQUIRRELVM v)
{
    if constexpr (std::is_default_constructible_v<T>) {
        if (const SQInteger refused = CheckConstructionTarget(v, ClassType<T>::Get())) return refused;
        return PostConstruct<T>(v, new T(), &ReleaseObject<T>);
    } else {
        return sq_throwerror(v, "Incorrect function argument");
    }
}

// The named constructor of a framework class: the object is made from the
// name the script passes (classes that take no name are made without it).
template <typename T>
int ConstructNamed(const char* name, HSQUIRRELVM v)
{
    if (const SQInteger refused = CheckConstructionTarget(v, ClassType<T>::Get()))
        return static_cast<int>(refused);
    T* object;
    if constexpr (std::is_constructible_v<T, const char*>) object = new T(name);
    else object = new T();
    return static_cast<int>(PostConstruct<T>(v, object, &ReleaseObject<T>));
}

// The registration of one script class; released when it goes out of scope.
template <typename T>
class SQClassDef {
public:
    SQClassDef(const char* name, const char* baseName = nullptr)
        : m_vm(SquirrelContext::GetVM()), m_name(name), m_baseName(baseName)
    {
    }
    // Creates the class with its default constructor and hierarchy members.
    SquirrelObject& RegisterDefaultConstructor()
    {
        SQInteger top = sq_gettop(m_vm);
        m_class.Reset();
        if (CreateClass(m_vm, m_class, ClassType<T>::Get(), m_name, m_baseName)) {
            SquirrelContext::CreateFunctionInObject(m_class, &DefaultConstructor<T>, "constructor", nullptr);
            InitClassHierarchy(m_class);
        }
        sq_settop(m_vm, top);
        return m_class;
    }
    // A framework class: the default constructor replaced at once by the
    // named one, which takes a name string first.
    SquirrelObject& RegisterNamedConstructor()
    {
        RegisterDefaultConstructor();
        if (!m_class.IsNull()) RegisterConstructor(m_vm, m_class, &ConstructNamed<T>);
        return m_class;
    }
    SquirrelObject& Class() { return m_class; }
    HSQUIRRELVM VM() const { return m_vm; }

private:
    HSQUIRRELVM m_vm;
    const char* m_name;
    const char* m_baseName;
    SquirrelObject m_class;
};

// ---------------------------------------------------------------------------
// Argument rules: Match checks the script type exactly, Get reads.

template <typename P, typename = void>
struct Arg;

template <>
struct Arg<int> {
    static constexpr const char* kName = "integer";
    static bool Match(HSQUIRRELVM v, SQInteger i) { return sq_gettype(v, i) == OT_INTEGER; }
    static int Get(HSQUIRRELVM v, SQInteger i)
    {
        SQObjectType type = sq_gettype(v, i);
        if (type == OT_FLOAT) {
            SQFloat f = 0;
            sq_getfloat(v, i, &f);
            return static_cast<int>(f);
        }
        SQInteger n = 0;
        if (type != OT_INTEGER || SQ_FAILED(sq_getinteger(v, i, &n)))
            throw SquirrelError("sq_get*() failed (type error)");
        return n;
    }
    static int Pass(int held) { return held; }
};

template <>
struct Arg<float> {
    static constexpr const char* kName = "float";
    static bool Match(HSQUIRRELVM v, SQInteger i) { return sq_gettype(v, i) == OT_FLOAT; }
    static float Get(HSQUIRRELVM v, SQInteger i)
    {
        SQFloat f = 0;
        if (SQ_FAILED(sq_getfloat(v, i, &f))) throw SquirrelError("sq_get*() failed (type error)");
        return f;
    }
    static float Pass(float held) { return held; }
};

template <>
struct Arg<const char*> {
    static constexpr const char* kName = "string";
    static bool Match(HSQUIRRELVM v, SQInteger i) { return sq_gettype(v, i) == OT_STRING; }
    static const char* Get(HSQUIRRELVM v, SQInteger i)
    {
        const SQChar* s = nullptr;
        if (SQ_FAILED(sq_getstring(v, i, &s))) throw SquirrelError("sq_get*() failed (type error)");
        return s;
    }
    static const char* Pass(const char* held) { return held; }
};

template <>
struct Arg<SquirrelObject> {
    static constexpr const char* kName = "any value";
    static bool Match(HSQUIRRELVM, SQInteger) { return true; }
    static SquirrelObject Get(HSQUIRRELVM v, SQInteger i)
    {
        HSQOBJECT raw;
        sq_resetobject(&raw);
        sq_getstackobj(v, i, &raw);
        return SquirrelObject(raw);
    }
    static SquirrelObject Pass(SquirrelObject& held) { return held; }
};

// A value class taken by reference: null, or an instance of the class or of
// a class derived from it. Null reaches the callee as a default value, so
// nothing is ever read through a null pointer.
template <typename T>
struct Arg<T&, std::enable_if_t<std::is_class_v<T>>> {
    struct Held {
        T* object = nullptr;
        T fallback{};
    };
    static constexpr const char* kName = TypeName<T>::value ? TypeName<T>::value : "instance";
    static bool Match(HSQUIRRELVM v, SQInteger i)
    {
        SQObjectType type = sq_gettype(v, i);
        if (type == OT_NULL) return true;
        if (type != OT_INSTANCE) return false;
        SQUserPointer up = nullptr;
        bool ok = SQ_SUCCEEDED(sq_getinstanceup(v, i, &up, ClassType<T>::Get())) && up;
        if (!ok) sq_reseterror(v);
        return ok;
    }
    static Held Get(HSQUIRRELVM v, SQInteger i)
    {
        Held held;
        if (sq_gettype(v, i) == OT_NULL) return held;
        SQUserPointer up = nullptr;
        if (SQ_FAILED(sq_getinstanceup(v, i, &up, ClassType<T>::Get())) || !up)
            throw SquirrelError("GetInstance: Invalid argument type");
        held.object = static_cast<T*>(up);
        return held;
    }
    static T& Pass(Held& held) { return held.object ? *held.object : held.fallback; }
};

// The VM itself, as the last parameter: takes no script argument; the
// closure's user-data block is removed from the stack top first.
template <>
struct Arg<HSQUIRRELVM> {
    static constexpr const char* kName = nullptr;  // no script argument
    static bool Match(HSQUIRRELVM, SQInteger) { return true; }
    static HSQUIRRELVM Get(HSQUIRRELVM v, SQInteger)
    {
        sq_poptop(v);
        return v;
    }
    static HSQUIRRELVM Pass(HSQUIRRELVM held) { return held; }
};

template <typename P>
using Held = std::decay_t<decltype(Arg<P>::Get(nullptr, 0))>;

// Result rules.
inline void PushInt(HSQUIRRELVM v, int value) { sq_pushinteger(v, value); }
inline void PushResult(HSQUIRRELVM v, int value) { sq_pushinteger(v, value); }
inline void PushResult(HSQUIRRELVM v, unsigned value) { sq_pushinteger(v, static_cast<SQInteger>(value)); }
inline void PushResult(HSQUIRRELVM v, float value) { sq_pushfloat(v, value); }
inline void PushResult(HSQUIRRELVM v, bool value) { sq_pushbool(v, value ? SQTrue : SQFalse); }
inline void PushResult(HSQUIRRELVM v, const char* value)
{
    if (value) sq_pushstring(v, value, -1);
    else sq_pushnull(v);
}
inline void PushResult(HSQUIRRELVM v, const SquirrelObject& value) { sq_pushobject(v, value.GetObjectHandle()); }

// Raises "Incorrect function argument", the one error a script sees for an
// argument that is missing or not of its parameter's type (a game's catch
// may compare that text), and says on the standard error which call it was:
// the function (a method or constructor named with the root table's name of
// its instance's class when ofInstance), the parameters it takes (the text
// ParameterList made when it was bound) and what the argument at position
// (from 1) is.
SQInteger ThrowArgumentFault(HSQUIRRELVM v, const char* function, bool ofInstance, const char* parameters,
                             SQInteger position);

// The script-visible parameters of a signature, as argument faults show
// them: the kName of each, the nulls left out, joined by ", ".
std::string ParameterList(std::initializer_list<const char*> kinds);

// The position (from 1) of the first script argument that is missing or
// refused by its parameter's rule; 0 when all are right. A missing argument
// is never matched: the closure's user data lies where it would be, and a
// parameter that takes any value would take that.
template <typename... P>
SQInteger FirstArgumentFault(HSQUIRRELVM v)
{
    // Below the arguments lies "this"; above them the closure's user data.
    const SQInteger given = sq_gettop(v) - 2;
    SQInteger position = 0;
    const bool right = ((!Arg<P>::kName || (++position <= given && Arg<P>::Match(v, position + 1))) && ...);
    return right ? 0 : position;
}

// Checks every argument (index 2 on), reads them all, then calls. More
// arguments than parameters are left unread, as scripts written for the game
// expect.
template <typename R, typename... P, typename Invoke, std::size_t... I>
SQInteger CheckReadCall(HSQUIRRELVM v, const char* name, const char* parameters, bool ofInstance, Invoke&& invoke,
                        std::index_sequence<I...>)
{
    if (const SQInteger fault = FirstArgumentFault<P...>(v))
        return ThrowArgumentFault(v, name, ofInstance, parameters, fault);
    std::tuple<Held<P>...> held{Arg<P>::Get(v, static_cast<SQInteger>(I) + 2)...};
    if constexpr (std::is_void_v<R>) {
        invoke(Arg<P>::Pass(std::get<I>(held))...);
        return 0;
    } else {
        PushResult(v, invoke(Arg<P>::Pass(std::get<I>(held))...));
        return 1;
    }
}

// A bound native's user-data block: the function or member pointer, then
// the name the script calls it by and the list of its parameters, which an
// argument fault shows.
template <typename Pointer>
void PushPayload(HSQUIRRELVM v, Pointer pointer, const char* name, const std::string& parameters)
{
    const std::size_t length = std::strlen(name) + 1;
    void* block = sq_newuserdata(v, static_cast<SQUnsignedInteger>(sizeof(Pointer) + length + parameters.size() + 1));
    new (block) Pointer(pointer);
    std::memcpy(static_cast<char*>(block) + sizeof(Pointer), name, length);
    std::memcpy(static_cast<char*>(block) + sizeof(Pointer) + length, parameters.c_str(), parameters.size() + 1);
}

template <typename Pointer>
const char* PayloadName(void* payload)
{
    return static_cast<const char*>(payload) + sizeof(Pointer);
}

template <typename Pointer>
const char* PayloadParameters(void* payload)
{
    const char* name = PayloadName<Pointer>(payload);
    return name + std::strlen(name) + 1;
}

// The parameter list of the native bound under name at the stack index (a
// method or function made by RegisterMethod or RegisterGlobalFunction), as
// its argument faults show it; empty when the value is no such native. It
// lets a walk over the bound classes find every method that takes a script
// value.
std::string BoundParameters(HSQUIRRELVM v, SQInteger index, const char* name);

// The payload of the closure's user-data block (its one free variable, at
// the stack top), or null when the top is something else.
inline void* ClosurePayload(HSQUIRRELVM v)
{
    SQUserPointer payload = nullptr;
    SQUserPointer tag = nullptr;
    if (sq_gettype(v, -1) != OT_USERDATA) return nullptr;
    if (SQ_FAILED(sq_getuserdata(v, -1, &payload, &tag)) || tag) return nullptr;
    return payload;
}

template <typename R, typename... P>
SQInteger CallFunction(HSQUIRRELVM v)
{
    using Function = R (*)(P...);
    void* payload = ClosurePayload(v);
    if (!payload) return sq_throwerror(v, "Invalid Instance Type");
    Function function = *static_cast<Function*>(payload);
    return CheckReadCall<R, P...>(
        v, PayloadName<Function>(payload), PayloadParameters<Function>(payload), false,
        [&](auto&&... a) -> R { return function(std::forward<decltype(a)>(a)...); }, std::index_sequence_for<P...>{});
}

template <typename R, typename... P>
void RegisterGlobalFunction(HSQUIRRELVM v, R (*function)(P...), const char* name)
{
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    PushPayload(v, function, name, ParameterList({Arg<P>::kName...}));
    sq_newclosure(v, &CallFunction<R, P...>, 1);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}

// The native object of record's type that stack value 1 holds, null when
// it holds none. Value 1 must be an instance whose class, or a base of it,
// carries record's tag; the object is the instance's own (its user pointer).
// An instance of a class extending that class (a script class, or a native
// class derived from it) is served through its "__ot" table, which must file
// that same object under record: a table copied or forged from another
// instance reaches nothing.
void* InstanceObject(HSQUIRRELVM v, ClassTypeBase* record);

template <typename T>
T* FetchInstance(HSQUIRRELVM v)
{
    return static_cast<T*>(InstanceObject(v, ClassType<T>::Get()));
}

template <typename T, typename Member, typename R, typename... P>
SQInteger DispatchMember(HSQUIRRELVM v)
{
    void* payload = ClosurePayload(v);
    T* object = FetchInstance<T>(v);
    if (!object || !payload) return sq_throwerror(v, "Invalid Instance Type");
    Member member = *static_cast<Member*>(payload);
    return CheckReadCall<R, P...>(
        v, PayloadName<Member>(payload), PayloadParameters<Member>(payload), true,
        [&](auto&&... a) -> R { return (object->*member)(std::forward<decltype(a)>(a)...); },
        std::index_sequence_for<P...>{});
}

// Binds a member function of T (or of a base of T, called on T's object)
// as the class's method name.
template <typename T, typename Member, typename R, typename... P>
void RegisterMemberPointer(HSQUIRRELVM v, const SquirrelObject& classHandle, Member member, const char* name)
{
    classHandle.Push();
    sq_pushstring(v, name, -1);
    PushPayload(v, member, name, ParameterList({Arg<P>::kName...}));
    sq_newclosure(v, &DispatchMember<T, Member, R, P...>, 1);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}

template <typename T, typename R, typename... P>
void RegisterMethod(HSQUIRRELVM v, const SquirrelObject& classHandle, R (T::*member)(P...), const char* name)
{
    RegisterMemberPointer<T, decltype(member), R, P...>(v, classHandle, member, name);
}

template <typename T, typename R, typename... P>
void RegisterMethod(HSQUIRRELVM v, const SquirrelObject& classHandle, R (T::*member)(P...) const, const char* name)
{
    RegisterMemberPointer<T, decltype(member), R, P...>(v, classHandle, member, name);
}

// Binds a member of T or of a base of T as a method of T's script class
// (called on T's object).
template <typename T, typename B, typename R, typename... P>
void RegisterMethodAs(HSQUIRRELVM v, const SquirrelObject& classHandle, R (B::*member)(P...), const char* name)
{
    static_assert(std::is_base_of_v<B, T>);
    RegisterMemberPointer<T, R (B::*)(P...), R, P...>(v, classHandle, member, name);
}

}  // namespace SqPlus

#include "SqPlus.h"

#include <cstdio>
#include <string>

namespace SqPlus {

bool CreateClass(HSQUIRRELVM v, SquirrelObject& handle, ClassTypeBase* record, const char* name,
                 const char* baseName)
{
    SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    if (baseName) {
        sq_pushstring(v, baseName, -1);
        if (SQ_FAILED(sq_get(v, -3))) {
            sq_settop(v, top);
            return false;
        }
    }
    if (SQ_FAILED(sq_newclass(v, baseName ? SQTrue : SQFalse))) {
        sq_settop(v, top);
        return false;
    }
    handle.AttachToStack(-1);
    sq_settypetag(v, -1, record);
    sq_newslot(v, -3, SQFalse);
    sq_settop(v, top);
    return true;
}

void InitClassHierarchy(SquirrelObject classHandle)
{
    if (!classHandle.HasSlot("__ot")) classHandle.SetSlotObject("__ot", SquirrelContext::CreateTable());
    SquirrelObject classes;
    if (classHandle.HasSlot("__ca")) {
        classes = classHandle.GetSlotValue("__ca");
    } else {
        classes = SquirrelContext::CreateArray(0);
        classHandle.SetSlotObject("__ca", classes);
    }
    classes.ArrayAppend(classHandle);
}

void RegisterConstructor(HSQUIRRELVM v, const SquirrelObject& classHandle, ConstructorFunction function)
{
    SQInteger top = sq_gettop(v);
    classHandle.Push();
    sq_pushstring(v, "constructor", -1);
    *static_cast<ConstructorFunction*>(sq_newuserdata(v, sizeof(ConstructorFunction))) = function;
    sq_newclosure(v, &ConstructorDispatcher, 1);
    sq_newslot(v, -3, SQFalse);
    sq_settop(v, top);
}

SQInteger ConstructorDispatcher(HSQUIRRELVM v)
{
    void* payload = ClosurePayload(v);
    if (!payload) return sq_throwerror(v, "Invalid Instance Type");
    ConstructorFunction function = *static_cast<ConstructorFunction*>(payload);
    // "this" and the closure's user data around the arguments.
    if (sq_gettop(v) - 2 < 1 || sq_gettype(v, 2) != OT_STRING)
        return ThrowArgumentFault(v, nullptr, true, "string: its name", 1);
    const SQChar* name = nullptr;
    sq_getstring(v, 2, &name);
    sq_poptop(v);
    int result = function(name, v);
    // A refused construction has raised its error already.
    if (result < 0) return result;
    sq_pushinteger(v, result);
    return 1;
}

namespace {

// The root table's key of the first class there that matches, empty when
// none does.
template <typename Matches>
std::string RootClassKey(HSQUIRRELVM v, Matches matches)
{
    const SQInteger top = sq_gettop(v);
    std::string name;
    sq_pushroottable(v);
    sq_pushnull(v);
    while (name.empty() && SQ_SUCCEEDED(sq_next(v, -2))) {
        HSQOBJECT value;
        sq_resetobject(&value);
        sq_getstackobj(v, -1, &value);
        const SQChar* key = nullptr;
        if (value._type == OT_CLASS && matches(value) && SQ_SUCCEEDED(sq_getstring(v, -2, &key))) name = key;
        sq_pop(v, 2);
    }
    sq_settop(v, top);
    return name;
}

// The root table's name for the class at stack index, or for its nearest
// base the root table holds (a class a script keeps elsewhere is named by
// the bound class it extends); empty when none is held there.
std::string ClassName(HSQUIRRELVM v, SQInteger index)
{
    const SQInteger top = sq_gettop(v);
    sq_push(v, index);
    std::string name;
    while (name.empty() && sq_gettype(v, -1) == OT_CLASS) {
        HSQOBJECT wanted;
        sq_resetobject(&wanted);
        sq_getstackobj(v, -1, &wanted);
        name = RootClassKey(v, [&](const HSQOBJECT& value) { return value._unVal.pClass == wanted._unVal.pClass; });
        if (name.empty() && SQ_FAILED(sq_getbase(v, -1))) break;
    }
    sq_settop(v, top);
    return name;
}

// The root table's name for the bound class of a type record.
std::string BoundClassName(HSQUIRRELVM v, const ClassTypeBase* record)
{
    return RootClassKey(v, [&](HSQOBJECT value) {
        void* tag = nullptr;
        return SQ_SUCCEEDED(sq_getobjtypetag(&value, &tag)) && tag == record;
    });
}

// The class name of the instance at stack index; empty for another value.
std::string InstanceClassName(HSQUIRRELVM v, SQInteger index)
{
    if (sq_gettype(v, index) != OT_INSTANCE) return std::string();
    const SQInteger top = sq_gettop(v);
    std::string name;
    if (SQ_SUCCEEDED(sq_getclass(v, index))) name = ClassName(v, -1);
    sq_settop(v, top);
    return name;
}

// What the script passed at stack index, in the words of its type.
std::string ValueKind(HSQUIRRELVM v, SQInteger index)
{
    const SQObjectType type = sq_gettype(v, index);
    if (type != OT_INSTANCE) return TypeWords(type);
    const std::string name = InstanceClassName(v, index);
    return name.empty() ? "an instance" : "an instance of " + name;
}

}  // namespace

std::string ParameterList(std::initializer_list<const char*> kinds)
{
    std::string list;
    for (const char* kind : kinds) {
        if (!kind) continue;
        list += (list.empty() ? "" : ", ") + std::string(kind);
    }
    return list;
}

SQInteger ThrowArgumentFault(HSQUIRRELVM v, const char* function, bool ofInstance, const char* parameters,
                             SQInteger position)
{
    // A constructor is named by its class alone.
    std::string name = ofInstance ? InstanceClassName(v, 1) : std::string();
    if (function) name = name.empty() ? std::string(function) : name + "." + function;
    else if (name.empty()) name = "the constructor";
    // Below the arguments lies "this"; above them the closure's user data.
    const std::string kind = position > sq_gettop(v) - 2 ? "missing" : ValueKind(v, position + 1);
    std::fprintf(stderr, "quillmere_Trial: %s takes (%s); argument %d is %s\n", name.c_str(),
                 parameters ? parameters : "", static_cast<int>(position), kind.c_str());
    return sq_throwerror(v, "Incorrect function argument");
}

std::string BoundParameters(HSQUIRRELVM v, SQInteger index, const char* name)
{
    const SQInteger top = sq_gettop(v);
    std::string parameters;
    if (sq_gettype(v, index) == OT_NATIVECLOSURE && sq_getfreevariable(v, index, 0)) {
        // The block ends with the name and the list, each closed by a zero:
        // the list runs from the zero before it to the last byte, and the
        // name stands before that zero.
        const char* block = static_cast<const char*>(ClosurePayload(v));
        const SQInteger size = block ? sq_getsize(v, -1) : 0;
        const SQInteger nameLength = static_cast<SQInteger>(std::strlen(name));
        if (size >= 2 && block[size - 1] == '\0') {
            SQInteger start = size - 1;
            while (start > 0 && block[start - 1] != '\0') --start;
            const SQInteger nameStart = start - 1 - nameLength;
            if (nameStart >= 0 && std::memcmp(block + nameStart, name, static_cast<size_t>(nameLength)) == 0)
                parameters.assign(block + start, block + size - 1);
        }
    }
    sq_settop(v, top);
    return parameters;
}

void InitInstanceTypeTags(HSQUIRRELVM v, ClassTypeBase* record, void* object)
{
    SQInteger top = sq_gettop(v);
    sq_newtable(v);
    const SQInteger table = top + 1;
    auto enter = [&](const void* tag) {
        sq_pushinteger(v, static_cast<SQInteger>(TypeKey(tag)));
        sq_pushuserpointer(v, object);
        sq_rawset(v, table);
    };
    enter(record);
    sq_push(v, 1);
    sq_pushstring(v, "__ot", -1);
    sq_push(v, table);
    sq_rawset(v, -3);
    sq_pop(v, 1);

    // The classes before this one in the shared hierarchy array are its
    // native bases: the object answers under their tags too.
    sq_push(v, 1);
    sq_pushstring(v, "__ca", -1);
    if (SQ_SUCCEEDED(sq_get(v, -2)) && sq_gettype(v, -1) == OT_ARRAY) {
        SQInteger classes = sq_gettop(v);
        SQInteger n = sq_getsize(v, classes);
        for (SQInteger i = 0; i + 1 < n; ++i) {
            sq_pushinteger(v, i);
            if (SQ_FAILED(sq_get(v, classes))) continue;
            SQUserPointer tag = nullptr;
            if (SQ_SUCCEEDED(sq_gettypetag(v, -1, &tag))) enter(tag);
            sq_pop(v, 1);
        }
    }
    sq_settop(v, top);
}

SQInteger CheckConstructionTarget(HSQUIRRELVM v, ClassTypeBase* record)
{
    SQUserPointer held = nullptr;
    std::string target;
    if (sq_gettype(v, 1) != OT_INSTANCE || SQ_FAILED(sq_getinstanceup(v, 1, &held, record)))
        target = ValueKind(v, 1);
    else if (held)
        target = "an instance that already holds its object";
    else
        return 0;
    sq_reseterror(v);
    const std::string name = BoundClassName(v, record);
    const std::string text =
        (name.empty() ? "the constructor" : "the constructor of " + name) + " cannot make an object in " + target;
    return sq_throwerror(v, text.c_str());
}

SQInteger PostConstructObject(HSQUIRRELVM v, ClassTypeBase* record, void* object, SQRELEASEHOOK hook)
{
    if (const SQInteger refused = CheckConstructionTarget(v, record)) {
        // Nothing would own the object.
        hook(object, 0);
        return refused;
    }
    InitInstanceTypeTags(v, record, object);
    sq_setinstanceup(v, 1, object);
    sq_setreleasehook(v, 1, hook);
    return 1;
}

namespace {

// The user pointer that stack value 1, an instance, keeps for a type record
// in its "__ot" table, null when it keeps none.
void* ObjectTableEntry(HSQUIRRELVM v, ClassTypeBase* record)
{
    SQInteger top = sq_gettop(v);
    SQUserPointer found = nullptr;
    sq_push(v, 1);
    sq_pushstring(v, "__ot", -1);
    if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_TABLE) {
        sq_pushinteger(v, static_cast<SQInteger>(TypeKey(record)));
        if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_USERPOINTER) sq_getuserpointer(v, -1, &found);
    }
    sq_reseterror(v);
    sq_settop(v, top);
    return found;
}

}  // namespace

void* InstanceObject(HSQUIRRELVM v, ClassTypeBase* record)
{
    SQUserPointer own = nullptr;
    if (sq_gettype(v, 1) != OT_INSTANCE || SQ_FAILED(sq_getinstanceup(v, 1, &own, record))) {
        sq_reseterror(v);
        return nullptr;
    }
    HSQOBJECT self;
    sq_resetobject(&self);
    sq_getstackobj(v, 1, &self);
    void* tag = nullptr;
    if (SQ_SUCCEEDED(sq_getobjtypetag(&self, &tag)) && tag == record) return own;
    return own && ObjectTableEntry(v, record) == own ? own : nullptr;
}

}  // namespace SqPlus

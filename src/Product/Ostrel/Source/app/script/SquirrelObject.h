#pragma once
// Script value handles, the binding layer's process-wide state and its
// exception. Every native function, script class and serializer of the game
// program reaches the VM through these three.

#include <cstdint>

#include "squirrel.h"

// The binding layer's exception. The message is fixed text of the program or
// a copy of the VM's last error.
class SquirrelError {
public:
    explicit SquirrelError(const char* message) : desc(message) {}
    // From the VM's last error ("unknown error" when it is no string). The
    // error value is popped again, so a failed call never grows the stack.
    SquirrelError();
    SquirrelError(const SquirrelError& other);
    SquirrelError& operator=(const SquirrelError& other);
    const char* desc;

private:
    // The VM's string may die with the next error; the text lives here.
    char m_text[512] = {};
};

// A counted handle to one script value. While the value is reference-counted
// the handle owns exactly one reference in the VM's reference table.
class SquirrelObject {
public:
    SquirrelObject();
    SquirrelObject(HSQOBJECT value);  // NOLINT: raw values convert freely
    SquirrelObject(const SquirrelObject& other);
    virtual ~SquirrelObject();

    SquirrelObject& operator=(const SquirrelObject& other);
    SquirrelObject& AssignThroughStack(const SquirrelObject& other);
    SquirrelObject& AssignInteger(int value);
    SquirrelObject& AssignFloat(float value);
    SquirrelObject& AssignString(const char* value);
    SquirrelObject& AssignVM(HSQUIRRELVM vm);
    void Reset();
    // Takes the value at a stack index (negative from the top, positive from
    // the current call's base).
    void AttachToStack(SQInteger index);

    HSQOBJECT& GetObjectHandle() { return m_object; }
    const HSQOBJECT& GetObjectHandle() const { return m_object; }
    SQObjectType GetType() const { return m_object._type; }
    bool IsNull() const { return m_object._type == OT_NULL; }
    void Push() const;

    bool ArrayAppend(const SquirrelObject& value);
    bool ArrayAppendInteger(int value);
    bool ArrayAppendString(const char* value);
    bool SetDelegate(const SquirrelObject& table);
    SquirrelObject GetDelegate() const;
    int GetLength() const;

    bool SetSlotObject(const char* key, const SquirrelObject& value);
    bool SetSlotInteger(const char* key, int value);
    bool SetSlotFloat(const char* key, float value);
    bool SetSlotString(const char* key, const char* value);
    bool SetIndexObject(int key, const SquirrelObject& value);
    bool SetIndexInteger(int key, int value);
    bool SetIndexString(int key, const char* value);
    bool SetIndexUserPointer(std::intptr_t key, void* value);
    // A zeroed user-data value of size bytes under key, with the type tag
    // given (none by default); its payload, or null.
    void* NewUserData(const char* key, unsigned size, void* typeTag = nullptr);

    // Pushes this and the value found under key (normal lookup, delegates
    // and metamethods included): true with 2 slots pushed, false with 1.
    bool PushSlot(const char* key) const;
    bool PushIndexSlot(std::intptr_t key) const;
    SquirrelObject GetSlotValue(const char* key) const;
    SquirrelObject GetIndexValue(std::intptr_t key) const;
    bool HasSlot(const char* key) const;
    void* GetIndexUserPointer(std::intptr_t key) const;
    bool GetUserData(const char* key, void** payload) const;
    bool RawGetUserData(const char* key, void** payload) const;
    void* GetInstanceUserPointer() const;

    // Iteration: BeginIteration pushes this and a null iterator; each
    // NextIteration advances; EndIteration pops both.
    bool BeginIteration() const;
    bool NextIteration(SquirrelObject& key, SquirrelObject& value) const;
    void EndIteration() const;

    bool GetTypeTag(void** tag) const;
    int ToInteger() const;
    float ToFloat() const;
    // The string's bytes (valid while the handle lives), null for others.
    const char* ToString() const;

private:
    bool UserDataLookup(const char* key, void** payload, bool raw) const;
    HSQOBJECT m_object;
};

// A script value's type in words for what the standard error says ("a
// table", "an instance"); an instance's class the caller adds if it knows it.
const char* TypeWords(SQObjectType type);

// The binding state shared by the whole program: the current VM, its cached
// root table and the one script call that may be under construction.
class SquirrelContext {
public:
    static HSQUIRRELVM GetVM() { return s_vm; }
    // Makes v current and holds a reference to it.
    static bool SetVM(HSQUIRRELVM v);
    // Makes v current without a reference (the host, right after opening).
    static void AdoptVM(HSQUIRRELVM v);
    // Forgets the current VM (the host, before closing it).
    static void Release();

    static SquirrelObject& GetRootTable();
    static SquirrelObject CopyRootTable() { return GetRootTable(); }
    static SquirrelObject CreateTable();
    static SquirrelObject CreateArray(int size);
    // With the target table or class on the stack top: adds name = native
    // closure to it. typeMask null: only `this`; "*...": unchecked; else
    // "t|y|x" + typeMask with an exact argument count.
    static SquirrelObject CreateFunction(SQFUNCTION function, const char* name, const char* typeMask);
    static SquirrelObject CreateFunctionInObject(const SquirrelObject& target, SQFUNCTION function,
                                                 const char* name, const char* typeMask);

    static bool BeginCall(const SquirrelObject& function);
    static void BeginCallWithThis(const SquirrelObject& function, const SquirrelObject& self);
    static void PushParam(const SquirrelObject& value);
    static SquirrelObject EndCall();
    static int CallState() { return s_callState; }

private:
    static HSQUIRRELVM s_vm;
    static SquirrelObject* s_vmObject;
    static bool s_adopted;
    static SquirrelObject* s_rootTable;
    static int s_callState;
};

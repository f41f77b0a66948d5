#pragma once

#include "Zelta/Export.h"

namespace Zelta {

// Abstract root of every engine interface but ICore. The first three
// operations are fixed: Release, AddRef, GetRefCount, in that order.
class IInterface {
public:
    virtual int Release() = 0;
    virtual int AddRef() = 0;
    virtual int GetRefCount() = 0;

protected:
    ~IInterface() = default;
};

// Reference-counted base of every engine implementation object. The count is
// a plain integer: engine objects are shared on the main thread only.
class ZELTA_API CBaseObject {
public:
    CBaseObject() = default;
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    virtual ~CBaseObject() = default;
    virtual int AddRef() { return ++m_refCount; }
    virtual int Release()
    {
        int count = --m_refCount;
        if (count == 0) delete this;
        return count;
    }
    virtual int GetRefCount() { return m_refCount; }

private:
    int m_refCount = 1;
};

// Implementation classes derive from CBaseObject and one interface; this puts
// the interface's three counting operations onto the object's own count.
#define ZELTA_FORWARD_REFCOUNT()                                       \
    int Release() override { return ::Zelta::CBaseObject::Release(); } \
    int AddRef() override { return ::Zelta::CBaseObject::AddRef(); }   \
    int GetRefCount() override { return ::Zelta::CBaseObject::GetRefCount(); }

// Releases the reference a plain pointer member holds, if any, and clears it:
// for owners that drop their objects in a set order.
template <class T>
void ReleaseAndForget(T*& object)
{
    if (object) object->Release();
    object = nullptr;
}

// Holds one reference to an engine object or interface and releases it when
// it goes. Adopt() takes over a reference the caller already owns (what a
// getter or factory hands out); Share() adds one of its own.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref& other) : m_ptr(other.m_ptr) { if (m_ptr) m_ptr->AddRef(); }
    Ref(Ref&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    ~Ref() { Reset(); }

    Ref& operator=(Ref other) noexcept
    {
        T* old = m_ptr;
        m_ptr = other.m_ptr;
        other.m_ptr = old;
        return *this;
    }

    static Ref Adopt(T* ptr) { Ref r; r.m_ptr = ptr; return r; }
    static Ref Share(T* ptr) { if (ptr) ptr->AddRef(); return Adopt(ptr); }

    void Reset()
    {
        if (m_ptr) {
            T* old = m_ptr;
            m_ptr = nullptr;
            old->Release();
        }
    }
    // Gives up the reference without releasing it.
    T* Detach() { T* p = m_ptr; m_ptr = nullptr; return p; }

    T* Get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

}  // namespace Zelta

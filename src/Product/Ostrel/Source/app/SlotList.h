#pragma once

// An ordered list of pointers that takes any element out in constant time.
// Scripts make objects without limit, and a scene with tens of thousands of
// them is taken apart one object at a time: a plain vector's find and erase
// made that quadratic. Each element remembers its index (the member Slot);
// taking it out leaves a hole, and the holes are squeezed out, keeping the
// order, once they outnumber the elements.

#include <cstddef>
#include <vector>

namespace Ostrel {

template <class T, size_t T::*Slot>
class SlotList {
public:
    bool contains(const T* element) const
    {
        const size_t slot = element->*Slot;
        return slot < m_items.size() && m_items[slot] == element;
    }

    void add(T* element)
    {
        element->*Slot = m_items.size();
        m_items.push_back(element);
    }

    // False when the element is not listed.
    bool remove(T* element)
    {
        if (!contains(element)) return false;
        m_items[element->*Slot] = nullptr;
        if (++m_holes * 2 > m_items.size()) squeeze();
        return true;
    }

    void clear()
    {
        m_items.clear();
        m_holes = 0;
    }

    // The elements in order, without holes.
    const std::vector<T*>& items() const
    {
        if (m_holes) squeeze();
        return m_items;
    }

    // The elements in order with null for each hole, for a walk by index
    // during which elements may leave.
    const std::vector<T*>& withHoles() const { return m_items; }

private:
    void squeeze() const
    {
        size_t kept = 0;
        for (T* element : m_items) {
            if (!element) continue;
            element->*Slot = kept;
            m_items[kept++] = element;
        }
        m_items.resize(kept);
        m_holes = 0;
    }

    // Squeezing does not change what the list holds, so readers may do it.
    mutable std::vector<T*> m_items;
    mutable size_t m_holes = 0;
};

}  // namespace Ostrel

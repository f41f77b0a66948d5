#pragma once
// Memory a test program cannot have, for as long as the object lives: every
// operator new of at least heapBytes fails (the throwing forms with
// std::bad_alloc, the others with null), and every anonymous mapping of at
// least mappingBytes (or grown to it) with ENOMEM. A size of 0 refuses nothing of its kind.
// With heapFromNth above 1 the first heapFromNth - 1 operator news of at
// least heapBytes still get their memory: a second block as large as the
// first (a copy of what was just made) is the one refused.
// Link RefusedAllocations.cpp and RefusedMappings.cpp into the test program
// itself: its operator new and mmap stand in front of the libraries'. Under
// AddressSanitizer the program's own new cannot fail otherwise: the
// sanitizer ends the program where the system would throw.
// With threads, no thread can be had either (support/RefusedThreads.h).

#include <cstddef>
#include <memory>

#include "support/RefusedThreads.h"

namespace ZeltaTest {

struct Refusal {
    size_t heapBytes = 0;
    size_t mappingBytes = 0;
    size_t heapFromNth = 1;
    bool threads = false;
    size_t mappingFromNth = 1;
};

class RefusedAllocations {
public:
    explicit RefusedAllocations(Refusal refusal);
    ~RefusedAllocations();
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;

    // Requests refused while this object lived.
    size_t Refused() const;

private:
    size_t m_heapBefore;
    size_t m_mappingsBefore;
    std::unique_ptr<RefusedThreads> m_threads;
};

// What operator new gave the thread that made the object, while it lived:
// the work a call does on its caller's thread, counted without a clock.
class ThreadAllocations {
public:
    ThreadAllocations();
    size_t Count() const;
    size_t Bytes() const;

private:
    size_t m_countBefore;
    size_t m_bytesBefore;
};

}  // namespace ZeltaTest

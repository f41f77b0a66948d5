#pragma once

#include <cstdint>

namespace Zelta {

// Opaque handle to an engine-side system object (thread, event). Only the
// object that handed it out knows what it points at; callers compare it with
// INVALID_HANDLE_VALUE and pass it back.
using HANDLE = void*;

// "No object" value of every handle-returning operation.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

}  // namespace Zelta

#pragma once

// Limits that turn runaway scripts into script errors instead of exhausting
// memory. Every routine that makes a string or grows an array holds to
// them: the VM's operators and built-ins, and the standard library's
// format().

#include <cstddef>
#include <cstdint>

constexpr size_t kMaxStringLength = size_t(1) << 28;
// An SQInteger: the runtime's integers are 32 bits wide.
constexpr int32_t kMaxArraySize = int32_t(1) << 24;

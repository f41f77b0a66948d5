#pragma once
// Memory the system will not give: anonymous mappings of at least a size,
// and mappings grown to it, are refused with ENOMEM, as when the address
// space runs out. Linked into a
// test program, its mmap stands in front of the C library's; built as a
// library of its own and preloaded into a program, it refuses what the
// environment variable ZELTA_REFUSED_MAPPING_BYTES names from the start.

#include <cstddef>

namespace ZeltaTest {

// 0: every mapping is made. Otherwise the mappings of at least bytes are
// refused from the fromNth such request on (the ones before are made).
void RefuseMappingsFrom(size_t bytes, size_t fromNth = 1);
// Mappings refused since the program started.
size_t RefusedMappings();

}  // namespace ZeltaTest

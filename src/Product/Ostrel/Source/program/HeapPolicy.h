#pragma once

// How much freed heap the C library keeps for reuse, chosen by the program
// for the renderer it runs on: the allocator's policy is the whole process's,
// so the engine library leaves it alone.

#include <optional>
#include <string_view>

namespace Ostrel {

// The trim threshold (bytes) for a renderer name: 64 MB on a software
// rasteriser, none (the C library's own policy) on anything else.
std::optional<int> keptFreeHeapFor(std::string_view renderer);

// Sets the trim threshold for the renderer; true when one was set.
bool keepFreedHeapFor(std::string_view renderer);

}  // namespace Ostrel

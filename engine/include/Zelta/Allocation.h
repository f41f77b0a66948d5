#pragma once

#include <new>
#include <stdexcept>

// A size that comes from a file or a script can ask for more memory than the
// machine will give: a picture of a movie, a whole sound, a model's vertex
// list. Such a request is an ordinary failure of the operation that made it,
// answered by its own failure value, never the end of the game; every one of
// them is made through this one call.

namespace Zelta {

// Runs allocate (a resize, an assign, a reserve, a make, or a whole reader
// that allocates as it goes) and answers whether the memory was there. A
// container that could not grow is left as the standard library leaves it:
// as it was. Any other exception passes.
template <class Allocate>
[[nodiscard]] bool TryAllocate(Allocate&& allocate)
{
    try {
        allocate();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        // More elements than the container can count at all.
        return false;
    }
}

}  // namespace Zelta

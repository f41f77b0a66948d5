#pragma once

// Marks the classes and functions the engine library exports. Everything else
// in the library is hidden, so the game program sees only this surface.
#if defined(ZELTA_BUILDING_LIBRARY)
#define ZELTA_API __attribute__((visibility("default")))
#else
#define ZELTA_API
#endif

// The engine library's own translation unit; the parts linked into it carry
// the code. It names the library version for diagnostics.
#include "Zelta/Export.h"

extern "C" ZELTA_API const char* ZeltaLibraryVersion()
{
    return "Zelta 0.1";
}

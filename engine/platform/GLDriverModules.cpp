#include "platform/GLAttributes.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace Zelta::Platform {

namespace {

// The modules the GL loaders pull in: the DRI driver and the libraries
// behind it.
bool IsDriverModule(const char* path)
{
    static const char* const kParts[] = {"_dri.so", "libgallium", "libLLVM", "libEGL_mesa", "libGLX_mesa", "libglapi"};
    for (const char* part : kParts)
        if (std::strstr(path, part)) return true;
    return false;
}

}  // namespace

// Keeps the driver loaded for the life of the process once a window or a
// context made it load. Its process-wide records (compiler caches, screen
// tables) are never torn down by an unload, and a module unloaded at exit
// leaves any records it still holds without a name to report them by. A
// later context may load more of it than the window did, so every call looks
// again; pinning a module twice costs nothing.
void PinGLDriverModules()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && IsDriverModule(info->dlpi_name))
                (void)dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

}  // namespace Zelta::Platform

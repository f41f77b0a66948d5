// Where the engine library is assembled: the modules linked into it carry
// the code, and this unit connects the core's seams to the subsystems that
// fill them. The core knows none of them by name; a program or test that
// links modules without the library installs the ones it needs itself.
#include "Zelta/Export.h"
#include "audio/SoundManager.h"
#include "core/package/PackageArchive.h"
#include "render/font/FontManager.h"
#include "render/graphics/GraphicsObject.h"

namespace {

// Runs when the library is loaded, before the game program can make a root.
struct LibraryAssembly {
    LibraryAssembly()
    {
        Zelta::InstallPackageContainers();
        Zelta::InstallGraphics();
        Zelta::InstallFonts();
        Zelta::InstallAudio();
    }
};

const LibraryAssembly g_assembly;

}  // namespace

extern "C" ZELTA_API const char* ZeltaLibraryVersion()
{
    return "Zelta 0.1";
}

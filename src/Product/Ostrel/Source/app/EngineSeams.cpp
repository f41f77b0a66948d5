#include "app/EngineSeams.h"

#include "Zelta/Interface.h"
#include "Zelta/Sound.h"

namespace Ostrel {

void releaseFontManager(Zelta::IFontManager*& fontManager)
{
    // The font manager's interface is not declared yet; every engine
    // interface begins with the three counting operations of IInterface.
    if (fontManager) reinterpret_cast<Zelta::IInterface*>(fontManager)->Release();
    fontManager = nullptr;
}

int addFontFile(Zelta::IFontManager* /*fontManager*/, const char* /*path*/)
{
    return -1;
}

int soundDeviceAvailable(Zelta::ISound* sound)
{
    return sound && sound->IsDeviceAvailable() ? 1 : 0;
}

}  // namespace Ostrel

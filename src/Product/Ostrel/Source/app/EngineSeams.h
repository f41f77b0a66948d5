#pragma once

// What the application needs of the engine that its public interfaces do not
// offer yet: the font manager's interface; and the sound device query. Each
// answers what the engine would answer in a plain headless run; replace them
// when the engine's interfaces carry them.

namespace Zelta {
class ICore;
class ISound;
class IFontManager;
}  // namespace Zelta

namespace Ostrel {

// Gives up the application's reference to the engine's font manager.
void releaseFontManager(Zelta::IFontManager*& fontManager);
// Registers a font file with the engine's font manager; negative on failure.
int addFontFile(Zelta::IFontManager* fontManager, const char* path);
// 0 when the sound manager has no playback device.
int soundDeviceAvailable(Zelta::ISound* sound);

}  // namespace Ostrel

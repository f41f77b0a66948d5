#pragma once

// What the application needs of the engine that its public interfaces do not
// offer yet: the font manager's interface, the sound device query, the active
// window and the system cursor. Each answers what the engine would answer in
// a plain headless run; replace them when the engine's interfaces carry them.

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
// Whether the engine window is the active window.
bool windowIsActive(Zelta::ICore* core);
// Makes the system cursor visible once.
void showSystemCursorOnce();
// Sets the cursor shape for a posted cursor kind: 1 arrow, 7 hand.
void setCursorShape(int kind);

}  // namespace Ostrel

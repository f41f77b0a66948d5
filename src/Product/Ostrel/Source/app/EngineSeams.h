#pragma once

// What the application needs of the engine that its public interfaces do not
// offer yet: the font manager's interface. Replace these when the engine's
// interface carries it.

namespace Zelta {
class IFontManager;
}  // namespace Zelta

namespace Ostrel {

// Gives up the application's reference to the engine's font manager.
void releaseFontManager(Zelta::IFontManager*& fontManager);
// Registers a font file with the engine's font manager; negative on failure.
int addFontFile(Zelta::IFontManager* fontManager, const char* path);

}  // namespace Ostrel

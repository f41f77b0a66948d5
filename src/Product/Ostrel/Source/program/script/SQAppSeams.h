#pragma once
// What SQApp needs of the font pool, the typesetter and the particle
// definitions. The font functions reach the application's font pool and the
// particle functions the particle definition cache; the typesetter is not
// part of the program yet: until it lands, it makes no texture.

#include <string>
#include <vector>

#include "SQApp.h"

namespace Zelta {
class ITexture;
}

namespace Ostrel::Squirrel::Seam {

// The font pool's loaders: 0 or more on success, negative on failure.
int loadBitmapFont(const char* name, const char* directory);
int loadSystemFont(const SystemFontParams& params);
// False when the pool holds no font of that name.
bool clearFontCache(const char* name);
bool unloadFont(const char* name);

// Typesets the text into a new texture (one reference for the caller), or
// null when nothing could be made.
Zelta::ITexture* typesetText(const TextTextureParams& params, const char* face);

// The particle definitions' names of a file, the loaded files, and the
// parameter table of a definition.
std::vector<std::string> particleNameList(const char* name);
std::vector<std::string> particleFileList();
SquirrelObject particleParameterTable(const char* name);

}  // namespace Ostrel::Squirrel::Seam

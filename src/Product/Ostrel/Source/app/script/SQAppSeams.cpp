/*
 * Fixed answers for the font, text and particle calls: loading gives -1, clearing and unloading
 * give false, typesetting gives null, and the particle queries give empty lists or a newly created
 * table.
 */
#include "SQAppSeams.h"

namespace Ostrel::Squirrel::Seam {

int loadBitmapFont(const char*, const char*) { return -1; }
int loadSystemFont(const SystemFontParams&) { return -1; }
bool clearFontCache(const char*) { return false; }
bool unloadFont(const char*) { return false; }

Zelta::ITexture* typesetText(const TextTextureParams&, const char*) { return nullptr; }

std::vector<std::string> particleNameList(const char*) { return {}; }
std::vector<std::string> particleFileList() { return {}; }
SquirrelObject particleParameterTable(const char*) { return SquirrelContext::CreateTable(); }

}  // namespace Ostrel::Squirrel::Seam

#pragma once

// The particle definitions loaded so far, by the name stored in their files,
// and the conversions of a definition to and from nested script tables.

#include <string>
#include <vector>

#include "particle/ParticleParameter.h"

class SquirrelObject;

namespace Ostrel {

// The definition of a particle name, loading "media/particle/NAME.particle"
// on first use. Never fails: a missing, short or broken file gives an
// all-zero record with no textures (not cached, so a later call tries the
// file again). The reference stays valid until the cache is cleared.
SParticleDefinition& findParticleParameter(const std::string& name);
// With an empty name every cached name in ascending order; otherwise the
// names a loaded file lists (no file lists any).
void getParticleNameList(const std::string& name, std::vector<std::string>& list);
void getParticleFileList(std::vector<std::string>& list);
// Empties both (the script restart and the program's exit).
void clearParticleCaches();

// Reads a whole file through the application's file access; false when it
// cannot be opened or read.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out);

namespace Squirrel {

// A new table holding every field under its key path plus
// "texture_filename_list".
SquirrelObject makeParticleParameterTable(const SParticleDefinition& definition);
// Fills the definition from such a table: 0, or -1 (nothing changed) when
// the value is not a table.
int readParticleParameterTable(const SquirrelObject& table, SParticleDefinition& definition);

}  // namespace Squirrel
}  // namespace Ostrel

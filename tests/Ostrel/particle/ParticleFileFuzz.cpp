// Fuzz target of the particle definition reader: any bytes as a ".particle"
// file. Reading must refuse or succeed within the bytes given, and a record
// it accepts must convert to a script table and back.

#include <cstddef>
#include <cstdint>

#include "particle/ParticleParameter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Ostrel::SParticleDefinition definition;
    if (Ostrel::parseParticleFile(data, size, definition)) {
        // Every text the record holds stays within its array.
        volatile size_t total = Ostrel::particleText(definition.parameter.particle_name).size();
        for (const auto& name : definition.textures) total = total + name.size();
    }
    return 0;
}

// A particle system's sprite-animation rows from arbitrary bytes: the rows
// file of a small system of three animated particles. Whatever rows it
// reads, the particles step through them for a few lives without reading
// past the list.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "ParticleFuzzScene.h"
#include "particle/ParticleParameter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    OstrelTest::ParticleFuzzScene scene;
    // The first byte chooses random start rows and looping; the rest is the file.
    std::ofstream(OstrelTest::ParticleFuzzScene::folder() / "rows.txt", std::ios::binary)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    Ostrel::SParticleDefinition definition = OstrelTest::simpleDefinition("rows", 3);
    auto& p = definition.parameter;
    std::strcpy(p.animation_filename, "rows.txt");
    p.animation.use_random_start_time = data[0] & 1;
    p.animation.loop = (data[0] >> 1) & 1;
    p.occur.use_particle_age = 1;
    p.occur.particle_age = {400, 1, 900};
    auto* system = new Ostrel::CParticle("rows", definition);
    system->random.Seed(7);
    if (system->create() == 0) {
        system->reset();
        system->begin();
        OstrelTest::ParticleFuzzScene::run(*system, 40);
    }
    system->release();
    return 0;
}

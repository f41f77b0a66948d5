// A particle system's state block from arbitrary bytes, restored into a
// running system of turning, falling particles with one child system: the
// restore stops at a damaged value, and the restored system runs on,
// draws and is released within its particles and time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ParticleFuzzScene.h"
#include "app/File.h"
#include "particle/ParticleObject.h"
#include "support/FuzzScratchFile.h"

namespace {

Ostrel::SParticleDefinition runningDefinition()
{
    Ostrel::SParticleDefinition d = OstrelTest::simpleDefinition("fx", 2);
    auto& p = d.parameter;
    p.occur.use_particle_age = 1;
    p.occur.particle_age = {400, 1, 900};
    p.rotate.z = {0, {0.0f, 1, 90.0f}, {3.0f, 0, 0.0f}, {}, {0.05f, 0, 0.0f, 0.0f}, {}};
    p.rotate.x.type = p.rotate.y.type = 1;
    p.move.use_gravity = 1;
    p.move.gravity = {0.2f, 1.0f};
    p.occur.same_time_make_particle.enable = 1;
    std::strcpy(p.occur.same_time_make_particle.particle_name, "kid");
    return d;
}

void putChild()
{
    const Ostrel::SParticleDefinition kid = OstrelTest::simpleDefinition("kid", 1);
    OstrelTest::ParticleFuzzScene::put(
        kid.parameter, std::string(reinterpret_cast<const char*>(&kid.parameter), sizeof kid.parameter));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = ZeltaTest::writeFuzzScratchFile(data, size);
    if (!path) return 0;
    OstrelTest::ParticleFuzzScene scene;
    putChild();
    auto* system = new Ostrel::CParticle("fx", runningDefinition());
    system->random.Seed(7);
    if (system->create() == 0) {
        system->reset();
        system->begin();
        OstrelTest::ParticleFuzzScene::run(*system, 2);
        Ostrel::CFile stream;
        // Refused or taken, the system must go on running the frames after
        // it within bounded work; the answer itself is not what is tested.
        if (stream.open(path, 0, 0, 0) == 0) (void)system->deserialize(stream);
        OstrelTest::ParticleFuzzScene::run(*system, 4);
    }
    system->release();
    return 0;
}

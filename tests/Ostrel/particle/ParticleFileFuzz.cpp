// Fuzz target of the particle definition reader and the systems built from
// it: the input is one or more ".particle" files, separated by a line "--".
// The first is the system; the others are stored under their own names, so
// that the children the first one names are read from them. Reading must
// refuse or succeed within the bytes given, and a system built from what it
// accepts is started, run for a few frames, ended and released.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ParticleFuzzScene.h"
#include "particle/ParticleParameter.h"

namespace {

constexpr std::string_view kSeparator = "\n--\n";

std::vector<std::string_view> splitRecords(const uint8_t* data, size_t size)
{
    std::vector<std::string_view> records;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (size_t at; (at = rest.find(kSeparator)) != std::string_view::npos; rest.remove_prefix(at + kSeparator.size()))
        records.push_back(rest.substr(0, at));
    records.push_back(rest);
    return records;
}

bool parse(std::string_view bytes, Ostrel::SParticleDefinition& definition)
{
    return Ostrel::parseParticleFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), definition);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> records = splitRecords(data, size);
    Ostrel::SParticleDefinition definition;
    if (!parse(records.front(), definition)) return 0;
    // Every text the record holds stays within its array.
    volatile size_t total = Ostrel::particleText(definition.parameter.particle_name).size();
    for (const auto& name : definition.textures) total = total + name.size();

    OstrelTest::ParticleFuzzScene scene;
    for (size_t i = 1; i < records.size(); ++i) {
        Ostrel::SParticleDefinition child;
        if (parse(records[i], child)) OstrelTest::ParticleFuzzScene::put(child.parameter, std::string(records[i]));
    }
    auto* system = new Ostrel::CParticle(Ostrel::particleText(definition.parameter.particle_name), definition);
    system->random.Seed(7);
    if (system->create() == 0) {
        system->reset();
        system->begin();
        OstrelTest::ParticleFuzzScene::run(*system, 6);
        system->end();
        OstrelTest::ParticleFuzzScene::run(*system, 2);
    }
    system->release();
    return 0;
}

// A sampled curve ("VEC1") from arbitrary bytes: the load takes as many
// whole samples as the file holds or refuses a wrong magic and keeps the
// samples it had; every lookup answers one of the samples' values or 0.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/script/SQSampler1D.h"
#include "support/FuzzScratchFile.h"

namespace {

bool holdsValue(const Ostrel::Squirrel::SQSampler1D& sampler, float value)
{
    if (value == 0.0f) return true;
    for (const auto& sample : sampler.samples())
        if (std::memcmp(&sample.value, &value, sizeof value) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = ZeltaTest::writeFuzzScratchFile(data, size);
    if (!path) return 0;
    auto* sampler = new Ostrel::Squirrel::SQSampler1D();
    const bool loaded = sampler->load(path) == 0;
    const size_t expected = loaded && size >= 4 ? (size - 4) / 8 : 0;
    if (sampler->samples().size() != expected) std::abort();
    // Lookups at, between and beyond the keys, and at the input's own floats.
    for (size_t at = 4; at + 4 <= size; at += 4) {
        float x = 0.0f;
        std::memcpy(&x, data + at, sizeof x);
        for (float probe : {x, std::nextafter(x, -INFINITY), std::nextafter(x, INFINITY)})
            if (!holdsValue(*sampler, sampler->get(probe))) std::abort();
    }
    for (float probe : {-INFINITY, 0.0f, INFINITY, NAN})
        if (!holdsValue(*sampler, sampler->get(probe))) std::abort();
    sampler->release();
    return 0;
}

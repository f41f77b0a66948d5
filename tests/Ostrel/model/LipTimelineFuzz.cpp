// A lip timeline from arbitrary bytes: the load keeps no more keys than the
// file holds, and playing it on the wall clock for a few seconds stays
// within the keys until the timeline ends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FakeApp.h"
#include "model/SQModelCharacter.h"
#include "support/FuzzScratchFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = ZeltaTest::writeFuzzScratchFile(data, size);
    if (!path) return 0;
    OstrelTest::FakeCore core;
    Ostrel::CApp* app = OstrelTest::startFakeApp(core);
    auto* character = new Ostrel::Squirrel::SQModelCharacter("lip");
    character->loadLipTimeline(path);
    int32_t count = 0;
    if (size >= 4) std::memcpy(&count, data, 4);
    const size_t held = size >= 4 ? (size - 4) / 8 : 0;
    if (character->lipKeyCount() > held || (count > 0 && character->lipKeyCount() != std::min<size_t>(count, held)))
        std::abort();
    // Frames of a sixtieth, then jumps of seconds, to the end of most timelines.
    for (int frame = 0; frame < 12 && character->lipKeyCount() > 0; ++frame) {
        core.time += frame < 6 ? 16 : 1500;
        character->update();
        if (character->lipKeyCount() && static_cast<size_t>(character->lipIndex()) >= character->lipKeyCount())
            std::abort();
    }
    character->release();
    OstrelTest::endFakeApp(app, core);
    return 0;
}

// A face's save block from arbitrary bytes: whatever the stored counts,
// lengths and tags, the read stays inside the stream, allocates no more than
// the block holds, and leaves a timeline that plays on within its lists.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/File.h"
#include "app/FrameClock.h"
#include "model/ModelFace.h"
#include "support/FuzzScratchFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = ZeltaTest::writeFuzzScratchFile(data, size);
    if (!path) return 0;
    Ostrel::CFile stream;
    if (stream.open(path, 0, 0, 0) != 0) return 0;
    Ostrel::frameClock().advanceTo(1000);
    auto* face = new Ostrel::CModelFace(nullptr);
    // Refused or restored, the face must keep its invariants and play on:
    // the answer does not decide what the target does next.
    [[maybe_unused]] const int answer = face->loadState(stream);
    const Ostrel::CAddFace& timeline = *face->timeline;
    if (timeline.count > timeline.names.size() || timeline.count > timeline.times.size() ||
        timeline.index > timeline.count) {
        std::abort();
    }
    // Play on as a character would, the change and the timeline included.
    for (uint32_t frame = 1; frame <= 8; ++frame) {
        Ostrel::frameClock().advanceTo(1000 + frame * 17);
        face->faceTimer += 1000.0f;
        if (!face->changing) face->stepTimeline();
        face->updateMouth(0.5f);
        face->updateExpression();
    }
    face->release();
    return 0;
}

// Save blocks of the animation module read from arbitrary bytes: every
// reader, then the restored object in use, must neither crash nor read out
// of bounds, whatever a damaged or forged save holds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "animation/Action.h"
#include "animation/AfterImage.h"
#include "animation/EffectShake.h"
#include "app/File.h"
#include "support/FuzzScratchFile.h"

namespace {

const std::string& inputPath()
{
    static const std::string path = ZeltaTest::fuzzScratchPath("animation.sav");
    return path;
}

// Opens the input as a state stream for reading from its first byte.
bool openInput(Ostrel::CFile& stream) { return stream.open(inputPath().c_str(), 0, 0, 0) == 0; }

template <class T>
void readAction()
{
    Ostrel::CFile stream;
    if (!openInput(stream)) return;
    Ostrel::CAction<T> action;
    // Refused or restored, the value must stay usable: the answer does not
    // decide what the target does next.
    [[maybe_unused]] const int answer = action.deserialize(stream);
    action.resetNow();
    action.setTimer(action.timer);
    action.update();
}

void readShake(Ostrel::CEffectShake& effect)
{
    Ostrel::CFile stream;
    if (!openInput(stream)) return;
    effect.deserialize(stream);
    for (int i = 0; i < 4; ++i) effect.update();
    effect.setTimer(effect.getTimer() * 0.5f);
}

void readAfterImage()
{
    Ostrel::CFile stream;
    if (!openInput(stream)) return;
    Ostrel::CAfterImage trail;
    trail.deserialize(stream);
    // Drawing walks the list into the frames.
    for (uint32_t index : trail.drawList)
        if (index < trail.frames.size())
            for (const Ostrel::SDrawQuad& quad : trail.frames[index]) (void)quad.colors[0];
    // A restored trail has settings a setter gives: a frame of it is cheap
    // whatever the input claimed.
    trail.beginFrame(1);
    trail.buildDrawList();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    readAction<float>();
    readAction<Zelta::Vector3D>();
    readAction<Zelta::Vector4D>();
    Ostrel::CEffectShake shake;
    readShake(shake);
    Ostrel::CEffectRandomShake randomShake;
    randomShake.random.Seed(1);
    readShake(randomShake);
    readAfterImage();
    std::filesystem::remove(inputPath());
    return 0;
}

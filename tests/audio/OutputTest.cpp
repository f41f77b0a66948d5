// What is heard, on the player's own output path: SDL pulls the mix on its
// audio thread and its disk driver writes every period to a file, which is
// read back and measured sample by sample.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "AudioFixtures.h"
#include "audio/SoundManager.h"
#include "support/TestEnvironment.h"

namespace {

using namespace Zelta;
using namespace AudioTest;

// The sound engine on SDL's disk output, writing 48 kHz float stereo.
class DiskOutput : public ::testing::Test {
protected:
    void TearDown() override { Close(); }

    void Open()
    {
        Close();
        output = dir + "/output" + std::to_string(++opened) + ".raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
        sound = new CSound(2);
        ASSERT_EQ(0, sound->Initialize());
        ASSERT_EQ(Platform::MixerOutput::Device, sound->GetDevice()->GetEngine()->GetOutputKind());
        ASSERT_EQ(2, sound->GetDevice()->GetMasteringVoice()->GetInputChannels());
    }

    // Waits until the driver has written the given seconds of sound.
    bool WaitForOutput(double seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const uintmax_t bytes = static_cast<uintmax_t>(seconds * 48000) * 8;
        std::error_code error;
        while (std::filesystem::file_size(output, error) < bytes || error) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Closes the output and reads back its left channel.
    std::vector<float> Heard()
    {
        Close();
        const std::string bytes = ZeltaTest::ReadWholeFile(output);
        std::vector<float> left(bytes.size() / 8);
        for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], bytes.data() + i * 8, 4);
        return left;
    }

    void Close()
    {
        if (sound) sound->Release();
        sound = nullptr;
    }

    EngineFiles files;
    std::string dir = ZeltaTest::MakeTempDir("heard");
    std::string output;
    int opened = 0;
    CSound* sound = nullptr;
};

// Frame i of the sound holds 1000 + i, so every frame heard says where it
// came from.
std::vector<uint8_t> NumberedPcm(int frames)
{
    std::vector<uint8_t> pcm;
    for (int i = 0; i < frames; ++i) {
        const int16_t v = static_cast<int16_t>(1000 + i);
        pcm.push_back(static_cast<uint8_t>(v));
        pcm.push_back(static_cast<uint8_t>(v >> 8));
    }
    return pcm;
}

// A loop of 5 ms at 48 kHz is 240 frames a pass, and the output takes 1024
// at a time: the loop goes on without a frame of silence.
TEST_F(DiskOutput, ShortLoopsPlayWithoutGaps)
{
    struct Case {
        const char* what;
        int kind;  // 1 streamed, 0 in memory
        int clipFrames, startMs, endMs;
        int firstEnd, loopStart, loopEnd;  // the frames heard: [0, firstEnd), then [loopStart, loopEnd) over and over
    };
    const Case cases[] = {
        {"streamed, 10..15 ms of a 48 kHz sound", 1, 2400, 10, 15, 720, 480, 720},
        {"in memory, a sound of 5 ms", 0, 240, 0, 0, 240, 0, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        WaveSpec spec;
        spec.rate = 48000;
        const std::string path = dir + "/clip" + std::to_string(opened) + ".wav";
        WriteFile(path, WaveBytes(spec, NumberedPcm(c.clipFrames)));
        ASSERT_EQ(0, sound->CreatePlayer(EnginePath(path).c_str(), c.kind, 1, 1, 0));
        sound->Play(1, -1, c.startMs, c.endMs, c.kind == 1 ? -1 : 0);
        ASSERT_EQ(0, sound->Update());  // a streamed play is carried out here; its feeder does the rest
        ASSERT_TRUE(WaitForOutput(1.5));
        const std::vector<float> heard = Heard();

        size_t start = 0;
        while (start < heard.size() && heard[start] == 0.0f) ++start;
        const size_t checked = 48000;
        ASSERT_GE(heard.size(), start + checked);
        const size_t first = static_cast<size_t>(c.firstEnd), pass = static_cast<size_t>(c.loopEnd - c.loopStart);
        for (size_t i = 0; i < checked; ++i) {
            const size_t frame = i < first ? i : static_cast<size_t>(c.loopStart) + (i - first) % pass;
            ASSERT_EQ(static_cast<float>(1000 + frame) / 32768.0f, heard[start + i])
                << "heard frame " << i << " after the start";
        }
    }
}

}  // namespace

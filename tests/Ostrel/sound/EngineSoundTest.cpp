// One script sound on the engine's own sound manager (SDL's dummy output in
// the tests): the recording manager of the other tests must not hide what
// the real one does with the same calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>

#include "HostScript.h"
#include "MemoryFiles.h"
#include "SoundFixture.h"
#include "Squirrel.h"
#include "Zelta/Core.h"
#include "sound/SQSound.h"
#include "support/TestEnvironment.h"

namespace {

using namespace Ostrel;

// One second of 8 kHz mono 16-bit PCM at half scale.
void writeWave(const std::string& path)
{
    const uint32_t frames = 8000, rate = 8000, dataBytes = frames * 2;
    std::vector<uint8_t> bytes(44 + dataBytes);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
    std::memcpy(&bytes[0], "RIFF", 4);
    put32(4, 36 + dataBytes);
    std::memcpy(&bytes[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(&bytes[36], "data", 4);
    put32(40, dataBytes);
    for (uint32_t i = 0; i < frames; ++i) put16(44 + i * 2, 16384);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

const std::array<ScriptClassRegistration, 1> kClasses = {{{"SQSound", &Squirrel::SQSound::registerClass}}};

class EngineSound : public OstrelTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        root = Zelta::CreateZelta();
        ASSERT_NE(nullptr, root);
        root->GetFileManager()->Release();  // made on first use; the root keeps its own reference
        app->sound = Zelta::Ref<Zelta::ISound>::Adopt(root->GetSound(2));
        ASSERT_TRUE(app->sound);
        task = pushNew(new OstrelTest::PlainTask("scene"));
        ScriptServices services;
        services.files = &files;
        services.scriptClasses = kClasses;
        host = std::make_unique<CSquirrel>(services);
        host->restart();
        Ostrel::frameClock().advanceTo(1000);
    }
    void TearDown() override
    {
        host.reset();
        app->sound.Reset();
        AppFixture::TearDown();
        Zelta::ReleaseZelta();
    }
    // A frame of the main loop, then the engine's frame that carries out the
    // sound commands.
    void frame()
    {
        Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
        app->soundGroups->update();
        task->updateObjects();
        root->Update();
    }

    Zelta::ICore* root = nullptr;
    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    OstrelTest::PlainTask* task = nullptr;
};

TEST_F(EngineSound, AScriptSoundPlaysAndItsFadeToSilenceStopsIt)
{
    const std::string path = ZeltaTest::MakeTempDir("game-sound") + "/tone.wav";
    writeWave(path);
    const std::string name = "file:///" + path;
    EXPECT_EQ("0 0 -1", OstrelTest::RunMainScript(*host, files,
                                                 "::s <- SQSound(\"bgm\")\n"
                                                 "out = s.create(\"" + name + "\") + \" \"\n"
                                                 "out += s.create(\"" + name + "\") + \" \"\n"
                                                 "out += SQSound(\"x\").load(\"file:///absent.wav\")\n"
                                                 "s.play()\n"
                                                 "s.setVolume(0.0, 100, 0)"));
    const int handle = -4096;
    frame();
    EXPECT_EQ(1, app->sound->IsPlaying(handle, -1)) << "the play reached the engine";
    EXPECT_EQ(1000u, app->sound->GetTotalTime(handle));
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(0, app->sound->IsPlaying(handle, -1)) << "the fade ended at 0 and stopped it";
}

}  // namespace

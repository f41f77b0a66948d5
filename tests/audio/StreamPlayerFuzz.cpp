// Feeds arbitrary bytes through the sound manager's players, as a .wav, an
// .ogg and a .flac file: the streaming player sizes its buffers, plays a
// looped pass, seeks and keeps feeding from its worker, and the in-memory
// player loads the whole file. Either the player is refused when made or it
// plays within its buffers and memory, whatever the header claims.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "audio/SoundManager.h"
#include "audio/SoundPlayers.h"
#include "support/FuzzScratchFile.h"

namespace {

using Zelta::Platform::AudioMixer;

constexpr int kStream = 1, kInMemory = 0;

Zelta::CSound* makeSound()
{
    auto* sound = new Zelta::CSound(2, [](AudioMixer::DeviceNoticeHandler) -> std::unique_ptr<AudioMixer> {
        return AudioMixer::CreateInMemory(8000, 2);
    });
    if (sound->Initialize() != 0) {
        sound->Release();
        return nullptr;
    }
    return sound;
}

// Engine frames, each followed by 10 ms of mixing once the worker has fed
// the voice.
void run(Zelta::CSound& sound, int frames, Zelta::CSoundXAudio2Player* stream)
{
    AudioMixer& mixer = *sound.GetDevice()->GetEngine();
    std::vector<float> out(80 * 2);
    for (int i = 0; i < frames; ++i) {
        sound.Update();
        if (stream) stream->WaitUntilFed(5000);
        mixer.Render(out.data(), 80);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AudioTest::EngineFiles files;
    Zelta::CSound* sound = makeSound();
    if (!sound) return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    for (const char* extension : {".wav", ".ogg", ".flac"}) {
        const std::string path = ZeltaTest::fuzzScratchPath(std::string("stream") + extension);
        AudioTest::WriteFile(path, bytes);
        const std::string name = AudioTest::EnginePath(path);
        for (int kind : {kStream, kInMemory}) {
            if (sound->CreatePlayer(name.c_str(), kind, 1, 1, 0) != 0) continue;
            auto* stream = dynamic_cast<Zelta::CSoundXAudio2Player*>(sound->FindPlayer(1));
            // A looped pass over a piece of the file, a seek into it, then
            // the tail once.
            sound->Play(1, 2, 0, 40, -1);
            run(*sound, 6, stream);
            sound->Seek(1, static_cast<int>(sound->GetTotalTime(1) / 2));
            run(*sound, 4, stream);
            sound->Stop(1, -1);
            run(*sound, 1, stream);
            sound->ReleasePlayer(1);
            run(*sound, 1, nullptr);
        }
        unlink(path.c_str());
    }
    sound->Release();
    return 0;
}

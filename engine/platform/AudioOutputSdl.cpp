/*
 * Plays silence on SDL's default output; each successful open holds one reference on SDL's audio
 * subsystem until its close gives it back, so the two must pair up.
 */
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "platform/AudioOutput.h"
#include "platform/ThreadAffinity.h"

namespace Zelta::Platform {
namespace {

void FillSilence(void*, Uint8* stream, int length)
{
    // Zero bytes are 0.0f in this sample format; 1024 stereo frames make 1024 * 2 * 4 = 8192
    // bytes.
    std::memset(stream, 0, static_cast<size_t>(length));
}

}  // namespace

int OpenAudioOutput()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "Zelta: the audio system could not start: %s\n", SDL_GetError());
        return -1;
    }
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &FillSilence;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID device;
    {
        // The output's thread starts here, from a main thread that may be
        // kept on one processor: let it inherit them all.
        AllProcessorsScope anywhere;
        // With no changes allowed (the last 0), SDL converts for the card, so the callback gets
        // the format in want.
        device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (device == 0) {
        std::fprintf(stderr, "Zelta: no audio output: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return -1;
    }
    SDL_PauseAudioDevice(device, 0);
    return static_cast<int>(device);
}

void CloseAudioOutput(int output)
{
    // A failed open has already released its subsystem reference, so its -1 must stop here.
    if (output <= 0) return;
    SDL_CloseAudioDevice(static_cast<SDL_AudioDeviceID>(output));
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace Zelta::Platform

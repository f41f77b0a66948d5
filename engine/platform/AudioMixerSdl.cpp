#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/AudioMixer.h"
#include "platform/AudioMixerCore.h"

// The mixer's device output: SDL's audio thread pulls each period from the
// mixer, and SDL's device events become device notices.
namespace Zelta::Platform {
namespace {

void Pull(void* user, Uint8* stream, int length)
{
    auto* core = static_cast<Detail::MixerCore*>(user);
    const uint32_t frames = static_cast<uint32_t>(length) / (sizeof(float) * static_cast<uint32_t>(core->master->channels));
    core->Step(reinterpret_cast<float*>(stream), frames);
}

int WatchDevices(void* user, SDL_Event* event)
{
    auto* core = static_cast<Detail::MixerCore*>(user);
    if (event->type != SDL_AUDIODEVICEADDED && event->type != SDL_AUDIODEVICEREMOVED) return 0;
    if (event->adevice.iscapture) return 0;
    std::lock_guard<std::mutex> guard(core->noticeLock);
    if (!core->notices) return 0;
    if (event->type == SDL_AUDIODEVICEREMOVED) {
        if (event->adevice.which == core->device) core->notices(AudioMixer::DeviceNotice::Removed, core->deviceName);
        return 0;
    }
    const char* name = SDL_GetAudioDeviceName(static_cast<int>(event->adevice.which), 0);
    const std::string added = name ? name : "";
    // SDL announces the devices present at start-up too: only new ones count.
    if (std::find(core->knownDevices.begin(), core->knownDevices.end(), added) != core->knownDevices.end()) return 0;
    core->knownDevices.push_back(added);
    core->notices(AudioMixer::DeviceNotice::Added, added);
    return 0;
}

void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// While the output is looked for, ALSA's library prints a line for every
// configuration step it could not take (on a machine without a sound card,
// eight of them before SDL's own error). The one line said about an output
// that cannot be opened is SDL's; ALSA's own printing is off for that time
// and back on afterwards. SDL loads the library by the same name, so it is
// the same library and the same handler.
class QuietAlsaMessages {
public:
    QuietAlsaMessages()
    {
        m_library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (m_library) m_setHandler = reinterpret_cast<SetHandler>(dlsym(m_library, "snd_lib_error_set_handler"));
        if (m_setHandler) m_setHandler(&IgnoreAlsaMessage);
    }
    ~QuietAlsaMessages()
    {
        if (m_setHandler) m_setHandler(nullptr);
        if (m_library) dlclose(m_library);
    }
    QuietAlsaMessages(const QuietAlsaMessages&) = delete;
    QuietAlsaMessages& operator=(const QuietAlsaMessages&) = delete;

private:
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    void* m_library = nullptr;
    SetHandler m_setHandler = nullptr;
};

}  // namespace

std::unique_ptr<AudioMixer> AudioMixer::CreateOnDevice(DeviceNoticeHandler notices)
{
    const QuietAlsaMessages quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "Zelta: the audio system could not start: %s\n", SDL_GetError());
        return nullptr;
    }
    int channels = 2;
    char* defaultName = nullptr;
    SDL_AudioSpec preferred{};
    std::string name;
    if (SDL_GetDefaultAudioInfo(&defaultName, &preferred, 0) == 0) {
        if (preferred.channels >= 6) channels = 6;
        if (defaultName) name = defaultName;
    }
    SDL_free(defaultName);

    std::unique_ptr<AudioMixer> mixer = CreateInMemory(48000, channels);
    if (!mixer) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    Detail::MixerCore& core = *mixer->m_core;
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    want.callback = &Pull;
    want.userdata = &core;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        std::fprintf(stderr, "Zelta: no audio output: %s\n", SDL_GetError());
        mixer.reset();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    core.output = MixerOutput::Device;
    core.device = device;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        core.knownDevices.emplace_back(name ? name : "");
    }
    // The default output is what was opened; a driver that cannot name it
    // is taken by its first output, or its own name.
    if (name.empty() && count > 0 && SDL_GetAudioDeviceName(0, 0)) name = SDL_GetAudioDeviceName(0, 0);
    core.deviceName = name.empty() ? SDL_GetCurrentAudioDriver() : name;
    core.notices = std::move(notices);
    SDL_AddEventWatch(&WatchDevices, &core);
    core.eventWatch = true;
    SDL_PauseAudioDevice(device, 0);
    return mixer;
}

void Detail::MixerCore::CloseDevice()
{
    if (eventWatch) {
        SDL_DelEventWatch(&WatchDevices, this);
        eventWatch = false;
    }
    if (device != 0) {
        SDL_CloseAudioDevice(device);  // waits for the audio thread's current pull
        device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

void AudioMixer::StopEngine()
{
    if (m_core->device != 0) SDL_PauseAudioDevice(m_core->device, 1);
}

int AudioMixer::StartEngine()
{
    if (m_core->device == 0) return m_core->output == MixerOutput::Memory ? 0 : -1;
    SDL_PauseAudioDevice(m_core->device, 0);
    return 0;
}

}  // namespace Zelta::Platform

/*
 * Maps integer handles to sound players that share one output device, and passes playback calls on
 * to the player behind a handle. A player is made and opened first, then bound to its handle in
 * m_players. Releasing a handle drops the player at once or, if it is still sounding, moves it to
 * m_finishing, which later Update calls empty. m_lock guards both containers and is taken again by
 * nested calls, so it has to be re-entrant. The functions at the end register how managers and
 * movies are created, with an in-memory output as an alternative.
 */
#include "audio/SoundManager.h"

#include <atomic>

#include "core/root/CoreObject.h"

#include "audio/Movie.h"
#include "audio/SoundPlayers.h"

namespace Zelta {

CSound::CSound(int kind, CSoundXAudio2DeviceObject::EngineFactory factory)
{
    // Kind -1 is stored as 2, so GetKind never reports -1 here. With another kind the factory goes
    // unused and no device is made.
    if (kind == -1 || kind == 2) {
        m_device = new CSoundXAudio2DeviceObject(std::move(factory));
        m_device->SetKind(2);
        m_kind = 2;
    } else {
        m_kind = kind;
    }
}

CSound::~CSound()
{
    CAutoLock lock(&m_lock);
    for (auto& [handle, player] : m_players) player->Release();
    m_players.clear();
    for (CSoundPlayer* player : m_finishing) player->Release();
    m_finishing.clear();
    // The device goes last because the players were constructed with a pointer to it.
    ReleaseAndForget(m_device);
}

int CSound::Initialize()
{
    CAutoLock lock(&m_lock);
    return m_device ? m_device->Initialize() : -1;
}

int CSound::Update()
{
    CAutoLock lock(&m_lock);
    for (auto it = m_finishing.begin(); it != m_finishing.end();) {
        // A player still sounding is told to stop but kept; it is released by the first later
        // Update that finds it no longer playing. A player that has already ended is released in
        // this pass.
        if ((*it)->IsPlaying(0)) {
            (*it)->Stop(0);
            ++it;
        } else {
            (*it)->Release();
            it = m_finishing.erase(it);
        }
    }
    // A manager without a device reports 0 here, whereas Initialize reports -1.
    const int result = m_device ? m_device->Update() : 0;
    for (auto& [handle, player] : m_players) player->ClearPlayRequest();
    return result;
}

CSoundPlayer* CSound::MakePlayer(const char* name, int kind, int voiceCount, bool positional)
{
    if (!m_device || m_device->GetKind() != 2) return nullptr;
    // A std::string cannot be built from a null pointer, so a null name becomes an empty one.
    const std::string file = name ? name : "";
    CSoundPlayer* player;
    // The positional flag wins over kind, so the 1 that Create3DPlayer passes has no effect.
    if (positional) player = new CSoundX3DAudioPlayer(m_device, file, voiceCount);
    else if (kind == 0) player = new CSoundXAudio2SimplePlayer(m_device, file, voiceCount);
    else if (kind == 1) player = new CSoundXAudio2Player(m_device, file, voiceCount);
    else return nullptr;
    // A player that fails to open is released here, so callers receive either an opened player or
    // null.
    if (player->Open() < 0) {
        player->Release();
        return nullptr;
    }
    return player;
}

// Takes over the caller's reference to the player. A null player returns -1 before the handle is
// touched, so a failed creation leaves the previous player bound and playing.
int CSound::Bind(int handle, CSoundPlayer* player)
{
    if (!player) return -1;
    // Without this the assignment below would overwrite the only pointer to the old player. The -2
    // for a handle not in use is ignored on purpose, as that is the usual case.
    ReleasePlayer(handle);
    m_players[static_cast<uint32_t>(handle)] = player;
    return 0;
}

int CSound::CreatePlayer(const char* name, int kind, int handle, int voiceCount, int)
{
    CAutoLock lock(&m_lock);
    return Bind(handle, MakePlayer(name, kind, voiceCount, false));
}

int CSound::Create3DPlayer(const char* name, int, int handle, int voiceCount, int)
{
    CAutoLock lock(&m_lock);
    return Bind(handle, MakePlayer(name, 1, voiceCount, true));
}

void CSound::SetListenerPosition(float x, float y, float z)
{
    CAutoLock lock(&m_lock);
    if (m_device) m_device->SetListenerPosition(x, y, z);
}

void CSound::SetListenerRotation(float x, float y, float z)
{
    CAutoLock lock(&m_lock);
    if (m_device) m_device->SetListenerRotation(x, y, z);
}

// The pointer comes without a reference of its own: the map still owns the player, so it must not
// be kept past a release or rebinding of the handle.
CSoundPlayer* CSound::FindPlayer(int handle)
{
    CAutoLock lock(&m_lock);
    auto it = m_players.find(static_cast<uint32_t>(handle));
    return it == m_players.end() ? nullptr : it->second;
}

size_t CSound::GetFinishingCount()
{
    CAutoLock lock(&m_lock);
    return m_finishing.size();
}

// Looks the player up and runs the call under one lock, so no other thread can release the player
// in between. An unknown handle yields absent: -2 for commands, 0 for queries, which therefore
// cannot tell an unknown handle from an idle player.
template <class R, class F>
R CSound::Forward(int handle, R absent, F&& call)
{
    CAutoLock lock(&m_lock);
    auto it = m_players.find(static_cast<uint32_t>(handle));
    if (it == m_players.end()) return absent;
    return call(*it->second);
}

int CSound::Play(int handle, int loopCount, int loopStartMs, int loopEndMs, int voice)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.Play(loopCount, loopStartMs, loopEndMs, voice); });
}

int CSound::Stop(int handle, int voice)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.Stop(voice); });
}

int CSound::Pause(int handle, int voice)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.Pause(voice); });
}

int CSound::Resume(int handle, int voice)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.Resume(voice); });
}

int CSound::ReleasePlayer(int handle)
{
    CAutoLock lock(&m_lock);
    auto it = m_players.find(static_cast<uint32_t>(handle));
    if (it == m_players.end()) return -2;
    CSoundPlayer* player = it->second;
    // The handle is free for reuse from here on, even if its player lingers in m_finishing.
    m_players.erase(it);
    // Only a player that is actually sounding is deferred; a paused one is released directly.
    if (player->IsPlaying(0) && !player->IsPaused(0)) {
        m_finishing.push_back(player);
        // Mutes the sound until Update stops it.
        player->SetVolume(0.0f, 0);
    } else {
        player->Release();
    }
    return 0;
}

int CSound::SetLoop(int handle, int loopCount, int loopStartMs, int loopEndMs, int voice)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.SetLoop(loopCount, loopStartMs, loopEndMs, voice); });
}

int CSound::SetVolume(int handle, float volume, int voice)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.SetVolume(volume, voice); });
}

int CSound::SetPan(int handle, float pan, int voice)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.SetPan(pan, voice); });
}

int CSound::SetFrequency(int handle, float ratio, int voice)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.SetFrequency(ratio, voice); });
}

int CSound::Seek(int handle, int positionMs)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.Seek(positionMs); });
}

int CSound::Set3DPosition(int handle, float x, float y, float z)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.Set3DPosition(x, y, z); });
}

int CSound::IsPlaying(int handle, int voice)
{
    return Forward(handle, 0, [&](CSoundPlayer& p) { return p.IsPlaying(voice); });
}

int CSound::IsPaused(int handle, int voice)
{
    return Forward(handle, 0, [&](CSoundPlayer& p) { return p.IsPaused(voice); });
}

float CSound::GetPulse(int handle, int)
{
    return Forward(handle, 0.0f, [&](CSoundPlayer& p) { return p.GetPulse(); });
}

float CSound::GetAmplitude(int handle, int)
{
    return Forward(handle, 0.0f, [&](CSoundPlayer& p) { return p.GetAmplitude(); });
}

unsigned CSound::GetTotalTime(int handle)
{
    return Forward(handle, 0u, [&](CSoundPlayer& p) { return p.GetTotalTime(); });
}

unsigned CSound::GetCurrentTime(int handle)
{
    return Forward(handle, 0u, [&](CSoundPlayer& p) { return p.GetCurrentTime(); });
}

// Searches the range from first up to but not including end. With 3, 4 and 6 in use, first 3 and
// end 10, candidate moves to 4, then 5, and stops at 6, giving 5. With end 5 it reaches the end
// and gives -1.
int CSound::FindFreeHandle(unsigned first, unsigned end)
{
    CAutoLock lock(&m_lock);
    // Walk the used handles from first upwards: the first gap is the answer.
    uint32_t candidate = first;
    for (auto it = m_players.lower_bound(first); it != m_players.end() && candidate < end; ++it) {
        if (it->first != candidate) break;
        ++candidate;
        if (candidate == 0) return -1;  // wrapped past the top
    }
    return candidate < end ? static_cast<int>(candidate) : -1;
}

int CSound::ApplyEffectA(int handle, int a, int b, int c, int d, int e, int f)
{
    SoundEffectRecord record;
    record.values[0] = a, record.values[1] = b, record.values[2] = c;
    record.values[3] = d, record.values[4] = e, record.values[5] = f;
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.ApplyEffectA(record); });
}

int CSound::SetEcho(int handle, float wetDry, float feedback, float delayMs, float unused, int unused2)
{
    const SoundEchoRecord record{wetDry, feedback, delayMs, unused, unused2};
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.SetEcho(record); });
}

int CSound::ApplyEffectB(int handle, int a, int b, int c, int d)
{
    SoundEffectRecord record;
    record.values[0] = a, record.values[1] = b, record.values[2] = c, record.values[3] = d;
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.ApplyEffectB(record); });
}

int CSound::SetReverbPreset(int handle, int preset)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.SetReverbPreset(preset); });
}

int CSound::ApplyEffectC(int handle)
{
    return Forward(handle, -2, [&](CSoundPlayer& p) { return p.ApplyEffectC(); });
}

int CSound::InjectSoundFile(const char*)
{
    CAutoLock lock(&m_lock);
    return -2;
}

int CSound::EjectSoundFile(const char*)
{
    CAutoLock lock(&m_lock);
    return -2;
}

int CSound::IsDeviceAvailable() { return m_device && m_device->IsAvailable() ? 1 : 0; }

namespace {

std::atomic<int> g_memoryRate{0};
std::atomic<int> g_memoryChannels{2};

}  // namespace

void SetInMemorySoundOutput(int sampleRate, int channels)
{
    g_memoryChannels = channels;
    // Negative rates become 0, the value that selects the normal output. The rate is stored after
    // the channels and read before them, so whoever sees the new rate also sees its channels.
    g_memoryRate = sampleRate > 0 ? sampleRate : 0;
}

int RenderSoundOutput(ISound* sound, float* out, unsigned frames)
{
    // A null sound or another ISound implementation casts to null and ends in -1.
    auto* manager = dynamic_cast<CSound*>(sound);
    CSoundXAudio2DeviceObject* device = manager ? manager->GetDevice() : nullptr;
    return device ? device->RenderInMemory(out, frames) : -1;
}

void InstallAudio()
{
    SetSoundManagerFactory([](int kind) -> SoundManagerHooks* {
        // Read when a manager is created, so SetInMemorySoundOutput affects only managers made
        // after it.
        const int rate = g_memoryRate, channels = g_memoryChannels;
        if (rate == 0) return new CSound(kind);
        // Captures by value, since the factory may run after this lambda has returned.
        return new CSound(kind, [rate, channels](Platform::AudioMixer::DeviceNoticeHandler) {
            return Platform::AudioMixer::CreateInMemory(rate, channels);
        });
    });
    SetMovieFactory([]() -> IMovie* {
        CCore* core = GetCoreObject();
        auto* sound = core ? dynamic_cast<CSound*>(core->GetSoundObject()) : nullptr;
        // The movie gets the device the core's sound object has at this moment, or null when there
        // is no core or no CSound.
        return new CMovieFFmpeg(sound ? sound->GetDevice() : nullptr);
    });
}

}  // namespace Zelta

/*
 * Builds and rebuilds the mixer that sounds play through, and gives players the listener, a shared
 * reverb and pan levels. Output notices may arrive on another thread; they pass through the
 * notification client and at most stop the engine and raise m_deviceChanged, while the rebuild
 * waits for the next UpdateAt. There the players and clients suspend, CreateEngine replaces the
 * engine, and they resume before the listener and the per-player updates run. The device lock
 * guards the player and client lists; the client's lock and m_reverbLock may be taken inside it.
 * Initialize has to come before Update, since it makes the client that carries the notices.
 */
#include "audio/SoundDevice.h"

#include <algorithm>
#include <cmath>

#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"
#include "audio/SoundPlayers.h"
#include "core/root/CoreObject.h"
#include "platform/AudioEffects.h"

namespace Zelta {

using Platform::AudioMixer;
using Platform::AudioVoice;

float VolumeToGain(float volume)
{
    // Written as a negated comparison so that NaN also gives 0 instead of reaching log10. Above
    // the threshold, 0.5 gives 10^(-0.301 x 1.661), about 0.316, and 1 stays 1.
    if (!(volume > 0.001f)) return 0.0f;
    return std::pow(10.0f, std::log10(volume) * 33.22f * 0.05f);
}

namespace {

// The listener's hearing cone: full level ahead, quieter and duller behind.
const Platform::Cone3D kListenerCone = {2.6179938f, 5.759587f, 1.0f, 0.75f, 0.0f, 0.25f, 0.708f, 1.0f};

}  // namespace

// ---- notification client ----

CSoundXAudio2NotificationClient::CSoundXAudio2NotificationClient(CSoundXAudio2DeviceObject* device, const std::string& id)
    : m_id(id), m_device(device)
{
}

void CSoundXAudio2NotificationClient::SetDeviceId(const std::string& id)
{
    CAutoLock lock(&m_lock);
    m_id = id;
}

// The device is told after the client's lock is left: the device's lock
// is taken before the client's when the device sets the id.
void CSoundXAudio2NotificationClient::OnDeviceStateChanged(const std::string& id, bool notPresent)
{
    {
        CAutoLock lock(&m_lock);
        if (id != m_id || !notPresent) return;
        // With the id forgotten, a repeated removal notice for the same output no longer matches,
        // while a new default output does differ and gets through.
        m_id.clear();
    }
    m_device->NotifyDeviceChanged();
}

void CSoundXAudio2NotificationClient::OnDefaultDeviceChanged(const std::string& id)
{
    {
        CAutoLock lock(&m_lock);
        // A default that is already the known output needs no rebuild.
        if (id == m_id) return;
        m_id = id;
    }
    m_device->NotifyDeviceChanged();
}

// ---- device ----

CSoundXAudio2DeviceObject::CSoundXAudio2DeviceObject(EngineFactory factory) : m_factory(std::move(factory))
{
    m_streamPlayers.reserve(128);
    m_simplePlayers.reserve(128);
    // The listener keeps only a pointer, so the cone has to be an object that outlives the device.
    m_listener.cone = &kListenerCone;
}

CSoundXAudio2DeviceObject::~CSoundXAudio2DeviceObject()
{
    // The reverb is a voice of the engine, so it is destroyed while the engine still exists.
    DropPositionalReverb();
    m_engine.reset();  // stops the output and its device notices first
    m_client.reset();
}

int CSoundXAudio2DeviceObject::CreateEngine()
{
    if (m_engine) m_engine->StopEngine();
    DropPositionalReverb();
    m_engine.reset();
    // The engine's handler holds the client weakly: it does not keep the client alive, and a
    // notice that comes after the client is gone does nothing.
    std::weak_ptr<CSoundXAudio2NotificationClient> client = m_client;
    AudioMixer::DeviceNoticeHandler notices = [client](AudioMixer::DeviceNotice notice, const std::string& id) {
        if (auto c = client.lock()) {
            if (notice == AudioMixer::DeviceNotice::Removed) c->OnDeviceStateChanged(id, true);
            else c->OnDefaultDeviceChanged(id);
        }
    };
    // A failed creation returns only null, so the count of refused thread starts is compared
    // before and after to tell that cause from the others.
    const unsigned refusedBefore = AudioMixer::RefusedThreadStarts();
    std::unique_ptr<AudioMixer> engine = m_factory ? m_factory(notices) : AudioMixer::CreateOnDevice(notices);
    if (!engine) return AudioMixer::RefusedThreadStarts() != refusedBefore ? kMixerThreadRefused : -1;
    m_deviceId = engine->GetDeviceName();
    // Bit 0x8 of the mask is the low-frequency speaker: a mask of 63 sets the flag, 51 does not.
    m_lfeFlag = (engine->GetChannelMask() & 0x8) ? 1 : 0;
    m_engine = std::move(engine);
    // The output watched for removal is the one this engine plays on, not
    // the one a notice named before the rebuild.
    if (m_client) m_client->SetDeviceId(m_deviceId);
    // Before the players come back: the sounds resumed, and the first
    // started after the rebuild, find their room made.
    bool wanted;
    {
        // Copied out in its own scope because GetPositionalReverb locks the same mutex, which is
        // not recursive.
        std::lock_guard<std::mutex> guard(m_reverbLock);
        wanted = m_positionalReverbWanted;
    }
    if (wanted) (void)GetPositionalReverb();
    return 0;
}

Platform::VoicePtr CSoundXAudio2DeviceObject::GetPositionalReverb()
{
    std::lock_guard<std::mutex> guard(m_reverbLock);
    // Noted even when there is no engine yet, so that CreateEngine makes the reverb once there is
    // one.
    m_positionalReverbWanted = true;
    if (m_positionalReverb || !m_engine) return m_positionalReverb;
    auto reverb = std::make_shared<Platform::ReverbEffect>(0.0f);
    reverb->SetParameters(Platform::GetReverbPreset(1));
    m_positionalReverb =
        m_engine->CreateSubmixVoice(1, m_engine->GetMasteringVoice()->GetSampleRate(), {}, {{reverb, true}});
    return m_positionalReverb;
}

void CSoundXAudio2DeviceObject::DropPositionalReverb()
{
    Platform::VoicePtr reverb;
    {
        std::lock_guard<std::mutex> guard(m_reverbLock);
        // Taken out under the lock but destroyed after it is left, so m_reverbLock is not held
        // while Destroy runs. A second call finds null and does nothing.
        reverb.swap(m_positionalReverb);
    }
    if (reverb) reverb->Destroy();
}

int CSoundXAudio2DeviceObject::Initialize()
{
    CAutoLock lock(&m_lock);
    // The client exists before the engine so the engine's notices reach it.
    m_client = std::make_shared<CSoundXAudio2NotificationClient>(this, std::string());
    // A mixer whose thread the system refused leaves the game without sound
    // (said where it was refused), not without a game: the device stands
    // without an engine, as after an output that went away.
    const int created = CreateEngine();
    if (created < 0 && created != kMixerThreadRefused) return -1;
    m_listener.front = {0.0f, 0.0f, 1.0f};
    m_listener.top = {0.0f, 1.0f, 0.0f};
    m_listener.position = {};
    m_newPosition = {};
    m_listener.cone = &kListenerCone;
    return 0;
}

int CSoundXAudio2DeviceObject::Update()
{
    CCore* core = GetCoreObject();
    // Without a core object the frame time is taken as 0.
    return UpdateAt(core ? core->GetFrameTime() : 0u);
}

int CSoundXAudio2DeviceObject::UpdateAt(unsigned now)
{
    CAutoLock lock(&m_lock);
    if (m_deviceChanged) {
        // Whoever holds voices lets go of them before CreateEngine destroys the engine they belong
        // to. After a failed rebuild they stay suspended and are told to suspend again on the next
        // try, so suspending has to bear repeated calls.
        for (CSoundXAudio2Player* p : m_streamPlayers) p->SuspendForDeviceChange();
        for (CSoundXAudio2SimplePlayer* p : m_simplePlayers) p->SuspendForDeviceChange();
        for (ISoundDeviceClient* c : m_clients) c->SuspendForDeviceChange();
        // Cleared before the rebuild: a notice that comes while the new
        // engine starts (its output gone already) asks for another one.
        m_deviceChanged = 0;
        // Here a refused thread counts as a failure like any other: the flag goes back up, the
        // rest of the frame's work is skipped, and the next UpdateAt tries again.
        if (CreateEngine() < 0) {
            m_deviceChanged = 1;
            return -1;
        }
        for (CSoundXAudio2Player* p : m_streamPlayers) p->ResumeAfterDeviceChange();
        for (CSoundXAudio2SimplePlayer* p : m_simplePlayers) p->ResumeAfterDeviceChange();
        for (ISoundDeviceClient* c : m_clients) c->ResumeAfterDeviceChange();
        m_listenerDirty = 1;
    }
    if (m_listenerDirty) {
        Matrix4x4 rotation;
        rotation.RotationZXY(m_rotation.x, m_rotation.y, m_rotation.z);
        // The unrotated listener looks along +Z with +Y up; both axes are turned by the current
        // rotation.
        Vector3D front(0.0f, 0.0f, 1.0f), top(0.0f, 1.0f, 0.0f);
        front.TransformCoord(rotation);
        top.TransformCoord(rotation);
        m_listener.front = {front.x, front.y, front.z};
        m_listener.top = {top.x, top.y, top.z};
        const unsigned elapsed = now - static_cast<unsigned>(m_lastUpdateTime);
        if (m_lastUpdateTime < 0 || elapsed == 0) {
            // No earlier frame, or none of its time has passed: no speed.
            m_listener.velocity = {};
        } else {
            // Turns a move per elapsed milliseconds into a speed per second: 0.5 units in 16 ms is
            // scaled by about 62.5, giving 31.25.
            const float scale = 999.99994f / static_cast<float>(elapsed);
            m_listener.velocity = {(m_newPosition.x - m_listener.position.x) * scale,
                                   (m_newPosition.y - m_listener.position.y) * scale,
                                   (m_newPosition.z - m_listener.position.z) * scale};
        }
        // Replaced only after the velocity is worked out, which needs the old position as well as
        // the new.
        m_listener.position = m_newPosition;
        m_listenerDirty = 0;
    }
    // Runs after the listener is settled, so a player that reads it through GetListener gets this
    // frame's values.
    for (CSoundXAudio2Player* p : m_streamPlayers) p->Update();
    for (CSoundXAudio2SimplePlayer* p : m_simplePlayers) p->Update();
    m_lastUpdateTime = static_cast<int>(now);
    return 0;
}

void CSoundXAudio2DeviceObject::SetListenerPosition(float x, float y, float z)
{
    // Kept apart from m_listener.position so that UpdateAt can measure the move; the listener
    // itself changes there.
    m_newPosition = {x, y, z};
    m_listenerDirty = 1;
}

void CSoundXAudio2DeviceObject::SetListenerRotation(float x, float y, float z)
{
    m_rotation = {x, y, z};
    m_listenerDirty = 1;
}

int CSoundXAudio2DeviceObject::IsAvailable() { return m_engine ? 1 : 0; }
AudioMixer* CSoundXAudio2DeviceObject::GetEngine() { return m_engine.get(); }
AudioVoice* CSoundXAudio2DeviceObject::GetMasteringVoice()
{
    return m_engine ? m_engine->GetMasteringVoice().get() : nullptr;
}
std::string CSoundXAudio2DeviceObject::GetDeviceId() { return m_deviceId; }
Platform::Listener3D* CSoundXAudio2DeviceObject::GetListener() { return &m_listener; }
const float* CSoundXAudio2DeviceObject::GetSpeedOfSound() { return &m_speedOfSound; }
const int* CSoundXAudio2DeviceObject::GetLfeFlag() { return &m_lfeFlag; }

void CSoundXAudio2DeviceObject::NotifyDeviceChanged()
{
    // The notice may come from the system's thread while the main thread
    // holds the device lock and waits for that thread (closing the old
    // output): then only the flag is set, and the next Update rebuilds.
    if (!m_lock.TryEnter()) {
        m_deviceChanged = 1;
        return;
    }
    // The first notice silences the engine but leaves the object in place, since players may still
    // hold its voices; UpdateAt replaces it. Further notices before then find the flag set and do
    // not stop it again.
    if (!m_deviceChanged && m_engine) m_engine->StopEngine();
    m_deviceChanged = 1;
    m_lock.Leave();
}

int CSoundXAudio2DeviceObject::RenderInMemory(float* out, uint32_t frames)
{
    AudioMixer* engine = nullptr;
    {
        CAutoLock lock(&m_lock);
        // Any other output kind is turned away before waiting for a player.
        if (!m_engine || m_engine->GetOutputKind() != Platform::MixerOutput::Memory) return -1;
        engine = m_engine.get();
        for (CSoundXAudio2Player* player : m_streamPlayers) player->WaitUntilFed(5000);
    }
    // Outside the device lock: Render waits for the step's callbacks.
    engine->Render(out, frames);
    return 0;
}

bool CSoundXAudio2DeviceObject::IsDeviceChangePending()
{
    CAutoLock lock(&m_lock);
    return m_deviceChanged != 0;
}

namespace {
template <class T>
int RemoveFirst(std::vector<T*>& list, T* item)
{
    // Only the first match goes, so an item added twice has to be removed twice. The others keep
    // their order, and an absent item gives -1.
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return -1;
    list.erase(it);
    return 0;
}
}  // namespace

int CSoundXAudio2DeviceObject::AddSimplePlayer(CSoundXAudio2SimplePlayer* player)
{
    CAutoLock lock(&m_lock);
    m_simplePlayers.push_back(player);
    return -1;
}

int CSoundXAudio2DeviceObject::AddStreamPlayer(CSoundXAudio2Player* player)
{
    CAutoLock lock(&m_lock);
    m_streamPlayers.push_back(player);
    return -1;
}

int CSoundXAudio2DeviceObject::RemoveSimplePlayer(CSoundXAudio2SimplePlayer* player)
{
    CAutoLock lock(&m_lock);
    return RemoveFirst(m_simplePlayers, player);
}

int CSoundXAudio2DeviceObject::RemoveStreamPlayer(CSoundXAudio2Player* player)
{
    CAutoLock lock(&m_lock);
    // Must not be reached from inside UpdateAt's loops over the same list, as erasing would
    // invalidate their iterators.
    return RemoveFirst(m_streamPlayers, player);
}

int CSoundXAudio2DeviceObject::AddClient(ISoundDeviceClient* client)
{
    CAutoLock lock(&m_lock);
    m_clients.push_back(client);
    return 0;
}

int CSoundXAudio2DeviceObject::RemoveClient(ISoundDeviceClient* client)
{
    CAutoLock lock(&m_lock);
    return RemoveFirst(m_clients, client);
}

std::vector<float> CSoundXAudio2DeviceObject::BuildPanMatrix(int S, int D, uint32_t mask, float pan, bool monoPairsOnly)
{
    std::vector<float> levels(static_cast<size_t>(std::max(0, S * D)), 0.0f);
    // Panning only lowers the far side: a pan of 0.25 gives L = 0.75 and R = 1, and the centre
    // leaves both at 1.
    const float L = pan > 0.0f ? 1.0f - pan : 1.0f;
    const float R = pan < 0.0f ? 1.0f + pan : 1.0f;
    auto set = [&](int d, int s, float v) {
        // Writes outside the matrix are dropped, so a layout naming more outputs than D has is cut
        // short. Entries not set stay 0, so an unlisted mask or a source of more than two channels
        // yields silence.
        if (d < D && s < S) levels[static_cast<size_t>(d * S + s)] = v;
    };
    if (S == 1) {
        const bool listed = mask == 3 || mask == 11 || mask == 263 || mask == 1599 || mask == 51 || mask == 59 ||
                            mask == 63 || mask == 255 || mask == 1551;
        if (mask == 4) {
            set(0, 0, 1.0f);
        } else if (listed) {
            set(0, 0, L);
            set(1, 0, R);
            if (!monoPairsOnly) {
                // Output numbers follow the set bits of the mask from the lowest. 51 (binary
                // 110011) has its second pair at outputs 2 and 3; 59 (111011) has one more bit
                // below that pair, which moves it to 3 and 4.
                if (mask == 51) set(2, 0, L), set(3, 0, R);
                if (mask == 59) set(3, 0, L), set(4, 0, R);
                if (mask == 63 || mask == 255 || mask == 1551) set(4, 0, L), set(5, 0, R);
            }
        }
    } else if (S == 2) {
        // Panning a stereo source folds the far channel into the near side, and A and B scale a
        // row down when its weights would add up to more than 1. For a pan of -0.5, L = 1 and R =
        // 0.5, so A = 1/1.5: the left row becomes 0.667 and 0.333, and the right row 0 and 0.5.
        const float A = 1.0f - R + L > 1.0f ? 1.0f / (1.0f - R + L) : 1.0f;
        const float B = 1.0f - L + R > 1.0f ? 1.0f / (1.0f - L + R) : 1.0f;
        auto left = [&](int d) { set(d, 0, A * L), set(d, 1, (1.0f - R) * A); };
        auto right = [&](int d) { set(d, 0, (1.0f - L) * B), set(d, 1, B * R); };
        switch (mask) {
        // A single centre output takes half of each channel, whatever the pan.
        case 4: set(0, 0, 0.5f), set(0, 1, 0.5f); break;
        case 3: case 11: case 263: left(0), right(1); break;
        case 51: left(0), left(2), right(1), right(3); break;
        case 59: left(0), left(3), right(1), right(4); break;
        case 63: case 255: case 1551: left(0), left(4), right(1), right(5); break;
        case 1599: left(0), left(4), left(6), right(1), right(5), right(7); break;
        default: break;
        }
    }
    return levels;
}

int CSoundXAudio2DeviceObject::SetPanMatrix(AudioVoice* voice, float pan)
{
    if (!voice) return -2;
    AudioVoice* master = GetMasteringVoice();
    // Without an engine there is nothing to route to: the call succeeds and the voice's matrix
    // stays as it was.
    if (!master) return 0;
    const int S = voice->GetInputChannels();
    const int D = master->GetInputChannels();
    const std::vector<float> levels = BuildPanMatrix(S, D, m_engine->GetChannelMask(), pan, false);
    voice->SetOutputMatrix(master, S, D, levels.data());
    return 0;
}

}  // namespace Zelta

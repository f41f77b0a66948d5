/*
 * Queues what callers ask of a player as commands, and answers whether it is playing or paused
 * from those requests until they are carried out. Play, stop, pause and resume record the request
 * and queue its command under one hold of the command lock, so a query sees both or neither.
 * Whoever carries the commands out takes them as a batch, then reports back through
 * ClearPlayRequest and PauseRequestDone, after which the queries rest on the real state again. The
 * clocks and the level meter for the audio pass stand apart from the queue.
 */
#include <chrono>
#include <cmath>

#include "audio/SoundPlayers.h"
#include "core/root/CoreObject.h"

namespace Zelta {

namespace {
unsigned SteadyMs()
{
    using namespace std::chrono;
    // The cast keeps the low bits, so with a 32-bit unsigned the value wraps after about 49.7
    // days; unsigned differences stay right across the wrap.
    return static_cast<unsigned>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

unsigned SoundTimeNow()
{
    CCore* core = GetCoreObject();
    return core ? core->GetTime() : SteadyMs();
}

unsigned SoundFrameTime()
{
    CCore* core = GetCoreObject();
    return core ? core->GetFrameTime() : SteadyMs();
}

SoundPlayerCommand SoundPlayerCommand::Ints(int32_t code, int32_t a, int32_t b, int32_t c)
{
    SoundPlayerCommand command;
    command.code = code;
    command.args[0].i = a;
    command.args[1].i = b;
    command.args[2].i = c;
    return command;
}

SoundPlayerCommand SoundPlayerCommand::Floats(int32_t code, float a, float b, float c)
{
    SoundPlayerCommand command;
    command.code = code;
    command.args[0].f = a;
    command.args[1].f = b;
    command.args[2].f = c;
    return command;
}

CSoundPlayer::CSoundPlayer(CSoundDeviceObject* device, const std::string& name, int voiceCount)
    : m_device(device), m_name(name), m_voiceCount(voiceCount)
{
}

int CSoundPlayer::Release()
{
    // Queued before the reference is dropped, since dropping the last one may destroy the player
    // and its queue.
    PushCommand(SoundPlayerCommand::Ints(SoundPlayerCommand::kRelease));
    return CBaseObject::Release();
}

float CSoundPlayer::GetPulse() { return m_pulse.load(); }
float CSoundPlayer::GetAmplitude() { return m_amplitude.load(); }

int CSoundPlayer::PushCommand(const SoundPlayerCommand& command)
{
    CAutoLock lock(&m_commandLock);
    m_commands.push_back(command);
    return -1;
}

std::vector<SoundPlayerCommand> CSoundPlayer::TakeCommands()
{
    CAutoLock lock(&m_commandLock);
    std::vector<SoundPlayerCommand> taken;
    // Swapping holds the lock only briefly, and a command pushed while the batch is being carried
    // out waits for the next batch.
    taken.swap(m_commands);
    return taken;
}

std::vector<SoundPlayerCommand> CSoundPlayer::PeekCommands()
{
    CAutoLock lock(&m_commandLock);
    return m_commands;
}

int CSoundPlayer::Play(int loopCount, int startMs, int endMs, int)
{
    // PushCommand takes this lock again on the same thread, so the lock has to be re-entrant.
    CAutoLock lock(&m_commandLock);
    m_playRequest = 1;
    m_stopRequest = 0;
    return PushCommand(SoundPlayerCommand::Ints(SoundPlayerCommand::kPlay, loopCount, startMs, endMs));
}

int CSoundPlayer::Stop(int)
{
    CAutoLock lock(&m_commandLock);
    m_playRequest = 0;
    m_stopRequest = 1;
    return PushCommand(SoundPlayerCommand::Ints(SoundPlayerCommand::kStop));
}

int CSoundPlayer::Pause(int)
{
    CAutoLock lock(&m_commandLock);
    // A sound that is not playing does not pause: it answers as it did.
    if (PlayingAsAsked()) m_pauseRequested = 1;
    else if (m_pauseRequests == 0) m_pauseRequested = m_paused;
    // Counted even when the sound is not playing, because the command is queued regardless and
    // PauseRequestDone is owed once for each.
    ++m_pauseRequests;
    return PushCommand(SoundPlayerCommand::Ints(SoundPlayerCommand::kPause));
}

int CSoundPlayer::Resume(int)
{
    CAutoLock lock(&m_commandLock);
    ++m_pauseRequests;
    m_pauseRequested = 0;
    return PushCommand(SoundPlayerCommand::Ints(SoundPlayerCommand::kResume));
}

bool CSoundPlayer::PlayingAsAsked() const
{
    // Asked since the last frame, a play or a stop is the answer already:
    // a caller that counts the sounds playing counts them as this frame
    // left them.
    return m_playRequest || (m_playing && !m_stopRequest);
}

void CSoundPlayer::PauseRequestDone()
{
    CAutoLock lock(&m_commandLock);
    if (m_pauseRequests > 0) --m_pauseRequests;
}

int CSoundPlayer::SetVolume(float volume, int)
{
    return PushCommand(SoundPlayerCommand::Floats(SoundPlayerCommand::kSetVolume, volume));
}

int CSoundPlayer::SetPan(float pan, int)
{
    return PushCommand(SoundPlayerCommand::Floats(SoundPlayerCommand::kSetPan, pan));
}

int CSoundPlayer::SetFrequency(float ratio, int)
{
    return PushCommand(SoundPlayerCommand::Floats(SoundPlayerCommand::kSetFrequency, ratio));
}

int CSoundPlayer::SetLoop(int loopCount, int startMs, int endMs, int)
{
    // Any negative count becomes -1, so -5 and -1 queue the same command.
    return PushCommand(
        SoundPlayerCommand::Ints(SoundPlayerCommand::kSetLoop, loopCount < 0 ? -1 : loopCount, startMs, endMs));
}

int CSoundPlayer::Seek(int positionMs)
{
    return PushCommand(SoundPlayerCommand::Ints(SoundPlayerCommand::kSeek, positionMs));
}

int CSoundPlayer::Set3DPosition(float x, float y, float z)
{
    return PushCommand(SoundPlayerCommand::Floats(SoundPlayerCommand::kSet3DPosition, x, y, z));
}

// From here IsPlaying rests on m_playing alone, so that must already be current: cleared too
// early, a sound just asked to play would read as stopped.
void CSoundPlayer::ClearPlayRequest()
{
    CAutoLock lock(&m_commandLock);
    m_playRequest = 0;
    m_stopRequest = 0;
}

int CSoundPlayer::IsPlaying(int)
{
    CAutoLock lock(&m_commandLock);
    return PlayingAsAsked() ? 1 : 0;
}

int CSoundPlayer::IsPaused(int)
{
    CAutoLock lock(&m_commandLock);
    // After a pause and a resume in one frame, two requests are pending and the answer is 0,
    // whatever m_paused still holds.
    if (m_pauseRequests > 0) return m_pauseRequested;
    return m_paused ? 1 : 0;
}

void CAmplitudeSampler::Process(float* frames, uint32_t count, bool, bool valid)
{
    const size_t n = static_cast<size_t>(count) * static_cast<size_t>(m_channels);
    // An empty pass would otherwise divide by zero below.
    if (!valid || n == 0) {
        m_level.store(0.0f, std::memory_order_relaxed);
        return;
    }
    // Eight running sums, so the additions need not wait for each other.
    float lanes[8] = {};
    size_t i = 0;
    // Five stereo frames give n = 10: the first eight samples go to the lanes, the last two to the
    // loop after.
    for (; i + 8 <= n; i += 8)
        for (size_t k = 0; k < 8; ++k) lanes[k] += std::fabs(frames[i + k]);
    float sum = 0.0f;
    for (; i < n; ++i) sum += std::fabs(frames[i]);
    for (float lane : lanes) sum += lane;
    m_level.store(sum / static_cast<float>(n), std::memory_order_relaxed);
}

}  // namespace Zelta

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "audio/SoundPlayers.h"
#include "platform/SystemInfo.h"

namespace Zelta {

using Platform::AudioFormat;
using Platform::AudioVoice;
using Platform::SendDescriptor;

CSoundXAudio2Player::CSoundXAudio2Player(CSoundDeviceObject* device, const std::string& name, int voiceCount)
    : CSoundPlayer(device, name, voiceCount)
{
    ListenToDeviceState();
    m_xdevice = dynamic_cast<CSoundXAudio2DeviceObject*>(device);
    if (m_xdevice) {
        m_xdevice->AddRef();
        m_xdevice->AddStreamPlayer(this);
    }
    m_link = std::make_shared<VoiceNoticeLink<CSoundXAudio2Player>>(this);
}

CSoundXAudio2Player::~CSoundXAudio2Player()
{
    CSoundXAudio2Player::DestroyVoice();
    m_link->Cut();
    ReleaseAndForget(m_decoder);
    if (m_xdevice) {
        m_xdevice->RemoveStreamPlayer(this);
        m_xdevice->Release();
    }
}

unsigned CSoundXAudio2Player::Now() const { return SoundTimeNow(); }

uint32_t CSoundXAudio2Player::BytesFromMs(int ms) const
{
    if (!m_decoder || ms <= 0) return 0;
    const int64_t frame = m_decoder->GetBytesPerFrame();
    const float bytes = static_cast<float>(ms) * (static_cast<float>(m_decoder->GetBytesPerSecond()) * 0.001f);
    if (frame <= 0 || !(bytes > 0.0f)) return 0;
    const uint32_t whole = bytes >= 4294967040.0f ? 0xFFFFFF00u : static_cast<uint32_t>(bytes);
    return whole - whole % static_cast<uint32_t>(frame);
}

double CSoundXAudio2Player::MsFromBytes(uint64_t bytes) const
{
    // A decoder without a byte rate (the null decoder) has no time.
    const int64_t perSecond = m_decoder ? m_decoder->GetBytesPerSecond() : 0;
    return perSecond > 0 ? static_cast<double>(bytes) / static_cast<double>(perSecond) * 1000.0 : 0.0;
}

int CSoundXAudio2Player::Open()
{
    CAutoLock lock(&m_commandLock);
    m_elapsed = 0.0;
    ReleaseAndForget(m_decoder);
    m_decoder = CreateSoundDecoder(m_device, m_name, m_voiceCount);
    if (!m_decoder) return -1;
    // Without its feeder a stream could never be heard: no load.
    if (m_xdevice && !m_xdevice->GetFeeder().Start()) {
        ReleaseAndForget(m_decoder);
        return -1;
    }
    const SoundFormat& f = *m_decoder->GetFormat();
    const uint32_t frame = std::max<uint32_t>(1, f.blockAlign);
    // Sized by what the decoder delivers, never by the byte rate a file
    // header claims; the factory only gives formats a voice can play, so
    // this stays within a few megabytes.
    const uint64_t perSecond = static_cast<uint64_t>(f.samplesPerSec) * f.blockAlign;
    uint32_t size = static_cast<uint32_t>(static_cast<float>(perSecond) * 0.1f);
    size -= size % frame;
    m_bufferSize = std::max(size, frame);
    for (auto& buffer : m_buffers) buffer.assign(static_cast<size_t>(m_bufferSize) * 2, 0);
    m_levels.assign(std::max<size_t>(1, f.channels), 0.0f);
    m_quit = 0;
    m_endFlag = 0;
    m_pulse = 0.0f;
    m_amplitude = 0.0f;
    return 0;
}

unsigned CSoundXAudio2Player::GetTotalTime() { return m_decoder ? m_decoder->GetTotalTime() : 0; }

unsigned CSoundXAudio2Player::GetCurrentTime()
{
    CAutoLock lock(&m_commandLock);
    return static_cast<unsigned>(m_elapsed);
}

uint32_t CSoundXAudio2Player::GetQueuedCount()
{
    CAutoLock lock(&m_commandLock);
    return m_queued;
}

bool CSoundXAudio2Player::IsEndFlagSet()
{
    CAutoLock lock(&m_commandLock);
    return m_endFlag != 0;
}

void CSoundXAudio2Player::WaitUntilFed(unsigned timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (GetQueuedCount() < kBufferCount && !IsEndFlagSet() && IsPlaying(0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// ---- the device's feeder ----

CStreamFeeder::~CStreamFeeder()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

bool CStreamFeeder::Start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return StartLocked();
}

bool CStreamFeeder::StartLocked()
{
    if (m_thread.joinable()) return true;
    // The system refuses threads as it refuses memory: the sound that asked
    // for the feeder is not loaded, and the next one asks again.
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "Zelta: a streamed sound is not loaded: no thread could be started to feed it: %s\n",
                     error.what());
        return false;
    }
    Platform::AllowEveryProcessor(m_thread.native_handle());
    return true;
}

void CStreamFeeder::Wake(CSoundXAudio2Player* player)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (std::find(m_asked.begin(), m_asked.end(), player) == m_asked.end()) m_asked.push_back(player);
    // Started when the sound was loaded; this is only a last resort.
    StartLocked();
    m_changed.notify_all();
}

void CStreamFeeder::Forget(CSoundXAudio2Player* player)
{
    std::unique_lock<std::mutex> guard(m_lock);
    std::erase(m_asked, player);
    m_changed.wait(guard, [&] { return m_feeding != player; });
}

void CStreamFeeder::Run()
{
    // The feeds come before the game's own work: a late one is a gap heard.
    // Raising the priority needs privileges; without them it stays.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [&] { return m_quit || !m_asked.empty(); });
        if (m_quit) return;
        m_feeding = m_asked.front();
        m_asked.pop_front();
        guard.unlock();
        m_feeding->Feed();
        guard.lock();
        m_feeding = nullptr;
        m_changed.notify_all();
    }
}

// ---- streaming player ----

void CSoundXAudio2Player::StartFeeder()
{
    // The voice is new: no feed is asked for it until the play has set up
    // the read position and loop.
    m_quit = 0;
}

void CSoundXAudio2Player::WakeFeeder()
{
    if (m_xdevice) m_xdevice->GetFeeder().Wake(this);
}

void CSoundXAudio2Player::ResetStreamState()
{
    m_quit = 0;
    m_queued = 0;
    m_readPosition = 0;
    m_pass = 0;
    m_endFlag = 0;
    m_last3DUpdateTime = -1;
    m_lastSamplesPlayed = 0;
    m_nextBuffer = 0;
    m_lastBuffer = kBufferCount - 1;
}

int CSoundXAudio2Player::CreateVoice()
{
    DestroyVoice();
    Platform::AudioMixer* engine = m_xdevice ? m_xdevice->GetEngine() : nullptr;
    if (!engine || !m_decoder) return -1;
    CAutoLock lock(&m_commandLock);
    ResetStreamState();

    const SoundFormat& f = *m_decoder->GetFormat();
    const AudioFormat format = VoiceFormatOf(f);
    if (f.samplesPerSec <= 48000) {
        m_reverb = std::make_shared<Platform::ReverbEffect>();
        m_echo = std::make_shared<Platform::EchoEffect>();
    } else {
        m_reverb.reset();
        m_echo.reset();
    }
    m_sampler = std::make_shared<CAmplitudeSampler>();
    std::vector<Platform::EffectDescriptor> chain = {{m_sampler, true}};
    if (m_echo) chain.push_back({m_echo, false});
    if (m_reverb) chain.push_back({m_reverb, false});

    std::vector<SendDescriptor> sends;
    if (f.bitsPerSample <= 16) {
        m_submix = engine->CreateSubmixVoice(f.channels, static_cast<int>(f.samplesPerSec), {}, {});
        if (!m_submix) return -1;
        sends.push_back({m_submix, true});
    }
    m_source = engine->CreateSourceVoice(format, 1024.0f, m_link, sends, chain);
    if (!m_source) {
        if (m_submix) m_submix->Destroy();
        m_submix.reset();
        return -1;
    }
    StartFeeder();
    return 0;
}

void CSoundXAudio2Player::DestroyVoice()
{
    m_quit = 1;
    Platform::VoicePtr source, submix;
    {
        CAutoLock lock(&m_commandLock);
        m_elapsed = 0.0;
        if (m_source) m_source->SetVolume(0.0f);
        if (m_submix) m_submix->SetVolume(0.0f);
    }
    {
        CAutoLock lock(&m_commandLock);
        source.swap(m_source);
        submix.swap(m_submix);
        m_reverb.reset();
        m_echo.reset();
        m_sampler.reset();
    }
    // Outside the command lock: the destroy waits for a notice of the voice
    // under way, which takes that lock. Once it returned, no notice of the
    // old voice can count in the next voice's play, nor ask for a feed.
    if (source) source->Destroy();
    if (submix) submix->Destroy();
    // Last, so that no feed asked by a late notice is left to run on a
    // player that goes away. A feed under way is waited for (it finds the
    // voice gone and stops).
    if (m_xdevice) m_xdevice->GetFeeder().Forget(this);
}

void CSoundXAudio2Player::Feed()
{
    if (m_quit) return;
    CAutoLock lock(&m_commandLock);
    // Only a play that has been carried out has a read position to feed from.
    if (m_endFlag || !m_playing || !m_source) return;
    while (m_queued < kBufferCount && !m_endFlag && !m_quit) {
        const uint32_t before = m_queued;
        const int index = m_nextBuffer;
        m_nextBuffer = (m_nextBuffer + 1) % kBufferCount;
        SubmitBuffer(index);
        // A loop with nothing in it queues nothing: wait for the next wake.
        if (m_queued == before && !m_endFlag) break;
    }
}

uint32_t CSoundXAudio2Player::FillBuffer(int index, uint32_t offset, uint32_t end)
{
    const uint32_t chunk = std::min(end - m_readPosition, m_bufferSize - offset);
    const uint32_t rest = static_cast<uint32_t>((m_loopEnd - m_readPosition) - chunk);
    // A remainder shorter than one buffer before the loop end joins this one.
    uint32_t request = rest < m_bufferSize ? static_cast<uint32_t>(m_loopEnd - m_readPosition) : chunk;
    request = std::min(request, m_bufferSize * 2 - offset);
    const uint32_t filled = m_decoder->Read(m_buffers[index].data() + offset, request, 0);
    m_readPosition += request;
    return filled;
}

StreamBufferContext CSoundXAudio2Player::ReadPiece(int index, uint32_t offset)
{
    const uint32_t dataSize = m_decoder->GetDataSize();
    const bool more = m_loopCount == -1 || m_loopCount - 1 > 0;
    uint64_t end = m_loopEnd;
    bool wrapToZero = false;
    if (more && m_readPosition > m_loopEnd) {
        end = dataSize;
        wrapToZero = true;
    }
    if (!more) end = dataSize;

    StreamBufferContext piece;
    piece.buffer = index;
    piece.offset = offset;
    piece.start = m_readPosition;
    piece.pass = m_pass;
    if (dataSize == 0) {
        // A sound without a frame has no pass to repeat: looped or not, it
        // has ended.
        m_endFlag = 1;
        piece.end = m_readPosition;
        piece.endOfStream = true;
        return piece;
    }
    uint32_t filled = 0;
    if (m_readPosition < end) {
        filled = FillBuffer(index, offset, static_cast<uint32_t>(end));
        m_endFlag = (m_readPosition >= end || filled == 0) ? 1 : 0;
    } else {
        m_endFlag = 1;
    }
    piece.end = m_readPosition;
    if (m_endFlag && more) {
        if (m_loopCount != -1) --m_loopCount;
        ++m_pass;
        m_readPosition = wrapToZero ? 0 : m_loopStart;
        m_decoder->Seek(m_readPosition);
        m_endFlag = 0;
        if (filled == 0) {
            const bool stillMore = m_loopCount == -1 || m_loopCount - 1 > 0;
            const uint64_t passEnd = stillMore ? m_loopEnd : dataSize;
            if (m_readPosition < passEnd) {
                const uint32_t before = m_readPosition;
                piece.start = before;
                filled = FillBuffer(index, offset, static_cast<uint32_t>(passEnd));
                m_readPosition = before + filled;
                piece.pass = m_pass;
                piece.end = m_readPosition;
            }
            // Nothing from where the loop starts although the data goes on
            // (a damaged file), or a last pass with nothing in it: no later
            // pass reads more. The data ends here, or the player would wait,
            // playing, for a wake that no buffer will give.
            if (filled == 0 && (m_readPosition < passEnd || !stillMore)) m_endFlag = 1;
        }
    } else if (m_endFlag) {
        m_readPosition = static_cast<uint32_t>(std::min<uint64_t>(m_loopEnd, 0xFFFFFFFFu));
    }
    piece.bytes = filled;
    piece.endOfStream = m_endFlag != 0;
    return piece;
}

int CSoundXAudio2Player::SubmitBuffer(int index)
{
    CAutoLock lock(&m_commandLock);
    std::fill(m_buffers[index].begin(), m_buffers[index].end(), 0);
    std::vector<StreamBufferContext>& pieces = m_contexts[index];
    pieces.clear();
    // Passes follow one another in the buffer until it holds its tenth of a
    // second: a loop of a few milliseconds would otherwise queue less than
    // the output takes at a time, and silence would be mixed in between.
    uint32_t used = 0;
    for (;;) {
        const StreamBufferContext piece = ReadPiece(index, used);
        if (piece.bytes == 0) break;
        pieces.push_back(piece);
        used += piece.bytes;
        if (m_endFlag || used >= m_bufferSize) break;
    }
    m_filled[index] = used;
    const float pulse = ComputePulse(m_buffers[index].data(), used);
    if (pieces.empty()) {
        if (m_endFlag && m_queued == 0) EndHeardPlay();
        return 1;
    }
    // All pieces at once: a mix step between two of them would find the
    // queue short.
    std::vector<Platform::AudioBuffer> buffers(pieces.size());
    for (size_t k = 0; k < pieces.size(); ++k) {
        pieces[k].pulse = pulse;
        pieces[k].lastOfBuffer = k + 1 == pieces.size();
        buffers[k].data = m_buffers[index].data() + pieces[k].offset;
        buffers[k].bytes = pieces[k].bytes;
        buffers[k].flags = pieces[k].endOfStream ? Platform::AudioBuffer::kEndOfStream : 0;
        buffers[k].context = &pieces[k];
    }
    const bool ok = m_source && m_source->SubmitSourceBuffers(buffers) == 0;
    m_lastBuffer = index;
    ++m_queued;
    return ok ? 1 : 0;
}

float CSoundXAudio2Player::ComputePulse(const uint8_t* buffer, uint32_t bytes)
{
    auto clear = [&] { std::fill(m_levels.begin(), m_levels.end(), 0.0f); };
    if (!m_playing || m_paused || !m_decoder) {
        clear();
        return 0.0f;
    }
    const SoundFormat& f = *m_decoder->GetFormat();
    const uint32_t channels = std::max<uint32_t>(1, f.channels);
    const uint32_t sampleBytes = f.bitsPerSample / 8;
    if ((f.bitsPerSample != 8 && f.bitsPerSample != 16) || m_levels.size() < channels) {
        clear();
        return 0.0f;
    }
    const uint32_t frames = bytes / (sampleBytes * channels);
    if (frames == 0) {
        clear();
        return 0.0f;
    }
    const uint32_t samples = frames * channels;
    for (uint32_t i = 0; i < samples; ++i) {
        float v;
        if (sampleBytes == 1) {
            v = (static_cast<float>(buffer[i]) - 128.0f) / 128.0f;
        } else {
            int16_t s;
            std::memcpy(&s, buffer + i * 2, 2);
            v = static_cast<float>(s) / 32768.0f;
        }
        m_levels[i % channels] += v * v;
    }
    float sum = 0.0f;
    for (uint32_t c = 0; c < channels; ++c) {
        const float rms = std::sqrt(m_levels[c] / static_cast<float>(frames));
        sum += rms > 0.0f ? 20.0f * std::log10(rms) : -96.0f;
        m_levels[c] = 0.0f;
    }
    const float mean = sum / static_cast<float>(channels);
    return std::clamp(mean * 0.00862069f + 0.82758623f, 0.0f, 1.0f);
}

void CSoundXAudio2Player::UpdatePlayState()
{
    if (!m_playing && GetSourceVoice()) {
        {
            CAutoLock lock(&m_commandLock);
            if (m_source) m_source->Stop();
        }
        DestroyVoice();
    }
    {
        CAutoLock lock(&m_commandLock);
        m_amplitude = m_sampler ? 2.0f * m_sampler->GetLevel() : 0.0f;
    }
    const unsigned now = Now();
    {
        CAutoLock lock(&m_commandLock);
        if (m_source && m_decoder) {
            // Read without the voice's lock: a frame does not wait for each
            // playing sound's part of the mix.
            const uint64_t played = m_source->GetSamplesPlayed();
            const int64_t perSecond = m_decoder->GetBytesPerSecond();
            const double playedMs = perSecond > 0 ? static_cast<double>(m_decoder->GetBytesPerFrame()) *
                                                        static_cast<double>(played - m_lastSamplesPlayed) *
                                                        1000.0 / static_cast<double>(perSecond)
                                                  : 0.0;
            m_lastSamplesPlayed = played;
            m_elapsed += std::min(static_cast<double>(now - m_lastTime), playedMs);
        }
        m_lastTime = now;
    }
}

void CSoundXAudio2Player::RunCommand(const SoundPlayerCommand& c)
{
    switch (c.code) {
    case SoundPlayerCommand::kPlay: DoPlay(c.args[0].i, c.args[1].i, c.args[2].i); break;
    case SoundPlayerCommand::kSetLoop: DoSetLoop(c.args[0].i, c.args[1].i, c.args[2].i); break;
    case SoundPlayerCommand::kStop:
    case SoundPlayerCommand::kRelease: DoStop(); break;
    case SoundPlayerCommand::kPause:
        DoPause();
        PauseRequestDone();
        break;
    case SoundPlayerCommand::kResume:
        DoResume();
        PauseRequestDone();
        break;
    case SoundPlayerCommand::kSetVolume: DoSetVolume(c.args[0].f); break;
    case SoundPlayerCommand::kSetPan: DoSetPan(c.args[0].f); break;
    case SoundPlayerCommand::kSetFrequency: DoSetFrequency(c.args[0].f); break;
    case SoundPlayerCommand::kSeek: DoSeek(c.args[0].i); break;
    default: break;
    }
}

void CSoundXAudio2Player::Update()
{
    UpdatePlayState();
    for (const SoundPlayerCommand& c : TakeCommands()) RunCommand(c);
    StartAskedVoice();
}

void CSoundXAudio2Player::StartAskedVoice()
{
    CAutoLock lock(&m_commandLock);
    if (m_startAsked && m_source && m_playing && !m_paused) m_source->Start();
    m_startAsked = false;
}

void CSoundXAudio2Player::DoPlay(int loopCount, int startMs, int endMs)
{
    if (m_playing) return;
    if (CreateVoice() < 0) return;
    CAutoLock lock(&m_commandLock);
    m_playing = 1;
    DoSetVolume(m_volume);
    DoSetPan(m_pan);
    DoSetFrequency(m_frequency);
    SetEcho(m_echoValues);
    SetReverbPreset(m_reverbPreset);
    m_readPosition = m_seekPosition;
    m_endFlag = 0;
    m_elapsed = MsFromBytes(m_readPosition);
    m_decoder->Seek(m_readPosition);
    m_lastTime = Now();
    DoSetLoop(loopCount, startMs, endMs);
    m_paused = 0;
    m_seekPosition = 0;
    m_startAsked = true;
    if (m_submix) m_submix->SetVolume(1.0f);
    WakeFeeder();
}

void CSoundXAudio2Player::DoSetLoop(int loopCount, int startMs, int endMs)
{
    CAutoLock lock(&m_commandLock);
    m_loopCount = loopCount;
    const uint32_t dataSize = m_decoder ? m_decoder->GetDataSize() : 0;
    if (startMs == 0 && endMs == 0) {
        m_loopStart = 0;
        m_loopEnd = dataSize;
    } else {
        m_loopStart = BytesFromMs(startMs);
        m_loopEnd = BytesFromMs(endMs);
    }
    m_loopEnd = std::min<uint64_t>(m_loopEnd, dataSize);
    FitReadAheadToLoop(loopCount);
}

void CSoundXAudio2Player::FitReadAheadToLoop(int loopCount)
{
    if (!m_source || !m_decoder) return;
    const bool endless = loopCount < 0;
    const uint32_t passes = static_cast<uint32_t>(std::max(loopCount, 1));
    const StreamBufferContext* heard = nullptr;
    StreamBufferContext* kept = nullptr;
    const int dropped = m_source->TrimSourceBuffers([&](void* c) {
        auto* buffer = static_cast<StreamBufferContext*>(c);
        if (!heard) {
            heard = kept = buffer;  // stays in any case
            return true;
        }
        const uint32_t after = buffer->pass - heard->pass;  // passes after the heard one
        const bool beyondLast = !endless && after >= passes;
        const bool endTooSoon = buffer->endOfStream && (endless || after + 1 < passes);
        if (beyondLast || endTooSoon) return false;
        kept = buffer;
        return true;
    });
    // Nothing queued yet: the count starts with the reader's pass.
    if (dropped < 0 || !heard) return;
    const uint32_t readerAfter = m_pass - heard->pass;
    if (dropped == 0 && (endless || readerAfter < passes)) {
        if (!endless) m_loopCount = static_cast<int>(passes - readerAfter);
        return;
    }
    // The buffers after the kept piece's went whole; its own ends with it.
    const uint32_t emptied = static_cast<uint32_t>((m_lastBuffer - kept->buffer + kBufferCount) % kBufferCount);
    m_queued -= std::min(m_queued, emptied);
    kept->lastOfBuffer = true;
    m_lastBuffer = kept->buffer;
    m_readPosition = kept->end;
    m_pass = kept->pass;
    m_decoder->Seek(m_readPosition);
    m_nextBuffer = (kept->buffer + 1) % kBufferCount;
    m_endFlag = 0;
    if (!endless) m_loopCount = static_cast<int>(passes - (kept->pass - heard->pass));
    WakeFeeder();
}

void CSoundXAudio2Player::DoStop()
{
    if (!m_playing) return;
    CAutoLock lock(&m_commandLock);
    m_playing = 0;
    m_paused = 0;
    m_decoder->Seek(0);
    if (m_submix) m_submix->SetVolume(0.0f);
    if (m_source) m_source->SetVolume(0.0f);
}

void CSoundXAudio2Player::DoPause()
{
    if (!m_playing || m_paused) return;
    CAutoLock lock(&m_commandLock);
    m_paused = 1;
    if (m_source) m_source->Stop(true);
}

void CSoundXAudio2Player::DoResume()
{
    if (!m_playing || !m_paused) return;
    CAutoLock lock(&m_commandLock);
    m_paused = 0;
    if (m_source) m_source->SetVolume(VolumeToGain(m_volume));
    m_startAsked = true;
}

void CSoundXAudio2Player::DoSetVolume(float volume)
{
    CAutoLock lock(&m_commandLock);
    m_volume = std::clamp(std::isfinite(volume) ? volume : 0.0f, 0.0f, 1.0f);
    if (m_source) m_source->SetVolume(VolumeToGain(m_volume));
}

void CSoundXAudio2Player::DoSetPan(float pan)
{
    CAutoLock lock(&m_commandLock);
    m_pan = pan;
    if (!m_source || !m_playing || !m_submix || !m_xdevice) return;
    AudioVoice* master = m_xdevice->GetMasteringVoice();
    Platform::AudioMixer* engine = m_xdevice->GetEngine();
    if (!master || !engine) return;
    const int S = m_submix->GetInputChannels();
    const int D = master->GetInputChannels();
    const std::vector<float> levels =
        CSoundXAudio2DeviceObject::BuildPanMatrix(S, D, engine->GetChannelMask(), pan, true);
    m_submix->SetOutputMatrix(master, S, D, levels.data());
}

void CSoundXAudio2Player::DoSetFrequency(float ratio)
{
    CAutoLock lock(&m_commandLock);
    m_frequency = ratio;
    if (m_source) m_source->SetFrequencyRatio(ratio);
}

void CSoundXAudio2Player::DoSeek(int positionMs)
{
    CAutoLock lock(&m_commandLock);
    m_seekPosition = BytesFromMs(positionMs);
}

int CSoundXAudio2Player::SetEcho(const SoundEchoRecord& record)
{
    CAutoLock lock(&m_commandLock);
    m_echoValues = record;
    const float wet = std::clamp(record.wetDry * 0.01f, 0.0f, 1.0f);
    const float feedback = std::clamp(record.feedback * 0.01f, 0.0f, 1.0f);
    const float delay = std::clamp(record.delayMs, 1.0f, 2000.0f);
    if (!m_echo) return -1;
    if (m_source) {
        m_source->SetEffectParameters(1, [&](Platform::IAudioEffect& e) {
            static_cast<Platform::EchoEffect&>(e).SetParameters(wet, feedback, delay);
        });
        if (wet == 0.0f) m_source->DisableEffect(1);
        // The echo's line is made as it is switched on, and may be refused.
        else if (m_source->EnableEffect(1) < 0) return -1;
    }
    return 0;
}

int CSoundXAudio2Player::SetReverbPreset(int preset)
{
    if (preset < 0 || preset >= Platform::kReverbPresetCount) return -1;
    CAutoLock lock(&m_commandLock);
    m_reverbPreset = preset;
    if (!m_reverb) return -1;
    if (m_source) {
        const unsigned index = m_echo ? 2 : 1;
        m_source->SetEffectParameters(index, [&](Platform::IAudioEffect& e) {
            static_cast<Platform::ReverbEffect&>(e).SetParameters(Platform::GetReverbPreset(preset));
        });
        if (preset == 0) m_source->DisableEffect(index);
        else if (m_source->EnableEffect(index) < 0) return -1;
    }
    return 0;
}

void CSoundXAudio2Player::OnBufferStart(void* context)
{
    CAutoLock lock(&m_commandLock);
    const auto* c = static_cast<const StreamBufferContext*>(context);
    m_elapsed = MsFromBytes(c->start);
    m_pulse = c->pulse;
    m_lastSamplesPlayed = m_source ? m_source->GetSamplesPlayed() : 0;
    m_lastTime = Now();
}

void CSoundXAudio2Player::OnBufferEnd(void* context)
{
    CAutoLock lock(&m_commandLock);
    const auto* ended = static_cast<const StreamBufferContext*>(context);
    if (ended && !ended->lastOfBuffer) return;  // more of its buffer follows
    if (m_queued > 0) --m_queued;
    // A loop cut short can leave the last buffer heard without the end mark
    // (its stream end would stop the sound): the reader is done and nothing
    // is left to hear.
    if (m_queued == 0 && m_endFlag && ended && !ended->endOfStream) EndHeardPlay();
    WakeFeeder();
}

void CSoundXAudio2Player::OnStreamEnd() { EndHeardPlay(); }

void CSoundXAudio2Player::EndHeardPlay()
{
    CAutoLock lock(&m_commandLock);
    // A voice stopped already (muted until the next frame drops it) ends
    // nothing more: a play asked since is a new one.
    if (!m_playing) return;
    m_playing = 0;
    m_paused = 0;
    if (m_decoder) m_decoder->Seek(0);
    m_pulse = 0.0f;
    m_amplitude = 0.0f;
}

void CSoundXAudio2Player::SuspendForDeviceChange()
{
    {
        CAutoLock lock(&m_commandLock);
        if (m_source) m_source->Stop();
    }
    DestroyVoice();
}

void CSoundXAudio2Player::ResumeAfterDeviceChange()
{
    if (!m_playing) return;
    {
        CAutoLock lock(&m_commandLock);
        if (m_endFlag) {
            m_playing = 0;
            m_paused = 0;
            if (m_decoder) m_decoder->Seek(0);
            return;
        }
    }
    const uint32_t position = m_readPosition;
    if (CreateVoice() < 0) return;
    {
        CAutoLock lock(&m_commandLock);
        m_readPosition = position;
        m_decoder->Seek(position);
        m_elapsed = MsFromBytes(position);
        DoSetVolume(m_volume);
        DoSetPan(m_pan);
        DoSetFrequency(m_frequency);
        SetEcho(m_echoValues);
        SetReverbPreset(m_reverbPreset);
        // A paused sound comes back paused.
        if (!m_paused) m_source->Start();
    }
    WakeFeeder();
}

void CSoundXAudio2Player::PauseForWindow(bool stop)
{
    CAutoLock lock(&m_commandLock);
    if (!m_source || !m_playing || m_paused) return;
    if (stop) m_source->Stop();
    else m_source->Start();
}

// ---- 3D ----

namespace {
const Platform::CurvePoint3D kVolumePoints[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
const Platform::CurvePoint3D kLfePoints[] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
const Platform::CurvePoint3D kReverbPoints[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
const Platform::Curve3D kVolumeCurve = {kVolumePoints, 2};
const Platform::Curve3D kLfeCurve = {kLfePoints, 3};
const Platform::Curve3D kReverbCurve = {kReverbPoints, 3};
constexpr float kPi = 3.14159265358979f;
}  // namespace

CSoundX3DAudioPlayer::CSoundX3DAudioPlayer(CSoundDeviceObject* device, const std::string& name, int voiceCount)
    : CSoundXAudio2Player(device, name, voiceCount)
{
    m_cone = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
}

CSoundX3DAudioPlayer::~CSoundX3DAudioPlayer() { CSoundX3DAudioPlayer::DestroyVoice(); }

int CSoundX3DAudioPlayer::Open()
{
    CAutoLock lock(&m_commandLock);
    if (CSoundXAudio2Player::Open() < 0) return -1;
    Platform::AudioMixer* engine = m_xdevice ? m_xdevice->GetEngine() : nullptr;
    if (!engine) return -1;
    m_calculator = std::make_unique<Platform::Audio3D>(engine->GetChannelMask(), *m_xdevice->GetSpeedOfSound());
    const int src = std::max<int>(1, m_decoder->GetFormat()->channels);
    const int dst = engine->GetMasteringVoice()->GetInputChannels();
    m_azimuths.assign(static_cast<size_t>(src * dst), 0.0f);
    m_matrix.assign(static_cast<size_t>(src * dst), 0.0f);
    m_dsp = Platform::DspSettings3D{};
    m_dsp.matrix = m_matrix.data();
    m_dsp.sourceChannels = src;
    m_dsp.destinationChannels = dst;
    m_emitter = Platform::Emitter3D{};
    m_emitter.cone = &m_cone;
    m_emitter.position = m_newPosition;
    m_emitter.innerRadius = 2.0f;
    m_emitter.innerRadiusAngle = kPi / 4;
    m_emitter.channelCount = src;
    m_emitter.channelRadius = 1.0f;
    m_emitter.channelAzimuths = m_azimuths.data();
    m_emitter.volumeCurve = &kVolumeCurve;
    m_emitter.lfeCurve = &kLfeCurve;
    m_emitter.reverbCurve = &kReverbCurve;
    m_emitter.curveDistanceScaler = 14.0f;
    m_emitter.dopplerScaler = 1.0f;
    // The room is made here, with the sound's data, not by its first start.
    m_reverbVoice = m_xdevice->GetPositionalReverb();
    return 0;
}

int CSoundX3DAudioPlayer::CreateVoice()
{
    DestroyVoice();
    Platform::AudioMixer* engine = m_xdevice ? m_xdevice->GetEngine() : nullptr;
    if (!engine || !m_decoder) return -1;
    CAutoLock lock(&m_commandLock);
    ResetStreamState();
    m_placed.valid = false;  // a new voice is given everything
    // The reverb send goes to the room all positioned sounds share (the
    // reverb is the same for each, and what it gives of their sum is the sum
    // of what it gives of each); a sound whose room was refused plays dry.
    std::vector<SendDescriptor> sends = {{engine->GetMasteringVoice(), true}};
    m_reverbVoice = m_xdevice->GetPositionalReverb();
    if (m_reverbVoice) sends.push_back({m_reverbVoice, true});
    m_source = engine->CreateSourceVoice(VoiceFormatOf(*m_decoder->GetFormat()), 1024.0f, m_link, sends, {});
    if (!m_source) {
        m_reverbVoice.reset();
        return -1;
    }
    // Unlike a plain positioned voice, this one is fed like any stream.
    StartFeeder();
    return 0;
}

void CSoundX3DAudioPlayer::DestroyVoice()
{
    CSoundXAudio2Player::DestroyVoice();
    // The room stays: the device's, shared, and its tail rings out.
    CAutoLock lock(&m_commandLock);
    m_reverbVoice.reset();
}

void CSoundX3DAudioPlayer::SetEmitterPosition(float x, float y, float z)
{
    CAutoLock lock(&m_commandLock);
    m_newPosition = {x, y, z};
}

void CSoundX3DAudioPlayer::Update() { UpdateAt(SoundFrameTime()); }

void CSoundX3DAudioPlayer::UpdateAt(unsigned now)
{
    UpdatePlayState();
    // The commands run without the command lock: a play may wait for the old
    // feeder thread, which takes that lock.
    for (const SoundPlayerCommand& c : TakeCommands()) {
        switch (c.code) {
        case SoundPlayerCommand::kSetPan:
        case SoundPlayerCommand::kSetFrequency: break;  // the calculation owns both
        case SoundPlayerCommand::kSet3DPosition: SetEmitterPosition(c.args[0].f, c.args[1].f, c.args[2].f); break;
        default: RunCommand(c); break;
        }
    }
    // A voice started by this frame is heard from the place it has in it.
    Place(now);
    StartAskedVoice();
}

void CSoundX3DAudioPlayer::Place(unsigned now)
{
    CAutoLock lock(&m_commandLock);
    if (!m_calculator || !m_xdevice) return;
    const unsigned elapsed = now - static_cast<unsigned>(m_last3DUpdateTime);
    if (m_last3DUpdateTime >= 0 && elapsed != 0) {
        const float scale = 999.99994f / static_cast<float>(elapsed);
        m_emitter.velocity = {(m_newPosition.x - m_emitter.position.x) * scale,
                              (m_newPosition.y - m_emitter.position.y) * scale,
                              (m_newPosition.z - m_emitter.position.z) * scale};
    } else {
        m_emitter.velocity = {};
    }
    m_last3DUpdateTime = static_cast<int>(now);
    m_emitter.position = m_newPosition;
    uint32_t flags = Platform::kCalculateMatrix | Platform::kCalculateLpfDirect | Platform::kCalculateLpfReverb |
                     Platform::kCalculateReverb | Platform::kCalculateDoppler;
    if (*m_xdevice->GetLfeFlag()) flags |= Platform::kCalculateRedirectToLfe;
    m_calculator->Calculate(*m_xdevice->GetListener(), m_emitter, flags, m_dsp);
    if (!m_source) return;
    Platform::FilterParameters direct, reverb;
    direct.frequency = std::min(1.0f, 2.0f * std::sin(kPi / 6.0f * m_dsp.lpfDirectCoefficient));
    reverb.frequency = std::min(1.0f, 2.0f * std::sin(kPi / 6.0f * m_dsp.lpfReverbCoefficient));
    // A sound that stands gives its voice nothing again: each setting takes
    // the lock the voice's mix holds, and a frame of hundreds of standing
    // sounds would follow the mix voice by voice.
    if (m_placed.valid && m_placed.doppler == m_dsp.dopplerFactor && m_placed.matrix == m_matrix &&
        m_placed.direct == direct.frequency && m_placed.reverbFilter == reverb.frequency &&
        m_placed.reverbLevel == m_dsp.reverbLevel)
        return;
    AudioVoice* master = m_xdevice->GetMasteringVoice();
    m_source->SetFrequencyRatio(m_dsp.dopplerFactor);
    m_source->SetOutputMatrix(master, m_dsp.sourceChannels, m_dsp.destinationChannels, m_matrix.data());
    m_source->SetOutputFilterParameters(master, direct);
    if (m_reverbVoice) {
        m_source->SetOutputFilterParameters(m_reverbVoice.get(), reverb);
        const std::vector<float> level(static_cast<size_t>(m_dsp.sourceChannels), m_dsp.reverbLevel);
        m_source->SetOutputMatrix(m_reverbVoice.get(), m_dsp.sourceChannels, 1, level.data());
    }
    m_placed.valid = true;
    m_placed.doppler = m_dsp.dopplerFactor;
    m_placed.direct = direct.frequency;
    m_placed.reverbFilter = reverb.frequency;
    m_placed.reverbLevel = m_dsp.reverbLevel;
    m_placed.matrix.assign(m_matrix.begin(), m_matrix.end());  // in the memory it had
}

}  // namespace Zelta

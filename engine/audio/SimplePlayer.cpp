#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "Zelta/Allocation.h"
#include "Zelta/ReadFully.h"
#include "audio/SoundPlayers.h"

namespace Zelta {

CSoundXAudio2SimplePlayer::CSoundXAudio2SimplePlayer(CSoundDeviceObject* device, const std::string& name,
                                                     int voiceCount)
    : CSoundPlayer(device, name, voiceCount)
{
    ListenToDeviceState();
    m_xdevice = dynamic_cast<CSoundXAudio2DeviceObject*>(device);
    if (m_xdevice) {
        m_xdevice->AddSimplePlayer(this);
        m_xdevice->AddRef();
    }
    m_link = std::make_shared<VoiceNoticeLink<CSoundXAudio2SimplePlayer>>(this);
}

CSoundXAudio2SimplePlayer::~CSoundXAudio2SimplePlayer()
{
    if (m_xdevice) m_xdevice->RemoveSimplePlayer(this);
    WaitForLoader();
    for (int i = 0; i < m_recordCount; ++i) DestroyRecordVoice(m_records[i]);
    m_link->Cut();
    ReleaseAndForget(m_decoder);
    m_records.reset();
    if (m_xdevice) m_xdevice->Release();
}

void CSoundXAudio2SimplePlayer::WaitForLoader()
{
    if (!m_loadEnd) return;
    {
        std::unique_lock<std::mutex> lock(m_loadEnd->lock);
        m_loadEnd->told.wait(lock, [this] { return m_loadEnd->done; });
    }
    m_loadEnd.reset();
}

void CSoundXAudio2SimplePlayer::LoaderThread(void* self)
{
    auto* player = static_cast<CSoundXAudio2SimplePlayer*>(self);
    // The length a header claims is only an upper bound: a damaged file can
    // claim gigabytes it does not hold, so the buffer grows with what the
    // decoder really delivers instead of being sized from the claim. Each
    // step asks for whole frames, since a decoder answers no part of one.
    CSoundDecoder* decoder = player->m_decoder;
    const uint32_t frame = std::max<uint32_t>(1, decoder->GetFormat()->blockAlign);
    const uint32_t chunk = std::max(frame, 256 * 1024 - 256 * 1024 % frame);
    const uint32_t claimed = player->m_dataSize;
    std::vector<uint8_t>& pcm = player->m_data;
    if (dynamic_cast<CSoundNullDecoder*>(decoder)) {
        // The empty name's sound: its whole claimed length, in silence.
        pcm.assign(claimed, 0);
        return;
    }
    const auto read = [decoder](uint8_t* to, uint64_t n) -> uint64_t {
        return decoder->Read(to, static_cast<uint32_t>(n), 0);
    };
    uint32_t filled = 0;
    const unsigned refusedBefore = g_readsRefusedMemory;
    bool roomRefused = false;
    while (filled < claimed) {
        const uint32_t want = std::min(chunk, claimed - filled);
        // A sound larger than the memory left keeps what it has.
        if (!TryAllocate([&] { pcm.resize(size_t{filled} + want); })) {
            roomRefused = true;
            break;
        }
        const auto got = static_cast<uint32_t>(ReadInPieces(read, pcm.data() + filled, want));
        filled += got;
        if (got < want) break;  // the decoder has nothing more
    }
    filled -= filled % frame;
    // Memory refused to the sound's room, to its file's reads or to its
    // decoder cuts it short; that is said, not taken for its end.
    if (roomRefused || g_readsRefusedMemory != refusedBefore)
        std::fprintf(stderr, "Zelta: the sound \"%s\" is cut short after %u bytes: there is no memory to read the rest\n",
                     player->m_name.c_str(), filled);
    pcm.resize(filled);
    pcm.shrink_to_fit();
    player->m_dataSize = filled;
}

int CSoundXAudio2SimplePlayer::Open()
{
    if (m_voiceCount < 1) return -2;
    WaitForLoader();
    for (int i = 0; i < m_recordCount; ++i) DestroyRecordVoice(m_records[i]);
    m_records = std::make_unique<SimpleVoiceRecord[]>(static_cast<size_t>(m_voiceCount));
    m_recordCount = m_voiceCount;
    ReleaseAndForget(m_decoder);
    // The last sound's memory goes back before the next one asks for its own.
    m_data = std::vector<uint8_t>();
    m_loopBlock = std::vector<uint8_t>();
    m_dataSize = 0;
    m_decoder = CreateSoundDecoder(m_device, m_name, m_voiceCount);
    if (!m_decoder) return -1;
    const uint32_t frame = std::max<uint32_t>(1, m_decoder->GetFormat()->blockAlign);
    m_dataSize = m_decoder->GetDataSize();
    m_dataSize -= m_dataSize % frame;
    // Room is taken here, where a sound too large for the memory left can
    // still be refused; but the length the header claims is only an upper
    // bound, and a damaged header claims gigabytes a file of a kilobyte
    // does not hold. So no more than the file's own bytes (all a wave can
    // give) is taken at first; a compressed sound grows past them with what
    // its decoder delivers.
    const uint32_t room = std::min(m_dataSize, m_decoder->GetFileBytes());
    if (!TryAllocate([&] { m_data.reserve(room); })) {
        m_decoder->Refuse("there is no memory for its " + std::to_string(room) + " bytes");
        ReleaseAndForget(m_decoder);
        m_dataSize = 0;
        return -1;
    }
    // The system refuses threads as it refuses memory: then the sound is
    // not loaded, as when its memory is refused.
    try {
        auto end = std::make_shared<LoadEnd>();
        // After it tells its end the loader touches nothing of the player,
        // which may be gone by then.
        std::thread([this, end] {
            LoaderThread(this);
            std::lock_guard<std::mutex> guard(end->lock);
            end->done = true;
            end->told.notify_all();
        }).detach();
        m_loadEnd = std::move(end);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "Zelta: the sound \"%s\" is not loaded: no thread could be started to read it: %s\n",
                     m_name.c_str(), error.what());
        ReleaseAndForget(m_decoder);
        m_dataSize = 0;
        return -1;
    }
    return 0;
}

Platform::VoicePtr CSoundXAudio2SimplePlayer::GetVoice(int index)
{
    if (index < 0 || index >= m_recordCount) return nullptr;
    std::lock_guard<std::mutex> guard(m_voiceLock);
    return m_records[index].voice;
}

void CSoundXAudio2SimplePlayer::DestroyRecordVoice(SimpleVoiceRecord& record)
{
    Platform::VoicePtr voice;
    {
        std::lock_guard<std::mutex> guard(m_voiceLock);
        voice.swap(record.voice);
    }
    if (!voice) return;
    voice->SetVolume(0.0f);
    voice->Stop();
    // Outside the voice lock: the destroy waits for a notice of the voice
    // under way, and the notice takes that lock.
    voice->Destroy();
}

int CSoundXAudio2SimplePlayer::CreateVoice(int index)
{
    if (index < 0 || index >= m_recordCount) return -2;
    SimpleVoiceRecord& record = m_records[index];
    DestroyRecordVoice(record);
    Platform::AudioMixer* engine = m_xdevice ? m_xdevice->GetEngine() : nullptr;
    if (!engine || !m_decoder) return -1;
    Platform::VoicePtr voice = engine->CreateSourceVoice(VoiceFormatOf(*m_decoder->GetFormat()), 1024.0f, m_link,
                                                         {{engine->GetMasteringVoice(), true}}, {});
    if (!voice) return -1;
    std::lock_guard<std::mutex> guard(m_voiceLock);
    record.voice = voice;
    return 0;
}

const std::vector<uint8_t>& CSoundXAudio2SimplePlayer::LoopBlock(uint64_t tenth)
{
    // Made once per sound, on the first loop that needs it, and kept while
    // voices may hold it.
    if (!m_loopBlock.empty() || m_dataSize == 0) return m_loopBlock;
    const uint64_t least = (tenth + kMaxQueuedPasses / 2 - 1) / (kMaxQueuedPasses / 2);
    const uint64_t passes = std::max<uint64_t>(1, (least + m_dataSize - 1) / m_dataSize);
    if (passes == 1) return m_loopBlock;
    if (!TryAllocate([&] { m_loopBlock.reserve(passes * m_dataSize); })) return m_loopBlock;
    for (uint64_t i = 0; i < passes; ++i) m_loopBlock.insert(m_loopBlock.end(), m_data.begin(), m_data.begin() + m_dataSize);
    return m_loopBlock;
}

int CSoundXAudio2SimplePlayer::QueuePasses(SimpleVoiceRecord& record)
{
    if (!record.voice) return 0;
    Platform::AudioBuffer buffer;
    buffer.data = m_data.data();
    buffer.bytes = m_dataSize;
    buffer.flags = Platform::AudioBuffer::kEndOfStream;
    buffer.context = &record;
    // A looping voice keeps passes queued behind the one heard, so each
    // resubmission has time and the loop no gap: at least one, and a tenth
    // of a second's worth when a pass is shorter than what the output takes
    // at a time. A pass so short that the most passes queued would hold
    // less than two tenths is queued as a block of whole passes, as many
    // as make up that much; a loop switched off then ends with its block.
    uint32_t wanted = 1;
    if (record.loop && m_decoder) {
        const SoundFormat& f = *m_decoder->GetFormat();
        const uint64_t tenth = static_cast<uint64_t>(f.samplesPerSec / 10) * std::max<uint32_t>(1, f.blockAlign);
        if (const std::vector<uint8_t>& block = LoopBlock(tenth); !block.empty()) {
            buffer.data = block.data();
            buffer.bytes = static_cast<uint32_t>(block.size());
        }
        const uint64_t passes = (tenth + buffer.bytes - 1) / std::max<uint32_t>(1, buffer.bytes);
        wanted = static_cast<uint32_t>(std::clamp<uint64_t>(passes + 1, 2, kMaxQueuedPasses));
    }
    const uint32_t queued = record.voice->GetState().buffersQueued;
    if (queued >= wanted) return 0;
    // At once: a mix step between two passes would find the queue short.
    const std::vector<Platform::AudioBuffer> passes(wanted - queued, buffer);
    return record.voice->SubmitSourceBuffers(passes) < 0 ? -1 : 0;
}

int CSoundXAudio2SimplePlayer::StartRecord(SimpleVoiceRecord& record)
{
    Platform::VoicePtr voice;
    {
        std::lock_guard<std::mutex> guard(m_voiceLock);
        if (QueuePasses(record) < 0) {
            // Nothing was queued (a sound with no frames, say), so no end
            // notice will ever come: the voice has ended already.
            record.playing = 0;
            record.paused = 0;
            return -1;
        }
        voice = record.voice;
    }
    if (!voice) return 0;
    voice->SetVolume(VolumeToGain(m_volume));
    voice->SetFrequencyRatio(record.frequency);
    if (m_xdevice) m_xdevice->SetPanMatrix(voice.get(), record.pan);
    if (!record.paused) voice->Start();
    return 0;
}

int CSoundXAudio2SimplePlayer::Play(int loopCount, int, int, int voice)
{
    if (voice >= m_voiceCount) return -2;
    return PlayAt(SoundFrameTime(), loopCount, voice);
}

int CSoundXAudio2SimplePlayer::PlayAt(unsigned now, int loopCount, int voice)
{
    if (voice >= m_voiceCount) return -2;
    if (now == m_lastSinglePlayTime) return 0;
    WaitForLoader();
    const int loop = loopCount < 0 ? 1 : 0;
    const int first = voice < 0 ? 0 : voice;
    const int last = voice < 0 ? m_recordCount : voice + 1;
    for (int i = first; i < last && m_decoder; ++i) {
        SimpleVoiceRecord& record = m_records[i];
        // The old voice's last notices arrive while it is destroyed, and one
        // that finds it gone ends the record's play: the new play begins
        // after them.
        if (CreateVoice(i) < 0) {
            record.playing = 0;
            return -1;
        }
        record.loop = loop;
        record.playing = 1;
        record.paused = 0;
        if (StartRecord(record) < 0) return -1;
    }
    if (voice < 0) return 0;
    m_lastSinglePlayTime = now;
    return -2;
}

template <class F>
int CSoundXAudio2SimplePlayer::ForVoices(int voice, int notReady, F&& each)
{
    if (voice >= m_voiceCount) return -2;
    if (voice >= 0 && !Ready()) return notReady;
    const int first = voice < 0 ? 0 : voice;
    const int last = voice < 0 ? m_recordCount : voice + 1;
    for (int i = first; i < last; ++i) each(i, m_records[i]);
    return 0;
}

int CSoundXAudio2SimplePlayer::Stop(int voice)
{
    return ForVoices(voice, -2, [&](int, SimpleVoiceRecord& record) {
        record.loop = 0;
        record.playing = 0;
        record.paused = 0;
        DestroyRecordVoice(record);
    });
}

int CSoundXAudio2SimplePlayer::Pause(int voice)
{
    return ForVoices(voice, -2, [&](int i, SimpleVoiceRecord& record) {
        if (!record.playing || record.paused) return;
        if (Platform::VoicePtr v = GetVoice(i)) v->Stop(true);
        record.paused = 1;
    });
}

int CSoundXAudio2SimplePlayer::Resume(int voice)
{
    return ForVoices(voice, -2, [&](int i, SimpleVoiceRecord& record) {
        if (!record.playing || !record.paused) return;
        if (Platform::VoicePtr v = GetVoice(i)) v->Start();
        record.paused = 0;
    });
}

int CSoundXAudio2SimplePlayer::SetVolume(float volume, int voice)
{
    if (voice >= m_voiceCount) return -2;
    m_volume = volume;
    if (voice < 0) {
        for (int i = 0; i < m_recordCount; ++i)
            if (Platform::VoicePtr v = GetVoice(i)) v->SetVolume(VolumeToGain(m_volume));
        return 0;
    }
    if (!Ready()) return -2;
    if (Platform::VoicePtr v = GetVoice(voice)) v->SetVolume(VolumeToGain(volume));
    return 0;
}

int CSoundXAudio2SimplePlayer::SetPan(float pan, int voice)
{
    if (voice < m_voiceCount) m_pan = pan;
    return ForVoices(voice, -2, [&](int i, SimpleVoiceRecord& record) {
        record.pan = pan;
        if (Platform::VoicePtr v = GetVoice(i); v && m_xdevice) m_xdevice->SetPanMatrix(v.get(), pan);
    });
}

int CSoundXAudio2SimplePlayer::SetFrequency(float ratio, int voice)
{
    if (voice < m_voiceCount) m_frequency = ratio;
    return ForVoices(voice, -2, [&](int i, SimpleVoiceRecord& record) {
        record.frequency = ratio;
        if (Platform::VoicePtr v = GetVoice(i)) v->SetFrequencyRatio(ratio);
    });
}

int CSoundXAudio2SimplePlayer::SetLoop(int loopCount, int, int, int voice)
{
    return ForVoices(voice, -1, [&](int, SimpleVoiceRecord& record) {
        std::lock_guard<std::mutex> guard(m_voiceLock);
        record.loop = loopCount < 0 ? 1 : 0;
        if (!record.voice || !record.playing) return;
        // The pass being heard is the last: the one queued behind it goes.
        if (!record.loop) record.voice->TrimSourceBuffers([](void*) { return false; });
        else QueuePasses(record);
    });
}

int CSoundXAudio2SimplePlayer::IsPlaying(int voice)
{
    if (voice >= m_voiceCount) return -2;
    if (voice >= 0) return Ready() && m_records[voice].playing ? 1 : 0;
    for (int i = 0; i < m_recordCount; ++i)
        if (m_records[i].playing) return 1;
    return 0;
}

int CSoundXAudio2SimplePlayer::IsPaused(int voice)
{
    if (voice >= m_voiceCount) return -2;
    if (voice >= 0) return Ready() && m_records[voice].paused ? 1 : 0;
    for (int i = 0; i < m_recordCount; ++i)
        if (m_records[i].paused) return 1;
    return 0;
}

unsigned CSoundXAudio2SimplePlayer::GetTotalTime() { return m_decoder ? m_decoder->GetTotalTime() : 0; }

void CSoundXAudio2SimplePlayer::OnBufferEnd(void* context)
{
    auto* record = static_cast<SimpleVoiceRecord*>(context);
    // Under the voice lock, so a loop switched off meanwhile is seen here.
    std::lock_guard<std::mutex> guard(m_voiceLock);
    if (record->loop) {
        QueuePasses(*record);
        return;
    }
    // A pass still queued behind this one is the one now heard.
    if (!record->voice || record->voice->GetState().buffersQueued == 0) record->playing = 0;
}

void CSoundXAudio2SimplePlayer::Update()
{
    for (int i = 0; i < m_recordCount; ++i) {
        SimpleVoiceRecord& record = m_records[i];
        if (!record.playing) DestroyRecordVoice(record);
    }
}

void CSoundXAudio2SimplePlayer::SuspendForDeviceChange()
{
    for (int i = 0; i < m_recordCount; ++i) DestroyRecordVoice(m_records[i]);
}

void CSoundXAudio2SimplePlayer::ResumeAfterDeviceChange()
{
    for (int i = 0; i < m_recordCount; ++i) {
        SimpleVoiceRecord& record = m_records[i];
        if (record.playing && record.loop) {
            if (CreateVoice(i) < 0) {
                // No voice to give an end notice: this record and the ones
                // not reached end here.
                for (int k = i; k < m_recordCount; ++k) m_records[k].playing = m_records[k].paused = 0;
                return;
            }
            StartRecord(record);
        } else {
            record.playing = 0;
            record.paused = 0;
        }
    }
}

void CSoundXAudio2SimplePlayer::PauseForWindow(bool stop)
{
    for (int i = 0; i < m_recordCount; ++i) {
        SimpleVoiceRecord& record = m_records[i];
        if (!record.playing || record.paused) continue;
        if (Platform::VoicePtr v = GetVoice(i)) {
            if (stop) v->Stop();
            else v->Start();
        }
    }
}

}  // namespace Zelta

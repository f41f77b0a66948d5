#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Zelta/DeviceStateListener.h"
#include "Zelta/Interface.h"
#include "Zelta/Sound.h"
#include "audio/SoundDevice.h"
#include "platform/AudioMixer.h"

namespace Zelta {

class CMediaByteStream;
template <class Player>
class VoiceNoticeLink;

// Base of the engine's movies: the file name and the graphics device
// notices. Every operation but SetTimeScale answers 0 here.
class CMovie : public CBaseObject, public IMovie, public CGraphicsDeviceStateListener {
public:
    ZELTA_FORWARD_REFCOUNT()

    CMovie() { ListenToDeviceState(); }

    int Open(const char* name, int) override;
    int Play(int) override { return 0; }
    int Stop() override { return 0; }
    int Pause() override { return 0; }
    int Resume() override { return 0; }
    int Seek(int) override { return 0; }
    int UpdateTexture(ITexture*) override { return 0; }
    int CopyFrameToTexture(ITexture*) override { return 0; }
    int GetWidth() override { return 0; }
    int GetHeight() override { return 0; }
    int IsPlaying() override { return 0; }
    int IsPaused() override { return 0; }
    int SetVolume(float) override { return 0; }
    int SetLoop(int) override { return 0; }
    int GetLoop() override { return 0; }
    int SetTimeScale(float scale) override = 0;
    int GetTotalTime() override { return 0; }
    int GetCurrentTime() override { return 0; }
    void GetFileName(char* out, unsigned size) override;

protected:
    std::string m_fileName;
};

// A movie decoded with FFmpeg from an engine file (packages included): the
// first video stream becomes RGBA frames, the first audio stream 16-bit PCM
// for a source voice of the sound device's mixer. A decode thread keeps
// short queues filled and hands the sound to the voice as it is decoded,
// half a second ahead of what is heard, so the voice never waits for a
// notice to be fed; the movie's own clock (steady clock x time scale) picks
// the current frame and ends or loops the movie. The sound is the stream
// itself, sample after sample: it keeps its place against the picture as
// long as the output keeps time with the clock.
class CMovieFFmpeg : public CMovie, public ISoundDeviceClient {
public:
    // Times in 100 ns units.
    using Clock = std::function<int64_t()>;
    static constexpr int kQueueLength = 16;
    // What one movie's pictures may hold: frames of 8192 x 4320 play with
    // two queued, 3840 x 2160 with nine, and 1920 x 1080 and below with
    // the full queue.
    static constexpr size_t kMemoryLimit = size_t{288} << 20;

    // device: the sound device whose mixer plays the movie's sound; null
    // plays silently. The factory passes the engine's.
    explicit CMovieFFmpeg(CSoundXAudio2DeviceObject* device);

    int Open(const char* name, int alphaFromLowerHalf) override;
    int Play(int loopCount) override;
    int Stop() override;
    int Pause() override;
    int Resume() override;
    int Seek(int milliseconds) override;
    int UpdateTexture(ITexture* texture) override { return CopyFrameToTexture(texture); }
    int CopyFrameToTexture(ITexture* texture) override;
    int GetWidth() override { return m_width; }
    int GetHeight() override { return m_reportedHeight; }
    int IsPlaying() override { return m_playing.load() ? 1 : 0; }
    int IsPaused() override { return m_paused.load() ? 1 : 0; }
    int SetVolume(float volume) override;
    int SetLoop(int loopCount) override;
    int GetLoop() override { return m_loopCount.load(); }
    int SetTimeScale(float scale) override;
    int GetTotalTime() override { return static_cast<int>(m_duration.load() / 10000); }
    int GetCurrentTime() override;

    void OnDeviceLost() override { SuspendForGraphics(); }
    void OnResizeBegin() override { SuspendForGraphics(); }
    void OnWindowMoveBegin() override { SuspendForGraphics(); }
    void OnDeviceRestored() override { ResumeForGraphics(); }
    void OnWindowMoveEnd() override { ResumeForGraphics(); }

    void SuspendForDeviceChange() override;
    void ResumeAfterDeviceChange() override;

    // Voice notices (through the voice's link).
    void OnBufferStart(void*) {}
    void OnBufferEnd(void* context);
    void OnStreamEnd() {}

    // Waits, at most timeoutMs, until the decode thread has gone round once
    // since the call (so it has seen the clock as it is now) and has read as
    // much sound ahead as it keeps, or the sound has ended, or the movie is
    // not playing: for mixing into memory as fast as a test can.
    bool WaitUntilFed(unsigned timeoutMs);

    // Replaces the steady clock (before Play); for stepping a movie frame by
    // frame.
    void SetClock(Clock clock);
    // Time of the frame CopyFrameToTexture would copy, -1 with none queued.
    int64_t GetFrameTime();
    // The most the movie's pictures (its frame records) may hold, in bytes;
    // set before Open, it sizes the queue, and a movie whose two frames do
    // not fit is refused. Lowered later, the memory above the new bound is
    // taken as not there: frames that would need it are dropped, as when
    // the system refuses an allocation.
    int SetMemoryLimit(size_t bytes);
    // The bytes its frame records hold.
    size_t GetPictureBytes();
    // Before Open: how many threads the video decoder may use; 0, the
    // default, as many as the processors serve. -1 once open or for a
    // negative count.
    int SetCodecThreads(int count);
    bool HasVoice();

protected:
    ~CMovieFFmpeg() override;

private:
    struct Reader;
    struct Frame {
        int64_t time = 0;
        int pitch = 0;
        int generation = 0;
        uint64_t serial = 0;  // tells one decoded picture from every other
        std::unique_ptr<uint8_t[]> pixels;  // the full stored height
    };
    struct AudioChunk {
        int64_t time = 0;
        bool endOfStream = false;
        uint64_t serial = 0;  // its buffer's context on the voice
        std::vector<uint8_t> bytes;
    };

    int64_t ClockNow();
    void DecodeLoop();
    void DecodeVideoSample();
    // A frame record's pixels within the memory bound; null when the bound
    // or the system refuses them.
    std::unique_ptr<uint8_t[]> AllocatePicture();
    // Lets go of what a failed Open made: -1.
    int Close();
    void DecodeAudioSample();
    void Prefill(int count);
    // Hands every decoded chunk to the voice. Under the audio lock.
    void FeedVoiceLocked();
    void FeedVoice();
    // Whether the decode thread reads more sound now. Under the audio lock.
    bool WantsAudioLocked() const;
    int64_t ChunkEnd(const AudioChunk& chunk) const;
    // Lets go of the sound that starts before time, cutting into the chunk
    // that holds it, so what is heard starts exactly there.
    void DropAudioBefore(int64_t time);
    void FreeAudio(AudioChunk&& chunk);
    // Lets go of the chunks given to the voice up to the one of lastSerial.
    // Under the audio lock.
    void FreePlayedLocked(uint64_t lastSerial);
    // Stops the voice and lets go of everything it holds. Under the audio
    // lock.
    void DropVoiceQueueLocked();
    int CreateAudioVoice();
    void DestroyVoice();
    // keepTail: the clock ended the last pass, and the sound given to the
    // voice plays to its end.
    void StopLocked(bool keepTail = false);
    void FlushQueues();
    // Moves the reader; what it decodes next starts there.
    void RewindReader(int64_t time);
    // The time, no later than the duration once that is known.
    int64_t ClampToDuration(int64_t time) const;
    void SuspendForGraphics();
    void ResumeForGraphics();

    CSoundXAudio2DeviceObject* m_device = nullptr;
    std::unique_ptr<Reader> m_reader;
    Clock m_clock;

    std::atomic<int> m_playing{0}, m_paused{0}, m_suspended{0};
    std::atomic<float> m_timeScale{1.0f};
    // Whether a scale that is no number was said once.
    std::atomic<bool> m_toldScale{false};
    std::atomic<int> m_loopCount{1};
    std::atomic<int> m_rewindCount{1};
    // 0 and not known until the streams end when the file gives none.
    std::atomic<int64_t> m_duration{0};
    std::atomic<bool> m_durationKnown{false};
    // The span of the file decoded since the reader last moved; under the
    // decoder lock.
    int64_t m_decodedFrom = 0, m_decodedEnd = 0;
    int64_t m_lastClock = 0;
    std::atomic<int64_t> m_position{0};
    int m_currentGeneration = 0;
    int m_decodeGeneration = 0;
    int64_t m_readerPosition = 0;
    float m_gain = 1.0f;
    int m_width = 0;
    int m_reportedHeight = 0;
    bool m_alphaFromLowerHalf = false;
    bool m_videoEnded = false;
    std::atomic<bool> m_audioEnded{true};
    bool m_audioOpened = false;

    std::deque<Frame> m_frames;
    std::vector<Frame> m_freeFrames;
    // Under the frame lock: the records allocated (queued and free) and how
    // many may be; the bytes of one.
    int m_framesHeld = 0;
    int m_frameLimit = 0;
    size_t m_frameBytes = 0;
    size_t m_memoryLimit = kMemoryLimit;
    int m_codecThreads = 0;
    // A frame was dropped for want of memory; under the decoder lock.
    bool m_pictureRefused = false;
    std::deque<AudioChunk> m_audio;         // decoded, not yet given to the voice
    std::deque<AudioChunk> m_audioPlaying;  // given to the voice, in order
    std::vector<AudioChunk> m_freeAudio;
    uint64_t m_nextSerial = 1;
    size_t m_audioAhead = 0;  // bytes decoded and not yet heard
    uint64_t m_steps = 0;     // rounds of the decode thread
    std::condition_variable m_fed;

    Platform::VoicePtr m_voice;
    std::shared_ptr<VoiceNoticeLink<CMovieFFmpeg>> m_link;

    std::atomic<bool> m_quit{false};
    std::thread m_thread;
    // Lock order: decoder, clock, then audio or frames. Voice notices take
    // only the audio lock, so no caller waiting on a voice holds it.
    std::recursive_mutex m_decoderLock;
    std::mutex m_clockLock;
    std::mutex m_frameLock;
    std::mutex m_audioLock;
    // Under the frame lock: the serial the next decoded picture takes, and
    // which picture went into which texture last (the texture is compared,
    // never followed), so a picture that stands is not sent again.
    uint64_t m_nextFrameSerial = 1;
    const ITexture* m_copiedTexture = nullptr;
    uint64_t m_copiedSerial = 0;
};

}  // namespace Zelta

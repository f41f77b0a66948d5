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
// short queues filled; the movie's own clock (steady clock x time scale)
// picks the current frame and ends or loops the movie.
class CMovieFFmpeg : public CMovie, public ISoundDeviceClient {
public:
    // Times in 100 ns units.
    using Clock = std::function<int64_t()>;
    static constexpr int kQueueLength = 16;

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
    int GetTotalTime() override { return static_cast<int>(m_duration / 10000); }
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

    // Replaces the steady clock (before Play); for stepping a movie frame by
    // frame.
    void SetClock(Clock clock);
    // Time of the frame CopyFrameToTexture would copy, -1 with none queued.
    int64_t GetFrameTime();
    bool HasVoice();

protected:
    ~CMovieFFmpeg() override;

private:
    struct Reader;
    struct Frame {
        int64_t time = 0;
        int pitch = 0;
        int generation = 0;
        std::vector<uint8_t> pixels;
    };
    struct AudioChunk {
        int64_t time = 0;
        bool endOfStream = false;
        std::vector<uint8_t> bytes;
    };

    int64_t ClockNow();
    void DecodeLoop();
    void DecodeVideoSample();
    void DecodeAudioSample();
    void Prefill(int count);
    void SubmitAudio();
    int CreateAudioVoice();
    void DestroyVoice();
    void StopLocked();
    void FlushQueues();
    void RewindReader(int64_t time);
    void SuspendForGraphics();
    void ResumeForGraphics();

    CSoundXAudio2DeviceObject* m_device = nullptr;
    std::unique_ptr<Reader> m_reader;
    Clock m_clock;

    std::atomic<int> m_playing{0}, m_paused{0}, m_suspended{0};
    std::atomic<float> m_timeScale{1.0f};
    std::atomic<int> m_loopCount{1};
    std::atomic<int> m_rewindCount{1};
    int64_t m_duration = 0;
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
    bool m_audioEnded = true;
    bool m_audioOpened = false;

    std::deque<Frame> m_frames;
    std::vector<Frame> m_freeFrames;
    std::deque<AudioChunk> m_audio;
    std::vector<AudioChunk> m_freeAudio;
    std::vector<uint8_t> m_submit[2];
    bool m_submitInFlight[2] = {false, false};
    int m_submitIndex = 0;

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
};

}  // namespace Zelta

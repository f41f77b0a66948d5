#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Zelta/IFile.h"
#include "Zelta/Interface.h"
#include "platform/AudioMixer.h"

namespace Zelta {

class CSoundDeviceObject;

// The PCM description a decoder reports, laid out like the classic wave
// format header (tag 1 is integer PCM).
struct SoundFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extensionSize = 0;
};

// Turns a sound file of the engine's file system into little-endian PCM.
class CSoundDecoder : public CBaseObject {
public:
    CSoundDecoder(CSoundDeviceObject* device, const std::string& name, int voiceCount);
    ~CSoundDecoder() override;

    // 0 success; -1 bad name, header or format; -3 no file at all.
    virtual int Open() = 0;
    virtual uint32_t GetDataSize();
    virtual const SoundFormat* GetFormat();
    virtual int64_t GetBytesPerFrame();
    virtual int64_t GetBytesPerSecond();
    virtual uint64_t GetDataSize64();
    // Bytes written into buffer: all that was asked for until the data
    // ends, though a decoder that gives whole frames only gives the whole
    // frames that fit. The streaming player asks for whole frames and takes
    // less for the end.
    virtual uint32_t Read(void* buffer, uint32_t size, int voice) = 0;
    // Positions the next Read at byte pos of the PCM data; 0.
    virtual int Seek(uint32_t pos) = 0;

    const std::string& GetName() const { return m_name; }
    // The length in ms; 0 without a byte rate (the null decoder has none).
    unsigned GetTotalTime();
    // The bytes of the file the sound is read from; 0 without one.
    uint32_t GetFileBytes();
    // Refuses a file that is there: the standard error names it and says
    // why; -1.
    int Refuse(const std::string& why);

protected:
    // Opens the file through the engine root's file manager, at position 0:
    // 0, -1 for an empty name, -3 when there is no file manager or no file.
    int OpenFile();
    // Refuses a file this decoder cannot take as its form (`form`, as "a WAV
    // file"): by its first bytes it is named as an MP3, as a sound of another
    // form under a name that chose this decoder, or as no sound file; a
    // file of this decoder's own form is refused for `damaged`.
    int RefuseForm(const char* form, const std::string& damaged);

    CSoundDeviceObject* m_device;
    std::string m_name;
    IFile* m_file = nullptr;
    int m_voiceCount;
    uint32_t m_dataSize = 0;
    SoundFormat m_format;
};

// RIFF/WAVE with integer PCM data.
class CSoundWaveDecoder : public CSoundDecoder {
public:
    using CSoundDecoder::CSoundDecoder;
    int Open() override;
    uint32_t Read(void* buffer, uint32_t size, int voice) override;
    int Seek(uint32_t pos) override;

private:
    uint32_t m_dataStart = 0;
    uint32_t m_position = 0;  // within the data
};

// Ogg Vorbis through libvorbisfile, 16-bit output.
class CSoundOggDecoder : public CSoundDecoder {
public:
    CSoundOggDecoder(CSoundDeviceObject* device, const std::string& name, int voiceCount);
    ~CSoundOggDecoder() override;
    int Open() override;
    uint32_t Read(void* buffer, uint32_t size, int voice) override;
    int Seek(uint32_t pos) override;

private:
    bool m_opened = false;
    void* m_state;  // OggVorbis_File
};

// FLAC through libFLAC. 8-bit streams come out unsigned, as voices expect
// 8-bit PCM.
class CSoundFlacDecoder : public CSoundDecoder {
public:
    using CSoundDecoder::CSoundDecoder;
    ~CSoundFlacDecoder() override;
    int Open() override;
    uint32_t Read(void* buffer, uint32_t size, int voice) override;
    int Seek(uint32_t pos) override;

    // libFLAC's callbacks.
    struct Callbacks;

private:
    bool m_opened = false;
    void* m_decoder = nullptr;  // FLAC__StreamDecoder
    std::vector<uint8_t> m_queue;  // PCM of the current frame not yet read
    size_t m_queueHead = 0;
    uint64_t m_totalSamples = 0;
    bool m_haveInfo = false;
    bool m_atEnd = false;
    int m_firstError = -1;  // the first FLAC__StreamDecoderErrorStatus met
};

// What an empty name plays: 65536 bytes of silence that report no time.
class CSoundNullDecoder : public CSoundDecoder {
public:
    using CSoundDecoder::CSoundDecoder;
    int Open() override;
    uint32_t GetDataSize() override { return 65536; }
    uint64_t GetDataSize64() override { return 65536; }
    int64_t GetBytesPerFrame() override { return 0; }
    int64_t GetBytesPerSecond() override { return 0; }
    uint32_t Read(void* buffer, uint32_t size, int voice) override;
    int Seek(uint32_t) override { return 0; }
};

// Chooses the decoder by name (".ogg", ".flac", else WAVE; "" null) and opens
// it; null when the voice count is below 1, Open fails or no voice could play
// the format. The caller owns the only reference.
CSoundDecoder* CreateSoundDecoder(CSoundDeviceObject* device, const std::string& name, int voiceCount);

// The voice format of a decoder's PCM.
Platform::AudioFormat VoiceFormatOf(const SoundFormat& format);

}  // namespace Zelta

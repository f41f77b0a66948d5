#include "audio/SoundDecoder.h"

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Zelta/Allocation.h"
#include "Zelta/FileManager.h"
#include "Zelta/ReadFully.h"
#include "core/root/CoreObject.h"

namespace Zelta {

CSoundDecoder::CSoundDecoder(CSoundDeviceObject* device, const std::string& name, int voiceCount)
    : m_device(device), m_name(name), m_voiceCount(voiceCount)
{
}

CSoundDecoder::~CSoundDecoder() { ReleaseAndForget(m_file); }

uint32_t CSoundDecoder::GetDataSize() { return m_dataSize; }
const SoundFormat* CSoundDecoder::GetFormat() { return &m_format; }
int64_t CSoundDecoder::GetBytesPerFrame()
{
    return static_cast<int64_t>(m_format.bitsPerSample) * m_format.channels / 8;
}
int64_t CSoundDecoder::GetBytesPerSecond() { return GetBytesPerFrame() * m_format.samplesPerSec; }
uint64_t CSoundDecoder::GetDataSize64() { return m_dataSize; }

unsigned CSoundDecoder::GetTotalTime()
{
    const int64_t perSecond = GetBytesPerSecond();
    if (perSecond <= 0) return 0;
    return static_cast<unsigned>(static_cast<float>(GetDataSize64()) / static_cast<float>(perSecond) * 1000.0f);
}

uint32_t CSoundDecoder::GetFileBytes() { return m_file ? m_file->GetFileSize() : 0; }

int CSoundDecoder::OpenFile()
{
    if (m_name.empty()) return -1;
    CCore* core = GetCoreObject();
    IFileManager* files = core ? core->PeekFileManager() : nullptr;
    if (!files) return -3;
    ReleaseAndForget(m_file);
    m_file = files->Open(m_name.c_str(), 0, FILE_OPEN_READ, 0);
    // A file that is not there is said by whoever asked for it, not here.
    if (!m_file || !m_file->IsOpened()) {
        ReleaseAndForget(m_file);
        return -3;
    }
    m_file->SeekStart(0);
    return 0;
}

namespace {

// The forms sounds are read from, for the reasons a file is refused.
constexpr const char* kReadForms = "sounds are read from WAV (integer PCM), Ogg Vorbis and FLAC files";

// A sound file's form by its first bytes; null when it is none we know.
const char* FormByBytes(const uint8_t* head, size_t n)
{
    if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) return "a WAV file";
    if (n >= 4 && std::memcmp(head, "OggS", 4) == 0) return "an Ogg file";
    if (n >= 4 && std::memcmp(head, "fLaC", 4) == 0) return "a FLAC file";
    // An ID3 tag, or an MPEG audio frame's sync with a layer (ADTS, which is
    // AAC, has none).
    if (n >= 3 && std::memcmp(head, "ID3", 3) == 0) return "an MP3 file";
    if (n >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && ((head[1] >> 1) & 3) != 0) return "an MP3 file";
    return nullptr;
}

// Which names make a file of that form read as one: the decoder is chosen
// by the name, ".ogg" in it first, then ".flac" (see CreateSoundDecoder).
const char* NamesThatRead(const char* form)
{
    if (std::strcmp(form, "an Ogg file") == 0) return "a name with \".ogg\" in it";
    if (std::strcmp(form, "a FLAC file") == 0) return "a name with \".flac\" and without \".ogg\" in it";
    return "a name without \".ogg\" or \".flac\" in it";
}

}  // namespace

int CSoundDecoder::Refuse(const std::string& why)
{
    std::fprintf(stderr, "Zelta: the sound \"%s\" cannot be read: %s\n", m_name.c_str(), why.c_str());
    return -1;
}

int CSoundDecoder::RefuseForm(const char* form, const std::string& damaged)
{
    uint8_t head[12] = {};
    size_t n = 0;
    const unsigned refusedBefore = g_readsRefusedMemory;
    if (m_file && m_file->SeekStart(0) == 0) n = ReadFully(m_file, head, sizeof head);
    if (n == 0) {
        // Memory that ran out, or a read that failed, leaves no bytes of a
        // file that has them: neither is an empty file.
        if (g_readsRefusedMemory != refusedBefore) return Refuse("there is no memory to read it");
        if (m_file && m_file->GetFileSize() != 0) return Refuse("its bytes could not be read");
        return Refuse("the file is empty");
    }
    const char* found = FormByBytes(head, n);
    // An ID3 tag may head a FLAC file as well as an MP3 one (the FLAC reader
    // steps over it): the form is what follows the tag, and a tag followed
    // by no form we know is taken for an MP3 one's.
    if (found && n >= 10 && std::memcmp(head, "ID3", 3) == 0) {
        const uint64_t body = static_cast<uint64_t>(head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 |
                              (head[8] & 0x7F) << 7 | (head[9] & 0x7F);
        const uint64_t after = 10 + body + ((head[5] & 0x10) ? 10 : 0);
        uint8_t next[12] = {};
        size_t m = 0;
        if (after < m_file->GetFileSize() && m_file->SeekStart(static_cast<int>(after)) != 0xFFFFFFFFu)
            m = ReadFully(m_file, next, sizeof next);
        if (const char* tagged = FormByBytes(next, m); tagged && std::memcmp(next, "ID3", 3) != 0) found = tagged;
    }
    if (!found) return Refuse(std::string("it is not a WAV, Ogg Vorbis or FLAC file; ") + kReadForms);
    if (std::strcmp(found, "an MP3 file") == 0)
        return Refuse(std::string("it is an MP3 file, which is not read; ") + kReadForms);
    if (std::strcmp(found, form) != 0) {
        // A name with both ".flac" and ".ogg" in it is read as Ogg: that
        // rule, not the ".flac" it has, refuses a FLAC file so named.
        const bool both = m_name.find(".ogg") != std::string::npos && m_name.find(".flac") != std::string::npos;
        return Refuse(std::string("it is ") + found + ", read as one only under " + NamesThatRead(found) +
                      (both ? "; a name with \".ogg\" in it is read as an Ogg file, whatever else it holds" : ""));
    }
    return Refuse(damaged);
}

// ---- WAVE ----

namespace {

uint32_t ReadU32(IFile* file, bool* ok)
{
    uint8_t b[4];
    *ok = ReadFully(file, b, 4) == 4;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t LoadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Moves past a chunk body; false when the body runs past the end of the
// file (a size read as a step backwards must not walk the same chunks again).
bool SkipForward(IFile* file, uint32_t bytes)
{
    const uint64_t target = static_cast<uint64_t>(file->GetFilePosition()) + bytes;
    if (target >= file->GetFileSize()) return false;
    return file->SeekStart(static_cast<int>(target)) != 0xFFFFFFFFu;
}

}  // namespace

int CSoundWaveDecoder::Open()
{
    const int opened = OpenFile();
    if (opened < 0) return opened;
    char id[4];
    const char* const notWave = "it is not a WAV file";
    if (ReadFully(m_file, id, 4) != 4 || std::memcmp(id, "RIFF", 4) != 0) return RefuseForm("a WAV file", notWave);
    m_file->Seek(4);
    if (ReadFully(m_file, id, 4) != 4 || std::memcmp(id, "WAVE", 4) != 0) return RefuseForm("a WAV file", notWave);
    const char* const cut = "the file ends before its data (a damaged or cut WAV file)";
    bool haveFormat = false;
    for (;;) {
        if (ReadFully(m_file, id, 4) != 4) return Refuse(cut);
        bool ok = false;
        const uint32_t size = ReadU32(m_file, &ok);
        if (!ok) return Refuse(cut);
        if (std::memcmp(id, "fmt", 3) == 0) {
            uint8_t body[18] = {};
            const uint32_t take = std::min<uint32_t>(size, 18);
            if (ReadFully(m_file, body, take) != take) return Refuse(cut);
            if (size > take && !SkipForward(m_file, size - take)) return Refuse(cut);
            haveFormat = true;
            m_format = SoundFormat{};
            m_format.formatTag = LoadU16(body);
            m_format.channels = LoadU16(body + 2);
            m_format.samplesPerSec = LoadU32(body + 4);
            m_format.avgBytesPerSec = LoadU32(body + 8);
            m_format.blockAlign = LoadU16(body + 12);
            m_format.bitsPerSample = LoadU16(body + 14);
            m_format.extensionSize = LoadU16(body + 16);
            if (m_format.formatTag != 1) {
                // A file that is there and plays elsewhere answers as a broken
                // one would: the form it is in is named.
                const uint16_t tag = m_format.formatTag;
                std::fprintf(stderr,
                             "Zelta: the sound \"%s\" cannot be read: its WAVE format is %s (0x%04X); only "
                             "integer PCM (format 1) is read\n",
                             GetName().c_str(), tag == 3 ? "floating point" : tag == 0xFFFE ? "extensible" : "another",
                             tag);
                return -1;
            }
        } else if (std::memcmp(id, "data", 4) == 0) {
            // A header without channels, frame size or rate would make every
            // time and position divide by zero; one whose frame size or byte
            // rate disagrees with the rest describes no data we could read.
            const SoundFormat& f = m_format;
            if (!haveFormat) return Refuse("its data comes before its format (a damaged WAV file)");
            if (f.channels == 0 || f.blockAlign == 0 || f.samplesPerSec == 0)
                return Refuse("its format has no channels, frame size or rate (a damaged WAV file)");
            if (f.bitsPerSample % 8 != 0 || f.blockAlign != f.channels * (f.bitsPerSample / 8) ||
                f.avgBytesPerSec != static_cast<uint64_t>(f.samplesPerSec) * f.blockAlign)
                return Refuse("its format's frame size or byte rate does not match its channels, bits and rate (a "
                              "damaged WAV file)");
            m_dataStart = m_file->GetFilePosition();
            const uint32_t fileSize = m_file->GetFileSize();
            const uint32_t available = fileSize > m_dataStart ? fileSize - m_dataStart : 0;
            m_dataSize = std::min(size, available);  // a truncated file plays what it has
            m_dataSize -= m_dataSize % m_format.blockAlign;
            m_position = 0;
            return 0;
        } else if (!SkipForward(m_file, size)) {
            return Refuse(cut);
        }
    }
}

uint32_t CSoundWaveDecoder::Read(void* buffer, uint32_t size, int voice)
{
    if (voice >= m_voiceCount || !m_file) return 0;
    const uint32_t left = m_position < m_dataSize ? m_dataSize - m_position : 0;
    const uint32_t n = ReadFully(m_file, buffer, std::min(size, left));
    m_position += n;
    return n;
}

int CSoundWaveDecoder::Seek(uint32_t pos)
{
    if (!m_file) return 0;
    m_position = std::min(pos, m_dataSize);
    m_file->SeekStart(static_cast<int>(m_dataStart + m_position));
    return 0;
}

// ---- Ogg Vorbis ----

namespace {

size_t OggRead(void* ptr, size_t size, size_t count, void* source)
{
    if (size == 0) return 0;
    const size_t bytes = size * count;
    const unsigned n = static_cast<IFile*>(source)->Read(ptr, static_cast<unsigned>(std::min<size_t>(bytes, 0x7FFFFFFF)));
    return n / size;
}

int OggSeek(void* source, ogg_int64_t offset, int whence)
{
    IFile* file = static_cast<IFile*>(source);
    const int low = static_cast<int>(offset);
    unsigned result;
    switch (whence) {
    case SEEK_SET: result = file->SeekStart(low); break;
    case SEEK_CUR: result = file->Seek(low); break;
    case SEEK_END: result = file->SeekEnd(low); break;
    default: return -1;
    }
    return result == 0xFFFFFFFFu ? -1 : 0;
}

int OggClose(void*) { return 0; }  // the decoder releases the file itself

// Whether the first page names a Vorbis stream: its identification header
// comes within the first bytes.
bool NamesVorbis(IFile* file)
{
    uint8_t head[512];
    if (!file || file->SeekStart(0) != 0) return false;
    const unsigned n = ReadFully(file, head, sizeof head);
    static const uint8_t id[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    return std::search(head, head + n, std::begin(id), std::end(id)) != head + n;
}

// Why libvorbisfile would not open a file of the Ogg form. It answers "not
// Vorbis" for a Vorbis file cut before its headers end too.
std::string OggOpenError(int error, IFile* file)
{
    switch (error) {
    case OV_ENOTVORBIS:
        return NamesVorbis(file) ? "its Vorbis headers are cut short or damaged"
                                 : "its Ogg stream holds no Vorbis sound (Opus or FLAC in Ogg are not read)";
    case OV_EBADHEADER: return "its Vorbis headers are damaged";
    case OV_EVERSION: return "its Vorbis version is not read";
    case OV_EREAD: return "the file could not be read (a damaged or cut Ogg file)";
    default: return "the Vorbis decoder refused it (error " + std::to_string(error) + ")";
    }
}

long OggTell(void* source) { return static_cast<long>(static_cast<IFile*>(source)->GetFilePosition()); }

}  // namespace

CSoundOggDecoder::CSoundOggDecoder(CSoundDeviceObject* device, const std::string& name, int voiceCount)
    : CSoundDecoder(device, name, voiceCount), m_state(new OggVorbis_File{})
{
}

CSoundOggDecoder::~CSoundOggDecoder()
{
    auto* vf = static_cast<OggVorbis_File*>(m_state);
    if (m_opened) ov_clear(vf);
    delete vf;
}

int CSoundOggDecoder::Open()
{
    const int opened = OpenFile();
    if (opened < 0) return opened;
    auto* vf = static_cast<OggVorbis_File*>(m_state);
    const ov_callbacks callbacks = {&OggRead, &OggSeek, &OggClose, &OggTell};
    const int error = ov_open_callbacks(m_file, vf, nullptr, 0, callbacks);
    if (error < 0) return RefuseForm("an Ogg file", OggOpenError(error, m_file));
    if (!ov_seekable(vf)) {
        ov_clear(vf);
        return Refuse("the Vorbis decoder cannot seek in it");
    }
    m_opened = true;
    const vorbis_info* info = ov_info(vf, -1);
    if (!info || info->channels <= 0 || info->rate <= 0)
        return Refuse("its Vorbis header has no channels or rate (a damaged file)");
    m_format = SoundFormat{};
    m_format.formatTag = 1;
    m_format.channels = static_cast<uint16_t>(info->channels);
    m_format.samplesPerSec = static_cast<uint32_t>(info->rate);
    m_format.bitsPerSample = 16;
    m_format.blockAlign = static_cast<uint16_t>(info->channels * 2);
    m_format.avgBytesPerSec = static_cast<uint32_t>(info->rate * info->channels * 2);
    const ogg_int64_t frames = ov_pcm_total(vf, -1);
    m_dataSize = frames > 0 ? static_cast<uint32_t>(static_cast<uint64_t>(frames) * m_format.blockAlign) : 0;
    ov_pcm_seek(vf, 0);
    return 0;
}

uint32_t CSoundOggDecoder::Read(void* buffer, uint32_t size, int)
{
    if (!m_opened) return 0;
    auto* vf = static_cast<OggVorbis_File*>(m_state);
    char* out = static_cast<char*>(buffer);
    uint32_t written = 0;
    int section = 0;
    while (written < size) {
        const long n = ov_read(vf, out + written, static_cast<int>(std::min<uint32_t>(size - written, 4096)), 0, 2, 1,
                               &section);
        // A gap in the stream (a damaged page) is told once, and the sound
        // goes on after it: only the end, or an error, stops the read.
        if (n == OV_HOLE) continue;
        if (n <= 0) break;
        written += static_cast<uint32_t>(n);
    }
    return written;
}

int CSoundOggDecoder::Seek(uint32_t pos)
{
    if (!m_opened || m_format.blockAlign == 0) return 0;
    ov_pcm_seek(static_cast<OggVorbis_File*>(m_state), pos / m_format.blockAlign);
    return 0;
}

// ---- FLAC ----

namespace {

// Why a file of the FLAC form gave no stream to play: the first error the
// decoder met, else what its stream information lacked.
std::string FlacOpenError(int firstError, bool haveInfo)
{
    switch (firstError) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "its FLAC stream is damaged (the decoder lost its place)";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "a FLAC frame header is damaged";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "a FLAC frame fails its checksum";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "its FLAC stream uses a form that is not read";
    default: break;
    }
    if (firstError >= 0) return "its FLAC metadata is damaged";
    return haveInfo ? "its FLAC stream information has no channels, sample size or rate"
                    : "it ends before its FLAC stream information (a damaged or cut file)";
}

}  // namespace

struct CSoundFlacDecoder::Callbacks {
    static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        IFile* file = static_cast<CSoundFlacDecoder*>(client)->m_file;
        if (!file || *bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        const unsigned n = file->Read(buffer, static_cast<unsigned>(std::min<size_t>(*bytes, 0x7FFFFFFF)));
        *bytes = n;
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        IFile* file = static_cast<CSoundFlacDecoder*>(client)->m_file;
        if (!file) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        file->SeekStart(static_cast<int>(offset));
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        IFile* file = static_cast<CSoundFlacDecoder*>(client)->m_file;
        if (!file) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = file->GetFilePosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
    {
        IFile* file = static_cast<CSoundFlacDecoder*>(client)->m_file;
        if (!file) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
        *length = file->GetFileSize();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool Eof(const FLAC__StreamDecoder*, void* client)
    {
        IFile* file = static_cast<CSoundFlacDecoder*>(client)->m_file;
        return !file || file->GetFilePosition() >= file->GetFileSize();
    }
    static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        auto* self = static_cast<CSoundFlacDecoder*>(client);
        const FLAC__StreamMetadata_StreamInfo& info = block->data.stream_info;
        SoundFormat& f = self->m_format;
        f.formatTag = 1;
        f.channels = static_cast<uint16_t>(info.channels);
        f.samplesPerSec = info.sample_rate;
        f.bitsPerSample = static_cast<uint16_t>(info.bits_per_sample);
        f.blockAlign = static_cast<uint16_t>(info.channels * (info.bits_per_sample / 8));
        f.avgBytesPerSec = f.blockAlign * info.sample_rate;
        self->m_dataSize = static_cast<uint32_t>(f.blockAlign * info.total_samples);
        self->m_totalSamples = info.total_samples;
        self->m_haveInfo = true;
    }
    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const channels[], void* client)
    {
        auto* self = static_cast<CSoundFlacDecoder*>(client);
        const unsigned bytes = self->m_format.bitsPerSample / 8;
        const unsigned count = frame->header.channels;
        const unsigned samples = frame->header.blocksize;
        const size_t size = static_cast<size_t>(count) * samples * bytes;
        if (size == 0) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        for (unsigned c = 0; c < count; ++c)
            if (!channels[c]) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        // The queue holds exactly this frame's interleaved PCM. No exception
        // may cross the library's frames: a frame there is no room for ends
        // the decode.
        if (!TryAllocate([&] { self->m_queue.resize(size); })) {
            ++g_readsRefusedMemory;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        self->m_queueHead = 0;
        uint8_t* out = self->m_queue.data();
        for (unsigned i = 0; i < samples; ++i) {
            for (unsigned c = 0; c < count; ++c) {
                uint32_t v = static_cast<uint32_t>(channels[c][i]);
                if (bytes == 1) v += 128;  // signed to the unsigned 8-bit form
                for (unsigned b = 0; b < bytes; ++b) *out++ = static_cast<uint8_t>(v >> (8 * b));
            }
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        auto* self = static_cast<CSoundFlacDecoder*>(client);
        if (self->m_firstError < 0) self->m_firstError = static_cast<int>(status);
    }
};

CSoundFlacDecoder::~CSoundFlacDecoder()
{
    if (m_decoder) FLAC__stream_decoder_delete(static_cast<FLAC__StreamDecoder*>(m_decoder));
}

int CSoundFlacDecoder::Open()
{
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (!decoder) return Refuse("no FLAC decoder could be made");
    m_decoder = decoder;
    const int opened = OpenFile();
    if (opened < 0) return opened;
    m_queue.clear();
    m_queueHead = 0;
    m_format = SoundFormat{};
    m_firstError = -1;
    if (FLAC__stream_decoder_init_stream(decoder, &Callbacks::Read, &Callbacks::Seek, &Callbacks::Tell, &Callbacks::Length,
                                         &Callbacks::Eof, &Callbacks::Write, &Callbacks::Metadata, &Callbacks::Error,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return Refuse("the FLAC decoder could not start");
    const bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    // A stream that ends before its stream info has no format to play.
    if (!read || !m_haveInfo || m_format.blockAlign == 0 || m_format.samplesPerSec == 0)
        return RefuseForm("a FLAC file", FlacOpenError(m_firstError, m_haveInfo));
    m_opened = true;
    return 0;
}

uint32_t CSoundFlacDecoder::Read(void* buffer, uint32_t size, int)
{
    if (!m_opened || m_format.blockAlign == 0 || m_atEnd) return 0;
    size -= size % m_format.blockAlign;
    auto* decoder = static_cast<FLAC__StreamDecoder*>(m_decoder);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t written = 0;
    while (written < size) {
        const size_t queued = m_queue.size() - m_queueHead;
        if (queued > 0) {
            const size_t take = std::min<size_t>(size - written, queued);
            std::memcpy(out + written, m_queue.data() + m_queueHead, take);
            m_queueHead += take;
            written += static_cast<uint32_t>(take);
            continue;
        }
        if (FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
        m_queue.clear();
        m_queueHead = 0;
        if (!FLAC__stream_decoder_process_single(decoder)) break;
    }
    return written;
}

int CSoundFlacDecoder::Seek(uint32_t pos)
{
    if (!m_opened || m_format.blockAlign == 0) return 0;
    m_queue.clear();
    m_queueHead = 0;
    auto* decoder = static_cast<FLAC__StreamDecoder*>(m_decoder);
    const uint64_t sample = pos / m_format.blockAlign;
    m_atEnd = m_totalSamples > 0 && sample >= m_totalSamples;
    if (m_atEnd) return 0;  // nothing more to read until the next seek
    if (!FLAC__stream_decoder_seek_absolute(decoder, sample)) {
        // A failed seek leaves the decoder needing a flush before it reads on.
        FLAC__stream_decoder_flush(decoder);
        m_queue.clear();
        m_queueHead = 0;
        FLAC__stream_decoder_seek_absolute(decoder, sample);
    }
    return 0;
}

// ---- null ----

int CSoundNullDecoder::Open()
{
    m_format = SoundFormat{1, 2, 44100, 176400, 4, 16, 0};
    m_dataSize = 65536;
    return 0;
}

uint32_t CSoundNullDecoder::Read(void* buffer, uint32_t size, int)
{
    if (buffer) std::memset(buffer, 0, size);
    return 0;
}

// ---- factory ----

CSoundDecoder* CreateSoundDecoder(CSoundDeviceObject* device, const std::string& name, int voiceCount)
{
    if (voiceCount <= 0) return nullptr;
    CSoundDecoder* decoder;
    if (name.empty()) decoder = new CSoundNullDecoder(device, name, voiceCount);
    else if (name.find(".ogg") != std::string::npos) decoder = new CSoundOggDecoder(device, name, voiceCount);
    else if (name.find(".flac") != std::string::npos) decoder = new CSoundFlacDecoder(device, name, voiceCount);
    else decoder = new CSoundWaveDecoder(device, name, voiceCount);
    if (decoder->Open() < 0) {
        decoder->Release();
        return nullptr;
    }
    // A format no voice can play is refused here, before a player sizes
    // anything by its rate.
    const SoundFormat& f = *decoder->GetFormat();
    if (!Platform::IsPlayableFormat(VoiceFormatOf(f))) {
        decoder->Refuse(std::to_string(f.channels) + " channels of " + std::to_string(f.bitsPerSample) + " bits at " +
                        std::to_string(f.samplesPerSec) +
                        " Hz cannot be played: 1 to 8 channels of 8, 16, 24 or 32 bits at 1000 to 384000 Hz can");
        decoder->Release();
        return nullptr;
    }
    return decoder;
}

Platform::AudioFormat VoiceFormatOf(const SoundFormat& f)
{
    Platform::AudioFormat format;
    format.channels = f.channels;
    format.sampleRate = static_cast<int>(std::min<uint32_t>(f.samplesPerSec, 0x7FFFFFFF));
    format.bitsPerSample = f.bitsPerSample;
    return format;
}

}  // namespace Zelta

#include "audio/Movie.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <new>
#include <optional>
#include <system_error>

#include "Zelta/Allocation.h"
#include "Zelta/Texture.h"
#include "audio/FFmpegCalls.h"
#include "audio/MediaByteStream.h"
#include "audio/SoundPlayers.h"
#include "platform/SystemInfo.h"

namespace Zelta {

int CMovie::Open(const char* name, int)
{
    m_fileName = name ? name : "";
    return 0;
}

void CMovie::GetFileName(char* out, unsigned size)
{
    if (!out || size == 0) return;
    std::memset(out, 0, size);
    std::memcpy(out, m_fileName.data(), std::min<size_t>(m_fileName.size(), size - 1));
}

// ---- the demuxer and decoders ----

namespace {

constexpr AVRational kHundredNs = {1, 10000000};
// Packets of one stream held while the other stream is being read.
constexpr size_t kMaxHeldPackets = 512;
// Packets one call may read before it gives up for this iteration.
constexpr int kMaxPacketsPerCall = 256;
// How far the sound given to the voice runs ahead of what is heard: far
// more than the output takes at a time, so a late decode step is not heard.
constexpr int64_t kAudioAhead = 5000000;  // half a second in 100 ns units

}  // namespace

struct CMovieFFmpeg::Reader {
    struct Track {
        int index = -1;
        AVCodecContext* codec = nullptr;
        std::deque<AVPacket*> held;
        bool flushed = false;  // the end-of-stream packet was sent
    };

    CMediaByteStream* stream = nullptr;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    Track video, audio;
    bool demuxEnded = false;
    std::optional<int64_t> declaredDuration;  // what the container's header says
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    int width = 0, height = 0;
    SwrContext* swr = nullptr;
    int swrFormat = -1, swrRate = 0;
    AVChannelLayout swrLayout{};
    AVChannelLayout outLayout{};
    int outRate = 0;

    // Bytes of a frame of the 16-bit PCM the sound is converted to.
    size_t OutFrameBytes() const { return static_cast<size_t>(outLayout.nb_channels) * 2; }

    ~Reader()
    {
        for (Track* track : {&video, &audio}) {
            for (AVPacket* p : track->held) FFmpeg().av_packet_free(&p);
            FFmpeg().avcodec_free_context(&track->codec);
        }
        FFmpeg().av_frame_free(&frame);
        FFmpeg().av_packet_free(&packet);
        FFmpeg().sws_freeContext(sws);
        FFmpeg().swr_free(&swr);
        FFmpeg().av_channel_layout_uninit(&swrLayout);
        FFmpeg().av_channel_layout_uninit(&outLayout);
        FFmpeg().avformat_close_input(&format);
        CMediaByteStream::FreeIoContext(&io);
        if (stream) stream->Release();
    }

    // codecThreads: for video, how many threads the decoder may use, 0 for
    // as many as the processors serve. Why the track cannot be decoded;
    // nothing when it opened.
    std::optional<std::string> OpenTrack(Track& track, AVMediaType type, int codecThreads = 1)
    {
        const char* kind = type == AVMEDIA_TYPE_VIDEO ? "video" : "sound";
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type != type) continue;
            const AVCodecID id = format->streams[i]->codecpar->codec_id;
            const AVCodec* decoder = FFmpeg().avcodec_find_decoder(id);
            if (!decoder)
                return std::string("its ") + kind + " is coded in " + FFmpeg().avcodec_get_name(id) +
                       ", which the FFmpeg libraries here do not decode";
            const AVCodecParameters* parameters = format->streams[i]->codecpar;
            const auto open = [&](int threads) {
                FFmpeg().avcodec_free_context(&track.codec);
                track.codec = FFmpeg().avcodec_alloc_context3(decoder);
                if (!track.codec) return AVERROR(ENOMEM);
                if (FFmpeg().avcodec_parameters_to_context(track.codec, parameters) < 0) return AVERROR(EINVAL);
                return OpenCodec(track.codec, decoder, threads);
            };
            int opened = open(codecThreads);
            // Threads the system refuses (the opener's, or the decoder's
            // own): the decoder runs on the thread that decodes, alone.
            if (opened == AVERROR(EAGAIN) && codecThreads != 1) opened = open(1);
            if (opened < 0) {
                FFmpeg().avcodec_free_context(&track.codec);
                if (opened == AVERROR(ENOMEM)) return std::string("no memory to open its ") + kind + " decoder";
                return std::string("its ") + kind + " decoder (" + decoder->name +
                       ") refuses the stream's parameters (a damaged file)";
            }
            track.index = static_cast<int>(i);
            return std::nullopt;
        }
        return std::string("it holds no ") + kind + " stream";
    }

    // The decoder starts its threads when it opens, from the thread that
    // opens it and with that thread's processor mask, and counts the
    // processors it may use by that mask. The game's thread may be pinned:
    // the decoder is opened from a thread of its own that may run anywhere.
    static int OpenCodec(AVCodecContext* codec, const AVCodec* decoder, int threads)
    {
        codec->thread_count = threads;
        if (threads == 1) return FFmpeg().avcodec_open2(codec, decoder, nullptr);
        int result = -1;
        try {
            std::thread opener([&] {
                Platform::AllowEveryProcessor();
                result = FFmpeg().avcodec_open2(codec, decoder, nullptr);
            });
            opener.join();
        } catch (const std::system_error&) {
            return AVERROR(EAGAIN);
        }
        return result;
    }

    // Why a file named as the form `form` did not open: another form's file
    // under this name (the name's ending chooses how it is read), or this
    // form's, damaged.
    std::string NotOpened(const std::string& form)
    {
        uint8_t head[16] = {};
        stream->Seek(CMediaByteStream::Origin::Begin, 0);
        const int64_t n = stream->Read(head, sizeof head);
        const MovieContainer* found =
            FindMovieContainerByBytes(std::span<const uint8_t>(head, static_cast<size_t>(std::max<int64_t>(n, 0))));
        if (!found || found == stream->GetContainer())
            return "it is not a whole " + form + " file: its header or index is damaged or cut off";
        std::string other = found->extension;
        for (char& c : other) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // "an MP4", "an AVI", "a WMV", as they are read out.
        const auto named = [](const std::string& name) { return (name[0] == 'W' ? "a " : "an ") + name + " file"; };
        return "it is not " + named(form) + " but " + named(other) +
               ": the name's ending chooses the form a movie is read as (." + found->extension + " for " +
               named(other) + ")";
    }

    // Why the movie cannot be played; nothing when it opened. A file that
    // is not there is said by whoever asked for it, not here.
    std::optional<std::string> Open(const std::string& name, int codecThreads)
    {
        stream = new CMediaByteStream();
        const int opened = stream->Open(name);
        if (opened == -2) return "its name does not end in .mp4, .avi or .wmv, the forms movies are read from";
        if (opened == -3) return "";
        if (opened < 0) return "no thread could be started to read it";
        if (stream->GetLength() == 0) return "the file is empty";
        // Its form as the name gives it, for the reasons: "MP4".
        std::string form = stream->GetContainer()->extension;
        for (char& c : form) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        declaredDuration = stream->ReadDeclaredDuration();
        io = stream->MakeIoContext();
        format = FFmpeg().avformat_alloc_context();
        frame = FFmpeg().av_frame_alloc();
        packet = FFmpeg().av_packet_alloc();
        if (!io || !format || !frame || !packet) return "no memory to read it";
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        const AVInputFormat* input = FFmpeg().av_find_input_format(stream->GetContainer()->demuxer);
        if (FFmpeg().avformat_open_input(&format, nullptr, input, nullptr) < 0)  // frees format
            return NotOpened(form);
        if (FFmpeg().avformat_find_stream_info(format, nullptr) < 0)
            return "its streams cannot be read (a damaged or cut " + form + " file)";
        if (std::optional<std::string> why = OpenTrack(video, AVMEDIA_TYPE_VIDEO, codecThreads)) return why;
        width = video.codec->width;
        height = video.codec->height;
        if (width <= 0 || height <= 0 || FFmpeg().av_image_check_size(width, height, 0, nullptr) < 0)
            return "its picture size, " + std::to_string(width) + "x" + std::to_string(height) +
                   ", is not one a picture can have (a damaged file)";
        // A movie plays without its sound where the sound cannot be decoded.
        if (!OpenTrack(audio, AVMEDIA_TYPE_AUDIO)) {
            outRate = audio.codec->sample_rate;
            FFmpeg().av_channel_layout_default(&outLayout, std::clamp(audio.codec->ch_layout.nb_channels, 1, 2));
            if (outRate <= 0) {
                FFmpeg().avcodec_free_context(&audio.codec);
                audio.index = -1;
            }
        }
        return std::nullopt;
    }

    // The header's own duration where the container keeps one, else the
    // demuxer's; none when neither is known.
    std::optional<int64_t> Duration() const
    {
        if (declaredDuration) return declaredDuration;
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            return FFmpeg().av_rescale_q(format->duration, AV_TIME_BASE_Q, kHundredNs);
        const AVStream* s = format->streams[video.index];
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            return FFmpeg().av_rescale_q(s->duration, s->time_base, kHundredNs);
        return std::nullopt;
    }

    // How long a video frame shows, from the stream's frame rate; 0 when it
    // gives none.
    int64_t VideoFrameDuration() const
    {
        const AVRational rate = format->streams[video.index]->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) return 0;
        return FFmpeg().av_rescale_q(1, AVRational{rate.den, rate.num}, kHundredNs);
    }

    // Time of the frame just received, from the start of its stream.
    int64_t FrameTime(const Track& track) const
    {
        const AVStream* s = format->streams[track.index];
        int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame->pts;
        if (ts == AV_NOPTS_VALUE) return 0;
        if (s->start_time != AV_NOPTS_VALUE) ts -= s->start_time;
        return std::max<int64_t>(0, FFmpeg().av_rescale_q(ts, s->time_base, kHundredNs));
    }

    // 1: a frame is in `frame`; 0: nothing this time; -1: the stream ended.
    int Receive(Track& track)
    {
        Track& other = &track == &video ? audio : video;
        for (int reads = 0; reads < kMaxPacketsPerCall; ++reads) {
            const int got = FFmpeg().avcodec_receive_frame(track.codec, frame);
            if (got == 0) return 1;
            if (got == AVERROR_EOF) return -1;
            if (got != AVERROR(EAGAIN)) return track.flushed ? -1 : 0;
            if (!track.held.empty()) {
                AVPacket* p = track.held.front();
                track.held.pop_front();
                FFmpeg().avcodec_send_packet(track.codec, p);  // a damaged packet is skipped
                FFmpeg().av_packet_free(&p);
                continue;
            }
            if (demuxEnded) {
                if (track.flushed) return -1;
                FFmpeg().avcodec_send_packet(track.codec, nullptr);
                track.flushed = true;
                continue;
            }
            // A read error ends the file like its end does: a damaged file
            // must not keep the decoder spinning.
            if (FFmpeg().av_read_frame(format, packet) < 0) {
                demuxEnded = true;
                continue;
            }
            if (packet->stream_index == track.index) {
                FFmpeg().avcodec_send_packet(track.codec, packet);
            } else if (packet->stream_index == other.index && other.held.size() < kMaxHeldPackets) {
                // A copy that finds no memory is lost like a damaged packet;
                // a null one would reach the decoder as its end.
                if (AVPacket* copy = FFmpeg().av_packet_clone(packet)) other.held.push_back(copy);
            }
            FFmpeg().av_packet_unref(packet);
        }
        return 0;
    }

    // RGBA of the received video frame at the opened size, into pixels
    // (the full height, pitch width * 4).
    bool ConvertVideo(uint8_t* pixels)
    {
        sws = FFmpeg().sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                            width, height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws) return false;
        uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
        int pitches[4] = {width * 4, 0, 0, 0};
        return FFmpeg().sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, pitches) == height;
    }

    // Output frames of the received audio frame that lie before its
    // stream's start (a decoder's priming) and from its declared end on (an
    // encoder's padding), of the count the frame converted to. Without a
    // timestamp, or a declared length, nothing is cut at that side.
    std::pair<int64_t, int64_t> OutsideStream(int64_t count) const
    {
        const AVStream* s = format->streams[audio.index];
        int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame->pts;
        if (ts == AV_NOPTS_VALUE) return {0, 0};
        if (s->start_time != AV_NOPTS_VALUE) ts -= s->start_time;
        const AVRational out = {1, outRate};
        const int64_t first = FFmpeg().av_rescale_q(ts, s->time_base, out);
        const int64_t before = std::clamp<int64_t>(-first, 0, count);
        int64_t after = 0;
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0) {
            const int64_t end = FFmpeg().av_rescale_q(s->duration, s->time_base, out);
            after = std::clamp<int64_t>(first + count - end, 0, count - before);
        }
        return {before, after};
    }

    // 16-bit interleaved PCM of the received audio frame at the opened rate
    // and channel count, appended to out; only what lies inside the stream's
    // declared span. A frame in another format (the stream changed mid-way)
    // rebuilds the converter.
    bool ConvertAudio(std::vector<uint8_t>& out)
    {
        if (!swr || frame->format != swrFormat || frame->sample_rate != swrRate ||
            FFmpeg().av_channel_layout_compare(&frame->ch_layout, &swrLayout) != 0) {
            FFmpeg().swr_free(&swr);
            if (FFmpeg().swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, outRate, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                    nullptr) < 0 ||
                FFmpeg().swr_init(swr) < 0) {
                FFmpeg().swr_free(&swr);
                return false;
            }
            swrFormat = frame->format;
            swrRate = frame->sample_rate;
            FFmpeg().av_channel_layout_uninit(&swrLayout);
            FFmpeg().av_channel_layout_copy(&swrLayout, &frame->ch_layout);
        }
        const int room = FFmpeg().swr_get_out_samples(swr, frame->nb_samples);
        if (room <= 0) return false;
        const size_t frameBytes = OutFrameBytes();
        const size_t start = out.size();
        // On the decode thread a chunk that finds no memory is dropped like
        // a damaged one; it must not end the program.
        if (!TryAllocate([&] { out.resize(start + static_cast<size_t>(room) * frameBytes); })) return false;
        uint8_t* dest = out.data() + start;
        const int n = FFmpeg().swr_convert(swr, &dest, room, const_cast<const uint8_t**>(frame->extended_data),
                                           frame->nb_samples);
        if (n <= 0) {
            out.resize(start);
            return false;
        }
        const auto [before, after] = OutsideStream(n);
        const size_t kept = static_cast<size_t>(n - before - after) * frameBytes;
        if (before > 0) std::memmove(dest, dest + static_cast<size_t>(before) * frameBytes, kept);
        out.resize(start + kept);
        return kept > 0;
    }

    // The sound's first packet may lie before its start: an audio decoder
    // primes itself on it, and the stream says how much of its output to
    // drop. A seek to time 0 lands on the first packet at or after the start
    // instead, and a decoder that starts there without its priming puts a
    // frame of silence at the head of every loop: the start is sought on
    // the sound's first packet then. False where there is none before it.
    bool SeekToStart()
    {
        if (audio.index < 0) return false;
        AVStream* s = format->streams[audio.index];
        if (FFmpeg().avformat_index_get_entries_count(s) <= 0) return false;
        const AVIndexEntry* first = FFmpeg().avformat_index_get_entry(s, 0);
        const int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        if (!first || first->timestamp >= start) return false;
        return FFmpeg().avformat_seek_file(format, audio.index, INT64_MIN, first->timestamp, first->timestamp, 0) >= 0;
    }

    void SeekTo(int64_t time)
    {
        const int64_t target = FFmpeg().av_rescale_q(time, kHundredNs, AV_TIME_BASE_Q);
        if (!(time <= 0 && SeekToStart()) && FFmpeg().avformat_seek_file(format, -1, INT64_MIN, target, target, 0) < 0)
            FFmpeg().av_seek_frame(format, -1, target, AVSEEK_FLAG_BACKWARD);
        for (Track* track : {&video, &audio}) {
            for (AVPacket* p : track->held) FFmpeg().av_packet_free(&p);
            track->held.clear();
            track->flushed = false;
            if (track->codec) FFmpeg().avcodec_flush_buffers(track->codec);
        }
        demuxEnded = false;
    }
};

// ---- the movie ----

CMovieFFmpeg::CMovieFFmpeg(CSoundXAudio2DeviceObject* device) : m_device(device)
{
    m_gain = VolumeToGain(1.0f);
    if (m_device) {
        m_device->AddRef();
        m_device->AddClient(this);
    }
}

CMovieFFmpeg::~CMovieFFmpeg()
{
    m_quit = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_device) m_device->RemoveClient(this);
    DestroyVoice();
    m_reader.reset();
    if (m_device) m_device->Release();
}

int64_t CMovieFFmpeg::ClockNow()
{
    if (m_clock) return m_clock();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return ns / 1000 * 10;
}

void CMovieFFmpeg::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> guard(m_clockLock);
    m_clock = std::move(clock);
    m_lastClock = ClockNow();
}

int CMovieFFmpeg::Open(const char* name, int alphaFromLowerHalf)
{
    if (!name || m_reader) return -1;
    CMovie::Open(name, alphaFromLowerHalf);
    // Said once per call, with the movie's name; empty: nothing to say.
    const auto refuse = [&](const std::string& why) {
        if (!why.empty()) std::fprintf(stderr, "Zelta: the movie \"%s\" cannot be played: %s\n", name, why.c_str());
        return -1;
    };
    if (!LoadFFmpeg()) return refuse("the FFmpeg libraries movies are read with could not be loaded");
    auto reader = std::make_unique<Reader>();
    if (std::optional<std::string> why = reader->Open(name, m_codecThreads)) return refuse(*why);
    // Two frames, the one shown and the next, are the least a movie plays
    // with; one whose two frames the bound cannot hold is refused.
    const size_t frameBytes = static_cast<size_t>(reader->width) * 4 * static_cast<size_t>(reader->height);
    if (m_memoryLimit / frameBytes < 2)
        return refuse("two of its " + std::to_string(reader->width) + "x" + std::to_string(reader->height) +
                      " frames take more than the " + std::to_string(m_memoryLimit) +
                      " bytes a movie's pictures may hold");
    m_reader = std::move(reader);
    m_frameBytes = frameBytes;
    m_frameLimit = static_cast<int>(std::min<size_t>(kQueueLength, m_memoryLimit / frameBytes));
    const std::optional<int64_t> duration = m_reader->Duration();
    m_duration = duration.value_or(0);
    m_durationKnown = duration.has_value();
    m_width = m_reader->width;
    m_alphaFromLowerHalf = alphaFromLowerHalf != 0;
    m_reportedHeight = m_alphaFromLowerHalf ? m_reader->height >> 1 : m_reader->height;
    if (m_reader->audio.index >= 0) CreateAudioVoice();
    m_videoEnded = false;
    m_audioEnded = !m_audioOpened;
    m_currentGeneration = m_decodeGeneration = 0;
    m_pictureRefused = false;
    Prefill(1);
    if (m_pictureRefused) {
        Close();
        return refuse("no memory for its first frame");
    }
    m_lastClock = ClockNow();
    try {
        m_thread = std::thread([this] { DecodeLoop(); });
        Platform::AllowEveryProcessor(m_thread.native_handle());
    } catch (const std::system_error&) {
        Close();
        return refuse("no thread could be started to decode it");
    }
    return 0;
}

int CMovieFFmpeg::Close()
{
    DestroyVoice();
    FlushQueues();
    {
        std::lock_guard<std::mutex> guard(m_frameLock);
        m_freeFrames.clear();
        m_framesHeld = 0;
    }
    m_reader.reset();
    m_width = m_reportedHeight = 0;
    m_duration = 0;
    return -1;
}

int CMovieFFmpeg::CreateAudioVoice()
{
    DestroyVoice();
    if (!m_reader || m_reader->audio.index < 0) return -1;
    m_audioOpened = true;
    Platform::AudioMixer* mixer = m_device ? m_device->GetEngine() : nullptr;
    if (!mixer) return 0;
    Platform::AudioFormat format;
    format.channels = m_reader->outLayout.nb_channels;
    format.sampleRate = m_reader->outRate;
    format.bitsPerSample = 16;
    m_link = std::make_shared<VoiceNoticeLink<CMovieFFmpeg>>(this);
    Platform::SendDescriptor send;
    send.target = mixer->GetMasteringVoice();
    send.useFilter = true;
    std::lock_guard<std::mutex> guard(m_audioLock);
    m_voice = mixer->CreateSourceVoice(format, 1024.0f, m_link, {send}, {});
    return m_voice ? 0 : -1;
}

void CMovieFFmpeg::DestroyVoice()
{
    // The link is cut before the audio lock is taken: a notice being
    // delivered holds the link and may be waiting for the audio lock. Cut,
    // a notice still under way goes nowhere, so the destroy below, which
    // waits for it, does not wait for the audio lock held here.
    if (m_link) m_link->Cut();
    std::lock_guard<std::mutex> guard(m_audioLock);
    if (m_voice) m_voice->Destroy();
    m_voice.reset();
    m_link.reset();
    FreePlayedLocked(UINT64_MAX);
}

bool CMovieFFmpeg::HasVoice()
{
    std::lock_guard<std::mutex> guard(m_audioLock);
    return m_voice != nullptr;
}

void CMovieFFmpeg::DecodeVideoSample()
{
    // A frame is taken from the decoder only when there is a record to keep
    // it in: with all of them queued, it waits there.
    Frame record;
    {
        std::lock_guard<std::mutex> guard(m_frameLock);
        if (!m_freeFrames.empty()) {
            record = std::move(m_freeFrames.back());
            m_freeFrames.pop_back();
        } else if (m_framesHeld >= m_frameLimit) {
            return;
        }
    }
    auto keep = [this](Frame&& unused) {
        if (!unused.pixels) return;
        std::lock_guard<std::mutex> guard(m_frameLock);
        m_freeFrames.push_back(std::move(unused));
    };
    Reader& r = *m_reader;
    const int got = r.Receive(r.video);
    if (got < 0) m_videoEnded = true;
    if (got <= 0) return keep(std::move(record));
    if (!record.pixels) {
        record.pixels = AllocatePicture();
        if (!record.pixels) {
            // No memory for it: the frame is dropped, the one shown stays.
            m_pictureRefused = true;
            return;
        }
    }
    if (!r.ConvertVideo(record.pixels.get())) return keep(std::move(record));
    m_readerPosition = r.FrameTime(r.video);
    m_decodedEnd = std::max(m_decodedEnd, m_readerPosition + r.VideoFrameDuration());

    const int pitch = m_width * 4;
    record.time = m_readerPosition;
    record.pitch = pitch;
    record.generation = m_decodeGeneration;
    // RGBA rows; with the alpha flag, alpha is the blue of the pixel the
    // picture's height further down, in the lower half of the same record.
    for (int y = 0; y < m_reportedHeight; ++y) {
        uint8_t* row = record.pixels.get() + static_cast<size_t>(y) * pitch;
        if (!m_alphaFromLowerHalf) {
            for (int x = 0; x < m_width; ++x) row[x * 4 + 3] = 255;
            continue;
        }
        const uint8_t* lower = row + static_cast<size_t>(m_reportedHeight) * pitch;
        for (int x = 0; x < m_width; ++x) row[x * 4 + 3] = lower[x * 4 + 2];
    }
    std::lock_guard<std::mutex> guard(m_frameLock);
    record.serial = m_nextFrameSerial++;
    m_frames.push_back(std::move(record));
}

std::unique_ptr<uint8_t[]> CMovieFFmpeg::AllocatePicture()
{
    std::lock_guard<std::mutex> guard(m_frameLock);
    if ((static_cast<size_t>(m_framesHeld) + 1) * m_frameBytes > m_memoryLimit) return nullptr;
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[m_frameBytes]);
    if (pixels) ++m_framesHeld;
    return pixels;
}

int CMovieFFmpeg::SetCodecThreads(int count)
{
    if (count < 0 || m_reader) return -1;
    m_codecThreads = count;
    return 0;
}

int CMovieFFmpeg::SetMemoryLimit(size_t bytes)
{
    std::lock_guard<std::mutex> guard(m_frameLock);
    m_memoryLimit = bytes;
    return 0;
}

size_t CMovieFFmpeg::GetPictureBytes()
{
    std::lock_guard<std::mutex> guard(m_frameLock);
    return static_cast<size_t>(m_framesHeld) * m_frameBytes;
}

void CMovieFFmpeg::DecodeAudioSample()
{
    Reader& r = *m_reader;
    if (r.audio.index < 0) return;
    const int got = r.Receive(r.audio);
    if (got < 0) {
        std::lock_guard<std::mutex> guard(m_audioLock);
        m_audioEnded = true;
        if (m_rewindCount.load() == 0 && !m_audio.empty()) m_audio.back().endOfStream = true;
        return;
    }
    if (got == 0) return;
    AudioChunk chunk;
    {
        std::lock_guard<std::mutex> guard(m_audioLock);
        if (!m_freeAudio.empty()) {
            chunk = std::move(m_freeAudio.back());
            m_freeAudio.pop_back();
        }
    }
    chunk.bytes.clear();
    chunk.endOfStream = false;
    chunk.time = r.FrameTime(r.audio);
    if (!r.ConvertAudio(chunk.bytes)) return;
    m_decodedEnd = std::max(m_decodedEnd, ChunkEnd(chunk));
    std::lock_guard<std::mutex> guard(m_audioLock);
    m_audioAhead += chunk.bytes.size();
    m_audio.push_back(std::move(chunk));
}

void CMovieFFmpeg::Prefill(int count)
{
    std::lock_guard<std::recursive_mutex> guard(m_decoderLock);
    for (int i = 0; i < count; ++i) {
        DecodeVideoSample();
        DecodeAudioSample();
    }
}

void CMovieFFmpeg::FreeAudio(AudioChunk&& chunk)
{
    m_audioAhead -= std::min(m_audioAhead, chunk.bytes.size());
    m_freeAudio.push_back(std::move(chunk));
}

int64_t CMovieFFmpeg::ChunkEnd(const AudioChunk& chunk) const
{
    const int64_t frames = static_cast<int64_t>(chunk.bytes.size() / m_reader->OutFrameBytes());
    return chunk.time + frames * 10000000 / m_reader->outRate;
}

bool CMovieFFmpeg::WantsAudioLocked() const
{
    if (!m_voice) return m_audio.size() < kQueueLength;
    const int64_t perSecond = static_cast<int64_t>(m_reader->outRate) * static_cast<int64_t>(m_reader->OutFrameBytes());
    return static_cast<int64_t>(m_audioAhead) < perSecond * kAudioAhead / 10000000;
}

void CMovieFFmpeg::FeedVoiceLocked()
{
    if (!m_voice) return;
    while (!m_audio.empty()) {
        AudioChunk chunk = std::move(m_audio.front());
        m_audio.pop_front();
        chunk.serial = m_nextSerial++;
        Platform::AudioBuffer buffer;
        buffer.data = chunk.bytes.data();
        buffer.bytes = static_cast<uint32_t>(chunk.bytes.size());
        buffer.flags = chunk.endOfStream ? Platform::AudioBuffer::kEndOfStream : 0;
        buffer.context = reinterpret_cast<void*>(static_cast<uintptr_t>(chunk.serial));
        // The chunk's bytes stay where they are while it waits on the voice.
        if (m_voice->SubmitSourceBuffer(buffer) == 0) m_audioPlaying.push_back(std::move(chunk));
        else FreeAudio(std::move(chunk));  // nothing in it to hear
    }
}

void CMovieFFmpeg::FreePlayedLocked(uint64_t lastSerial)
{
    while (!m_audioPlaying.empty() && m_audioPlaying.front().serial <= lastSerial) {
        FreeAudio(std::move(m_audioPlaying.front()));
        m_audioPlaying.pop_front();
    }
}

void CMovieFFmpeg::FeedVoice()
{
    std::lock_guard<std::mutex> guard(m_audioLock);
    FeedVoiceLocked();
}

void CMovieFFmpeg::DropVoiceQueueLocked()
{
    if (m_voice) {
        m_voice->Stop();
        // A stopped voice lets go of the buffer it was reading too.
        m_voice->FlushSourceBuffers();
    }
    FreePlayedLocked(UINT64_MAX);
}

void CMovieFFmpeg::DropAudioBefore(int64_t time)
{
    std::lock_guard<std::mutex> guard(m_audioLock);
    const size_t frameBytes = m_reader->OutFrameBytes();
    while (!m_audio.empty()) {
        AudioChunk& chunk = m_audio.front();
        if (ChunkEnd(chunk) <= time) {
            FreeAudio(std::move(chunk));
            m_audio.pop_front();
            continue;
        }
        if (chunk.time < time) {
            const size_t frames = static_cast<size_t>((time - chunk.time) * m_reader->outRate / 10000000);
            const size_t cut = std::min(chunk.bytes.size(), frames * frameBytes);
            chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            m_audioAhead -= std::min(m_audioAhead, cut);
            chunk.time = time;
        }
        break;
    }
}

void CMovieFFmpeg::OnBufferEnd(void* context)
{
    // Buffers end in the order they were given; those of a flush end later
    // than their chunks were let go, and find nothing.
    const auto serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
    std::lock_guard<std::mutex> guard(m_audioLock);
    FreePlayedLocked(serial);
}

bool CMovieFFmpeg::WaitUntilFed(unsigned timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_audioLock);
    // A step under way may have read the clock before the caller moved it:
    // the one after it has seen the move.
    const uint64_t seen = m_steps + 2;
    return m_fed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return m_steps >= seen && (!m_playing.load() || m_audioEnded.load() || !m_reader || !WantsAudioLocked());
    });
}

void CMovieFFmpeg::RewindReader(int64_t time)
{
    m_reader->SeekTo(time);
    m_decodedFrom = m_decodedEnd = time;
}

int64_t CMovieFFmpeg::ClampToDuration(int64_t time) const
{
    return m_durationKnown.load() ? std::min(time, m_duration.load()) : time;
}

void CMovieFFmpeg::DecodeLoop()
{
    while (!m_quit.load()) {
        if (m_playing.load()) {
            {
                std::lock_guard<std::recursive_mutex> guard(m_decoderLock);
                // A stop that held the decoder as this step began has
                // rewound it for the next play, whose start is its own.
                if (!m_playing.load()) continue;
                size_t frames;
                {
                    std::lock_guard<std::mutex> f(m_frameLock);
                    frames = m_frames.size();
                }
                if (frames < kQueueLength && !m_videoEnded) DecodeVideoSample();
                // Sound is read until it is far enough ahead, a few chunks a
                // step, and given to the voice at once.
                for (int i = 0; i < kQueueLength && !m_audioEnded; ++i) {
                    {
                        std::lock_guard<std::mutex> a(m_audioLock);
                        if (!WantsAudioLocked()) break;
                    }
                    DecodeAudioSample();
                    FeedVoice();
                }
            }
            int64_t position;
            {
                std::lock_guard<std::mutex> guard(m_clockLock);
                const int64_t now = ClockNow();
                if (m_playing.load() && !m_paused.load() && !m_suspended.load()) {
                    const double step = static_cast<double>(now - m_lastClock) * m_timeScale.load();
                    m_position = ClampToDuration(m_position.load() + static_cast<int64_t>(step));
                }
                m_lastClock = now;
                position = m_position.load();
            }
            {
                // The current frame is the last one whose time has come;
                // frames of an earlier pass go at once.
                std::lock_guard<std::mutex> guard(m_frameLock);
                while (!m_frames.empty() &&
                       (m_frames.front().generation < m_currentGeneration ||
                        (m_frames.size() > 1 && m_frames[1].generation == m_currentGeneration &&
                         m_frames[1].time <= position))) {
                    m_freeFrames.push_back(std::move(m_frames.front()));
                    m_frames.pop_front();
                }
            }
            {
                std::lock_guard<std::mutex> guard(m_audioLock);
                if (!m_voice) {
                    while (!m_audio.empty() && m_audio.front().time < position) {
                        FreeAudio(std::move(m_audio.front()));
                        m_audio.pop_front();
                    }
                }
            }
            {
                std::lock_guard<std::recursive_mutex> guard(m_decoderLock);
                const bool streamsEnded = m_videoEnded && m_audioEnded;
                // Without a duration from the file, the movie is as long as
                // its streams: known once they end.
                if (streamsEnded && !m_durationKnown.load() && m_decodedEnd > m_decodedFrom) {
                    std::lock_guard<std::mutex> clock(m_clockLock);
                    m_duration = m_decodedEnd;
                    m_durationKnown = true;
                }
                if (streamsEnded) {
                    int rewinds = m_rewindCount.load();
                    if (rewinds > 0) m_rewindCount = --rewinds;
                    if (rewinds != 0) {
                        ++m_decodeGeneration;
                        m_readerPosition = 0;
                        RewindReader(0);
                        m_videoEnded = false;
                        m_audioEnded = !m_audioOpened || m_reader->audio.index < 0;
                    }
                }
                std::unique_lock<std::mutex> clock(m_clockLock);
                // Streams that end with nothing decoded since the reader
                // moved (a seek past their end) end the movie there.
                const bool ended = m_durationKnown.load() ? m_position.load() >= m_duration.load()
                                                          : streamsEnded && m_position.load() >= m_decodedEnd;
                if (m_playing.load() && ended) {
                    int loops = m_loopCount.load();
                    if (loops > 0) m_loopCount = --loops;
                    if (loops != 0) {
                        ++m_currentGeneration;
                        m_position = 0;
                    } else {
                        clock.unlock();
                        StopLocked(true);
                    }
                }
            }
        }
        {
            std::lock_guard<std::mutex> guard(m_audioLock);
            ++m_steps;
        }
        m_fed.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int CMovieFFmpeg::Play(int loopCount)
{
    if (!m_reader) return 0;
    std::lock_guard<std::recursive_mutex> guard(m_decoderLock);
    if (!m_playing.load()) {
        // The end of the last run may still be sounding: this run starts
        // afresh.
        std::lock_guard<std::mutex> audio(m_audioLock);
        DropVoiceQueueLocked();
    }
    m_loopCount = loopCount;
    m_rewindCount = loopCount;
    m_paused = 0;
    // Open left a frame record: frames the prefill finds no memory for are
    // dropped, and the movie plays on with what it holds.
    Prefill(10);
    {
        std::lock_guard<std::mutex> clock(m_clockLock);
        m_lastClock = ClockNow();
    }
    m_playing = 1;
    if (HasVoice()) {
        std::lock_guard<std::mutex> audio(m_audioLock);
        FeedVoiceLocked();
        m_voice->SetVolume(m_gain);
        m_voice->SetFrequencyRatio(m_timeScale.load());
        m_voice->Start();
    }
    return 0;
}

void CMovieFFmpeg::StopLocked(bool keepTail)
{
    {
        std::lock_guard<std::mutex> audio(m_audioLock);
        // The clock ends the movie when the picture has been shown; the
        // output may be a little behind it, and what it still holds of the
        // sound is heard to the end. A stop asked for lets go of it: it
        // belongs to the old position.
        if (keepTail) FeedVoiceLocked();
        else DropVoiceQueueLocked();
    }
    {
        std::lock_guard<std::mutex> clock(m_clockLock);
        m_position = 0;
        m_playing = 0;
    }
    m_readerPosition = 0;
    m_decodeGeneration = m_currentGeneration;
    RewindReader(0);
    m_videoEnded = false;
    m_audioEnded = !m_audioOpened || m_reader->audio.index < 0;
    FlushQueues();
}

int CMovieFFmpeg::Stop()
{
    if (!m_reader) return 0;
    std::lock_guard<std::recursive_mutex> guard(m_decoderLock);
    StopLocked();
    return 0;
}

void CMovieFFmpeg::FlushQueues()
{
    {
        std::lock_guard<std::mutex> guard(m_frameLock);
        for (Frame& f : m_frames) m_freeFrames.push_back(std::move(f));
        m_frames.clear();
    }
    std::lock_guard<std::mutex> guard(m_audioLock);
    for (AudioChunk& c : m_audio) FreeAudio(std::move(c));
    m_audio.clear();
}

int CMovieFFmpeg::Pause()
{
    if (!m_playing.load()) return -1;
    if (m_paused.load()) return 0;
    std::lock_guard<std::mutex> audio(m_audioLock);
    if (m_voice) m_voice->Stop(true);
    m_paused = 1;
    return 0;
}

int CMovieFFmpeg::Resume()
{
    if (!m_playing.load()) return -1;
    if (!m_paused.load()) return 0;
    {
        std::lock_guard<std::mutex> clock(m_clockLock);
        m_lastClock = ClockNow();
    }
    std::lock_guard<std::mutex> audio(m_audioLock);
    if (m_voice) m_voice->Start();
    m_paused = 0;
    return 0;
}

int CMovieFFmpeg::Seek(int milliseconds)
{
    if (!m_reader) return 0;
    const bool wasPlaying = m_playing.load() != 0;
    std::lock_guard<std::recursive_mutex> guard(m_decoderLock);
    if (wasPlaying) StopLocked();
    // A time before the start is the start.
    const int64_t target = static_cast<int64_t>(std::max(milliseconds, 0)) * 10000;
    {
        std::lock_guard<std::mutex> clock(m_clockLock);
        m_position = target;
    }
    m_readerPosition = target;
    m_decodeGeneration = m_currentGeneration;
    RewindReader(target);
    m_videoEnded = false;
    m_audioEnded = !m_audioOpened || m_reader->audio.index < 0;
    FlushQueues();
    // The seek lands on a key frame at or before the target: decode up to
    // the frame that shows at the target and drop the sound before it.
    for (int guardCount = 0; guardCount < 100000 && !m_videoEnded; ++guardCount) {
        DecodeVideoSample();
        std::lock_guard<std::mutex> f(m_frameLock);
        while (m_frames.size() > 1 && m_frames[1].time <= target) {
            m_freeFrames.push_back(std::move(m_frames.front()));
            m_frames.pop_front();
        }
        if (!m_frames.empty() && m_frames.back().time > target) break;
    }
    for (int guardCount = 0; guardCount < 100000 && !m_audioEnded; ++guardCount) {
        DecodeAudioSample();
        DropAudioBefore(target);
        std::lock_guard<std::mutex> a(m_audioLock);
        if (!m_audio.empty() && ChunkEnd(m_audio.back()) > target) break;
    }
    {
        std::lock_guard<std::mutex> clock(m_clockLock);
        std::lock_guard<std::mutex> f(m_frameLock);
        if (!m_frames.empty()) m_position = std::max(target, m_frames.front().time);
        m_position = ClampToDuration(m_position.load());
        m_readerPosition = m_position;
    }
    // The sound starts where the clock does.
    DropAudioBefore(m_position.load());
    if (wasPlaying) Play(m_loopCount.load());
    return 0;
}

int CMovieFFmpeg::CopyFrameToTexture(ITexture* texture)
{
    if (!texture) return 0;
    std::lock_guard<std::mutex> guard(m_frameLock);
    if (m_frames.empty()) return 0;
    const Frame& frame = m_frames.front();
    // The texture holds this picture already (a paused movie, or a game
    // frame between two of the movie's): nothing to send.
    if (texture == m_copiedTexture && frame.serial == m_copiedSerial) return 0;
    if (texture->Lock(6, 0) < 0) return 0;
    auto* dst = static_cast<uint8_t*>(texture->GetPixels());
    const int pitch = texture->GetPitch();
    if (dst && pitch == frame.pitch) {
        std::memcpy(dst, frame.pixels.get(), static_cast<size_t>(m_reportedHeight) * static_cast<size_t>(pitch));
    } else if (dst && pitch >= m_width * 4) {
        for (int y = 0; y < m_reportedHeight; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * pitch, frame.pixels.get() + static_cast<size_t>(y) * frame.pitch,
                        static_cast<size_t>(m_width) * 4);
    }
    texture->Unlock();
    m_copiedTexture = texture;
    m_copiedSerial = frame.serial;
    return 0;
}

int64_t CMovieFFmpeg::GetFrameTime()
{
    std::lock_guard<std::mutex> guard(m_frameLock);
    return m_frames.empty() ? -1 : m_frames.front().time;
}

int CMovieFFmpeg::SetVolume(float volume)
{
    std::lock_guard<std::recursive_mutex> guard(m_decoderLock);
    m_gain = VolumeToGain(volume);
    std::lock_guard<std::mutex> audio(m_audioLock);
    if (!m_voice) return -1;
    m_voice->SetVolume(m_gain);
    return 0;
}

int CMovieFFmpeg::SetLoop(int loopCount)
{
    m_loopCount = loopCount;
    m_rewindCount = loopCount;
    return 0;
}

int CMovieFFmpeg::SetTimeScale(float scale)
{
    // A scale that is no number has no place in 0..1: the clock keeps the
    // one it runs at.
    if (std::isnan(scale)) {
        if (!m_toldScale.exchange(true))
            std::fprintf(stderr, "Zelta: the movie \"%s\" keeps its time scale: it was given one that is not a number\n",
                         m_fileName.c_str());
        return -1;
    }
    const float clamped = std::clamp(scale, 0.0f, 1.0f);
    m_timeScale = clamped;
    std::lock_guard<std::mutex> audio(m_audioLock);
    // The mixer keeps its last ratio for 0: the clock stands, the sound
    // queued so far plays out.
    if (m_voice) m_voice->SetFrequencyRatio(clamped);
    return -1;
}

int CMovieFFmpeg::GetCurrentTime() { return static_cast<int>(m_position.load() / 10000); }

void CMovieFFmpeg::SuspendForGraphics()
{
    std::lock_guard<std::recursive_mutex> guard(m_decoderLock);
    m_suspended = 1;
    std::lock_guard<std::mutex> audio(m_audioLock);
    if (m_voice && m_playing.load() && !m_paused.load()) m_voice->Stop(true);
}

void CMovieFFmpeg::ResumeForGraphics()
{
    std::lock_guard<std::recursive_mutex> guard(m_decoderLock);
    m_suspended = 0;
    {
        std::lock_guard<std::mutex> clock(m_clockLock);
        m_lastClock = ClockNow();
    }
    {
        // A restored device may have lost what its textures held.
        std::lock_guard<std::mutex> frames(m_frameLock);
        m_copiedTexture = nullptr;
    }
    std::lock_guard<std::mutex> audio(m_audioLock);
    if (m_voice && m_playing.load() && !m_paused.load()) m_voice->Start();
}

void CMovieFFmpeg::SuspendForDeviceChange()
{
    // Notices being delivered finish first (the link waits for them); they
    // take no lock this thread holds.
    DestroyVoice();
}

void CMovieFFmpeg::ResumeAfterDeviceChange()
{
    if (!m_reader) return;
    std::lock_guard<std::recursive_mutex> guard(m_decoderLock);
    if (m_audioOpened) {
        const int64_t position = m_position.load();
        m_readerPosition = position;
        m_decodeGeneration = m_currentGeneration;
        m_videoEnded = false;
        m_audioEnded = false;
        RewindReader(position);
        FlushQueues();
        Prefill(kQueueLength);
        {
            std::lock_guard<std::mutex> f(m_frameLock);
            if (!m_frames.empty()) m_position = m_frames.front().time;
        }
        {
            std::lock_guard<std::mutex> a(m_audioLock);
            if (!m_audio.empty()) m_position = m_audio.front().time;
        }
        m_readerPosition = m_position;
        CreateAudioVoice();
        if (HasVoice()) {
            {
                std::lock_guard<std::mutex> a(m_audioLock);
                m_voice->SetVolume(m_gain);
                m_voice->SetFrequencyRatio(m_timeScale.load());
            }
            if (m_playing.load() && !m_paused.load()) {
                std::lock_guard<std::mutex> a(m_audioLock);
                FeedVoiceLocked();
                m_voice->Start();
            }
        } else {
            m_audioEnded = true;
        }
    }
    std::lock_guard<std::mutex> clock(m_clockLock);
    m_lastClock = ClockNow();
}

}  // namespace Zelta

/*
 * Encodes a short movie in memory and returns its bytes, and gives a test sound whose samples can
 * be recognised by number. EncodeMovie opens a video encoder and, when one is named, an audio
 * encoder, and writes the container header once both streams exist. It then feeds the pictures and
 * after them the sound through Drain, which passes the packets to the muxer. The muxer's output
 * reaches one Output buffer through WritePacket and SeekOutput, and is complete only after the
 * trailer and the final flush. NumberedSound and SampleHeard are inverses and must change
 * together.
 */
#include "MovieFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace MovieTest {

namespace {

// The position is kept apart from the size because a muxer may seek back and patch fields it wrote
// earlier.
struct Output {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
};

int WritePacket(void* opaque, uint8_t* data, int size)
{
    auto* out = static_cast<Output*>(opaque);
    const size_t end = static_cast<size_t>(out->position) + static_cast<size_t>(size);
    // Grows only when the write passes the end. With 1000 bytes held, 8 bytes written at position
    // 100 end at 108, so the size stays 1000 and the later bytes survive.
    if (out->bytes.size() < end) out->bytes.resize(end);
    std::memcpy(out->bytes.data() + out->position, data, static_cast<size_t>(size));
    out->position += size;
    return size;
}

int64_t SeekOutput(void* opaque, int64_t offset, int whence)
{
    auto* out = static_cast<Output*>(opaque);
    // A size query answers without moving the position, so the next write still lands where it was
    // due.
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(out->bytes.size());
    if (whence == SEEK_SET) out->position = offset;
    else if (whence == SEEK_CUR) out->position += offset;
    else if (whence == SEEK_END) out->position = static_cast<int64_t>(out->bytes.size()) + offset;
    return out->position;
}

// Owns the codec context only; the stream belongs to the format context and is freed with it.
struct Encoder {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    ~Encoder() { avcodec_free_context(&codec); }
};

// Sends one frame, then takes packets until the encoder wants more input or has ended. A null
// frame starts the flush that brings out delayed packets; after that the encoder takes no more
// frames.
bool Drain(AVFormatContext* format, Encoder& encoder, AVFrame* frame)
{
    if (avcodec_send_frame(encoder.codec, frame) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    while (avcodec_receive_packet(encoder.codec, packet) == 0) {
        // Without a duration the last frame of an MP4 would be cut by its
        // edit list.
        if (packet->duration <= 0 && encoder.codec->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
        // The muxer may choose another stream time base when it writes the header, so it is read
        // here for each packet. At 10 fps, pts 3 becomes 300 in a stream base of 1/1000.
        av_packet_rescale_ts(packet, encoder.codec->time_base, encoder.stream->time_base);
        packet->stream_index = encoder.stream->index;
        // Takes over the packet's data and leaves the packet blank, so the loop can use it again.
        // It also orders packets by time across streams, which matters because the whole video is
        // encoded before the sound.
        av_interleaved_write_frame(format, packet);
    }
    av_packet_free(&packet);
    return true;
}

}  // namespace

std::vector<uint8_t> EncodeMovie(const MovieSpec& spec)
{
    Output output;
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, spec.muxer, nullptr) < 0) return {};
    const int ioSize = 4096;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioSize));
    format->pb = avio_alloc_context(ioBuffer, ioSize, 1, &output, nullptr, WritePacket, SeekOutput);

    Encoder video, audio;
    const AVCodec* videoCodec = avcodec_find_encoder_by_name(spec.videoCodec);
    bool ok = videoCodec != nullptr;
    if (ok) {
        video.stream = avformat_new_stream(format, nullptr);
        video.codec = avcodec_alloc_context3(videoCodec);
        video.codec->width = spec.width;
        video.codec->height = spec.height;
        video.codec->pix_fmt = AV_PIX_FMT_YUV420P;
        video.codec->time_base = {1, spec.fps};
        video.codec->framerate = {spec.fps, 1};
        video.codec->gop_size = spec.gop;
        // Without B-frames, packets leave the encoder in the order the pictures went in.
        video.codec->max_b_frames = 0;
        // The fixed quality below, given in lambda units, is used only with this flag.
        video.codec->flags |= AV_CODEC_FLAG_QSCALE;
        video.codec->global_quality = FF_QP2LAMBDA * 2;
        // Must be set before the encoder opens: the codec's setup data is then made at opening and
        // copied into the stream's parameters for the header.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) video.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(video.codec, videoCodec, nullptr) >= 0 &&
             avcodec_parameters_from_context(video.stream->codecpar, video.codec) >= 0;
        if (ok) video.stream->time_base = video.codec->time_base;
    }
    if (ok && spec.audioCodec) {
        const AVCodec* audioCodec = avcodec_find_encoder_by_name(spec.audioCodec);
        ok = audioCodec != nullptr;
        if (ok) {
            audio.stream = avformat_new_stream(format, nullptr);
            audio.codec = avcodec_alloc_context3(audioCodec);
            audio.codec->sample_fmt = audioCodec->sample_fmts ? audioCodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
            audio.codec->sample_rate = spec.audioRate;
            av_channel_layout_default(&audio.codec->ch_layout, 2);
            audio.codec->bit_rate = 128000;
            audio.codec->time_base = {1, spec.audioRate};
            if (format->oformat->flags & AVFMT_GLOBALHEADER) audio.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            ok = avcodec_open2(audio.codec, audioCodec, nullptr) >= 0 &&
                 avcodec_parameters_from_context(audio.stream->codecpar, audio.codec) >= 0;
            if (ok) audio.stream->time_base = audio.codec->time_base;
        }
    }
    ok = ok && avformat_write_header(format, nullptr) >= 0;

    if (ok) {
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = spec.width;
        frame->height = spec.height;
        av_frame_get_buffer(frame, 0);
        SwsContext* sws = sws_getContext(spec.width, spec.height, AV_PIX_FMT_RGB24, spec.width, spec.height,
                                         AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        std::vector<uint8_t> rgb(static_cast<size_t>(spec.width) * spec.height * 3);
        for (int i = 0; i < spec.frames; ++i) {
            for (int y = 0; y < spec.height; ++y)
                for (int x = 0; x < spec.width; ++x) {
                    const uint32_t c = spec.colour(i, x, y);
                    uint8_t* p = &rgb[(static_cast<size_t>(y) * spec.width + x) * 3];
                    p[0] = static_cast<uint8_t>(c >> 16);
                    p[1] = static_cast<uint8_t>(c >> 8);
                    p[2] = static_cast<uint8_t>(c);
                }
            // The encoder may still hold a reference to the last picture's buffer; this gives the
            // frame its own copy before it is overwritten.
            av_frame_make_writable(frame);
            const uint8_t* src[1] = {rgb.data()};
            const int srcPitch[1] = {spec.width * 3};
            sws_scale(sws, src, srcPitch, 0, spec.height, frame->data, frame->linesize);
            frame->pts = i;
            Drain(format, video, frame);
        }
        Drain(format, video, nullptr);
        sws_freeContext(sws);
        av_frame_free(&frame);

        if (audio.codec) {
            // PCM encoders report a frame size of 0 and take any number of samples, so the spec
            // sets their packet length.
            const int frameSize = audio.codec->frame_size > 0 ? audio.codec->frame_size : spec.audioPacket;
            // Sound as long as the picture: 48000 Hz with 9 frames at 10 fps gives 43200 samples.
            const int64_t total = static_cast<int64_t>(spec.audioRate) * spec.frames / spec.fps;
            auto value = [&](int64_t i, int ch) {
                return spec.sound ? spec.sound(i, ch) : 0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / spec.audioRate);
            };
            AVFrame* samples = av_frame_alloc();
            // An encoder that takes a short last frame is given only the
            // samples that are left, so the file declares the sound's true
            // length and the encoder's padding is marked as such.
            const bool shortLast = (audio.codec->codec->capabilities &
                                    (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
            for (int64_t at = 0; at < total; at += frameSize) {
                // With 43200 samples in frames of 1024, 42 full frames cover 43008 and the last
                // holds 192. An encoder without the capability gets a full frame, filled up with
                // zeros.
                const int count = shortLast ? static_cast<int>(std::min<int64_t>(frameSize, total - at)) : frameSize;
                samples->format = audio.codec->sample_fmt;
                samples->sample_rate = spec.audioRate;
                av_channel_layout_copy(&samples->ch_layout, &audio.codec->ch_layout);
                samples->nb_samples = count;
                av_frame_get_buffer(samples, 0);
                for (int s = 0; s < count; ++s) {
                    for (int ch = 0; ch < 2; ++ch) {
                        const double v = at + s < total ? value(at + s, ch) : 0.0;
                        switch (audio.codec->sample_fmt) {
                        case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(samples->data[ch])[s] = static_cast<float>(v); break;
                        case AV_SAMPLE_FMT_S16:
                            // Interleaved, both channels in plane 0. A value of 1.0 scales to
                            // 32768 and is clamped to 32767 instead of wrapping to a negative
                            // sample.
                            reinterpret_cast<int16_t*>(samples->data[0])[s * 2 + ch] =
                                static_cast<int16_t>(std::clamp<long>(std::lround(v * 32768.0), -32768, 32767));
                            break;
                        default: break;
                        }
                    }
                }
                samples->pts = at;
                Drain(format, audio, samples);
                // Drops the buffer and resets every field, which is why format, rate and layout
                // are set again for each frame.
                av_frame_unref(samples);
            }
            Drain(format, audio, nullptr);
            av_frame_free(&samples);
        }
        av_write_trailer(format);
    }
    // Pushes what the I/O buffer still holds into the output before its bytes are returned.
    avio_flush(format->pb);
    // Freed through the context, since FFmpeg may have replaced the buffer allocated above, and
    // freeing the context does not free it.
    av_freep(&format->pb->buffer);
    avio_context_free(&format->pb);
    avformat_free_context(format);
    if (!ok) return {};
    return output.bytes;
}

// Adding 1 keeps both channels above zero, so sample 0 differs from silence. Sample 70000 gives
// 10001 on the left and 3 on the right.
double NumberedSound(int64_t sample, int channel)
{
    return static_cast<double>(channel == 0 ? sample % 30000 + 1 : sample / 30000 + 1) / 32768.0;
}

int64_t SampleHeard(float left, float right)
{
    const float l = left * 32768.0f, r = right * 32768.0f;
    if (l == 0.0f && r == 0.0f) return -1;
    // A fraction or an out-of-range step means the sample was mixed, scaled or resampled. Dividing
    // and multiplying by 32768 is exact in float for these values, so no tolerance is needed;
    // 10001 and 3 give 2 * 30000 + 10000 = 70000.
    if (l != std::floor(l) || r != std::floor(r) || l < 1.0f || l > 30000.0f || r < 1.0f) return -2;
    return (static_cast<int64_t>(r) - 1) * 30000 + static_cast<int64_t>(l) - 1;
}

}  // namespace MovieTest

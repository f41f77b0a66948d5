#pragma once

// FFmpeg's libraries are loaded when the first movie opens, not when the
// program starts: with what they link they are over a hundred shared
// libraries, and loading and relocating them was most of the time between
// exec and main, paid by every start whether the game plays a movie or not.
// The movie code calls FFmpeg through this table only.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace Zelta {

#define ZELTA_FFMPEG_CALLS(X)                                                                                     \
    X(av_free) X(av_freep) X(av_log_set_level) X(av_malloc) X(avio_alloc_context) X(avio_context_free)           \
    X(av_channel_layout_compare) X(avcodec_get_name)                                                              \
    X(av_channel_layout_copy) X(av_channel_layout_default) X(av_channel_layout_uninit) X(av_find_input_format)    \
    X(av_frame_alloc) X(av_frame_free) X(av_image_check_size) X(av_packet_alloc) X(av_packet_clone)               \
    X(av_packet_free) X(av_packet_unref) X(av_read_frame) X(av_rescale_q) X(av_seek_frame)                        \
    X(avcodec_alloc_context3) X(avcodec_find_decoder) X(avcodec_flush_buffers) X(avcodec_free_context)            \
    X(avcodec_open2) X(avcodec_parameters_to_context) X(avcodec_receive_frame) X(avcodec_send_packet)             \
    X(avformat_alloc_context) X(avformat_close_input) X(avformat_find_stream_info) X(avformat_open_input)         \
    X(avformat_index_get_entries_count) X(avformat_index_get_entry) X(avformat_seek_file) X(swr_alloc_set_opts2)  \
    X(swr_convert) X(swr_free) X(swr_get_out_samples) X(swr_init) X(sws_freeContext) X(sws_getCachedContext)      \
    X(sws_scale)

struct FFmpegCalls {
#define ZELTA_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
    ZELTA_FFMPEG_CALLS(ZELTA_FFMPEG_MEMBER)
#undef ZELTA_FFMPEG_MEMBER
};

// Loads the libraries the first time it is asked (from any thread); once
// loaded they stay. False when a library cannot be loaded or one of its
// calls is missing, each reason said once on the log: that movie then fails
// to open and nothing else changes. A later call tries again, so a load
// refused while memory ran short succeeds once memory is back.
bool LoadFFmpeg();

// The calls; valid once LoadFFmpeg has answered true.
const FFmpegCalls& FFmpeg();

}  // namespace Zelta

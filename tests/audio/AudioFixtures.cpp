/*
 * Builds sound files and measures rendered sound for the audio tests, and checks that a call does
 * not wait for a running mix. The PCM makers and the WAVE writer share little-endian byte helpers,
 * and their byte vectors go to disk through a plain binary write, while Ogg and FLAC files come
 * straight from the encoder libraries. On the measuring side, a windowed transform feeds the power
 * ratio, and a separate three-frame test finds jumps in a tone. The mix check parks one thread
 * inside an effect, runs the change on a second and judges it from the calling thread.
 */
#include "AudioFixtures.h"

#include <FLAC/stream_encoder.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "Zelta/Core.h"
#include "Zelta/FileManager.h"
#include "platform/AudioMixer.h"

namespace AudioTest {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Low byte first, and bits above the sixteenth are dropped: 0x1234 is stored as 34 12. Negative
// samples cast to unsigned therefore come out as their 16-bit two's complement.
void Put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutId(std::vector<uint8_t>& b, const char* id)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

}  // namespace

std::vector<uint8_t> WaveBytes(const WaveSpec& s, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> b;
    PutId(b, "RIFF");
    // A placeholder for the RIFF size, filled in at offset 4 once the whole image has been built.
    Put32(b, 0);
    PutId(b, "WAVE");
    PutId(b, s.fmtId);
    Put32(b, s.fmtSize);
    Put16(b, s.tag);
    Put16(b, s.channels);
    Put32(b, s.rate);
    // Two channels of 16 bits give 4 bytes a frame. With zero channels or zero bits the result is
    // 0 as well, and so is a derived byte rate.
    const uint16_t align = s.blockAlign ? s.blockAlign : static_cast<uint16_t>(s.channels * s.bits / 8);
    Put32(b, s.byteRate ? s.byteRate : s.rate * align);
    Put16(b, align);
    Put16(b, s.bits);
    // Bytes 17 and 18 of the format chunk hold the extension's length, here none. A larger chunk
    // is padded with zeros, so a size of 20 adds two more.
    if (s.fmtSize >= 18) Put16(b, 0);
    for (uint32_t i = 18; i < s.fmtSize; ++i) b.push_back(0);
    if (s.extraChunk) {
        PutId(b, "LIST");
        // Four bytes of list type and two of filler: an even length, so the next chunk follows
        // without a pad byte.
        Put32(b, 6);
        b.insert(b.end(), {'I', 'N', 'F', 'O', 'x', 'y'});
    }
    PutId(b, "data");
    Put32(b, static_cast<uint32_t>(data.size()) + s.dataSizeExtra);
    b.insert(b.end(), data.begin(), data.end());
    // The size leaves out the eight bytes of the id and the size field itself. It counts the bytes
    // really held, so an inflated data size does not change it.
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    std::memcpy(&b[4], &riff, 4);
    return b;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> RampPcm(int frames, int first)
{
    std::vector<uint8_t> pcm;
    for (int i = 0; i < frames; ++i) Put16(pcm, static_cast<uint32_t>(first + i));
    return pcm;
}

std::vector<uint8_t> HalfScalePcm(int frames)
{
    std::vector<uint8_t> pcm;
    for (int i = 0; i < frames; ++i) Put16(pcm, 0x4000);
    return pcm;
}

std::vector<uint8_t> SquarePcm(int frames, int channels, int period, float level)
{
    // At full scale the two peaks differ because 32768 does not fit a signed 16-bit sample. Below
    // it they are symmetrical: a level of 0.5 gives 16384 and -16384.
    const int32_t peak = level >= 1.0f ? 32767 : static_cast<int32_t>(std::lround(level * 32768.0f));
    const int32_t trough = level >= 1.0f ? -32768 : -peak;
    std::vector<uint8_t> pcm;
    // Each half of the wave lasts period / 2 frames in whole numbers, so the period must be at
    // least 2, and an odd 5 repeats every 4 frames.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            Put16(pcm, static_cast<uint16_t>((i / (period / 2)) % 2 ? trough : peak));
    return pcm;
}

void WriteOgg(const std::string& path, int channels, int rate, const std::vector<float>& samples)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, channels, rate, 0.9f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1234);
    ogg_packet header, commentPacket, codePacket;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codePacket);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codePacket);
    ogg_page page;
    // Flushing forces the three header packets out even if they do not fill a page, so that the
    // sound starts on a fresh page as Vorbis requires.
    while (ogg_stream_flush(&stream, &page)) {
        std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), out);
        std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), out);
    }
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    size_t done = 0;
    bool eos = false;
    while (!eos) {
        // Once all frames are handed over n is 0, and submitting zero frames tells the encoder
        // that the stream ends. It then marks its last packet, and the page carrying that mark
        // ends the outer loop. Empty input takes this path at once.
        const size_t n = std::min<size_t>(1024, frames - done);
        if (n == 0) {
            vorbis_analysis_wrote(&dsp, 0);
        } else {
            // The encoder wants one array per channel: in stereo, frame 5 is read from samples 10
            // and 11 and goes to buffer[0] and buffer[1].
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) buffer[c][i] = samples[(done + i) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) {
                    std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), out);
                    std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), out);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    std::fclose(out);
}

void WriteFlac(const std::string& path, int channels, int rate, int bits, const std::vector<int32_t>& samples)
{
    // The settings have to be made before the encoder is initialised, since it refuses them
    // afterwards. Lengths are counted in frames: 16000 values in two channels are 8000.
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, static_cast<uint32_t>(channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<uint32_t>(bits));
    FLAC__stream_encoder_set_sample_rate(encoder, static_cast<uint32_t>(rate));
    FLAC__stream_encoder_set_blocksize(encoder, 1152);
    FLAC__stream_encoder_set_total_samples_estimate(encoder, samples.size() / static_cast<size_t>(channels));
    FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr);
    FLAC__stream_encoder_process_interleaved(encoder, samples.data(),
                                             static_cast<uint32_t>(samples.size() / static_cast<size_t>(channels)));
    // Encodes the last, partly filled block and completes the file, so it must come before the
    // encoder is deleted.
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
}

// Needs n of at least 2, because the last point divides by n - 1. The weights run from 0.00006 at
// both ends to 1 in the middle.
double BlackmanHarris(size_t i, size_t n)
{
    const double x = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n - 1);
    return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
}

std::vector<std::complex<double>> WindowedTransform(const std::vector<float>& frames, int channels, size_t from,
                                                    size_t n, double& weight)
{
    std::vector<std::complex<double>> x(n);
    weight = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = BlackmanHarris(i, n);
        x[i] = w * frames[(from + i) * static_cast<size_t>(channels)];
        weight += w;
    }
    // j counts upwards with its bits mirrored: for n = 8 it goes 4, 2, 6, 1 as i goes 1, 2, 3, 4.
    // Swapping only while i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {  // bit-reversed order, then butterflies
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Joins neighbouring transforms of half the length into one of len, in place, until a single
    // one spans all n points.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> turn = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k, w *= turn) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * w;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
    return x;
}

double PowerAbove(const std::vector<float>& frames, int channels, size_t from, size_t n, double hz, double rate)
{
    double weight = 0.0;
    const std::vector<std::complex<double>> x = WindowedTransform(frames, channels, from, n, weight);
    double above = 0.0, all = 0.0;
    // Bin 0, the constant offset, is left out, and the upper half only mirrors the lower for real
    // input. Bin k lies at k * rate / n: at 48000 Hz with 4096 points, bin 100 is 1171.875 Hz.
    for (size_t k = 1; k < n / 2; ++k) {
        const double power = std::norm(x[k]);
        all += power;
        if (static_cast<double>(k) * rate / static_cast<double>(n) >= hz) above += power;
    }
    return 10.0 * std::log10(above / all);
}

double OffTheSines(double previous, double here, double next, double lowHz, double highHz, double rate)
{
    // Frames of a sine of angular step w obey next + previous = 2 cos(w) here.
    const double low = 2.0 * std::cos(2.0 * kPi * highHz / rate), high = 2.0 * std::cos(2.0 * kPi * lowHz / rate);
    // The cosine falls as pitch rises, so highHz gives the lower bound. At 8000 Hz, pitches of
    // 1000 to 2000 Hz bound the ratio to 0 to 1.414; frames 0, 1, 2 have ratio 2, are clamped to
    // 1.414 and lie 0.586 off. When here is 0 the choice does not matter, as it is multiplied by
    // 0.
    const double turn = here != 0.0 ? std::clamp((next + previous) / here, low, high) : high;
    return std::fabs(next + previous - turn * here);
}

std::string EnginePath(const std::string& path) { return "file:///" + path; }

EngineFiles::EngineFiles()
{
    Zelta::ICore* core = Zelta::CreateZelta();
    Zelta::IFileManager* files = core->GetFileManager();
    files->Release();  // the root keeps its own reference
}

EngineFiles::~EngineFiles() { Zelta::ReleaseZelta(); }

namespace {

// Holds the mixing thread inside Process until let go, and says when it is
// there. Once let go it passes every later pass through.
class MixHolder : public Zelta::Platform::IAudioEffect {
public:
    void Prepare(int, int) override {}
    void Process(float*, uint32_t, bool, bool) override
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_inside = true;
        m_changed.notify_all();
        // Waiting gives up the lock, which lets WaitInside and LetGo take it. The flag is never
        // cleared, so a release that came first is not missed.
        m_changed.wait(guard, [&] { return m_letGo; });
    }
    bool WaitInside(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_inside; });
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_letGo = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_letGo = false;
};

}  // namespace

bool ReturnsWhileAMixIsHeld(Zelta::Platform::AudioMixer& mixer, const std::function<void()>& change)
{
    using namespace Zelta::Platform;
    constexpr auto kLimit = std::chrono::seconds(30);
    const int rate = mixer.GetMasteringVoice()->GetSampleRate();
    const int channels = mixer.GetMasteringVoice()->GetInputChannels();
    auto holder = std::make_shared<MixHolder>();
    const std::vector<float> silence(4096, 0.0f);
    VoicePtr held = mixer.CreateSourceVoice(AudioFormat{1, rate, 32, true}, 1.0f, nullptr, {}, {{holder, true}});
    if (!held) return false;
    AudioBuffer buffer;
    buffer.data = reinterpret_cast<const uint8_t*>(silence.data());
    buffer.bytes = static_cast<uint32_t>(silence.size() * sizeof(float));
    held->SubmitSourceBuffer(buffer);
    held->Start();
    std::thread mixing([&] {
        std::vector<float> out(static_cast<size_t>(256) * static_cast<size_t>(channels));
        mixer.Render(out.data(), 256);
    });
    bool returned = false;
    // If the mix never reaches the effect within the limit, change is not run and the answer stays
    // false.
    if (holder->WaitInside(kLimit)) {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        std::thread game([&] {
            change();
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            changed.notify_all();
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            returned = changed.wait_for(guard, kLimit, [&] { return done; });
        }
        // Must come before the join: a change that is waiting for the mix can end only once the
        // mix goes on. The join in turn keeps the locals the thread refers to alive until it is
        // done.
        holder->LetGo();
        game.join();
    }
    // Covers the case where the wait for the mix ran out, so that a late arrival passes through
    // and the join can end. After the first release it changes nothing.
    holder->LetGo();
    mixing.join();
    // Only after the rendering thread has ended, so the voice and its silent samples outlast the
    // held mix.
    held->Destroy();
    return returned;
}

}  // namespace AudioTest

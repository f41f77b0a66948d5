#pragma once

#include <chrono>
#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Sound files written by the tests: WAVE by hand, Ogg Vorbis and FLAC with
// the libraries' own encoders. And the engine root whose file manager the
// decoders open them through.
namespace AudioTest {

struct WaveSpec {
    uint16_t tag = 1, channels = 1;
    uint32_t rate = 8000;
    uint16_t bits = 16;
    uint16_t blockAlign = 0;     // 0: channels * bits / 8
    uint32_t fmtSize = 16;       // 16 or 18
    uint32_t byteRate = 0;       // 0: rate * block align
    char fmtId[5] = "fmt ";
    bool extraChunk = false;     // a "LIST" chunk between "fmt " and "data"
    uint32_t dataSizeExtra = 0;  // claims this many bytes more than it holds
};

// A RIFF/WAVE file image holding data as its PCM.
std::vector<uint8_t> WaveBytes(const WaveSpec& spec, const std::vector<uint8_t>& data);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// 16-bit mono PCM whose frame i holds the value first + i (a ramp of frame
// numbers).
std::vector<uint8_t> RampPcm(int frames, int first = 0);
// 16-bit mono PCM holding 0.5 in every frame.
std::vector<uint8_t> HalfScalePcm(int frames);
// Interleaved 16-bit PCM of a square wave, full scale unless a level
// below 1 is given.
std::vector<uint8_t> SquarePcm(int frames, int channels, int period, float level = 1.0f);

// Ogg Vorbis of interleaved float samples.
void WriteOgg(const std::string& path, int channels, int rate, const std::vector<float>& samples);
// FLAC of interleaved integer samples at the given depth.
void WriteFlac(const std::string& path, int channels, int rate, int bits, const std::vector<int32_t>& samples);

// The Blackman-Harris window (its side lobes lie below -92 dB) at i of n.
double BlackmanHarris(size_t i, size_t n);
// The n-point transform (n a power of two) of channel 0 of interleaved
// frames over n frames from `from`, through that window; weight is the
// window's sum.
std::vector<std::complex<double>> WindowedTransform(const std::vector<float>& frames, int channels, size_t from,
                                                    size_t n, double& weight);
// How much of channel 0's power over n frames from `from` lies at or above
// hz, in dB of the whole: what a sudden change leaves above a tone.
double PowerAbove(const std::vector<float>& frames, int channels, size_t from, size_t n, double hz, double rate);
// How far three frames in a row lie off every sine whose pitch is between
// lowHz and highHz: a jump in a tone's phase lies off all of them, a pitch
// that glides from one to the other does not.
double OffTheSines(double previous, double here, double next, double lowHz, double highHz, double rate);

// Waits until done() holds, looking again every millisecond; false when the
// limit passed first.
template <class Pred>
bool WaitFor(Pred done, std::chrono::seconds limit = std::chrono::seconds(10))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace AudioTest

namespace Zelta::Platform {
class AudioMixer;
}

namespace AudioTest {

// Holds a mix step of mixer inside the effect of a silent voice made for it
// (the last voice, so every voice made before has been mixed in that step),
// runs change on a thread of its own meanwhile, and answers whether change
// returned while the step was still held. The game's thread must not wait
// for a mix: a change that does would wait for ever here, so the wait has a
// bound of its own, after which the step is let go and the answer is false:
// a regression fails instead of hanging.
bool ReturnsWhileAMixIsHeld(Zelta::Platform::AudioMixer& mixer, const std::function<void()>& change);

// The path the engine's file manager reads a disk file by.
std::string EnginePath(const std::string& path);

// Makes the engine root and its file manager for the test's life.
class EngineFiles {
public:
    EngineFiles();
    ~EngineFiles();
};

}  // namespace AudioTest

// The sound decoders over files the test writes: WAVE by hand, Ogg Vorbis
// and FLAC with the libraries' encoders; damaged files are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "AudioFixtures.h"
#include "audio/SoundDecoder.h"
#include "support/PiecewiseArchive.h"
#include "support/RefusedAllocations.h"
#include "support/TestEnvironment.h"

namespace {

using namespace Zelta;
using namespace AudioTest;

struct DecoderDeleter {
    void operator()(CSoundDecoder* d) const { d->Release(); }
};
using DecoderPtr = std::unique_ptr<CSoundDecoder, DecoderDeleter>;

class SoundDecoders : public ::testing::Test {
protected:
    std::string Path(const char* name) { return dir + "/" + name; }
    DecoderPtr Open(const std::string& path) { return DecoderPtr(CreateSoundDecoder(nullptr, EnginePath(path), 1)); }

    EngineFiles files;
    std::string dir = ZeltaTest::MakeTempDir("decoders");
};

std::vector<uint8_t> ReadAll(CSoundDecoder& d, uint32_t chunk)
{
    std::vector<uint8_t> all;
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        const uint32_t n = d.Read(buffer.data(), chunk, 0);
        if (n == 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    }
    return all;
}

TEST_F(SoundDecoders, WaveFilesOpenOrAreRefused)
{
    const std::vector<uint8_t> pcm = RampPcm(1000);
    struct Case {
        const char* what;
        WaveSpec spec;
        int result;
        uint32_t dataSize;
    };
    WaveSpec plain;
    WaveSpec longFormat = plain;
    longFormat.fmtSize = 18;
    WaveSpec padded = plain;
    padded.fmtSize = 20;
    WaveSpec withList = plain;
    withList.extraChunk = true;
    WaveSpec floats = plain;
    floats.tag = 3;
    WaveSpec noChannels = plain;
    noChannels.channels = 0;
    WaveSpec noAlign = plain;
    noAlign.bits = 0;  // block align 0 too
    WaveSpec noRate = plain;
    noRate.rate = 0;
    WaveSpec truncated = plain;
    truncated.dataSizeExtra = 100000;
    WaveSpec otherFmtId = plain;  // only "fmt" is compared
    std::memcpy(otherFmtId.fmtId, "fmtX", 4);
    WaveSpec notFmt = plain;  // skipped: the data comes without a format
    std::memcpy(notFmt.fmtId, "fmX ", 4);
    WaveSpec hugeByteRate = plain;
    hugeByteRate.byteRate = 0xFFFFFFFF;
    WaveSpec byteRateOff = plain;
    byteRateOff.byteRate = 16001;
    WaveSpec alignOff = plain;
    alignOff.blockAlign = 4;  // mono 16-bit frames are 2 bytes
    const Case cases[] = {
        {"16-byte fmt", plain, 0, 2000},      {"18-byte fmt", longFormat, 0, 2000},
        {"20-byte fmt", padded, 0, 2000},     {"chunk before data", withList, 0, 2000},
        {"float tag", floats, -1, 0},         {"no channels", noChannels, -1, 0},
        {"no block align", noAlign, -1, 0},   {"no rate", noRate, -1, 0},
        {"data past the end", truncated, 0, 2000},  {"fmt id with another fourth byte", otherFmtId, 0, 2000},
        {"no fmt id", notFmt, -1, 0},
        {"huge byte rate", hugeByteRate, -1, 0},  {"byte rate not rate x frame", byteRateOff, -1, 0},
        {"block align not the frame", alignOff, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("case.wav");
        WriteFile(path, WaveBytes(c.spec, pcm));
        CSoundWaveDecoder decoder(nullptr, EnginePath(path), 1);
        ASSERT_EQ(c.result, decoder.Open());
        if (c.result < 0) continue;
        EXPECT_EQ(c.dataSize, decoder.GetDataSize());
        EXPECT_EQ(0, decoder.GetFormat()->extensionSize);
        EXPECT_EQ(2, decoder.GetBytesPerFrame());
        EXPECT_EQ(16000, decoder.GetBytesPerSecond());
        EXPECT_EQ(pcm, ReadAll(decoder, 333 * 2));
        decoder.Seek(200);
        uint8_t two[2];
        ASSERT_EQ(2u, decoder.Read(two, 2, 0));
        EXPECT_EQ(100, two[0] | two[1] << 8);
        EXPECT_EQ(0u, decoder.Read(two, 2, 1));  // a voice past the count reads nothing
    }

    const std::vector<std::pair<const char*, std::vector<uint8_t>>> damaged = {
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"not WAVE", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}},
        {"no data chunk", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'J', 'U', 'N', 'K', 2, 0, 0, 0, 1, 2}},
        {"empty", {}},
        {"chunk size stepping back", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'J', 'U', 'N', 'K', 0xF8, 0xFF, 0xFF, 0xFF}},
        {"chunk past the end", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'J', 'U', 'N', 'K', 0, 0, 0, 0x10, 1}},
    };
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        WriteFile(Path("bad.wav"), bytes);
        CSoundWaveDecoder decoder(nullptr, EnginePath(Path("bad.wav")), 1);
        EXPECT_EQ(-1, decoder.Open());
    }
    CSoundWaveDecoder missing(nullptr, EnginePath(Path("missing.wav")), 1);
    EXPECT_EQ(-3, missing.Open());
    CSoundWaveDecoder unnamed(nullptr, "", 1);
    EXPECT_EQ(-1, unnamed.Open());
}

// A WAVE file in a form the decoder does not read is refused as a broken one
// is, and the standard error names the file and its form.
TEST_F(SoundDecoders, AWaveFormatThatIsNotReadIsNamed)
{
    struct Case {
        const char* what;
        uint16_t tag, bits;
        const char* said;  // after the file's name; empty: nothing is said
    };
    const Case cases[] = {
        {"32-bit float", 3, 32, "cannot be read: its WAVE format is floating point (0x0003); only integer PCM (format 1) is read\n"},
        {"24-bit extensible", 0xFFFE, 24, "cannot be read: its WAVE format is extensible (0xFFFE); only integer PCM (format 1) is read\n"},
        {"A-law", 6, 8, "cannot be read: its WAVE format is another (0x0006); only integer PCM (format 1) is read\n"},
        {"16-bit PCM", 1, 16, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaveSpec spec;
        spec.tag = c.tag;
        spec.bits = c.bits;
        const std::string path = Path("form.wav");
        WriteFile(path, WaveBytes(spec, RampPcm(12)));
        testing::internal::CaptureStderr();
        DecoderPtr decoder = Open(path);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(*c.said == '\0', decoder != nullptr);
        EXPECT_EQ(said, *c.said ? "Zelta: the sound \"" + EnginePath(path) + "\" " + c.said : std::string());
    }
}

// Any sound file that is there and is not read is refused, and the standard
// error names it and says why: an MP3 (by its bytes, whatever its name), a
// file of no sound form, a sound of one form under a name that chooses
// another decoder, a damaged file (for the decoder's reason) and a form no
// voice plays. A sound that is read says nothing; a missing file is left to
// whoever asked for it.
TEST_F(SoundDecoders, ASoundFileThatIsNotReadIsNamed)
{
    std::vector<float> wave(800);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = 0.25f * static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
    WriteOgg(Path("real.ogg"), 1, 8000, wave);
    WriteFlac(Path("real.flac"), 1, 8000, 16, std::vector<int32_t>(800, 1000));
    const auto bytesOf = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    const std::vector<uint8_t> ogg = bytesOf(ZeltaTest::ReadWholeFile(Path("real.ogg")));
    const std::vector<uint8_t> flac = bytesOf(ZeltaTest::ReadWholeFile(Path("real.flac")));
    const std::vector<uint8_t> wav = WaveBytes({}, RampPcm(100));
    std::vector<uint8_t> opusLike = ogg;  // the first packet names no Vorbis
    const std::vector<uint8_t> vorbisId = bytesOf("\x01vorbis");
    const auto vorbis = std::search(opusLike.begin(), opusLike.end(), vorbisId.begin(), vorbisId.end());
    ASSERT_NE(vorbis, opusLike.end());
    vorbis[1] = 'V';
    std::vector<uint8_t> flacCut(flac.begin(), flac.begin() + 20);
    WaveSpec nineChannels;
    nineChannels.channels = 9;
    WaveSpec dataFirst;  // "fmX " is skipped: the data comes without a format
    std::memcpy(dataFirst.fmtId, "fmX ", 4);
    const std::vector<uint8_t> id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB};
    const std::vector<uint8_t> mpegFrame = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0, 0};
    // An ID3 tag of 6 bytes (its size 0x80 + 6 is 134: syncsafe) in front
    // of what follows.
    const auto tagged = [](const std::vector<uint8_t>& after) {
        std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 6};
        bytes.resize(bytes.size() + 134, 'x');
        bytes.insert(bytes.end(), after.begin(), after.end());
        return bytes;
    };
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    const std::string forms = "; sounds are read from WAV (integer PCM), Ogg Vorbis and FLAC files";
    struct Case {
        const char* name;  // the file's name, which chooses the decoder
        std::vector<uint8_t> bytes;
        std::string said;  // after "cannot be read: "; empty: nothing is said
    };
    const Case cases[] = {
        {"song.mp3", id3, "it is an MP3 file, which is not read" + forms},
        {"frames.mp3", mpegFrame, "it is an MP3 file, which is not read" + forms},
        {"song.ogg", id3, "it is an MP3 file, which is not read" + forms},
        {"song.flac", mpegFrame, "it is an MP3 file, which is not read" + forms},
        {"tagged.mp3", tagged(mpegFrame), "it is an MP3 file, which is not read" + forms},
        {"tagged-text.flac", tagged(text), "it is an MP3 file, which is not read" + forms},
        {"tagged-cut.flac", tagged(flacCut), "it ends before its FLAC stream information (a damaged or cut file)"},
        {"tagged-lossless.wav", tagged(flac),
         "it is a FLAC file, read as one only under a name with \".flac\" and without \".ogg\" in it"},
        {"notes.wav", text, "it is not a WAV, Ogg Vorbis or FLAC file" + forms},
        {"notes.ogg", text, "it is not a WAV, Ogg Vorbis or FLAC file" + forms},
        {"empty.wav", {}, "the file is empty"},
        {"vorbis.wav", ogg, "it is an Ogg file, read as one only under a name with \".ogg\" in it"},
        {"vorbis.flac", ogg, "it is an Ogg file, read as one only under a name with \".ogg\" in it"},
        {"lossless.wav", flac,
         "it is a FLAC file, read as one only under a name with \".flac\" and without \".ogg\" in it"},
        // ".ogg" anywhere in the name chooses the Ogg reader, ".flac" too.
        {"real.flac.ogg", flac,
         "it is a FLAC file, read as one only under a name with \".flac\" and without \".ogg\" in it; a name with "
         "\".ogg\" in it is read as an Ogg file, whatever else it holds"},
        {"pcm.ogg", wav, "it is a WAV file, read as one only under a name without \".ogg\" or \".flac\" in it"},
        {"cut.wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
         "the file ends before its data (a damaged or cut WAV file)"},
        {"data-first.wav", WaveBytes(dataFirst, RampPcm(10)), "its data comes before its format (a damaged WAV file)"},
        {"opus.ogg", opusLike, "its Ogg stream holds no Vorbis sound (Opus or FLAC in Ogg are not read)"},
        {"cut.ogg", std::vector<uint8_t>(ogg.begin(), ogg.begin() + 60), "its Vorbis headers are cut short or damaged"},
        {"cut.flac", flacCut, "it ends before its FLAC stream information (a damaged or cut file)"},
        {"nine.wav", WaveBytes(nineChannels, std::vector<uint8_t>(18 * 10)),
         "9 channels of 16 bits at 8000 Hz cannot be played: 1 to 8 channels of 8, 16, 24 or 32 bits at 1000 to "
         "384000 Hz can"},
        {"pcm.wav", wav, ""},
        {"vorbis.ogg", ogg, ""},
        {"lossless.flac", flac, ""},
        {"tagged-lossless.flac", tagged(flac), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        WriteFile(path, c.bytes);
        testing::internal::CaptureStderr();
        DecoderPtr decoder = Open(path);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.said.empty(), decoder != nullptr);
        const std::string named = "Zelta: the sound \"" + EnginePath(path) + "\" cannot be read: ";
        EXPECT_EQ(said, c.said.empty() ? std::string() : named + c.said + "\n");
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Open(Path("missing.mp3")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SoundDecoders, TheFactoryChoosesByNameAndDropsFailures)
{
    WriteFile(Path("tone.wav"), WaveBytes({}, RampPcm(10)));
    WriteFile(Path("tone.OGG"), WaveBytes({}, RampPcm(10)));
    DecoderPtr wave = Open(Path("tone.wav"));
    ASSERT_TRUE(wave);
    EXPECT_NE(nullptr, dynamic_cast<CSoundWaveDecoder*>(wave.get()));
    // Capitals are not ".ogg": the file is read as a WAVE file, which it is.
    EXPECT_NE(nullptr, dynamic_cast<CSoundWaveDecoder*>(Open(Path("tone.OGG")).get()));
    EXPECT_FALSE(Open(Path("tone.ogg")));   // no such file
    EXPECT_FALSE(Open(Path("tone.flac")));
    EXPECT_EQ(nullptr, CreateSoundDecoder(nullptr, EnginePath(Path("tone.wav")), 0));

    DecoderPtr silence(CreateSoundDecoder(nullptr, "", 1));
    ASSERT_NE(nullptr, dynamic_cast<CSoundNullDecoder*>(silence.get()));
    EXPECT_EQ(65536u, silence->GetDataSize());
    EXPECT_EQ(0, silence->GetBytesPerSecond());
    EXPECT_EQ(44100u, silence->GetFormat()->samplesPerSec);
    uint8_t buffer[8];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(0u, silence->Read(buffer, 8, 0));
    EXPECT_EQ(0, buffer[7]);
}

TEST_F(SoundDecoders, OggVorbisDecodesToSixteenBitPcm)
{
    const int rate = 22050, frames = 22050;
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i) {
        const float v = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 441.0 * i / rate));
        samples.push_back(v);
        samples.push_back(-v);
    }
    WriteOgg(Path("tone.ogg"), 2, rate, samples);
    DecoderPtr decoder = Open(Path("tone.ogg"));
    ASSERT_TRUE(decoder);
    const SoundFormat& f = *decoder->GetFormat();
    EXPECT_EQ(1, f.formatTag);
    EXPECT_EQ(2, f.channels);
    EXPECT_EQ(16, f.bitsPerSample);
    EXPECT_EQ(4, f.blockAlign);
    EXPECT_EQ(static_cast<uint32_t>(frames * 4), decoder->GetDataSize());

    std::vector<uint8_t> pcm(10000);
    EXPECT_EQ(10000u, decoder->Read(pcm.data(), 10000, 0));  // more than one piece of 4096
    auto compare = [&](int firstFrame, const std::vector<uint8_t>& data) {
        double error = 0;
        const size_t n = data.size() / 4;
        for (size_t i = 0; i < n; ++i) {
            int16_t l, r;
            std::memcpy(&l, &data[i * 4], 2);
            std::memcpy(&r, &data[i * 4 + 2], 2);
            const double expected = samples[(static_cast<size_t>(firstFrame) + i) * 2];
            error += std::pow(l / 32768.0 - expected, 2) + std::pow(r / 32768.0 + expected, 2);
        }
        return std::sqrt(error / (2.0 * static_cast<double>(n)));
    };
    EXPECT_LT(compare(0, pcm), 0.01);
    decoder->Seek(11025 * 4);
    EXPECT_EQ(10000u, decoder->Read(pcm.data(), 10000, 0));
    EXPECT_LT(compare(11025, pcm), 0.01);

    WriteFile(Path("broken.ogg"), {'O', 'g', 'g', 'S', 0, 2, 0, 0});
    EXPECT_FALSE(Open(Path("broken.ogg")));
}

// A damaged page in the middle of an Ogg stream loses what it held, not the
// rest: the decoder goes on past the gap it leaves, whatever its reads
// start at. Read one frame at a time, the gap comes at the start of a read.
TEST_F(SoundDecoders, AnOggStreamGoesOnPastADamagedPage)
{
    // Noise: it takes many pages.
    const int frames = 80000;
    std::vector<float> noise;
    uint32_t state = 1;
    for (int i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        noise.push_back(static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    WriteOgg(Path("noise.ogg"), 1, 8000, noise);
    std::string bytes = ZeltaTest::ReadWholeFile(Path("noise.ogg"));
    std::vector<size_t> pages;
    for (size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 1)) pages.push_back(at);
    ASSERT_GT(pages.size(), 8u);
    // A byte of a page in the middle, past its header and segment table:
    // the page fails its checksum and is dropped.
    const size_t page = pages[pages.size() / 2];
    bytes[page + 27 + static_cast<uint8_t>(bytes[page + 26]) + 10] ^= 0x55;
    WriteFile(Path("damaged.ogg"), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    DecoderPtr decoder = Open(Path("damaged.ogg"));
    ASSERT_TRUE(decoder);
    const size_t decoded = ReadAll(*decoder, 2).size() / 2;
    EXPECT_GT(decoded, static_cast<size_t>(frames) * 9 / 10) << "frames decoded of " << frames;
    EXPECT_LT(decoded, static_cast<size_t>(frames)) << "the damaged page is lost";
}

// A FLAC frame the decoder has no room for ends the decode: the read gives
// what came before it, and nothing escapes through the library.
TEST_F(SoundDecoders, AFlacFrameWithoutRoomEndsTheDecode)
{
    std::vector<int32_t> samples(2 * 8000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>(i % 2000) - 1000;
    WriteFlac(Path("frames.flac"), 2, 8000, 16, samples);
    DecoderPtr decoder = Open(Path("frames.flac"));
    ASSERT_TRUE(decoder);
    std::vector<uint8_t> buffer(decoder->GetDataSize());
    uint32_t got = 0;
    size_t refused = 0;
    {
        // A frame of 1152 stereo samples takes 4.5 KiB.
        ZeltaTest::RefusedAllocations refusal({4096, 0});
        got = decoder->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
        refused = refusal.Refused();
    }
    EXPECT_LT(got, buffer.size());
    EXPECT_GT(refused, 0u) << "nothing was refused";
}

TEST_F(SoundDecoders, FlacDecodesExactlyInAnyReadSize)
{
    struct Case {
        int bits, channels;
    };
    for (const Case c : {Case{16, 2}, Case{24, 1}, Case{8, 2}}) {
        SCOPED_TRACE(c.bits);
        const int frames = 5000;
        std::vector<int32_t> samples;
        const int32_t top = (1 << (c.bits - 1)) - 1;
        for (int i = 0; i < frames * c.channels; ++i) samples.push_back((i * 7919) % (2 * top) - top);
        WriteFlac(Path("tone.flac"), c.channels, 8000, c.bits, samples);
        DecoderPtr decoder = Open(Path("tone.flac"));
        ASSERT_TRUE(decoder);
        const int bytes = c.bits / 8;
        EXPECT_EQ(static_cast<uint32_t>(frames * c.channels * bytes), decoder->GetDataSize());
        // Little-endian PCM; 8-bit comes out unsigned, as voices read it.
        std::vector<uint8_t> expected;
        for (int32_t s : samples) {
            const uint32_t v = static_cast<uint32_t>(s) + (bytes == 1 ? 128u : 0u);
            for (int b = 0; b < bytes; ++b) expected.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
        const uint32_t frame = static_cast<uint32_t>(c.channels * bytes);
        EXPECT_EQ(expected, ReadAll(*decoder, frame * 701));  // reads straddle the 1152-sample frames
        decoder->Seek(frame * 3000);
        std::vector<uint8_t> tail(frame * 10);
        ASSERT_EQ(tail.size(), decoder->Read(tail.data(), static_cast<uint32_t>(tail.size()), 0));
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + frame * 3000));
        decoder->Seek(frame * frames);
        EXPECT_EQ(0u, decoder->Read(tail.data(), static_cast<uint32_t>(tail.size()), 0));
    }
    WriteFile(Path("cut.flac"), {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10});
    EXPECT_FALSE(Open(Path("cut.flac")));
}

// A file may hand out its bytes a few at a time (a package entry read
// through a slow layer, say): a decoder reads on until it has what it asks
// for, so each read of whole frames gives all it asks for until the sound
// ends, and every format decodes exactly as from a plain file.
TEST_F(SoundDecoders, EveryFormatDecodesAlikeFromAFileThatHandsOutSmallPieces)
{
    ZeltaTest::PiecewiseArchive* pieces = ZeltaTest::PiecewiseArchive::Install(7);
    ASSERT_NE(nullptr, pieces);
    const int frames = 6000;
    std::vector<uint8_t> pcm;
    for (int i = 0; i < frames * 3; ++i) {
        const auto v = static_cast<uint16_t>(i * 7919);
        pcm.insert(pcm.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
    WaveSpec wave;
    wave.channels = 3;
    wave.extraChunk = true;
    WriteFile(Path("three.wav"), WaveBytes(wave, pcm));
    std::vector<int32_t> deep;
    for (int i = 0; i < frames * 2; ++i) deep.push_back((i * 7919) % 16000000 - 8000000);
    WriteFlac(Path("deep.flac"), 2, 8000, 24, deep);
    std::vector<float> tone;
    for (int i = 0; i < frames * 2; ++i) tone.push_back(0.5f * static_cast<float>(std::sin(i * 0.05)));
    WriteOgg(Path("tone.ogg"), 2, 8000, tone);

    for (const char* name : {"three.wav", "deep.flac", "tone.ogg"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ZeltaTest::ReadWholeFile(Path(name));
        pieces->entries[std::string("pieces/") + name].assign(bytes.begin(), bytes.end());
        DecoderPtr plain = Open(Path(name));
        DecoderPtr piecewise(CreateSoundDecoder(nullptr, std::string("pieces/") + name, 1));
        ASSERT_TRUE(plain);
        ASSERT_TRUE(piecewise) << "refused when its header came in pieces";
        EXPECT_EQ(plain->GetDataSize(), piecewise->GetDataSize());
        const uint32_t chunk = piecewise->GetFormat()->blockAlign * 701u;
        std::vector<uint8_t> all(piecewise->GetDataSize()), buffer(chunk);
        for (uint32_t at = 0; at < all.size(); at += chunk) {
            const uint32_t want = std::min<uint32_t>(chunk, static_cast<uint32_t>(all.size()) - at);
            ASSERT_EQ(want, piecewise->Read(buffer.data(), chunk, 0)) << "a read at byte " << at;
            std::copy_n(buffer.begin(), want, all.begin() + at);
        }
        EXPECT_EQ(0u, piecewise->Read(buffer.data(), chunk, 0)) << "past the end";
        EXPECT_EQ(ReadAll(*plain, chunk), all);
    }
}

}  // namespace

// Movies written at test time with FFmpeg's encoders (MP4, AVI, Windows
// Media in ASF), stored in a mounted package and played frame by frame on a
// clock the test steps; the byte stream under them; sound into a mixer that
// renders to memory; and one movie on the steady clock.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "AudioFixtures.h"
#include "MemoryTexture.h"
#include "MovieFixtures.h"
#include "Zelta/Core.h"
#include "Zelta/FileManager.h"
#include "Zelta/Texture.h"
#include "audio/MediaByteStream.h"
#include "audio/Movie.h"
#include "audio/SoundManager.h"
#include "core/root/CoreObject.h"
#include "core/package/PackageArchive.h"
#include "core/package/PackageTestSupport.h"
#include "support/PiecewiseArchive.h"
#include "support/RefusedThreads.h"
#include "support/TestEnvironment.h"

namespace {

using namespace Zelta;
using AudioTest::WaitFor;
using MovieTest::MemoryTexture;
using MovieTest::MovieSpec;

constexpr int64_t kFrame = 1000000;  // 100 ms in 100 ns units

// Frame i is a flat colour whose red channel counts the frames.
uint32_t FrameColour(int i, int, int) { return static_cast<uint32_t>(20 + 20 * i) << 16 | 0x40 << 8 | 0xC0; }

bool Near(int a, int b, int tolerance = 14) { return std::abs(a - b) <= tolerance; }

class MovieTestBase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InstallPackageContainers(); }

    void SetUp() override
    {
        dir = ZeltaTest::MakeTempDir("movies");
        files = GetCoreObject()->PeekFileManager();
    }
    void TearDown() override
    {
        if (movie) movie->Release();
    }

    // Stores the movies in one package and mounts it.
    void Mount(const std::vector<QvtPack::SourceEntry>& entries)
    {
        QvtPack::WriteOptions options;
        options.key = PackageTest::TestKey();
        const std::string path = dir + "/movies.qvt";
        ASSERT_TRUE(QvtPack::WritePackage(path, entries, options, nullptr));
        const int length = 32;
        ASSERT_EQ(files->Mount(path.c_str(), PackageTest::TestKey().data(), &length), 0);
    }

    // Opens on the test's clock, at its time 0.
    int Open(const std::string& name, int alpha = 0)
    {
        movie = new CMovieFFmpeg(nullptr);
        movie->SetClock([this] { return now.load(); });
        return movie->Open(name.c_str(), alpha);
    }

    // Moves the clock to t and waits until the decode thread shows the
    // frame of that time (the frames are kFrame apart).
    int64_t StepTo(int64_t t)
    {
        now = t;
        const int64_t want = std::min<int64_t>((t - passStart) / kFrame * kFrame, lastFrame);
        WaitFor([&] { return movie->GetFrameTime() == want || !movie->IsPlaying(); });
        return movie->GetFrameTime();
    }

    AudioTest::EngineFiles engine;
    IFileManager* files = nullptr;
    std::string dir;
    CMovieFFmpeg* movie = nullptr;
    std::atomic<int64_t> now{0};
    int64_t passStart = 0;
    int64_t lastFrame = 9 * kFrame;
};

struct Container {
    const char* name;
    MovieSpec spec;
};

std::vector<Container> Containers()
{
    MovieSpec mp4;
    mp4.muxer = "mp4";
    mp4.videoCodec = "mpeg4";
    mp4.audioCodec = "aac";
    MovieSpec avi;
    avi.muxer = "avi";
    avi.videoCodec = "mpeg4";
    avi.audioCodec = "pcm_s16le";
    MovieSpec asf;
    asf.muxer = "asf";
    asf.videoCodec = "wmv2";
    asf.audioCodec = "wmav2";
    std::vector<Container> all = {{"movie/clip.mp4", mp4}, {"movie/clip.avi", avi}, {"movie/clip.WMV", asf}};
    for (Container& c : all) c.spec.colour = FrameColour;
    return all;
}

using MoviePlayback = MovieTestBase;

TEST_F(MoviePlayback, EveryContainerPlaysFrameByFrameFromAPackage)
{
    std::vector<QvtPack::SourceEntry> entries;
    for (const Container& c : Containers()) {
        std::vector<uint8_t> bytes = MovieTest::EncodeMovie(c.spec);
        ASSERT_FALSE(bytes.empty()) << c.name;
        entries.push_back({c.name, bytes, false});
    }
    Mount(entries);

    for (const Container& c : Containers()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, Open(c.name));
        EXPECT_EQ(32, movie->GetWidth());
        EXPECT_EQ(32, movie->GetHeight());
        EXPECT_NEAR(1000, movie->GetTotalTime(), 100) << "an ASF header counts the sound to its last whole frame";
        char name[10];
        movie->GetFileName(name, sizeof name);
        EXPECT_STREQ("movie/cli", name) << "cut to the buffer, zero-terminated";

        MemoryTexture texture(32, 32, 32 * 4);
        ASSERT_EQ(0, movie->Play(1));
        std::vector<int64_t> shown;
        for (int i = 0; i < 10; ++i) {
            shown.push_back(StepTo(i * kFrame + kFrame / 2));
            EXPECT_EQ(0, movie->UpdateTexture(&texture));
            const uint8_t* p = texture.At(16, 16);
            EXPECT_TRUE(Near(p[0], 20 + 20 * i) && Near(p[1], 0x40) && Near(p[2], 0xC0) && p[3] == 255)
                << "frame " << i << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
        }
        for (int i = 0; i < 10; ++i) EXPECT_EQ(i * kFrame, shown[static_cast<size_t>(i)]) << "frame " << i;
        EXPECT_EQ(950, movie->GetCurrentTime());

        now = 20 * kFrame;
        EXPECT_TRUE(WaitFor([&] { return movie->IsPlaying() == 0; })) << "the last pass ends the movie";
        EXPECT_EQ(0, movie->GetCurrentTime());
        movie->Release();
        movie = nullptr;
        now = 0;
    }
}

TEST_F(MoviePlayback, AlphaComesFromTheLowerHalf)
{
    MovieSpec spec;
    spec.height = 64;
    spec.frames = 2;
    // Upper half orange; lower half a grey whose blue is the alpha, varying
    // across the picture.
    spec.colour = [](int, int x, int y) -> uint32_t {
        if (y < 32) return 0xFF8000;
        const uint32_t g = x < 16 ? 60 : 200;
        return g << 16 | g << 8 | g;
    };
    const std::string path = dir + "/alpha.mp4";
    AudioTest::WriteFile(path, MovieTest::EncodeMovie(spec));

    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(0, Open(AudioTest::EnginePath(path), flag));
        const int height = flag ? 32 : 64;
        EXPECT_EQ(height, movie->GetHeight());
        // A texture whose rows are longer than the picture's.
        MemoryTexture texture(32, height, 32 * 4 + 64);
        movie->CopyFrameToTexture(&texture);
        const uint8_t* left = texture.At(4, 10);
        const uint8_t* right = texture.At(28, 10);
        EXPECT_TRUE(Near(left[0], 255) && Near(left[1], 0x80) && Near(left[2], 0));
        EXPECT_EQ(0x11, texture.pixels[32 * 4]) << "bytes past the row stay";
        if (flag) {
            EXPECT_TRUE(Near(left[3], 60)) << int(left[3]);
            EXPECT_TRUE(Near(right[3], 200)) << int(right[3]);
        } else {
            EXPECT_EQ(255, left[3]);
            EXPECT_TRUE(Near(texture.At(4, 40)[2], 60)) << "the lower half is picture";
        }
        movie->Release();
        movie = nullptr;
    }
}

class MovieControl : public MovieTestBase {
protected:
    void SetUp() override
    {
        MovieTestBase::SetUp();
        MovieSpec spec;
        spec.colour = FrameColour;
        path = AudioTest::EnginePath(dir + "/clip.avi");
        spec.muxer = "avi";
        AudioTest::WriteFile(dir + "/clip.avi", MovieTest::EncodeMovie(spec));
        ASSERT_EQ(0, Open(path));
    }
    std::string path;
};

TEST_F(MovieControl, LoopsReplayThePassesAndEndless)
{
    // Play(0) plays once, like Play(1). The frame shown is the last whose
    // time has come, so a frame shows from its own time on, never earlier.
    ASSERT_EQ(0, movie->Play(0));
    EXPECT_EQ(3 * kFrame, StepTo(3 * kFrame));
    EXPECT_EQ(5 * kFrame, StepTo(5 * kFrame + 1));
    now = 10 * kFrame;
    ASSERT_TRUE(WaitFor([&] { return movie->IsPlaying() == 0; }));
    EXPECT_EQ(0, movie->GetCurrentTime());
    now = 0;

    ASSERT_EQ(0, movie->Play(3));
    for (int pass = 0; pass < 3; ++pass) {
        passStart = pass * 10 * kFrame;
        EXPECT_EQ(0, StepTo(passStart + kFrame / 2)) << "pass " << pass;
        EXPECT_EQ(5 * kFrame, StepTo(passStart + 5 * kFrame + 1)) << "pass " << pass;
        EXPECT_EQ(9 * kFrame, StepTo(passStart + 9 * kFrame + 1)) << "pass " << pass;
        now = passStart + 10 * kFrame;
        ASSERT_TRUE(WaitFor([&] { return movie->GetCurrentTime() < 100 || !movie->IsPlaying(); }));
        EXPECT_EQ(pass < 2, movie->IsPlaying() != 0) << "pass " << pass;
        now = now + 1;  // the clock restarted at the pass's end
    }

    movie->Stop();
    now = 0;
    passStart = 0;
    ASSERT_EQ(0, movie->Play(-1));
    for (int pass = 0; pass < 5; ++pass) {
        passStart = pass * 10 * kFrame;
        EXPECT_EQ(3 * kFrame, StepTo(passStart + 3 * kFrame + 1)) << "pass " << pass;
        now = passStart + 10 * kFrame;
        ASSERT_TRUE(WaitFor([&] { return movie->GetCurrentTime() < 100; }));
    }
    EXPECT_EQ(1, movie->IsPlaying());
    EXPECT_EQ(-1, movie->GetLoop());
}

// The texture is sent a picture once for each frame the movie shows: a
// picture that stands, playing between two of the movie's frames or paused,
// is not sent again, and a frame decoded again (the next pass of a loop) is
// a new picture even at the same time.
TEST_F(MovieControl, APictureIsSentOnceForEachFrameShown)
{
    const int width = movie->GetWidth(), height = movie->GetHeight();
    MemoryTexture texture(width, height, width * 4);
    const auto show = [&](int times) {
        for (int i = 0; i < times; ++i) movie->CopyFrameToTexture(&texture);
        return texture.sent;
    };
    const auto red = [&] { return int(texture.At(width / 2, height / 2)[0]); };

    ASSERT_EQ(0, movie->Play(2));
    ASSERT_EQ(0, StepTo(kFrame / 2));
    EXPECT_EQ(1, show(3));
    EXPECT_TRUE(Near(red(), int(FrameColour(0, 0, 0) >> 16))) << red();
    ASSERT_EQ(2 * kFrame, StepTo(2 * kFrame + 1));
    EXPECT_EQ(2, show(3));
    EXPECT_TRUE(Near(red(), int(FrameColour(2, 0, 0) >> 16))) << red();

    ASSERT_EQ(0, movie->Pause());
    now = now.load() + 3 * kFrame;
    EXPECT_EQ(2, show(5)) << "a paused movie sends nothing";
    ASSERT_EQ(0, movie->Resume());
    passStart += 3 * kFrame;

    now = passStart + 10 * kFrame;
    ASSERT_TRUE(WaitFor([&] { return movie->GetCurrentTime() < 100; }));
    passStart += 10 * kFrame;
    ASSERT_EQ(2 * kFrame, StepTo(passStart + 2 * kFrame + 1));
    texture.pixels.assign(texture.pixels.size(), 0);
    EXPECT_EQ(3, show(2)) << "the second pass's frame is a new picture";
    EXPECT_TRUE(Near(red(), int(FrameColour(2, 0, 0) >> 16))) << red();

    MemoryTexture other(width, height, width * 4);
    movie->CopyFrameToTexture(&other);
    EXPECT_EQ(1, other.sent) << "another texture gets the picture";
    EXPECT_TRUE(Near(other.At(width / 2, height / 2)[0], int(FrameColour(2, 0, 0) >> 16)));
}

TEST_F(MovieControl, SeekPauseAndTimeScale)
{
    EXPECT_EQ(-1, movie->Pause()) << "not playing";
    EXPECT_EQ(-1, movie->Resume());
    EXPECT_EQ(0, movie->IsPaused());

    // A stopped movie only moves; the seek lands on the frame showing then.
    EXPECT_EQ(0, movie->Seek(450));
    EXPECT_EQ(450, movie->GetCurrentTime());
    EXPECT_EQ(4 * kFrame, movie->GetFrameTime()) << "decoded on from the key frame before";
    EXPECT_EQ(0, movie->Seek(300));
    EXPECT_EQ(3 * kFrame, movie->GetFrameTime()) << "a frame shows from its own time";
    EXPECT_EQ(0, movie->Seek(-300));
    EXPECT_EQ(0, movie->GetCurrentTime()) << "a time before the start is the start";
    EXPECT_EQ(0, movie->Seek(60000));
    EXPECT_EQ(movie->GetTotalTime(), movie->GetCurrentTime()) << "past the end is the end";

    // A playing movie plays on from where it lands.
    movie->Stop();
    ASSERT_EQ(0, movie->Play(1));
    StepTo(2 * kFrame + 1);
    EXPECT_EQ(0, movie->Seek(300));
    EXPECT_EQ(1, movie->IsPlaying());
    passStart = -3 * kFrame + now.load();
    EXPECT_EQ(4 * kFrame, StepTo(now.load() + kFrame + 1));

    // Paused, or at scale 0, the clock stands.
    ASSERT_EQ(0, movie->Pause());
    EXPECT_EQ(0, movie->Pause()) << "already paused";
    const int at = movie->GetCurrentTime();
    now = now.load() + 3 * kFrame;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(at, movie->GetCurrentTime());
    ASSERT_EQ(0, movie->Resume());
    EXPECT_EQ(-1, movie->SetTimeScale(0.0f)) << "answers -1 in every case";
    now = now.load() + 3 * kFrame;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(at, movie->GetCurrentTime()) << "scale 0 freezes the picture";
    EXPECT_EQ(-1, movie->SetTimeScale(-1.0f));
    EXPECT_EQ(-1, movie->SetTimeScale(0.5f));
    now = now.load() + 2 * kFrame;
    EXPECT_TRUE(WaitFor([&] { return movie->GetCurrentTime() == at + 100; })) << movie->GetCurrentTime();
    EXPECT_EQ(-1, movie->SetTimeScale(2.0f));
    now = now.load() + kFrame;
    EXPECT_TRUE(WaitFor([&] { return movie->GetCurrentTime() == at + 200; })) << "2.0 plays at 1.0";
    // A scale that is no number is refused: the clock runs on at the last
    // one (not frozen as at 0, nor at full speed).
    EXPECT_EQ(-1, movie->SetTimeScale(0.5f));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, movie->SetTimeScale(std::nanf("")));
    EXPECT_EQ(-1, movie->SetTimeScale(-std::nanf("")));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("time scale"), said.rfind("time scale")) << "said once: " << said;
    EXPECT_NE(said.find("clip.avi"), std::string::npos) << said;
    now = now.load() + 2 * kFrame;
    EXPECT_TRUE(WaitFor([&] { return movie->GetCurrentTime() == at + 300; })) << movie->GetCurrentTime();
}

TEST_F(MovieControl, GraphicsDeviceLossHoldsTheClock)
{
    ASSERT_EQ(0, movie->Play(1));
    StepTo(kFrame);
    movie->OnDeviceLost();
    now = now.load() + 5 * kFrame;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(100, movie->GetCurrentTime());
    movie->OnDeviceRestored();
    now = now.load() + kFrame;
    EXPECT_TRUE(WaitFor([&] { return movie->GetCurrentTime() == 200; })) << "no jump over the lost time";
}

TEST_F(MoviePlayback, FilesThatCannotBePlayedAreRefused)
{
    MovieSpec spec;
    spec.colour = FrameColour;
    std::vector<uint8_t> good = MovieTest::EncodeMovie(spec);
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 3));
    MovieSpec aviSpec = spec;
    aviSpec.muxer = "avi";
    const std::vector<uint8_t> avi = MovieTest::EncodeMovie(aviSpec);
    MovieSpec wmvSpec = spec;
    wmvSpec.muxer = "asf";
    wmvSpec.videoCodec = "wmv2";
    wmvSpec.audioCodec = "wmav2";
    const std::vector<uint8_t> wmv = MovieTest::EncodeMovie(wmvSpec);
    ASSERT_FALSE(avi.empty());
    ASSERT_FALSE(wmv.empty());
    std::vector<uint8_t> noise(4000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7919 >> 3);
    AudioTest::WriteFile(dir + "/cut.mp4", cut);
    // Each refusal is said once, with the movie's name and why, and FFmpeg's
    // own lines, which name neither, are not; a movie that is not there is
    // named by whoever asked for it.
    const std::string notWhole = "its header or index is damaged or cut off";
    const std::string forms = "its name does not end in .mp4, .avi or .wmv, the forms movies are read from";
    const std::string byName = "the name's ending chooses the form a movie is read as";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string said;  // after "cannot be played: "; empty: nothing is said
        bool written = true;
    };
    const Case cases[] = {
        {"empty.mp4", {}, "the file is empty"},
        {"noise.mp4", noise, "it is not a whole MP4 file: " + notWhole},
        {"noise.avi", noise, "it is not a whole AVI file: " + notWhole},
        {"noise.WMV", noise, "it is not a whole WMV file: " + notWhole},
        {"head.mp4", std::vector<uint8_t>(good.begin(), good.begin() + 40), "it is not a whole MP4 file: " + notWhole},
        // A whole file of another form: the name's ending chose the form.
        {"avi.mp4", avi, "it is not an MP4 file but an AVI file: " + byName + " (.avi for an AVI file)"},
        {"wmv.mp4", wmv, "it is not an MP4 file but a WMV file: " + byName + " (.wmv for a WMV file)"},
        {"mp4.avi", good, "it is not an AVI file but an MP4 file: " + byName + " (.mp4 for an MP4 file)"},
        {"avi.wmv", avi, "it is not a WMV file but an AVI file: " + byName + " (.avi for an AVI file)"},
        {"clip.asf", wmv, forms},
        {"clip.mkv", good, forms},
        {"clip", good, forms},
        {"absent.mp4", {}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        if (c.written) AudioTest::WriteFile(path, c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, Open(AudioTest::EnginePath(path)));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, c.said.empty() ? std::string()
                                       : "Zelta: the movie \"" + AudioTest::EnginePath(path) +
                                             "\" cannot be played: " + c.said + "\n");
        MemoryTexture texture(32, 32, 128);
        EXPECT_EQ(0, movie->UpdateTexture(&texture));
        EXPECT_EQ(0x11, texture.pixels[0]) << "nothing copied";
        movie->Release();
        movie = nullptr;
    }
    // A file cut short opens (its index is at the front) or is refused;
    // either way it plays to an end without hanging.
    if (Open(AudioTest::EnginePath(dir + "/cut.mp4")) == 0) {
        movie->Play(1);
        now = 100 * kFrame;
        EXPECT_TRUE(WaitFor([&] { return movie->IsPlaying() == 0; }));
    }
}

// Threads the system refuses once the movie's file is being read: its
// decoder, which would open from a thread of its own and run threads of its
// own, is opened on the thread that opens the movie and runs alone, so the
// refusal said is the one that ends the movie, the thread that would decode
// it, and not a damaged file.
TEST_F(MoviePlayback, AMovieWhoseThreadsAreRefusedNamesTheThread)
{
    MovieSpec spec;
    spec.colour = FrameColour;
    ZeltaTest::PiecewiseArchive* files = ZeltaTest::PiecewiseArchive::Install(0);
    ASSERT_NE(nullptr, files);
    files->entries["threads/clip.mp4"] = MovieTest::EncodeMovie(spec);
    std::once_flag begun;
    std::optional<ZeltaTest::RefusedThreads> refused;
    files->onRead = [&] { std::call_once(begun, [&] { refused.emplace(); }); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, Open("threads/clip.mp4"));
    refused.reset();
    files->onRead = nullptr;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Zelta: the movie \"threads/clip.mp4\" cannot be played: no thread could be started to decode it\n");
    movie->Release();
    movie = nullptr;
}

// A Windows Media file cut short still declares in its header how long it
// plays: its frames show as far as they go, the last one stays, and the
// movie ends when its clock reaches that length. A file that declares no
// length ends when its streams do, and then knows its length.
TEST_F(MoviePlayback, ACutWindowsMediaFilePlaysForTheLengthItDeclares)
{
    MovieSpec spec;
    spec.muxer = "asf";
    spec.videoCodec = "wmv2";
    spec.audioCodec = "wmav2";
    spec.colour = FrameColour;
    const std::vector<uint8_t> whole = MovieTest::EncodeMovie(spec);
    ASSERT_FALSE(whole.empty());
    // The same file with the play duration of its file properties cleared.
    std::vector<uint8_t> undeclared = whole;
    const uint8_t fileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const auto found =
        std::search(undeclared.begin(), undeclared.end(), std::begin(fileProperties), std::end(fileProperties));
    ASSERT_NE(undeclared.end(), found);
    std::fill_n(found + 64, 8, 0);

    AudioTest::WriteFile(dir + "/whole.wmv", whole);
    ASSERT_EQ(0, Open(AudioTest::EnginePath(dir + "/whole.wmv")));
    const int declared = movie->GetTotalTime();
    EXPECT_NEAR(1000, declared, 100);
    movie->Release();
    movie = nullptr;

    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        int percent;
        int lastFrame;  // the last frame the part holds
        bool inPieces = false;  // read from a file that hands out a few bytes a read
    };
    const Case cases[] = {
        {"the first 90 %", &whole, 90, 8},
        {"the first 50 %", &whole, 50, 4},
        {"the first 10 %", &whole, 10, 0},
        {"the first 50 %, no length declared", &undeclared, 50, 4},
        {"the whole file, no length declared", &undeclared, 100, 9},
        {"the first 50 %, a few bytes a read", &whole, 50, 4, true},
    };
    ZeltaTest::PiecewiseArchive* pieces = ZeltaTest::PiecewiseArchive::Install(7);
    ASSERT_NE(nullptr, pieces);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool known = c.bytes == &whole;
        const auto cut = static_cast<long>(c.bytes->size() * static_cast<size_t>(c.percent) / 100);
        const std::vector<uint8_t> part(c.bytes->begin(), c.bytes->begin() + cut);
        AudioTest::WriteFile(dir + "/cut.wmv", part);
        pieces->entries["pieces/cut.wmv"] = part;
        now = 0;
        ASSERT_EQ(0, Open(c.inPieces ? "pieces/cut.wmv" : AudioTest::EnginePath(dir + "/cut.wmv")));
        EXPECT_EQ(known ? declared : 0, movie->GetTotalTime());
        MemoryTexture texture(32, 32, 32 * 4);
        ASSERT_EQ(0, movie->Play(1));
        lastFrame = c.lastFrame * kFrame;
        // A declared length holds the last frame a while.
        for (int i = 0; i <= c.lastFrame + (known ? 1 : 0); ++i) {
            EXPECT_EQ(std::min(i, c.lastFrame) * kFrame, StepTo(i * kFrame + kFrame / 2)) << "frame " << i;
            movie->UpdateTexture(&texture);
            EXPECT_TRUE(Near(texture.At(16, 16)[0], 20 + 20 * std::min(i, c.lastFrame))) << "frame " << i;
            ASSERT_TRUE(movie->WaitUntilFed(10000));
            EXPECT_EQ(1, movie->IsPlaying()) << "frame " << i;
        }
        if (known) {
            now = declared * 10000 - 10000;
            ASSERT_TRUE(movie->WaitUntilFed(10000));
            EXPECT_EQ(1, movie->IsPlaying()) << "1 ms before its end";
            EXPECT_EQ(declared - 1, movie->GetCurrentTime());
            now = declared * 10000;
            EXPECT_TRUE(WaitFor([&] { return movie->IsPlaying() == 0; }));
        } else {
            now = 20 * kFrame;
            EXPECT_TRUE(WaitFor([&] { return movie->IsPlaying() == 0; }));
            // The end of its last frame, or of its sound if that goes on.
            EXPECT_GE(movie->GetTotalTime(), (c.lastFrame + 1) * 100);
            EXPECT_LT(movie->GetTotalTime(), (c.lastFrame + 2) * 100);
            // Known now, the length bounds the position as a declared one does.
            EXPECT_EQ(0, movie->Seek(60000));
            EXPECT_EQ(movie->GetTotalTime(), movie->GetCurrentTime()) << "past the end is the end";
        }
        movie->Release();
        movie = nullptr;
    }
}

// What a movie's pictures hold is bounded in bytes: the queue holds as many
// frames as fit, at least the one shown and the next, and no more than its
// 16; a movie whose two frames do not fit is refused when it opens, and the
// game goes on. Every frame still shows in its turn.
TEST_F(MoviePlayback, WhatAMoviesPicturesHoldIsBoundedInBytes)
{
    struct Case {
        const char* what;
        int width, height;
        size_t limitFrames2;  // the bound in half frames; 0 for the default
        int held;             // frames held once the queue is full; -1: refused
    };
    const Case cases[] = {
        {"two frames do not fit", 32, 32, 3, -1},
        {"two frames fit", 32, 32, 4, 2},
        {"five and a half frames", 32, 32, 11, 5},
        {"more than the queue's 16", 32, 32, 40, 16},
        {"3840 x 2160 at the default bound", 3840, 2160, 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MovieSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.frames = c.width == 32 ? 20 : 10;
        spec.colour = FrameColour;
        AudioTest::WriteFile(dir + "/big.mp4", MovieTest::EncodeMovie(spec));
        const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 4;
        const size_t limit = c.limitFrames2 ? frameBytes * c.limitFrames2 / 2 : CMovieFFmpeg::kMemoryLimit;
        now = 0;
        movie = new CMovieFFmpeg(nullptr);
        movie->SetClock([this] { return now.load(); });
        if (c.limitFrames2) movie->SetMemoryLimit(limit);
        const int opened = movie->Open(AudioTest::EnginePath(dir + "/big.mp4").c_str(), 0);
        if (c.held < 0) {
            EXPECT_EQ(-1, opened);
            EXPECT_EQ(0, movie->GetWidth());
            EXPECT_EQ(0u, movie->GetPictureBytes());
            EXPECT_EQ(0, movie->Play(1)) << "a refused movie does nothing";
            EXPECT_EQ(0, movie->IsPlaying());
        } else {
            ASSERT_EQ(0, opened);
            ASSERT_EQ(0, movie->Play(1));
            const size_t full = frameBytes * static_cast<size_t>(c.held);
            EXPECT_TRUE(WaitFor([&] { return movie->GetPictureBytes() == full; })) << movie->GetPictureBytes();
            for (int round = 0; round < 3; ++round) ASSERT_TRUE(movie->WaitUntilFed(10000));
            EXPECT_EQ(full, movie->GetPictureBytes()) << "the thread went round with the queue full";
            EXPECT_LE(full, limit);
            if (c.width == 32) {
                lastFrame = 19 * kFrame;
                MemoryTexture texture(32, 32, 32 * 4);
                for (int i = 0; i < 20; ++i) {
                    ASSERT_EQ(i * kFrame, StepTo(i * kFrame + kFrame / 2)) << "frame " << i;
                    movie->UpdateTexture(&texture);
                    ASSERT_TRUE(Near(texture.At(16, 16)[0], (20 + 20 * i) & 0xFF)) << "frame " << i;
                }
                EXPECT_EQ(full, movie->GetPictureBytes());
            }
        }
        movie->Release();
        movie = nullptr;
    }
}

// Memory that is not there when a frame needs it drops that frame: the one
// shown stays, the movie plays to its end, and the game goes on.
TEST_F(MoviePlayback, AFrameWithNoMemoryIsDropped)
{
    MovieSpec spec;
    spec.colour = FrameColour;
    AudioTest::WriteFile(dir + "/clip.mp4", MovieTest::EncodeMovie(spec));
    ASSERT_EQ(0, Open(AudioTest::EnginePath(dir + "/clip.mp4")));
    const size_t one = movie->GetPictureBytes();
    ASSERT_EQ(32u * 32 * 4, one) << "the first frame's";
    movie->SetMemoryLimit(one);
    ASSERT_EQ(0, movie->Play(1));
    now = 5 * kFrame;
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(movie->WaitUntilFed(10000));
    EXPECT_EQ(0, movie->GetFrameTime()) << "no later frame found memory";
    EXPECT_EQ(one, movie->GetPictureBytes());
    now = 10 * kFrame;
    EXPECT_TRUE(WaitFor([&] { return movie->IsPlaying() == 0; }));
    movie->SetMemoryLimit(CMovieFFmpeg::kMemoryLimit);
    now = 0;
    ASSERT_EQ(0, movie->Play(1));
    EXPECT_EQ(3 * kFrame, StepTo(3 * kFrame + 1)) << "with the memory back, it plays";
}

// The threads of this process, each with the processors it may use.
std::map<std::string, std::string> ThreadMasks()
{
    std::map<std::string, std::string> masks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(entry.path() / "status");
        const std::string key = "Cpus_allowed_list:";
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key, 0) == 0)
                masks[entry.path().filename().string()] = line.substr(line.find_first_not_of(" \t", key.size()));
    }
    return masks;
}

// A mask of the first processor of the given ones.
cpu_set_t FirstProcessorOf(const cpu_set_t& set)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &one);
            break;
        }
    return one;
}

// The video decoder decodes on threads of its own, and every thread a movie
// starts may run on every processor, also when the thread that opens the
// movie is pinned to one: a thread takes its creator's mask, and the
// decoder counts the threads it starts by that mask.
TEST_F(MoviePlayback, ItsThreadsMayRunOnEveryProcessor)
{
    MovieSpec spec;
    spec.colour = FrameColour;
    AudioTest::WriteFile(dir + "/clip.mp4", MovieTest::EncodeMovie(spec));
    cpu_set_t every;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof every, &every));
    const int processors = CPU_COUNT(&every);
    const std::map<std::string, std::string> before = ThreadMasks();
    const std::string anywhere = before.at(std::to_string(gettid()));
    const cpu_set_t one = FirstProcessorOf(every);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    const int opened = Open(AudioTest::EnginePath(dir + "/clip.mp4"));
    ASSERT_EQ(0, sched_setaffinity(0, sizeof every, &every));
    ASSERT_EQ(0, opened);
    size_t started = 0;
    for (const auto& [thread, mask] : ThreadMasks()) {
        if (before.count(thread)) continue;
        ++started;
        EXPECT_EQ(anywhere, mask) << "thread " << thread;
    }
    // The decode thread and the byte stream's worker; with more than one
    // processor, the decoder's own besides.
    EXPECT_GT(started, processors > 1 ? 3u : 1u) << processors << " processors";
    ASSERT_EQ(0, movie->Play(1));
    EXPECT_EQ(5 * kFrame, StepTo(5 * kFrame + 1)) << "and it plays";
}

// "Every processor" is every one the game was started on: a game started on
// fewer (a player's taskset) keeps its movie's threads to those. The test
// above runs again in a program started on one processor of this one's.
TEST(MovieThreads, KeepToTheProcessorsTheGameWasStartedOn)
{
    cpu_set_t every;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof every, &every));
    if (CPU_COUNT(&every) < 2) GTEST_SKIP() << "one processor leaves no fewer to start on";
    const cpu_set_t one = FirstProcessorOf(every);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            execl("/proc/self/exe", "audio_movie_test", "--gtest_brief=1",
                  "--gtest_filter=MoviePlayback.ItsThreadsMayRunOnEveryProcessor", "--zelta_time_limit=120",
                  static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the movie's threads left the one processor the program was started on (status " << status << ")";
}

TEST_F(MoviePlayback, PlaysOnTheSteadyClock)
{
    MovieSpec spec;
    spec.frames = 3;
    spec.colour = FrameColour;
    AudioTest::WriteFile(dir + "/short.mp4", MovieTest::EncodeMovie(spec));
    movie = new CMovieFFmpeg(nullptr);
    ASSERT_EQ(0, movie->Open(AudioTest::EnginePath(dir + "/short.mp4").c_str(), 0));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, movie->Play(1));
    EXPECT_TRUE(WaitFor([&] { return movie->IsPlaying() == 0; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
}

TEST_F(MoviePlayback, SoundGoesToTheMixer)
{
    CSound* sound = new CSound(2, [](Platform::AudioMixer::DeviceNoticeHandler) {
        return Platform::AudioMixer::CreateInMemory(44100, 2);
    });
    ASSERT_EQ(0, sound->Initialize());
    MovieSpec spec;
    spec.muxer = "avi";
    spec.audioCodec = "pcm_s16le";
    spec.colour = FrameColour;
    AudioTest::WriteFile(dir + "/sound.avi", MovieTest::EncodeMovie(spec));
    movie = new CMovieFFmpeg(sound->GetDevice());
    ASSERT_EQ(0, movie->Open(AudioTest::EnginePath(dir + "/sound.avi").c_str(), 0));
    ASSERT_TRUE(movie->HasVoice());
    EXPECT_EQ(0, movie->SetVolume(1.0f));
    ASSERT_EQ(0, movie->Play(1));
    std::vector<float> out(4410 * 2);
    double peak = 0;
    for (int i = 0; i < 5; ++i) {
        sound->GetDevice()->GetEngine()->Render(out.data(), 4410);
        for (float v : out) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    EXPECT_NEAR(0.5, peak, 0.05) << "the movie's 440 Hz tone at half scale";

    // A device change takes the voice away and gives a new one.
    movie->SuspendForDeviceChange();
    EXPECT_FALSE(movie->HasVoice());
    movie->ResumeAfterDeviceChange();
    EXPECT_TRUE(movie->HasVoice());
    movie->Release();
    movie = nullptr;
    sound->Release();
}

// ---- the movie's sound, as heard ----

// A movie whose sound goes to a mixer rendering into memory, mixed a device
// period of 1024 frames at a time (its chunks of 1000 never line up with
// them); the movie's clock follows what has been mixed, plus a lead (the
// picture ahead of the output, as when the output lags).
class MovieSound : public MovieTestBase {
protected:
    void SetUp() override
    {
        MovieTestBase::SetUp();
        sound = new CSound(2, [](Platform::AudioMixer::DeviceNoticeHandler) {
            return Platform::AudioMixer::CreateInMemory(48000, 2);
        });
        ASSERT_EQ(0, sound->Initialize());
    }
    void TearDown() override
    {
        MovieTestBase::TearDown();
        movie = nullptr;
        sound->Release();
    }

    void OpenMovie(const MovieSpec& spec, const std::string& name)
    {
        AudioTest::WriteFile(dir + "/" + name, MovieTest::EncodeMovie(spec));
        movie = new CMovieFFmpeg(sound->GetDevice());
        movie->SetClock([this] { return now.load(); });
        ASSERT_EQ(0, movie->Open(AudioTest::EnginePath(dir + "/" + name).c_str(), 0));
        ASSERT_TRUE(movie->HasVoice());
    }

    void OpenNumbered(int seconds)
    {
        MovieSpec spec;
        spec.muxer = "avi";
        spec.audioCodec = "pcm_s16le";
        spec.audioRate = 48000;
        spec.frames = seconds * 10;
        spec.colour = FrameColour;
        spec.sound = MovieTest::NumberedSound;
        spec.audioPacket = 1000;
        OpenMovie(spec, "numbered.avi");
    }

    // Mixes frames, each period once the movie has seen the clock and fed
    // its voice; the clock moves on with what was mixed.
    void Mix(size_t frames)
    {
        std::vector<float> out(1024 * 2);
        while (frames > 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(frames, 1024));
            ASSERT_TRUE(movie->WaitUntilFed(10000));
            sound->GetDevice()->GetEngine()->Render(out.data(), n);
            for (uint32_t i = 0; i < n; ++i) {
                heard.push_back(MovieTest::SampleHeard(out[i * 2], out[i * 2 + 1]));
                left.push_back(out[i * 2]);
            }
            mixed += n;
            now = lead + static_cast<int64_t>(mixed) * 10000000 / 48000;
            frames -= n;
        }
    }

    // The frames heard from `from` on are the movie's samples first, first + 1, ...
    void ExpectRun(size_t from, int64_t first, size_t count)
    {
        ASSERT_GE(heard.size(), from + count);
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(first + static_cast<int64_t>(i), heard[from + i]) << "output frame " << from + i;
    }

    CSound* sound = nullptr;
    std::vector<int64_t> heard;
    std::vector<float> left;  // the left channel as mixed
    size_t mixed = 0;
    int64_t lead = 0;
};

// Every sample is heard in its place (the one due at 19 s at 19 s): no gap
// between the chunks given to the voice, no drift; and the clock, which
// reaches the end 0.3 s before the output, cuts nothing of the end.
TEST_F(MovieSound, EverySampleIsHeardInItsPlaceToTheEnd)
{
    OpenNumbered(20);
    ASSERT_EQ(0, movie->Play(1));
    lead = 3000000;
    while (movie->IsPlaying() && heard.size() < 25 * 48000) Mix(1024);
    EXPECT_LT(heard.size(), 20u * 48000) << "the clock ended the movie before the output did";
    Mix(48000);
    EXPECT_EQ(19 * 48000, heard[19 * 48000]) << "the sample due at 19 s";
    ExpectRun(0, 0, 20 * 48000);
    for (size_t i = 20 * 48000; i < heard.size(); ++i) ASSERT_EQ(-1, heard[i]) << "after the end, output frame " << i;
}

// A stop, a seek and a play after the end let go of what the voice still
// held: what is heard next starts where the movie now stands.
TEST_F(MovieSound, StopSeekAndANewPlayLetGoOfWhatWasQueued)
{
    OpenNumbered(10);
    ASSERT_EQ(0, movie->Play(1));
    Mix(48000);
    ExpectRun(0, 0, 48000);

    movie->Stop();
    ASSERT_EQ(0, movie->Play(1));
    size_t from = heard.size();
    Mix(24000);
    ExpectRun(from, 0, 24000);

    ASSERT_EQ(0, movie->Seek(5000));
    from = heard.size();
    Mix(24000);
    ExpectRun(from, 5 * 48000, 24000);

    // The picture 0.3 s ahead: the clock ends the movie with sound still to
    // come, and a play at once starts the movie over, without it.
    lead = 3000000;
    ASSERT_EQ(0, movie->Seek(9500));
    from = heard.size();
    while (movie->IsPlaying()) Mix(1024);
    ASSERT_LT(heard.size() - from, 24000u);
    ASSERT_EQ(0, movie->Play(1));
    from = heard.size();
    Mix(24000);
    ExpectRun(from, 0, 24000);
}

// A stop and a play a moment later, however the decoder's work falls
// between them: the movie's sound starts from its first sample every time.
// The decoder, busy feeding the voice as the stop comes, may be waiting for
// the stop to finish: it must not go on decoding for a movie that stopped.
TEST_F(MovieSound, APlayAfterAStopStartsFromTheFirstSampleWhateverTheDecoderWasDoing)
{
    OpenNumbered(10);
    ASSERT_EQ(0, movie->Play(1));
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The stop comes at moments across the decoder's step: it has just
        // finished one, and sleeps a little before the next.
        ASSERT_TRUE(movie->WaitUntilFed(10000));
        std::this_thread::sleep_for(std::chrono::microseconds(round % 30 * 50));
        movie->Stop();
        // Long enough for a decoder that was waiting to do its step.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(0, movie->Play(1));
        const size_t from = heard.size();
        Mix(1024);
        ExpectRun(from, 0, 1024);
    }
}

// A looping movie whose sound is AAC: the encoder primes its decoder with a
// frame before the start and pads the end to whole frames; the stream says
// how much of that is not the sound. Each pass is heard at the movie's own
// length, with the next one straight after it: a 440 Hz tone whose pass of
// 0.9 s holds whole cycles, so the loop runs on without a seam.
TEST_F(MovieSound, AnAacSoundLoopsAtItsDeclaredLengthWithoutASeam)
{
    MovieSpec spec;
    spec.muxer = "mp4";
    spec.audioCodec = "aac";
    spec.audioRate = 48000;
    spec.frames = 9;  // 43,200 samples: 832 of padding to whole frames of 1024
    spec.colour = FrameColour;
    OpenMovie(spec, "tone.mp4");
    EXPECT_EQ(900, movie->GetTotalTime());
    ASSERT_EQ(0, movie->Play(3));
    while (movie->IsPlaying() && left.size() < 10 * 48000) Mix(1024);
    Mix(24000);

    size_t start = 0;
    while (start < left.size() && left[start] == 0.0f) ++start;
    ASSERT_EQ(0u, start) << "the first sample is heard at once";
    const size_t pass = 43200, end = 3 * pass;
    ASSERT_GT(left.size(), end);
    // 5 ms windows: a tone at half scale has an RMS of 0.35.
    for (size_t at = 0; at + 240 <= end; at += 240) {
        double sum = 0;
        for (size_t i = at; i < at + 240; ++i) sum += static_cast<double>(left[i]) * left[i];
        ASSERT_GT(std::sqrt(sum / 240), 0.3) << "a gap at output frame " << at << " (pass " << at / pass << ")";
    }
    for (size_t i = end; i < left.size(); ++i) ASSERT_EQ(0.0f, left[i]) << "heard past three passes, frame " << i;
}

// ---- the byte stream ----

using ByteStream = MovieTestBase;

TEST_F(ByteStream, OpensByExtensionAndReadsSeeksAsynchronously)
{
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
    AudioTest::WriteFile(dir + "/data.MP4", bytes);
    AudioTest::WriteFile(dir + "/data.mkv", bytes);

    const struct {
        const char* name;
        int result;
        const char* type;
    } cases[] = {{"data.MP4", 0, "video/mp4"}, {"data.mkv", -2, nullptr}, {"nodot", -2, nullptr}, {"absent.wmv", -3, nullptr}};
    for (const auto& c : cases) {
        auto* stream = new CMediaByteStream();
        EXPECT_EQ(c.result, stream->Open(AudioTest::EnginePath(dir + "/" + c.name))) << c.name;
        if (c.type) {
            EXPECT_STREQ(c.type, stream->GetContainer()->contentType);
        }
        stream->Release();
    }

    // The same from a file that hands out a few bytes a read: every read
    // still gives all it asks for, up to the end.
    ZeltaTest::PiecewiseArchive* pieces = ZeltaTest::PiecewiseArchive::Install(7);
    ASSERT_NE(nullptr, pieces);
    pieces->entries["pieces/data.MP4"] = bytes;
    for (const std::string& name : {AudioTest::EnginePath(dir + "/data.MP4"), std::string("pieces/data.MP4")}) {
        SCOPED_TRACE(name);
        auto* stream = new CMediaByteStream();
        ASSERT_EQ(0, stream->Open(name));
        EXPECT_EQ(CMediaByteStream::kCanRead | CMediaByteStream::kCanSeek, stream->GetCapabilities());
        EXPECT_EQ(1000, stream->GetLength());
        EXPECT_EQ(0, stream->SetCurrentPosition(1000));
        EXPECT_TRUE(stream->IsEndOfStream());
        EXPECT_EQ(1, stream->SetCurrentPosition(1001));
        EXPECT_EQ(1000, stream->GetCurrentPosition());
        EXPECT_EQ(0, stream->Seek(CMediaByteStream::Origin::Current, -5000));
        EXPECT_EQ(1000, stream->Seek(CMediaByteStream::Origin::Current, 5000));
        EXPECT_EQ(0, stream->Read(bytes.data(), 10)) << "nothing past the end";

        stream->Seek(CMediaByteStream::Origin::Begin, 100);
        uint8_t a[50], b[50], c[8];
        std::vector<uint64_t> served;
        std::mutex lock;
        uint64_t idA = 0, idB = 0;
        auto done = [&](uint64_t id) {
            std::lock_guard<std::mutex> guard(lock);
            served.push_back(id);
        };
        ASSERT_EQ(0, stream->BeginRead(a, 50, done, &idA));
        stream->Seek(CMediaByteStream::Origin::Begin, 990);
        ASSERT_EQ(0, stream->BeginRead(b, 50, done, &idB));
        EXPECT_EQ(990, stream->GetCurrentPosition()) << "asynchronous reads do not move the position";
        EXPECT_EQ(8, stream->Read(c, 8));
        EXPECT_EQ(0, std::memcmp(c, &bytes[990], 8));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> guard(lock);
            return served.size() == 2;
        }));
        EXPECT_EQ((std::vector<uint64_t>{idA, idB}), served) << "served in order";
        EXPECT_EQ(50, stream->EndRead(idA));
        EXPECT_EQ(10, stream->EndRead(idB)) << "cut at the end";
        EXPECT_EQ(-1, stream->EndRead(idA)) << "ended once";
        EXPECT_EQ(0, std::memcmp(a, &bytes[100], 50));
        EXPECT_EQ(0, std::memcmp(b, &bytes[990], 10));
        stream->Close();
        EXPECT_EQ(-1, stream->GetCapabilities());
        EXPECT_EQ(-1, stream->Read(c, 8));
        EXPECT_EQ(-1, stream->BeginRead(c, 8, done, nullptr));
        stream->Release();
    }
}

}  // namespace

// The game on the real engine, offscreen, when memory runs out: every
// resource whose size comes from a file or a script (a movie's picture, an
// image, a surface, a sound, a model, particles, a tree of particle
// systems) meets an allocation that fails. The script gets the failure
// value its method answers for any other failure, and the game runs its
// next frame.
//
// The program's operator new and mmap refuse what a row asks them to
// (support/RefusedAllocations.h). The graphics driver's own memory comes from
// the C library's malloc, which this program cannot replace under the
// sanitizer; CTest runs it with the sanitizer's allocator refusing any block
// above HEAP_LIMIT_MB (allocator_may_return_null), and the rows that need a
// driver failure ask for more than that.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MemoryFiles.h"
#include "MovieFixtures.h"
#include "ModelWriter.h"
#include "Squirrel.h"
#include "SqPlus.h"
#include "SquirrelObject.h"
#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "Zelta/Window.h"
#include "app/Settings.h"
#include "particle/ParticleObject.h"
#include "particle/ParticleParameter.h"
#include "program/App.h"
#include "program/Startup.h"
#include "qvtpack/PackageWriter.h"
#include "support/RefusedAllocations.h"
#include "support/TestEnvironment.h"

namespace {

using Ostrel::CApp;
using ZeltaTest::Refusal;
using ZeltaTest::RefusedAllocations;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kKiB = size_t{1} << 10;

struct Row {
    const char* name;
    Refusal refusal;  // all zero: only the driver's limit
    // Squirrel statements that leave the row's answer in "r"; they may
    // suspend for frames.
    const char* script;
    const char* expected;
};

// The movie is 1280 x 720: its picture (3.5 MiB) is mapped in large pages,
// and so is the noise picture; the image's picture is 1024 x 1024 from a
// picture of 3 x 2 through its parameter block. The sound is two seconds of
// 48 kHz 16-bit stereo (375 KiB), the model 20000 vertices (313 KiB), the
// particles 16000 quads of the vertex budget (1000 KiB of positions).
// Nothing else a row does asks for as much at once: a package's blocks take
// 128 KiB.
// The surfaces ask the driver for 768 MiB.
// The rows that refuse threads come first: each is the first of the run to
// ask for its thread. A picture whose decoding thread cannot start is empty,
// and the next load, with threads back, has its picture.
constexpr Refusal kNoThreads = {.threads = true};
const Row kRows[] = {
    {"picture decoding thread", kNoThreads,
     "local s = SQSprite(\"t1\")\n"
     "r = s.createSubresource(\"media/image/rgb.png\", 0, 0, 512, 512)\n"
     "Suspend()\n"
     "r += \" \" + pictureMissing(\"media/image/rgb.png\", 512)",
     "0 1"},
    {"noise picture thread", kNoThreads, "r = SQSprite(\"t2\").create(\"noise://64/64/1/1/1/0.5\", -1, 0, 0, 0)",
     "-1"},
    {"streamed sound thread", kNoThreads, "r = SQSound(\"t3\").create(\"media/sound/two.wav\")", "-1"},
    {"sound loading thread", kNoThreads, "r = SQSound(\"t6\").load(\"media/sound/two.wav\")", "-1"},
    {"package reading thread", kNoThreads, "r = SQApp(\"t4\").mountFile(morePackage(), morePackageKey())", "-1"},
    {"movie reading thread", kNoThreads, "r = SQSprite(\"t7\").createMovie(\"media/movie/wide.mp4\", 0)", "-1"},
    {"picture with threads back", {},
     "local s = SQSprite(\"t5\")\n"
     "r = s.createSubresource(\"media/image/rgb.png\", 0, 0, 256, 256)\n"
     "Suspend()\n"
     "r += \" \" + pictureMissing(\"media/image/rgb.png\", 256)",
     "0 0"},
    {"movie sprite", {0, 3 * kMiB}, "r = SQSprite(\"a\").createMovie(\"media/movie/wide.mp4\", 0)", "-1"},
    {"movie sprite mask", {0, 3 * kMiB}, "r = SQSpriteMask(\"b\").createMovie(\"media/movie/wide.mp4\", 0)", "-1"},
    {"3D movie sprite", {0, 3 * kMiB},
     "r = SQSprite3D(\"c\").createMovie(0.0, 0.0, 0.0, \"media/movie/wide.mp4\", 0)", "-1"},
    {"image picture", {0, 3 * kMiB},
     "local s = SQSprite(\"d\")\n"
     "r = s.createSubresource(\"media/image/rgb.png\", 0, 0, 1024, 1024)\n"
     "Suspend()\n"
     "r += \" \" + pictureMissing(\"media/image/rgb.png\", 1024)",
     "0 1"},
    {"noise picture", {0, 3 * kMiB}, "r = SQSprite(\"e\").create(\"noise://1024/1024/1/1/1/0.5\", -1, 0, 0, 0)", "-1"},
    // The generator's picture is made; the copy handed on is refused.
    {"copy of a noise picture", {kMiB, 0, 2},
     "r = SQSprite(\"e2\").create(\"noise://1024/1024/1/1/1/0.5\", -1, 0, 0, 0)", "-1"},
    {"surface", {}, "r = SQSpriteRenderTarget(\"f\").create(16384, 12288, 0)", "-1"},
    {"render target of a picture", {},
     "local s = SQSprite(\"g\")\n"
     "s.create(\"media/image/rgb.png\", -1, 0, 0, 0)\n"
     "Suspend()\n"
     "r = s.saveImage(\"never.png\", 16384, 12288, 2)",
     "-1"},
    {"sound in memory", {256 * kKiB, 0},
     "local s = SQSound(\"h\")\n"
     "r = s.load(\"media/sound/two.wav\") + \" \" + s.isPlaying()",
     "-1 0"},
    // Its package's block of 128 KiB cannot be had: no byte of it is read.
    {"sound whose file cannot be read", {64 * kKiB, 0},
     "local s = SQSound(\"h2\")\n"
     "r = s.load(\"media/sound/two.wav\") + \" \" + s.isPlaying()",
     "-1 0"},
    // The block is had; the next block of 90 KiB or more, the zstd
    // decoder's own context (about 94 KiB), is not.
    {"sound whose block's decoder cannot be made", {90 * kKiB, 0, 2},
     "local s = SQSound(\"h3\")\n"
     "r = s.load(\"media/sound/context.wav\") + \" \" + s.isPlaying()",
     "-1 0"},
    // The block and the decoder are had; the 128 KiB the block decodes to
    // are not.
    {"sound whose block cannot be decoded into memory", {128 * kKiB, 0, 2},
     "local s = SQSound(\"h4\")\n"
     "r = s.load(\"media/sound/output.wav\") + \" \" + s.isPlaying()",
     "-1 0"},
    {"model", {256 * kKiB, 0}, "r = SQModel(\"i\").loadModel(\"media/model/dense.mdl\")", "-1"},
    // A smoke keeps room for 131,070 quads (a 14 MiB copy of its vertices,
    // mapped in large pages) and 65,536 ribbon points (4.5 MiB of pages
    // mapped as they are reached), both mapped when it is made. The first
    // row refuses the mapping for the quads; the second lets the picture's
    // 4 MiB and the quads' mappings through and refuses the next one of
    // 4 MiB or more: the points.
    {"smoke", {0, 8 * kMiB}, "r = SQSmoke(\"n\").create(\"media/image/rgb.png\")", "-1"},
    {"smoke's ribbon points", {0, 4 * kMiB, 1, false, 3}, "r = SQSmoke(\"o\").create(\"media/image/rgb.png\")", "-1"},
    {"particles", {768 * kKiB, 0},
     "r = SQParticle(\"j\").createFromTable({ is_use_particle = 1, particle_name = \"fx\","
     " texture_filename = \"media/image/rgb.png\", texture_count = 1, texture_use_count = 1,"
     " texture_filename_list = [\"media/image/rgb.png\"],"
     " occur = { particle_num = { num = 16000 }, use_particle_age = 1, particle_age = { time = 100 }, count = 1 },"
     " sprite = { blend_mode = 1, size = { start = { x = 1.0, y = 1.0 } } } }, 0)",
     "-1"},
    // A particle file is read whole before it is parsed: without the memory
    // the name has nothing to load, as a missing file has.
    {"particle file", {kMiB, 0},
     "local p = SQApp(\"k\").getParticleParameter(\"big\")\n"
     "r = p.particle_name + \"|\" + p.is_use_particle",
     "|0"},
    // A tree of eight particles each making a child of fifty: from the
    // twentieth particle object on, none can be had. The whole tree is
    // given back before create answers, and the game draws its next frame.
    {"particle tree", {sizeof(Ostrel::Particle::CParticleObject), 0, 20},
     "r = SQParticle(\"m\").createFromTable({ is_use_particle = 1, particle_name = \"tree\","
     " texture_filename = \"media/image/rgb.png\", texture_count = 1, texture_use_count = 1,"
     " texture_filename_list = [\"media/image/rgb.png\"],"
     " occur = { particle_num = { num = 8 }, same_time_make_particle = { enable = 1, particle_name = \"kid\","
     " execute_particle_level = 1 } },"
     " sprite = { blend_mode = 1, size = { start = { x = 1.0, y = 1.0 } } } }, 0)",
     "-1"},
    // Its animation file is read whole too, then taken as text: without the
    // memory for the text the particles are made without animation.
    {"particle animation file", {kMiB, 0, 2},
     "r = SQParticle(\"l\").createFromTable({ is_use_particle = 1, particle_name = \"anim\","
     " texture_filename = \"media/image/rgb.png\", texture_count = 1, texture_use_count = 1,"
     " texture_filename_list = [\"media/image/rgb.png\"], animation = { filename = \"media/particle/big.anim\" },"
     " occur = { particle_num = { num = 1 }, use_particle_age = 1, particle_age = { time = 100 }, count = 1 },"
     " sprite = { blend_mode = 1, size = { start = { x = 1.0, y = 1.0 } } } }, 0)",
     "0"},
};

std::unique_ptr<RefusedAllocations> g_refusal;
std::string g_morePackage;
std::string g_morePackageKey;

const char* morePackage() { return g_morePackage.c_str(); }
const char* morePackageKey() { return g_morePackageKey.c_str(); }
size_t g_refused = 0;
int g_frames = 0;

// Script natives: the row's refusal starts and ends around its statements.
int refuse(int row)
{
    g_refusal = std::make_unique<RefusedAllocations>(kRows[row].refusal);
    return 0;
}

int allow()
{
    g_refused = g_refusal ? g_refusal->Refused() : 0;
    g_refusal.reset();
    return static_cast<int>(g_refused);
}

// 1 when the texture the name and a square parameter block of that side
// give has no picture.
int pictureMissing(const char* name, int side)
{
    const int block[4] = {0, 0, side, side};
    Zelta::ITexture* texture = CApp::instance->graphics->GetTexture(name, 1, block);
    if (!texture) return -1;
    const int missing = texture->IsEmpty();
    texture->Release();
    return missing;
}

int endWhenDone()
{
    ++g_frames;
    if (SquirrelContext::GetRootTable().HasSlot("done") || g_frames > 3000) Zelta::PostQuitMessage(0);
    return 0;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> readData(const std::string& path)
{
    const std::string text = ZeltaTest::ReadWholeFile(path);
    return bytesOf(text);
}

// Two seconds of 48 kHz 16-bit stereo silence as a WAVE file.
std::vector<uint8_t> twoSecondsOfSound()
{
    const uint32_t rate = 48000, channels = 2, bytesEach = 2, data = 2 * rate * channels * bytesEach;
    std::string out = "RIFF";
    auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(36 + data, 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * bytesEach, 4);
    put(channels * bytesEach, 2);
    put(16, 2);
    out += "data";
    put(data, 4);
    out.append(data, '\0');
    return bytesOf(out);
}

// A definition file of fifty particles on the test's picture.
std::vector<uint8_t> kidParticles()
{
    Ostrel::SParticleParameter p{};
    p.is_use_particle = 1;
    std::strcpy(p.particle_name, "kid");
    std::strcpy(p.texture_filename, "media/image/rgb.png");
    p.version = 5;
    p.texture_count = 1;
    p.texture_use_count = 1;
    p.occur.particle_num.num = 50;
    p.sprite.blend_mode = 1;
    p.polyline.time = 500.0f;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
    return {bytes, bytes + sizeof p};
}

std::vector<uint8_t> denseModel()
{
    ModelTest::ModelDesc model = ModelTest::sampleModel();
    model.morphs.clear();
    model.motions.clear();
    ModelTest::MeshDesc& mesh = model.meshes[0];
    mesh.positions.assign(20000 * 3, 0.5f);
    mesh.colours.clear();
    mesh.normals.clear();
    mesh.texCoords.clear();
    mesh.skin = false;
    mesh.bones.clear();
    mesh.firstMaterialBody.clear();
    return bytesOf(ModelTest::binaryModel(model));
}

class AllocationFailure : public testing::Test {
protected:
    void TearDown() override
    {
        g_refusal.reset();
        if (CApp::instance) {
            CApp::instance->finalize();
            Ostrel::releaseAndClear(CApp::instance);
        }
        Ostrel::pendingMounts.clear();
    }
};

TEST_F(AllocationFailure, AnswersTheFailureValueAndTheGameGoesOn)
{
    void* beyond = std::malloc((HEAP_LIMIT_MB + 1) * kMiB);
    std::free(beyond);
    ASSERT_EQ(beyond, nullptr) << "the heap takes blocks above " << HEAP_LIMIT_MB
                               << " MiB: run the test through CTest, which limits them";

    MovieTest::MovieSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.frames = 2;
    spec.colour = [](int, int x, int y) { return static_cast<uint32_t>((x ^ y) & 0xFF); };
    const std::vector<uint8_t> movie = MovieTest::EncodeMovie(spec);
    ASSERT_FALSE(movie.empty());

    const std::string folder = ZeltaTest::MakeTempDir("allocation");
    QvtPack::WriteOptions options;
    ASSERT_TRUE(QvtPack::ParseKey(std::string(64, 'a'), options.key));
    const std::string package = folder + "/media.qvt";
    ASSERT_TRUE(QvtPack::WritePackage(package,
                                      {{"media/movie/wide.mp4", movie, false},
                                       {"media/image/rgb.png", readData(TEST_IMAGE), false},
                                       {"media/sound/two.wav", twoSecondsOfSound(), false},
                                       {"media/sound/context.wav", twoSecondsOfSound(), false},
                                       {"media/sound/output.wav", twoSecondsOfSound(), false},
                                       {"media/model/dense.mdl", denseModel(), false},
                                       {"media/particle/big.particle", std::vector<uint8_t>(2 * kMiB), false},
                                       {"media/particle/kid.particle", kidParticles(), false},
                                       {"media/particle/big.anim", std::vector<uint8_t>(2 * kMiB, '1'), false}},
                                      options, nullptr));
    const unsigned keyLength = 32;
    Ostrel::queueMount(package.c_str(), options.key.data(), &keyLength);
    g_morePackage = folder + "/more.qvt";
    g_morePackageKey = std::string(64, 'A');
    ASSERT_TRUE(QvtPack::WritePackage(g_morePackage, {{"media/more.txt", bytesOf("more"), false}}, options, nullptr));

    ASSERT_EQ(Ostrel::createApplication(320, 180, "Allocation", nullptr, nullptr), 0);
    CApp* app = CApp::instance;
    OstrelTest::MemoryFiles files;
    Ostrel::ScriptServices services = Ostrel::applicationScriptServices();
    services.files = &files;
    auto* host = new Ostrel::CSquirrel(services);
    app->squirrel.reset(host);
    SqPlus::RegisterGlobalFunction(SquirrelContext::GetVM(), &refuse, "refuse");
    SqPlus::RegisterGlobalFunction(SquirrelContext::GetVM(), &allow, "allow");
    SqPlus::RegisterGlobalFunction(SquirrelContext::GetVM(), &pictureMissing, "pictureMissing");
    SqPlus::RegisterGlobalFunction(SquirrelContext::GetVM(), &morePackage, "morePackage");
    SqPlus::RegisterGlobalFunction(SquirrelContext::GetVM(), &morePackageKey, "morePackageKey");
    Ostrel::registerProgramScriptExtensions();

    // Each row: its statements under its refusal, its answer and the count
    // of refused requests kept, then a frame.
    std::string script = "::answers <- []\n::refused <- []\n::frames <- 0\n";
    for (size_t i = 0; i < std::size(kRows); ++i) {
        script += "{\n  local r = null\n  refuse(" + std::to_string(i) + ")\n  " + kRows[i].script +
                  "\n  ::refused.append(allow())\n  ::answers.append(\"\" + r)\n  Suspend()\n  ::frames += 1\n}\n";
    }
    script += "::done <- 1\nwhile (true) Suspend()\n";
    files.files["media/script/main.nut"] = "\xEF\xBB\xBF" + script;
    host->setMainScriptPath("media/script/main.nut");
    app->frameHook = &endWhenDone;
    app->core->SetFrameRate(0);
    g_frames = 0;
    ASSERT_EQ(app->pushTask("MAIN"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(app->run(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    // The surfaces the driver refuses (a render-target sprite's, the one a
    // picture is saved through) say why.
    size_t saidSurface = 0;
    const std::string surface = "Zelta: a render target of 16384x12288 pixels is not made: the graphics device could "
                                "not make its surface";
    for (size_t at = said.find(surface); at != std::string::npos; at = said.find(surface, at + 1)) saidSurface++;
    EXPECT_EQ(saidSurface, 2u) << said;
    // The sounds say that memory ran out, once each: not that the file is
    // empty, and not nothing.
    const auto times = [&said](const std::string& line) {
        size_t count = 0;
        for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) count++;
        return count;
    };
    // Memory refused anywhere on the way to a sound's first bytes (its
    // package's block, the block's decoder, what it decodes to) is said as
    // memory, not as bytes that could not be read.
    const auto sound = [](const char* name) { return "Zelta: the sound \"media/sound/" + std::string(name) + "\" cannot be read: "; };
    EXPECT_EQ(times(sound("two.wav") + "there is no memory for its 384000 bytes\n"), 1u) << said;
    EXPECT_EQ(times(sound("two.wav") + "there is no memory to read it\n"), 1u) << said;
    EXPECT_EQ(times(sound("two.wav")), 2u) << said;
    for (const char* name : {"context.wav", "output.wav"}) {
        EXPECT_EQ(times(sound(name) + "there is no memory to read it\n"), 1u) << said;
        EXPECT_EQ(times(sound(name)), 1u) << said;
    }
    // Each thread refused is said once, with what it was for.
    const std::string refusedThread = ": Resource temporarily unavailable\n";
    for (const std::string& line :
         {"Zelta: the picture \"media/image/rgb.png\" is not shown: no thread could be started to decode it" +
              refusedThread,
          "Zelta: a noise picture is not made: no thread could be started to make it" + refusedThread,
          "Zelta: a streamed sound is not loaded: no thread could be started to feed it" + refusedThread,
          "Zelta: the sound \"media/sound/two.wav\" is not loaded: no thread could be started to read it" +
              refusedThread,
          "Zelta: the package \"" + g_morePackage + "\" cannot be opened: no thread could be started to read it\n",
          std::string("the movie \"media/movie/wide.mp4\" cannot be played: no thread could be started to read "
                      "it\n")}) {
        const size_t at = said.find(line);
        EXPECT_NE(at, std::string::npos) << line << said;
        EXPECT_EQ(said.find(line, at + 1), std::string::npos) << line << said;
    }
    // A refused smoke says why, once.
    for (const std::string smoke : {"the smoke \"n\" cannot be made: memory ran out for its batch of 131070 quads\n",
                                    "the smoke \"o\" cannot be made: memory ran out for its 65536 ribbon points\n"}) {
        size_t times = 0;
        for (size_t at = said.find(smoke); at != std::string::npos; at = said.find(smoke, at + 1)) times++;
        EXPECT_EQ(times, 1u) << smoke << said;
    }

    EXPECT_TRUE(Ostrel::scriptErrorText.empty()) << Ostrel::scriptErrorText;
    SquirrelObject& root = SquirrelContext::GetRootTable();
    ASSERT_TRUE(root.HasSlot("done")) << "the game stopped after " << g_frames << " frames";
    SquirrelObject answers = root.GetSlotValue("answers");
    SquirrelObject refused = root.GetSlotValue("refused");
    EXPECT_EQ(root.GetSlotValue("frames").ToInteger(), static_cast<int>(std::size(kRows)))
        << "a frame ran after each failure";
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        SCOPED_TRACE(row.name);
        const char* answer = answers.GetIndexValue(static_cast<std::intptr_t>(i)).ToString();
        EXPECT_STREQ(answer ? answer : "(none)", row.expected);
        if (row.refusal.heapBytes || row.refusal.mappingBytes) {
            EXPECT_GT(refused.GetIndexValue(static_cast<std::intptr_t>(i)).ToInteger(), 0) << "nothing was refused";
        }
    }
}

}  // namespace

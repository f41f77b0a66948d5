// "SQParticle" from scripts in the game program, over recording batches:
// creation from a table and by name, the per-frame advance, transforms and
// queries, the table round trip, and links that would loop.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "HostScript.h"
#include "MemoryFiles.h"
#include "ParticleFixture.h"
#include "ScriptCase.h"
#include "Squirrel.h"
#include "app/FrameClock.h"
#include "particle/ParticleEmitter.h"
#include "particle/SQParticle.h"
#include "scene/SQNull3D.h"
#include "sprite/SQSpriteRenderTarget.h"
#include "sprite/SpriteRenderTarget.h"

namespace {

using namespace Ostrel;

const std::array<ScriptClassRegistration, 3> kClasses = {{
    {"SQParticle", &Squirrel::SQParticle::registerClass},
    {"SQSpriteRenderTarget", &Squirrel::SQSpriteRenderTarget::registerClass},
    {"SQNull3D", &Squirrel::SQNull3D::registerClass},
}};

// A table of three particles on spark.png, living 100 ms once.
const char* const kTable =
    "::def <- { is_use_particle = 1, particle_name = \"fx\", texture_filename = \"spark.png\","
    " texture_count = 1, texture_use_count = 1, texture_filename_list = [\"spark.png\"],"
    " occur = { particle_num = { num = 3 }, use_particle_age = 1, particle_age = { time = 100 }, count = 1 },"
    " sprite = { blend_mode = 1, size = { start = { x = 1.0, y = 1.0 } },"
    " color = { start = { r = 255, g = 255, b = 255, a = 255 } } }, polyline = { time = 500.0 } }\n";

class ScriptParticle : public OstrelTest::ParticleFixture {
protected:
    void SetUp() override
    {
        ParticleFixture::SetUp();
        frameClock().advanceTo(1000);
        frameClock().advanceTo(1020);
        host = OstrelTest::MakeHost(files, kClasses);
    }
    void TearDown() override
    {
        host.reset();
        ParticleFixture::TearDown();
    }
    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }
    // Frames of the main loop: transforms, uploads, draws, then updates.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            frameClock().advanceTo(frameClock().stamp + 20);
            task->updateTransform();
            task->buildRenderLists();
            for (auto& entry : task->getRenderObjects()) entry.object->draw();
            task->updateObjects();
        }
    }
    // Calls a global function the last script left: false when it failed.
    bool Call(const char* function)
    {
        SquirrelObject root = SquirrelContext::GetRootTable();
        return host->callFunction(SquirrelObject(), root.GetSlotValue(function)) >= 0;
    }
    Squirrel::SQParticle* object(const char* name)
    {
        return dynamic_cast<Squirrel::SQParticle*>(task->findObject(name));
    }

    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
};

TEST_F(ScriptParticle, RunsADefinitionFromATable)
{
    ASSERT_EQ(Run(std::string(kTable) +
                  "::p <- SQParticle(\"fx\")\n"
                  "out += p.isActivle() + \" \" + (p.getParameterTable() == null) + \"\\n\"\n"
                  "out += p.createFromTable(def, 0) + \" \" + p.isActivle() + \"\\n\"\n"
                  "p.begin()\n"
                  "out += p.isActivle() + \" \" + p.getParameterTable().occur.particle_num.num + \" \" +"
                  " p.getParameterTable().texture_filename_list[0]\n"),
              "0 true\n0 0\n1 3 spark.png");
    Squirrel::SQParticle* p = object("fx");
    ASSERT_TRUE(p);
    CParticle* system = p->system();
    ASSERT_TRUE(system);
    EXPECT_EQ(system->getParent(), task);
    EXPECT_EQ(p->getParent(), nullptr);
    auto* batch = static_cast<OstrelTest::FakeBatch*>(system->batches[0].Get());
    Frames(2);
    EXPECT_EQ(batch->quads.size(), 3u);
    EXPECT_EQ(batch->draws.size(), 2u);
    EXPECT_NEAR(system->elapsed, 2 * 20.0f, 1e-3);
    // The particles live 100 ms once: the effect ends.
    Frames(6);
    EXPECT_EQ(p->isActive(), 0);
    EXPECT_EQ(system->active, 0);
}

TEST_F(ScriptParticle, PropertiesReachTheSystem)
{
    ASSERT_EQ(Run(std::string(kTable) +
                  "::p <- SQParticle(\"fx\")\n"
                  "p.createFromTable(def, 0)\n"
                  "p.move(10.0, 20.0, 30.0, 0, 0)\n"
                  "p.scale(2.0, 2.0, 2.0, 0, 0)\n"
                  "p.fade(0.5, 100, 0)\n"
                  "p.setColor(1.0, 0.5, 0.25, 0, 0)\n"
                  "p.setFrequency(2.0, 0, 0)\n"
                  "p.getMove()\n"
                  "out += SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \",\" + SQMATH_RET_3\n"
                  "out += \" \" + p.isFading() + \" \" + p.getFrequency()\n"
                  "p.begin()\n"),
              "10,20,30 1 2");
    Squirrel::SQParticle* p = object("fx");
    CParticle* system = p->system();
    Frames(1);
    EXPECT_EQ(system->matrix.GetPosition().y, 20.0f);
    EXPECT_EQ(system->matrix.m[0][0], 2.0f);
    EXPECT_EQ(system->getColor().y, 0.5f);
    EXPECT_GT(p->getFadeTimer(), 0.0f);
    // The step of the frame times the frequency.
    EXPECT_NEAR(system->elapsed, 40.0f, 1e-3);
}

TEST_F(ScriptParticle, ASplineOverridesTheMoveWhileItRuns)
{
    ASSERT_EQ(Run(std::string(kTable) +
                  "::p <- SQParticle(\"fx\")\n"
                  "p.createFromTable(def, 0)\n"
                  "p.setSpline(0.0, 0.0, 0.0, 0, 1.0); p.setSpline(100.0, 0.0, 0.0, 100, 1.0)\n"
                  "p.beginSpline(100, 0)\n"
                  "p.move(-5.0, -5.0, -5.0, 0, 0)\n"
                  "p.begin()\n"),
              "");
    CParticle* system = object("fx")->system();
    Frames(2);
    const Zelta::Vector3D at = system->matrix.GetPosition();
    EXPECT_EQ(at.y, 0.0f);
    EXPECT_GT(at.x, 0.0f);
    EXPECT_LT(at.x, 100.0f);
}

TEST_F(ScriptParticle, TablesNamesAndRefusals)
{
    SParticleDefinition named = OstrelTest::simpleDefinition("named", 2);
    put(named);
    EXPECT_EQ(Run(std::string(kTable) +
                  "::p <- SQParticle(\"fx\")\n"
                  "out += p.setParameterTable(5) + \" \" + p.setParameterTable({}) + \" \""
                  " + p.createFromTable(3, 0) + \" \" + p.create(\"named\", 1) + \" \" + p.isActivle()\n"
                  "p.setSurface(\"x\"); p.setCamera(\"x\", 10.0, 30.0)\n"),
              "-1 0 -1 0 0");
    CParticle* system = object("fx")->system();
    ASSERT_TRUE(system);
    EXPECT_EQ(system->particles.size(), 2u);
    EXPECT_EQ(system->sceneMode(), 1);
    // The query is spelt as scripts call it; the plain spelling is unknown.
    EXPECT_NE(Run("::q <- SQParticle(\"q\"); q.isActive()").find("error"), std::string::npos);
}

TEST_F(ScriptParticle, ATableWhoseParticlesWouldStartDaysEarlyIsRefused)
{
    // Held to the bound of a definition file: past it, -1 and said; at it,
    // the system is made.
    testing::internal::CaptureStderr();
    const std::string out = Run(std::string(kTable) +
                                "::p <- SQParticle(\"fx\")\n"
                                "def.occur.suspend_time <- -791621632\n"
                                "out += p.createFromTable(def, 0) + \" \" + p.isActivle()\n"
                                "def.occur.suspend_time = -600000\n"
                                "out += \" \" + p.createFromTable(def, 0)\n");
    // Said once, for the table past the bound (the run's own closing line
    // follows it).
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.substr(0, said.find('\n') + 1),
              "quillmere_Trial: the particle table given to SQParticle \"fx\" cannot be used: its particles would "
              "start 791621632 ms before the system does; a head start of more than 600000 ms (ten minutes) is "
              "taken as damage\n");
    EXPECT_EQ(said.find("cannot be used", said.find('\n')), std::string::npos);
    EXPECT_EQ(out, "-1 0 0");
    ASSERT_TRUE(object("fx")->system());
}

// The script's values reach a system's step (a frequency, a seek, a time
// scale, a frequency's timer): whatever they ask, one step of the tree
// takes at most its sub-steps. Four particles over the ground with an idle
// child of 16,000 have 4 each; a frame of 20 ms asks for one.
TEST_F(ScriptParticle, ScriptValuesDoNotUnboundAStepsWork)
{
    put(OstrelTest::simpleDefinition("idle", 16000));
    ASSERT_EQ(Run(std::string(kTable) +
                  "def.occur.particle_num.num = 4\n"
                  "def.occur.particle_age.time = 0\n"
                  "def.move <- { use_earth = 1, earth = { height = -1.0e9, touch_action = 1 } }\n"
                  "def.occur.lost_time_make_particle <- { enable = 1, particle_name = \"idle\" }\n"
                  "::p <- SQParticle(\"fx\")\n"
                  "out += p.createFromTable(def, 0)\n"
                  "p.begin()\n"),
              "0");
    CParticle* system = object("fx")->system();
    ASSERT_TRUE(system);
    ASSERT_EQ(system->subStepShare, 4);
    // The natives the script's calls reach.
    Squirrel::SQParticle* p = object("fx");
    struct Case {
        const char* name;
        void (*call)(Squirrel::SQParticle&);
        uint64_t subSteps;  // of the frame after it
    };
    const Case cases[] = {
        {"a frequency of 1", [](Squirrel::SQParticle& q) { q.setFrequency(1.0f, 0, 0); }, 4},
        {"a frequency of 1e30", [](Squirrel::SQParticle& q) { q.setFrequency(1.0e30f, 0, 0); }, 4 * 4},
        {"a time scale of 1e30",
         [](Squirrel::SQParticle& q) {
             q.setFrequency(1.0f, 0, 0);
             q.setTimeScale(1.0e30f);
         },
         4},
        {"a frequency's timer of 1e30",
         [](Squirrel::SQParticle& q) {
             q.setTimeScale(1.0f);
             q.setFrequency(1.0e30f, 100, 0);
             q.setFrequencyTimer(1.0e30f);
         },
         4 * 4},
        {"a seek of 1e9 ms",
         [](Squirrel::SQParticle& q) {
             q.setFrequency(1.0f, 0, 0);
             q.seek(1.0e9f);
         },
         4 * 4 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system->subSteps = 0;
        c.call(*p);
        Frames(1);
        EXPECT_EQ(system->subSteps, c.subSteps);
        EXPECT_EQ(p->isActive(), 1);
    }
}

// A tree past the bound from a table is refused, said once with the table.
TEST_F(ScriptParticle, ATableWhoseTreeIsPastTheBoundIsRefused)
{
    put(OstrelTest::simpleDefinition("kid", 16383));
    testing::internal::CaptureStderr();
    const std::string out = Run(std::string(kTable) +
                                "def.occur.particle_num.num = 16383\n"
                                "def.occur.same_time_make_particle <- { enable = 1, particle_name = \"kid\","
                                " execute_particle_level = 1 }\n"
                                "::p <- SQParticle(\"fx\")\n"
                                "out += p.createFromTable(def, 0) + \" \" + p.isActivle()\n");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.substr(0, said.find('\n') + 1),
              "quillmere_Trial: the particle table given to SQParticle \"fx\" cannot be used: with the systems it "
              "makes it would cost more than 65536 particles do (each system costing as much as 64 particles), and "
              "making and playing so much would stall the game\n");
    EXPECT_EQ(said.find("cannot be used", said.find('\n')), std::string::npos);
    EXPECT_EQ(out, "-1 0");
    EXPECT_FALSE(object("fx")->system());
}

// The lines of what was said that refuse something ("cannot be"), in order.
std::vector<std::string> refusals(const std::string& said)
{
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1)
        if (said.find("cannot be", at) < end)
            lines.push_back(said.substr(at, end - at));
    return lines;
}

// A system refused by its own counts answers -1 and is said once, with its
// table or file and why, whether it comes from a table or from a file.
TEST_F(ScriptParticle, ASystemRefusedByItsOwnCountsIsSaidOnce)
{
    const std::string vertices = ", and a system draws fewer than 65536 vertices (at most 16383 particles, fewer with "
                                 "trails)";
    struct Case {
        const char* edit;  // script, on def
        std::string why;
    };
    const Case cases[] = {
        {"def.occur.particle_num.num = 16384", "its 16384 particles take 4 vertices each" + vertices},
        {"def.occur.particle_num.num = 40000", "its 40000 particles take 4 vertices each" + vertices},
        {"def.occur.particle_num.num = 65535", "its 65535 particles take 4 vertices each" + vertices},
        {"def.occur.particle_num.num = 65536", "its 65536 particles take 4 vertices each" + vertices},
        {"def.occur.particle_num.num = 100000", "its 100000 particles take 4 vertices each" + vertices},
        {"def.occur.particle_num.num = -1", "its particle count (occur.particle_num) reaches -1, below zero"},
        {"def.occur.particle_num.num = 10; def.polyline.num <- 8191",
         "its 10 particles with trails of 8191 points (polyline.num) take 65528 vertices each" + vertices},
        {"def.texture_count = 5", "its texture count (texture_count) is 5, and it names 1 texture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        testing::internal::CaptureStderr();
        const std::string out = Run(std::string(kTable) + c.edit +
                                    "\n::p <- SQParticle(\"fx\")\n"
                                    "out += p.createFromTable(def, 0) + \" \" + p.isActivle()\n");
        EXPECT_EQ(out, "-1 0");
        EXPECT_EQ(refusals(testing::internal::GetCapturedStderr()),
                  std::vector<std::string>{"quillmere_Trial: the particle table given to SQParticle \"fx\" cannot be "
                                           "used: " + c.why});
    }
    // A definition file patched past the budget, through create.
    for (int count : {16384, 100000}) {
        SCOPED_TRACE(count);
        Ostrel::clearParticleCaches();
        put(OstrelTest::simpleDefinition("sparks", count));
        testing::internal::CaptureStderr();
        EXPECT_EQ(Run("::p <- SQParticle(\"fx\")\nout += p.create(\"sparks\", 0)\n"), "-1");
        EXPECT_EQ(refusals(testing::internal::GetCapturedStderr()),
                  std::vector<std::string>{"quillmere_Trial: the particle definition \"media/particle/sparks.particle\" "
                                           "given to SQParticle \"fx\" cannot be used: its " + std::to_string(count) +
                                           " particles take 4 vertices each" + vertices});
    }
}

// A new table for a running system that is refused, by a value it reads or
// by the counts of the system it would make, answers -1 and leaves the
// running system as it was; one that is taken replaces it.
TEST_F(ScriptParticle, ARefusedParameterTableKeepsTheRunningSystem)
{
    // Each edit alone refuses the table: by the counts of the system it
    // would make, by its texture count, by a value it reads.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(std::string(kTable) +
                  "::p <- SQParticle(\"fx\")\nout += p.createFromTable(def, 0)\n"
                  "def.occur.particle_num.num = 16384\nout += \" \" + p.setParameterTable(def)\n"
                  "def.occur.particle_num.num = 3; def.texture_count = 5\n"
                  "out += \" \" + p.setParameterTable(def)\n"
                  "def.texture_count = 1; def.occur.suspend_time <- -791621632\n"
                  "out += \" \" + p.setParameterTable(def)\n"),
              "0 -1 -1 -1");
    EXPECT_EQ(refusals(testing::internal::GetCapturedStderr()).size(), 3u);
    CParticle* running = object("fx")->system();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->particles.size(), 3u);
    // One that is taken replaces it.
    EXPECT_EQ(Run(std::string(kTable) +
                  "::p <- SQParticle(\"fx\")\nout += p.createFromTable(def, 0)\n"
                  "def.occur.particle_num.num = 5\nout += \" \" + p.setParameterTable(def)\n"),
              "0 0");
    ASSERT_TRUE(object("fx")->system());
    EXPECT_EQ(object("fx")->system()->particles.size(), 5u);
}

// Children named by all three entries of one table, from a file that is
// refused or whose counts cannot be made: the system is made without them,
// and each refusal is said once for the create.
TEST_F(ScriptParticle, ARefusedChildDefinitionIsSaidOncePerCreate)
{
    SParticleDefinition damaged = OstrelTest::simpleDefinition("damaged", 2);
    damaged.parameter.occur.suspend_time = -791621632;
    put(damaged);
    put(OstrelTest::simpleDefinition("huge", 20000));
    const std::string entries[] = {"same_time_make_particle", "endress_make_particle", "lost_time_make_particle"};
    struct Case {
        const char* child;
        int perParticle;
        std::string said;
    };
    const Case cases[] = {
        {"damaged", 1,
         "quillmere_Trial: the particle definition \"media/particle/damaged.particle\" cannot be read: its particles "
         "would start 791621632 ms before the system does; a head start of more than 600000 ms (ten minutes) is "
         "taken as damage"},
        {"damaged", 0,
         "quillmere_Trial: the particle definition \"media/particle/damaged.particle\" cannot be read: its particles "
         "would start 791621632 ms before the system does; a head start of more than 600000 ms (ten minutes) is "
         "taken as damage"},
        {"huge", 1,
         "quillmere_Trial: the particle definition \"media/particle/huge.particle\" cannot be used for the systems "
         "the particle table given to SQParticle \"fx\" makes: its 20000 particles take 4 vertices each, and a "
         "system draws fewer than 65536 vertices (at most 16383 particles, fewer with trails)"},
        {"huge", 0,
         "quillmere_Trial: the particle definition \"media/particle/huge.particle\" cannot be used for the systems "
         "the particle table given to SQParticle \"fx\" makes: its 20000 particles take 4 vertices each, and a "
         "system draws fewer than 65536 vertices (at most 16383 particles, fewer with trails)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.child) + (c.perParticle ? " per particle" : " for the system"));
        std::string script = std::string(kTable) + "::p <- SQParticle(\"fx\")\n";
        for (const std::string& entry : entries)
            script += "def.occur." + entry + " <- { enable = 1, particle_name = \"" + c.child +
                      "\", execute_particle_level = " + std::to_string(c.perParticle) + " }\n";
        testing::internal::CaptureStderr();
        EXPECT_EQ(Run(script + "out += p.createFromTable(def, 0)\n"), "0");
        EXPECT_EQ(refusals(testing::internal::GetCapturedStderr()), std::vector<std::string>{c.said});
        ASSERT_TRUE(object("fx")->system());
        EXPECT_TRUE(object("fx")->system()->children.empty());
    }
}

TEST_F(ScriptParticle, ATableWhoseReadRunsScriptLeavesOneSystem)
{
    // A key looked up in a table with a delegate runs script, which can give
    // this very object a system meanwhile: the system made from the table
    // replaces that one, and nothing is left behind (the leak check at exit).
    ASSERT_EQ(Run(std::string(kTable) +
                  "::p <- SQParticle(\"fx\")\n"
                  "::calls <- 0\n"
                  "::t <- delegate { _get = function(key) {"
                  " if (::calls++ == 0) ::p.setParameterTable(::def); return null } } : {}\n"
                  "out += p.setParameterTable(t) + \" \" + (::calls > 0)\n"),
              "0 true");
    ASSERT_TRUE(object("fx")->system());
    EXPECT_EQ(object("fx")->system()->particles.size(), 0u);
}

TEST_F(ScriptParticle, SurfacesComeFromRenderTargetObjects)
{
    ASSERT_EQ(Run(std::string(kTable) +
                  "::layer <- SQSpriteRenderTarget(\"layer\"); layer.create(64, 32, 0)\n"
                  "::p <- SQParticle(\"fx\"); p.createFromTable(def, 0)\n"
                  "::q <- SQParticle(\"q\"); q.createFromTable(def, 1)\n"
                  "p.setSurface(\"layer\"); q.setSurface(\"layer\")\n"
                  "::r <- SQParticle(\"r\"); r.createFromTable(def, 0); r.setSurface(\"layer\")\n"
                  "r.createFromTable(def, 0)\n"),
              "");
    auto* layer = dynamic_cast<Squirrel::SQSpriteRenderTarget*>(task->findObject("layer"));
    ASSERT_TRUE(layer);
    ASSERT_TRUE(layer->getSurface());
    EXPECT_EQ(object("fx")->system()->getRenderTarget(), layer->getSurface());
    EXPECT_EQ(object("r")->system()->getRenderTarget(), layer->getSurface()) << "a system made again";
    // In scene mode the surface is the scene's business.
    EXPECT_NE(object("q")->system()->getRenderTarget(), layer->getSurface());
}

TEST_F(ScriptParticle, LinksThatWouldLoopKeepTheOldParent)
{
    ASSERT_EQ(Run(std::string(kTable) +
                  "::a <- SQParticle(\"a\"); a.createFromTable(def, 0)\n"
                  "::b <- SQParticle(\"b\"); b.createFromTable(def, 0)\n"
                  "b.link(\"a\")\n"
                  "a.link(\"b\"); a.link(\"a\")\n"
                  "a.linkEmitter(\"b\")\n"
                  "b.linkEmitter(\"a\")\n"),
              "");
    CParticle* a = object("a")->system();
    CParticle* b = object("b")->system();
    EXPECT_EQ(b->getParent(), a);
    EXPECT_EQ(a->getParent(), task);
    EXPECT_EQ(a->emitter->getParent(), b);
    EXPECT_EQ(b->emitter->getParent(), a);
    Frames(1);  // the frame tree is still a tree
}

// A system, or an emitter, whose link parent is let go of hangs back where a
// link to nothing hangs it (the task; the emitter's system) and is placed by
// its own move, as a twin never linked is; so is one linked to an object
// without a frame yet (a particle object with no system).
TEST_F(ScriptParticle, ASystemWhoseParentGoesIsPlacedByItsOwnMove)
{
    for (const char* link : {"link", "linkEmitter"}) {
        for (const char* then : {"letGo", "linkBare"}) {
            SCOPED_TRACE(std::string(link) + " then " + then);
            ASSERT_EQ(Run(std::string(kTable) +
                          "::n <- SQNull3D(\"n\"); n.create(); n.move(10.0, 20.0, 0.0, 0, 0)\n"
                          "::a <- SQParticle(\"a\"); a.createFromTable(def, 0); a.move(50.0, 30.0, 0.0, 0, 0)\n"
                          "::b <- SQParticle(\"b\"); b.createFromTable(def, 0); b.move(50.0, 30.0, 0.0, 0, 0)\n"
                          "::bare <- SQParticle(\"bare\")\n"
                          "a." + link + "(\"n\")\n"
                          "function letGo() { ::n = null }\n"
                          "function linkBare() { a." + link + "(\"bare\") }\n"),
                      "");
            const bool emitter = std::string(link) == "linkEmitter";
            CParticle* a = object("a")->system();
            CParticle* b = object("b")->system();
            ASSERT_TRUE(a && b);
            CFrame* linked = emitter ? static_cast<CFrame*>(a->emitter) : a;
            CFrame* twin = emitter ? static_cast<CFrame*>(b->emitter) : b;
            CFrame* home = emitter ? static_cast<CFrame*>(a) : task;
            Frames(2);
            ASSERT_EQ(task->findObject("n"), linked->getParent());
            ASSERT_NE(twin->worldMatrix.GetPosition().x, linked->worldMatrix.GetPosition().x) << "the node moves it";
            ASSERT_TRUE(Call(then));
            Frames(2);
            EXPECT_EQ(home, linked->getParent());
            EXPECT_EQ(twin->worldMatrix.GetPosition().x, linked->worldMatrix.GetPosition().x);
            EXPECT_EQ(twin->worldMatrix.GetPosition().y, linked->worldMatrix.GetPosition().y);
        }
    }
}

}  // namespace

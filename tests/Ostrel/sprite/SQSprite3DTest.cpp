// The script 3D sprite over a recording engine quad: what create hands the
// engine, the colour bytes and world matrix prepareDraw builds, and what a
// second or failed create leaves.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "../app/AppFixture.h"
#include "FakeSpriteEngine.h"
#include "../particle/ParticleFixture.h"
#include "HostScript.h"
#include "MemoryFiles.h"
#include "Squirrel.h"
#include "animation/SoundGroups.h"
#include "app/FrameClock.h"
#include "scene/Scene.h"
#include "sprite/SQSprite.h"
#include "sprite/SQSprite3D.h"
#include "sprite/SpriteRenderTarget.h"

namespace {

using namespace Ostrel;

// Keeps the values of the latest AddQuad and AddIndices, each call replacing the one before, while
// `calls` collects Begin, End and AddQuad in order.
class FakeSprite3D : public OstrelTest::Counted<Zelta::ISprite3D> {
public:
    void Begin(const int& vertices, const int& indices) override
    {
        calls.push_back("Begin " + std::to_string(vertices) + " " + std::to_string(indices));
    }
    void End() override { calls.push_back("End"); }
    // The bytes are widened to int so that a failed comparison prints numbers instead of
    // characters. The matrix is not kept; the tests read the placement from the sprite's
    // getWorld().
    int AddQuad(const Zelta::Matrix4x4*, const float size[2], const uint8_t colour[4], const float rect[4]) override
    {
        calls.push_back("AddQuad");
        quadSize = {size[0], size[1]};
        colourBytes = {colour[0], colour[1], colour[2], colour[3]};
        sourceRect = {rect[0], rect[1], rect[2], rect[3]};
        return 0;
    }
    int AddVertices(const void*, const void*, unsigned) override { return 0; }
    // `count` is a number of indices, not of bytes. They are read as 16-bit words, in line with
    // the 2 that GetIndexSize reports.
    int AddIndices(const void* data, unsigned count) override
    {
        const auto* words = static_cast<const uint16_t*>(data);
        indices.assign(words, words + count);
        return 0;
    }
    void Advance(unsigned, unsigned) override {}
    int Draw() override { return 0; }
    int GetVertexCount() override { return 4; }
    int GetIndexCount() override { return 6; }
    int GetIndexSize() override { return 2; }
    void SetUserValue1(const int&) override {}
    void SetUserValue2(const int&) override {}
    void SetUserObject(Zelta::IInterface*, const int*) override {}

    std::vector<std::string> calls;
    std::array<float, 2> quadSize{};
    std::array<int, 4> colourBytes{};
    std::array<float, 4> sourceRect{};
    std::vector<uint16_t> indices;
};

// Hands out the quads in `sprites` one after another and then returns null, which lets a test run
// the engine out of quads.
class Graphics3D : public OstrelTest::FakeGraphics {
public:
    Zelta::ISprite3D* CreateSprite3D(int quads, Zelta::ITexture*) override
    {
        if (quads != 1 || next >= sprites.size()) return nullptr;
        // The caller receives a reference of its own; TearDown checks that it was released.
        sprites[next]->AddRef();
        return sprites[next++];
    }
    // A recording state for the tests that read it; none for the others.
    Zelta::IDeviceState* CreateDeviceState() override
    {
        if (!recordStates) return nullptr;
        states.push_back(std::make_unique<OstrelTest::FakeState>());
        states.back()->refs = 1;
        // The list owns the state, so a test can still read it whatever the sprite does with its
        // reference. Each state has its own allocation, so its address holds when the list grows.
        return states.back().get();
    }
    std::vector<FakeSprite3D*> sprites;
    // Setting this back to 0 hands out the same quads again once earlier sprites have released
    // them.
    size_t next = 0;
    bool recordStates = false;
    std::vector<std::unique_ptr<OstrelTest::FakeState>> states;
};

// Runs scripts against the two recording quads and one 128 by 64 texture, then checks that none of
// them is still referenced.
class ScriptSprite3D : public OstrelTest::AppFixture {
protected:
    void SetUp() override
    {
        // The base goes first, because the lines below already use `app`.
        AppFixture::SetUp();
        graphics.loadable["tree.png"] = &tree;
        graphics.sprites = {&first, &second};
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Share(&graphics);
        task = pushNew(new OstrelTest::PlainTask("scene"));
        ScriptServices services;
        services.files = &files;
        services.scriptClasses = kClasses;
        host = std::make_unique<CSquirrel>(services);
    }
    void TearDown() override
    {
        // The script host goes before the base fixture, and the counts are read last, when neither
        // scripts nor tasks should hold a quad or the texture.
        host.reset();
        AppFixture::TearDown();
        EXPECT_EQ(0, first.refs) << "every quad was given back";
        EXPECT_EQ(0, second.refs);
        EXPECT_EQ(0, tree.refs);
    }
    // Gives back what the script left in `out`, or a text starting with "error: " when the script
    // failed.
    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }
    // Null when the task has no object of that name or when it is of another class, which the last
    // test relies on to tell its two sprite classes apart.
    Squirrel::SQSprite3D* object(const char* name)
    {
        return dynamic_cast<Squirrel::SQSprite3D*>(task->findObject(name));
    }

    static constexpr std::array<ScriptClassRegistration, 2> kClasses = {{
        {"SQSprite3D", &Squirrel::SQSprite3D::registerClass},
        {"SQSprite", &Squirrel::SQSprite::registerClass},
    }};
    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    OstrelTest::PlainTask* task = nullptr;
    Graphics3D graphics;
    OstrelTest::FakeTexture tree{128, 64};
    FakeSprite3D first, second;
};

// The expected text reads: 57 functions in the class besides the constructor, 0 from create, the
// texture's size, then the position. Registering or removing a script function changes the 57.
TEST_F(ScriptSprite3D, ClassAndCreate)
{
    EXPECT_EQ(
        "57 0 128 64 | 10 20 30",
        Run("local n = 0; foreach (k, v in SQSprite3D) if (typeof v == \"function\" && k != \"constructor\") n++\n"
            "::s <- SQSprite3D(\"tree\")\n"
            "out = n + \" \" + s.create(10.0, 20.0, 30.0, \"tree.png\")\n"
            "s.getSize(); out += \" \" + SQMATH_RET_1 + \" \" + SQMATH_RET_2\n"
            "s.getMove(); out += \" | \" + SQMATH_RET_1 + \" \" + SQMATH_RET_2 + \" \" + SQMATH_RET_3"));
    // Two triangles, 0 1 2 and 2 1 3, which share the edge between corners 1 and 2.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 1, 3}), first.indices);
    auto* sprite = object("tree");
    ASSERT_NE(nullptr, sprite);
    // Colour and source rectangle reach the quad here; until then the recorded arrays are still
    // zero.
    sprite->prepareDraw();
    EXPECT_EQ((std::array<int, 4>{255, 255, 255, 255}), first.colourBytes) << "white and opaque";
    EXPECT_EQ((std::array<float, 4>{0, 0, 128, 64}), first.sourceRect) << "the whole texture";
    // Centred on its position: the quad's centre point is moved to the origin only.
    EXPECT_FLOAT_EQ(10.0f, sprite->getWorld().m[3][0]);
    // The translation sits in row 3 of the matrix.
    EXPECT_FLOAT_EQ(20.0f, sprite->getWorld().m[3][1]);
}

// Colours are scaled by 255 and cut to whole numbers: 0.5 gives 127.5 and so 127, -0.5 is held at
// 0, and 1.2 would be 306, which is 50 in a byte. The fade of 2.0 is held at opaque.
TEST_F(ScriptSprite3D, ColourBytesAreClampedAndPlacementFollowsCentreAndPivot)
{
    // The zero times make colour and fade take effect at once, so no frame has to pass before
    // prepareDraw.
    Run("::s <- SQSprite3D(\"tree\"); s.create(0.0, 0.0, 0.0, \"tree.png\")\n"
        "s.setColor(1.2, -0.5, 0.5, 0, 0); s.fade(2.0, 0, 0)\n"
        "s.setCenter(0.0, 0.0); s.setPivot(10.0, 0.0)");
    auto* sprite = object("tree");
    ASSERT_NE(nullptr, sprite);
    sprite->prepareDraw();
    EXPECT_EQ((std::array<int, 4>{255, 0, 127, 255}), first.colourBytes) << "1.2 would wrap to 50 unclamped";
    // Corner with the smallest x and y at the position, then 10 pixels toward -x.
    EXPECT_FLOAT_EQ(64.0f - 10.0f, sprite->getWorld().m[3][0]);
    // Half the texture's height: with the centre at 0, 0 the quad's middle lies 64 and 32 pixels
    // from the position. The pivot has no y part, so it moves x alone, from 64 to 54.
    EXPECT_FLOAT_EQ(32.0f, sprite->getWorld().m[3][1]);
}

// The first create takes `first`; the second takes `second` and releases `first`. The missing file
// then fails with -1 and releases `second`, and the last create fails as well, because the engine
// has handed out both quads and `next` does not go back.
TEST_F(ScriptSprite3D, ASecondCreateGivesBackTheFirstAndAFailedOneHoldsNothing)
{
    EXPECT_EQ("0 0 -1 -1",
              Run("::s <- SQSprite3D(\"tree\")\n"
                  "out = s.create(0.0, 0.0, 0.0, \"tree.png\") + \" \"\n"
                  "out += s.create(0.0, 0.0, 0.0, \"tree.png\") + \" \"\n"
                  "out += s.create(0.0, 0.0, 0.0, \"missing.png\") + \" \"\n"
                  "out += s.create(0.0, 0.0, 0.0, \"tree.png\")"))
        << "the fake engine has only two quads to give";
    EXPECT_EQ(0, first.refs) << "released by the second create";
    EXPECT_EQ(0, second.refs) << "released by the failed create";
    auto* sprite = object("tree");
    ASSERT_NE(nullptr, sprite);
    // The script object lives on after the failure, so it must cope with having no quad; adding it
    // to a scene is the case tried below.
    EXPECT_EQ(nullptr, sprite->getEngineSprite());
    CScene* scene = task->getBackBuffer()->getScene();
    sprite->addToScene(scene);
    EXPECT_TRUE(scene->entries().empty()) << "no quad, no scene entry";
}

TEST_F(ScriptSprite3D, EachFrameHandsTheSceneOneEntryUnlessErased)
{
    Run("::s <- SQSprite3D(\"tree\"); s.create(0.0, 0.0, 0.0, \"tree.png\")");
    auto* sprite = object("tree");
    ASSERT_NE(nullptr, sprite);
    CScene* scene = task->getBackBuffer()->getScene();
    sprite->addToScene(scene);
    ASSERT_EQ(1u, scene->entries().size());
    EXPECT_EQ(&first, scene->entries()[0].sprite);
    // Emptied so that the check after setErase sees that call's result alone.
    scene->entries().clear();
    sprite->setErase(1);
    sprite->addToScene(scene);
    EXPECT_TRUE(scene->entries().empty()) << "an erased sprite is not put into the scene";
}

// Each blend mode sets its enable, operation, source and destination on the
// quad's state, the alpha channel's always (0, 1, 1); a mode past the table
// leaves the last one set.
TEST_F(ScriptSprite3D, BlendModesSetTheirBlendOnTheState)
{
    // Must be set before create: with it off, CreateDeviceState returns null and there would be no
    // state to read.
    graphics.recordStates = true;
    ASSERT_EQ("0", Run("::s <- SQSprite3D(\"tree\"); out = \"\" + s.create(0.0, 0.0, 0.0, \"tree.png\")"));
    ASSERT_EQ(1u, graphics.states.size());
    // A reference, not a copy, so each pass of the loop sees what setBlendMode has just written.
    const std::array<int, 7>& blend = graphics.states[0]->blend;
    EXPECT_EQ((std::array<int, 7>{1, 0, 4, 5, 0, 1, 1}), blend) << "alpha blending from the start";
    // The order of the rows matters, since the state carries over from one to the next. Alpha is
    // tried after additive, because the sprite starts with alpha and an ignored call would go
    // unnoticed. The two unknown modes repeat the subtractive values they follow.
    const struct {
        int mode;
        std::array<int, 7> blend;
    } cases[] = {
        {0, {0, 0, 1, 0, 0, 1, 1}},  // opaque
        {2, {1, 0, 4, 1, 0, 1, 1}},  // additive
        {1, {1, 0, 4, 5, 0, 1, 1}},  // alpha
        {3, {1, 2, 4, 1, 0, 1, 1}},  // subtractive
        {4, {1, 2, 4, 1, 0, 1, 1}},  // unknown: unchanged
        {-1, {1, 2, 4, 1, 0, 1, 1}},
    };
    auto* sprite = object("tree");
    ASSERT_NE(nullptr, sprite);
    for (const auto& c : cases) {
        sprite->setBlendMode(c.mode);
        EXPECT_EQ(c.blend, blend) << "mode " << c.mode;
    }
}

// The move lasts 1000, so seeking to 99999 stops at 1000. Reaching the end by seeking does not
// finish the move: it still counts as moving until an update runs on a later frame.
TEST_F(ScriptSprite3D, TweensRunOnFramesAtTheirTimeScale)
{
    Run("::s <- SQSprite3D(\"tree\"); s.create(0.0, 0.0, 0.0, \"tree.png\")\n"
        "s.setTimeScale(0.5); s.move(100.0, 0.0, 0.0, 1000, 0); s.setMoveTimer(99999.0)");
    auto* sprite = object("tree");
    ASSERT_NE(nullptr, sprite);
    EXPECT_FLOAT_EQ(1000.0f, sprite->getMoveTimer()) << "seeking clamps to the duration";
    EXPECT_EQ(1, sprite->isMoving());
    // Moves the clock on by 20 so that update() sees a new frame.
    Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
    sprite->update();
    EXPECT_EQ(0, sprite->isMoving());
    // The first argument is the integer 1 where the binding takes a float, so the call is refused
    // with an error instead of being converted.
    EXPECT_EQ("error: Incorrect function argument", Run("SQSprite3D(\"x\").move(1, 0.0, 0.0, 0, 0)"));
}

}  // namespace

namespace {

// A movie quad's sound follows its volume, its sound groups and the movies'
// sound type; each movie has one volume control, given back with it.
TEST_F(ScriptSprite3D, AMovieQuadSoundsThroughItsSoundGroups)
{
    // The movie and its frames are locals that the script's sprite uses, so the sprite has to be
    // dropped before the test returns.
    OstrelTest::FakeMovie movie;
    OstrelTest::FakeTexture frames[2] = {{320, 180}, {320, 180}};
    core.movie = &movie;
    // createMovie takes two blank textures from this list, which is why it is filled again before
    // the later creates.
    graphics.blank = {&frames[0], &frames[1]};
    app->soundGroups->defineSoundGroup("bgm");
    // From 0.5 to 0.5 in no time, so the group is at half volume from the start.
    app->soundGroups->findSoundGroup("bgm")->volume.setAction(0.5f, 0.5f, 0, 0);
    ASSERT_EQ("0", Run("::s <- SQSprite3D(\"m\"); out = \"\" + s.createMovie(0.0, 0.0, 0.0, \"m.mp4\", 0)\n"
                       "s.addSoundGroup(\"bgm\", 2, 1.5); s.addSoundGroup(\"none\", 0, 1.0)\n"
                       "s.setVolumeControlFadeTime(300, 2, 400, 3); s.play(0); s.setVolume(0.5, 0, 0)"));
    auto* sprite = object("m");
    ASSERT_NE(nullptr, sprite);
    CVolumeControl* control = sprite->getVolumeControl();
    ASSERT_NE(nullptr, control);
    ASSERT_EQ(1u, control->memberships.size()) << "a name without a group is ignored";
    EXPECT_EQ(2, control->memberships[0].priority);
    EXPECT_EQ(1.0f, control->memberships[0].level) << "clamped";
    EXPECT_EQ((std::array<int, 4>{300, 2, 400, 3}),
              (std::array<int, 4>{int(control->fadeUpTime), control->fadeUpCurve, int(control->fadeDownTime),
                                  control->fadeDownCurve}));
    // The sprite's 0.5 times the group's 0.5 gives 0.25, with the membership level of 1.5 held at
    // 1. No frame has run yet, so setVolume itself must have passed it on.
    EXPECT_FLOAT_EQ(0.25f, movie.volume) << "applied in the call, through the groups weighed when it started";

    // One frame: the groups settle first, then the clock moves on, and the sprite's update picks
    // up the result.
    auto frame = [&] {
        app->soundGroups->update();
        Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
        sprite->update();
    };
    frame();
    EXPECT_FLOAT_EQ(0.25f, movie.volume) << "the group at half volume";
    // Entry 4 is the sound type this movie's control follows. At half volume it halves the result
    // once more: 0.5 times 0.5 times 0.5 is 0.125.
    SoundTypeVolume& movies = app->soundGroups->getSoundTypeVolume(4)->second;
    movies.volume->setAction(0.5f, 0.5f, 0, 0);
    movies.isFading = 1;
    Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
    sprite->update();
    EXPECT_FLOAT_EQ(0.125f, movie.volume) << "the movies' sound type at half volume";

    // Running another main script drops the objects of the one before, which frees the first
    // sprite's quad and its control.
    Run("out = \"\"");
    // Starts again at the first quad. The two creates below need both, since each takes a new one.
    graphics.next = 0;
    graphics.blank = {&frames[0], &frames[1]};
    ASSERT_EQ("0 0", Run("::s <- SQSprite3D(\"m\"); out = s.createMovie(0.0, 0.0, 0.0, \"m.mp4\", 0) + \" \"\n"
                         "out += s.createMovie(0.0, 0.0, 0.0, \"m.mp4\", 0)"));
    // Two creates on one object must leave a single control; a count of 2 would mean that the
    // first movie's control leaked.
    EXPECT_EQ(1u, app->soundGroups->controls.size()) << "a second movie gives the first one's control back";
    Run("out = \"\"");
    EXPECT_TRUE(app->soundGroups->controls.empty()) << "and the object its own";
}

// A movie's sound starts at its volume. While the movie is silent its sound
// control falls to level 0 and the movie keeps that volume: a voice that
// started so would lose the movie's first sound until the next update. Both
// movie classes, on play and on a resume after a pause.
TEST_F(ScriptSprite3D, AMoviesSoundStartsAtItsVolume)
{
    // `create` is the script that makes the sprite, and `resume` chooses whether the start under
    // test is a play or a resume after a pause.
    struct Case {
        const char* what;
        const char* create;
        bool resume;
    };
    // Both scripts name the object "m", so the same lookup serves either class.
    const char* makeFlat = "::s <- SQSprite(\"m\"); out = \"\" + s.createMovie(\"m.mp4\", 0)";
    const char* makeQuad = "::s <- SQSprite3D(\"m\"); out = \"\" + s.createMovie(0.0, 0.0, 0.0, \"m.mp4\", 0)";
    const Case cases[] = {
        {"sprite, play", makeFlat, false},
        {"sprite, resume", makeFlat, true},
        {"3D sprite, play", makeQuad, false},
        {"3D sprite, resume", makeQuad, true},
    };
    app->soundGroups->defineSoundGroup("bgm");
    app->soundGroups->findSoundGroup("bgm")->volume.setAction(0.5f, 0.5f, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new movie for each case, so `startVolume` is back at -1 and cannot carry a good value
        // over from the case before.
        OstrelTest::FakeMovie movie;
        OstrelTest::FakeTexture frames[2] = {{320, 180}, {320, 180}};
        core.movie = &movie;
        graphics.next = 0;
        graphics.blank = {&frames[0], &frames[1]};
        ASSERT_EQ("0", Run(std::string(c.create) + "\ns.addSoundGroup(\"bgm\", 0, 1.0); s.setVolume(0.5, 0, 0)"));
        // One of these two casts succeeds, depending on the class the case made; the lambdas below
        // call whichever is set.
        auto* flat = dynamic_cast<Squirrel::SQSprite*>(task->findObject("m"));
        auto* quad = object("m");
        ASSERT_TRUE(flat || quad);
        auto start = [&] { flat ? flat->play(0) : quad->play(0); };
        auto frame = [&] {
            app->soundGroups->update();
            Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
            // Updates through the task, so the same frame step works for both classes.
            task->updateObjects();
        };
        // Three frames let the control fall to level 0 before the start. Without them the movie
        // might still hold its normal volume, and a start that forgot to restore it would pass.
        for (int i = 0; i < 3; ++i) frame();
        ASSERT_FLOAT_EQ(0.0f, movie.volume) << "silent while stopped";
        if (c.resume) {
            start();
            for (int i = 0; i < 3; ++i) frame();
            flat ? flat->pause() : quad->pause();
            // Silences the movie again, this time through the pause, so that the resume also
            // begins from volume 0.
            for (int i = 0; i < 3; ++i) frame();
            ASSERT_FLOAT_EQ(0.0f, movie.volume) << "silent while paused";
            flat ? flat->onResume() : quad->onResume();
        } else {
            start();
        }
        // Recorded inside Play or Resume, before any frame has run: the sprite must set 0.5 times
        // 0.5 before it starts the movie. Setting it afterwards would leave 0 here, even though
        // `volume` would look right.
        EXPECT_FLOAT_EQ(0.25f, movie.startVolume) << "half volume in a group at half volume, from the first sample";
        frame();
        EXPECT_FLOAT_EQ(0.25f, movie.volume) << "and it stays there";
        // Drops the script's sprite while the movie and its frames still exist; they are locals of
        // this pass of the loop.
        Run("out = \"\"");
        // Cleared so that `core` does not keep a pointer to a movie that is about to go out of
        // scope.
        core.movie = nullptr;
    }
}

}  // namespace

// "SQSmoke" driven from scripts over the recording sprite batch: what create
// hands to the engine, where the quads land, the property methods, layer
// parameters, the mask transition and its surface watch, the objects found
// by name and cloned instances.

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../sprite/FakeSpriteEngine.h"
#include "SmokeFixture.h"
#include "sprite/SpriteDisplacementMap.h"
#include "sprite/SpriteMask.h"
#include "sprite/TextureWacher.h"

namespace {

using Ostrel::Squirrel::SQSmoke;

// A task object that answers as a camera script object does.
class CameraObject : public Ostrel::CTaskObject {
public:
    // The camera is kept as a plain pointer and no reference is taken here, so the counts a test
    // reads from engineCamera.refs come from the smoke alone. The camera has to outlive this
    // object.
    CameraObject(const std::string& name, Zelta::ICamera* camera) : CTaskObject(name), m_camera(camera) {}
    bool isCamera() override { return true; }
    void* getCamera() override { return m_camera; }

private:
    Zelta::ICamera* m_camera;
};

// A task object that drives a framework object, as a script object drives
// the sprite it holds.
class DrivingObject : public Ostrel::CTaskObject {
public:
    // Takes no reference on the driven object, so its count stays at the creator's one until a
    // smoke adds its own.
    DrivingObject(const std::string& name, Ostrel::CFrame* driven) : CTaskObject(name), m_driven(driven) {}
    Ostrel::CFrame* getFrame() override { return m_driven; }

private:
    Ostrel::CFrame* m_driven;
};

// How many pages of the bytes at data are in memory.
size_t ResidentPages(const void* data, size_t bytes)
{
    // mincore wants a page-aligned start, so the address is rounded down and the length grows by
    // what was cut off. With 4096-byte pages, data at 8292 and 5000 bytes give start 8192, length
    // 5100 and two pages.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(data) / page * page;
    const size_t length = reinterpret_cast<uintptr_t>(data) + bytes - start;
    std::vector<unsigned char> resident((length + page - 1) / page);
    // A failed query counts every page as resident, so a test that expects 0 fails instead of
    // passing on no information.
    if (mincore(reinterpret_cast<void*>(start), length, resident.data()) != 0) return resident.size();
    size_t count = 0;
    // Only the lowest bit of each byte tells residency; the other bits are reserved and must not
    // be counted.
    for (unsigned char r : resident) count += r & 1;
    return count;
}

class ScriptSmoke : public OstrelTest::SmokeFixture {
protected:
    // Create's result goes into out before the extra script runs, so the answer starts with "0" or
    // "-1" and whatever that script appends follows, as in "0wipe.png". It goes through Run and
    // therefore a new VM: a smoke from an earlier script is released, and references to it must
    // not be used afterwards.
    std::string Make(const std::string& more)
    {
        return Run("::s <- SQSmoke(\"smoke\")\nout += s.create(\"smoke.png\")\n" + more);
    }
    // Compares whole recorded strings, so "SetMask" does not match "SetMask null". The record
    // grows until a test clears sprite.calls, which is needed to ask about one frame only.
    bool Called(const std::string& call) const
    {
        return std::find(sprite.calls.begin(), sprite.calls.end(), call) != sprite.calls.end();
    }
};

TEST_F(ScriptSmoke, CreateHandsTheBatchItsSettings)
{
    ASSERT_EQ("0", Make(""));
    SQSmoke& smoke = *Smoke();
    EXPECT_EQ(core.graphics.spriteQuads, 131070);
    EXPECT_EQ(core.graphics.spriteOptions[0], 1);
    EXPECT_EQ(core.graphics.spriteOptions[1], 1);
    EXPECT_EQ(sprite.blendMode, 1);
    EXPECT_EQ(sprite.filtering, 1);
    EXPECT_EQ(sprite.uvOffset[0], 0.0f);
    EXPECT_EQ(sprite.uvOffset[1], 0.00001f);
    EXPECT_EQ(texture.refs, 0) << "the texture goes back once the batch holds it";
    EXPECT_EQ(smoke.textureHeight(), 128.0f);
    EXPECT_EQ(smoke.points().size(), 65536u);
    // The store of points is made without writing it: no page of it is in
    // memory before the ribbon reaches it.
    EXPECT_EQ(ResidentPages(smoke.points().data(), smoke.points().size() * sizeof(SQSmoke::RibbonPoint)), 0u);
    EXPECT_EQ(smoke.getParent(), task);

    // With no batch to hand out, the next create must fail. Make releases the first smoke on the
    // way, so the object is looked up again below instead of using the reference above.
    core.graphics.sprite2D = nullptr;
    EXPECT_EQ("-1", Make("")) << "no batch: create fails";
    EXPECT_EQ(Smoke()->sprite(), nullptr);
}

TEST_F(ScriptSmoke, QuadsSitAtThePixelPositionAndDrawOnlyWhileVisible)
{
    // A layer of length 4 runs to six points, two more than its length, and neighbouring points
    // share a quad.
    ASSERT_EQ("0", Make("s.addLayer({length = 4.0})\ns.move(100.0, 50.0, 0, 0)\n"));
    SQSmoke& smoke = *Smoke();
    Frame(smoke);
    // Frame ends with the update, so what that update did to the layer reaches the batch only
    // through another transform and preparation.
    smoke.updateTransform();
    smoke.prepareDraw();
    ASSERT_EQ(sprite.quads.size(), 5u) << "six points, five quads";
    // The head's near corner, five pixels left of the origin at (100, 50).
    const Zelta::Vector4D& corner = sprite.quads[0].positions[2];
    // Pixels become clip coordinates on the 640 by 360 target: x is 2 * 95 / 640 - 1 = -0.703.
    // Below, y is flipped because pixels count downwards: 1 - 100 / 360 = 0.722.
    EXPECT_NEAR(corner.x, 2.0f * (100.0f - 5.0f) / 640.0f - 1.0f, 1e-5f);
    EXPECT_NEAR(corner.y, 1.0f - 2.0f * 50.0f / 360.0f, 1e-5f);
    EXPECT_EQ(sprite.quads[0].colours[2], 0xFFFFFFFFu);
    EXPECT_EQ(sprite.quads[0].uvs[3][0], 1.0f);

    sprite.calls.clear();
    Frame(smoke);
    EXPECT_TRUE(Called("Draw"));
    struct Hidden {
        const char* how;
        const char* undo;
    };
    // Each way of hiding is undone before the next is tried, so that setErase is tested on a smoke
    // that fade has made visible again.
    for (const Hidden& h : {Hidden{"fade(0.0, 0, 0)", "fade(1.0, 0, 0)"}, Hidden{"setErase(1)", "setErase(0)"}}) {
        More(std::string("::s.") + h.how);
        sprite.calls.clear();
        Frame(smoke);
        EXPECT_FALSE(Called("Draw")) << h.how;
        EXPECT_EQ(smoke.layers()[0].count, 6u) << "the layers keep updating";
        More(std::string("::s.") + h.undo);
    }
}

TEST_F(ScriptSmoke, PropertyMethods)
{
    struct Case {
        const char* script;
        const char* out;
    };
    // None of these smokes has had create called, so the properties must work without a batch. The
    // rows also fix some less obvious rules: move keeps the z of 3 set by move3D, getColor answers
    // for index 99, a frequency timer set to 20 on a change of 10 reads back 10, and fade refuses
    // the integer 1 where it takes the float 0.5.
    const Case cases[] = {
        {"s.move3D(1.0, 2.0, 3.0, 0, 0); s.move(4.0, 5.0, 0, 0); s.getMove()", "4,5,3,0"},
        {"s.scale(1.0, 1.0, 0, 0); s.scale(2.0, 3.0, 0, 0); s.getScale()", "2,3,1,0"},
        {"s.rotate(10.0, 20.0, 30.0, 0, 0); s.getRotate()", "10,20,30,0"},
        {"s.setColor(7, 0.5, 0.25, 1.0, 0, 0); s.getColor(99)", "0.5,0.25,1,0"},
        {"s.setColor(0, 0.0, 0.0, 0.0, 100, 0); s.setColorTimer(3, 40.0); out += s.getColorTimer(1)", "40"},
        {"s.fade(0.5, 0, 0); out += s.getFade()", "0.5"},
        {"s.setFrequency(2.0, 10, 0); s.setFrequencyTimer(20.0); out += s.getFrequencyTimer()", "10"},
        {"s.setPriority(5); out += s.getPriority()", "5"},
        {"s.link(\"anything\"); out += s.getFrequency()", "1"},
        {"s.fade(1, 0, 0)", "error: "},
    };
    for (const Case& c : cases) {
        const std::string ret = "out += SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \",\" + SQMATH_RET_3 + \",\" + SQMATH_RET_4";
        // Vector getters leave their result in SQMATH_RET_1 to SQMATH_RET_4 instead of returning
        // it. A row that calls a getter without "out +=" is taken for one of these and gets the
        // line that prints the four values; a new row has to follow that pattern.
        const bool vector = std::string(c.script).find("s.get") != std::string::npos &&
                            std::string(c.script).find("out +=") == std::string::npos;
        const std::string out = Run(std::string("::s <- SQSmoke(\"smoke\")\n") + c.script + "\n" + (vector ? ret : ""));
        // Only the prefix is compared, so the wording of a script error may change freely.
        if (std::string(c.out) == "error: ") EXPECT_EQ(out.rfind("error: ", 0), 0u) << out;
        else EXPECT_EQ(out, c.out) << c.script;
    }
}

TEST_F(ScriptSmoke, BlendModeReachesOnlyAnExistingBatch)
{
    // An empty answer also shows that the call raised no script error without a batch.
    ASSERT_EQ("", Run("::s <- SQSmoke(\"smoke\")\ns.setBlendMode(3)"));
    EXPECT_FALSE(Called("SetBlendMode 3"));
    ASSERT_EQ("0", Make("s.setBlendMode(3)"));
    EXPECT_EQ(sprite.blendMode, 3);
}

TEST_F(ScriptSmoke, LayerParametersMoveOnlyWhatTheTableNames)
{
    // With one layer, index 1 equals the count and is the first one out of range. The answer is
    // still "0", so none of the three ignored calls raises an error.
    ASSERT_EQ("0", Make("s.addLayer({width = 100.0})\n"
                        "s.setLayerParameter(-1, {width = 1.0}, 0, 0)\n"
                        "s.setLayerParameter(1, {width = 1.0}, 0, 0)\n"
                        "s.setLayerParameter(0, 5, 0, 0)\n"));
    SQSmoke& smoke = *Smoke();
    SQSmoke::Layer& layer = smoke.layers()[0];
    EXPECT_EQ(layer.width.now, 100.0f) << "index -1, the count and a non-table do nothing";

    Frame(smoke);
    ASSERT_TRUE(layer.width_noise.value.active) << "the default bounds wander";
    // The bounds arrive reversed, 3 and 2, and are stored in order as 2 and 3.
    More("::s.setLayerParameter(0, {width_noise = {min = 3.0, max = 2.0, min_time = 10, max_time = 40}}, 0, 0)");
    EXPECT_FALSE(layer.width_noise.value.active) << "new bounds end the running leg";
    EXPECT_EQ(layer.width_noise.min, 2.0f);
    EXPECT_EQ(layer.width_noise.max, 3.0f);
    EXPECT_EQ(layer.width.now, 100.0f);
    EXPECT_FALSE(layer.width.active);
    EXPECT_FALSE(layer.color.active);
    Frame(smoke);
    EXPECT_GE(layer.width_noise.value.dst, 2.0f) << "the next update starts a leg in the new bounds";
    EXPECT_LE(layer.width_noise.value.actionTime, 40.0f);

    // The time of 100 makes the width a running change, so dst holds the new value. The incomplete
    // colour is skipped without holding back the width from the same table.
    More("::s.setLayerParameter(0, {width = 50.0, color = {r = 0.5, g = 0.5}}, 100, 0)");
    EXPECT_EQ(layer.width.dst, 50.0f);
    EXPECT_TRUE(layer.width.active);
    EXPECT_FALSE(layer.color.active) << "a colour needs all of r, g and b";
    More("::s.setLayerParameter(0, {color = {r = 0.5, g = 0.5, b = 0.0}}, 100, 0)");
    EXPECT_TRUE(layer.color.active);
    EXPECT_EQ(layer.color.dst.z, 0.0f);

    // Noise times out of order swap, compared unsigned: a negative time
    // counts as the longer one.
    const struct {
        // As an unsigned 32-bit number -1 is 4294967295, more than 10, so the pair (-1, 10) is
        // stored as minimum 10 and maximum -1.
        int minTime, maxTime, expectMin, expectMax;
    } times[] = {{40, 10, 10, 40}, {-1, 10, 10, -1}};
    for (const auto& t : times) {
        More("::s.setLayerParameter(0, {width_noise = {min_time = " + std::to_string(t.minTime) +
             ", max_time = " + std::to_string(t.maxTime) + "}}, 0, 0)");
        EXPECT_EQ(layer.width_noise.min_time, t.expectMin) << t.minTime << " " << t.maxTime;
        EXPECT_EQ(layer.width_noise.max_time, t.expectMax) << t.minTime << " " << t.maxTime;
    }
}

// Reading a key of a table with a delegate runs script, which here adds 64
// layers to the very smoke whose method is reading: the call then does what
// it does for the values given plainly, and the layers added meanwhile stay.
TEST_F(ScriptSmoke, ATableWhoseReadAddsLayersGivesItsValuesAsPlainOnes)
{
    // The table is empty, so each key looked up goes to _get, which answers 7.0. This text runs
    // after Make has created ::s, which the delegate needs.
    const std::string table =
        "::busy <- false\n"
        "::t <- delegate { _get = function(k) {\n"
        "  if (!::busy) { ::busy = true; for (local i = 0; i < 64; i++) ::s.addLayer({}); ::busy = false }\n"
        "  return 7.0 } } : {}\n";
    const struct {
        const char* name;
        const char* call;
        // addLayer(t) places its own layer behind those added while it read the table, so its
        // index is not fixed. setLayerParameter must still hit layer 0, although the list grew
        // under it.
        size_t layer;  // the layer the call set: ~0 for the last one
    } cases[] = {
        {"addLayer", "s.addLayer(t)\n", ~size_t{0}},
        {"setLayerParameter", "s.addLayer({})\ns.setLayerParameter(0, t, 10, 0)\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ("0", Make(table + c.call));
        SQSmoke& smoke = *Smoke();
        // Proves that the delegate really ran during the call; one plain layer would not get here.
        ASSERT_GT(smoke.layers().size(), 64u);
        // The reference is taken only once the script is done, since the list grows while it runs.
        const SQSmoke::Layer& layer = c.layer == ~size_t{0} ? smoke.layers().back() : smoke.layers()[c.layer];
        // The destination is checked, not the current value, because the second case changes over
        // a time of 10.
        EXPECT_EQ(layer.width.dst, 7.0f);
        EXPECT_EQ(layer.tail_length.dst, 7.0f);
        EXPECT_EQ(layer.speed_y.dst, 7.0f);
        Frame(smoke);
    }
}

TEST_F(ScriptSmoke, TransitionMasksLoadOnceAndLeaveWithTheirSurface)
{
    // The watcher must know the name before the transition starts, so that the smoke has a surface
    // to watch.
    app->textureWatcher->addTexture("wipe.png");
    ASSERT_EQ("0wipe.png", Make("s.transition(0.0, 1.0, 0.5, \"wipe.png\", 10, 0)\n"
                                "out += s.getTransitionFilename()"));
    SQSmoke& smoke = *Smoke();
    const int loads = core.graphics.textureLoads;
    EXPECT_EQ(mask.refs, 1);
    EXPECT_EQ(app->textureWatcher->slotCount("wipe.png"), 1u);
    Frame(smoke);
    // The batch records its numbers with std::to_string, hence the six decimals.
    EXPECT_TRUE(Called("SetTransition 0.000000 1.000000 0.000000 0.500000"));

    // The same name again restarts the value without loading anything.
    Frame(smoke);
    More("::s.transition(1.0, 0.0, 0.25, \"wipe.png\", 0, 0)");
    EXPECT_EQ(core.graphics.textureLoads, loads);
    EXPECT_TRUE(smoke.transitionChanged());

    // The surface goes: the smoke drops the mask.
    sprite.calls.clear();
    // Deleting the surface notifies the smoke, which gives back its reference, clears the name and
    // takes the texture from the batch.
    app->textureWatcher->deleteTexture("wipe.png");
    EXPECT_EQ(mask.refs, 0);
    EXPECT_EQ(std::string(smoke.getTransitionFilename()), "");
    EXPECT_TRUE(Called("SetTransitionTexture null"));

    // A mask that cannot be loaded leaves no name; create keeps the name but
    // not the texture, so the same name loads nothing afterwards.
    EXPECT_EQ("", More("::s.transition(0.0, 1.0, 0.0, \"none.png\", 0, 0)\nout += s.getTransitionFilename()"));
    More("::s.transition(0.0, 1.0, 0.0, \"wipe.png\", 0, 0)\n::s.create(\"smoke.png\")");
    EXPECT_EQ(mask.refs, 0);
    const int before = core.graphics.textureLoads;
    EXPECT_EQ("wipe.png", More("::s.transition(0.0, 1.0, 0.0, \"wipe.png\", 0, 0)\nout += s.getTransitionFilename()"));
    EXPECT_EQ(core.graphics.textureLoads, before);

    // A smoke that goes away while it watches a surface leaves no callback
    // behind to be told.
    app->textureWatcher->addTexture("wipe.png");
    // This smoke never calls create, so the mask is held and watched without a batch.
    ASSERT_EQ("", Run("::t <- SQSmoke(\"t\")\nt.transition(0.0, 1.0, 0.0, \"wipe.png\", 0, 0)"));
    EXPECT_EQ(mask.refs, 1);
    // An empty script in a new VM releases t. The deletion below would call into a destroyed smoke
    // if its callback were still registered.
    ASSERT_EQ("", Run(""));
    EXPECT_EQ(mask.refs, 0);
    app->textureWatcher->deleteTexture("wipe.png");
}

TEST_F(ScriptSmoke, ObjectsFoundByNameMustBeOfTheirKind)
{
    // Texture and camera are declared outside the block so that they outlive the objects pointing
    // at them, and the texture's count can be checked last.
    OstrelTest::FakeTexture surfaceTexture{200, 100};
    OstrelTest::FakeCamera engineCamera;
    engineCamera.fov = 60.0f;
    {
        // Named objects of each kind, and one of the wrong kind.
        auto* surface = new OstrelTest::SurfaceObject("surface", &surfaceTexture);
        task->addObject(surface);
        auto* camera = new CameraObject("camera", &engineCamera);
        task->addObject(camera);

        ASSERT_EQ("0", Make("::other <- SQSmoke(\"other\")\n"));
        SQSmoke& smoke = *Smoke();
        // "other" is a smoke, neither surface nor camera, so both setters must leave the smoke as
        // it was.
        EXPECT_EQ("0 0", More("::s.setSurface(\"other\")\n::s.setCamera(\"other\", 100.0, 0.0)\n"
                              "out += \"\" + s.serialize(\"other\") + \" \" + s.deserialize(\"surface\")"));
        EXPECT_EQ(smoke.getRenderTarget(), task->getBackBuffer());
        EXPECT_EQ(smoke.camera(), nullptr);

        More("::s.setSurface(\"surface\")");
        EXPECT_EQ(smoke.getRenderTarget(), surface->getSurface());

        // One pixel of the smoke is one pixel on the plane 100 units ahead.
        More("::s.setCamera(\"camera\", 100.0, 0.0)");
        EXPECT_EQ(smoke.camera(), &engineCamera);
        EXPECT_EQ(engineCamera.refs, 1);
        EXPECT_TRUE(Called("SetCamera"));
        // The factor is pi / 360, which turns the full angle in degrees into half of it in
        // radians. At 60 degrees, tan(30°) * 100 * 2 gives a visible height of 115.47, and over
        // the surface's 100 pixels that makes 1.1547.
        const float m = std::tan(60.0f * 0.008726646f) * 100.0f * 2.0f / 100.0f;
        EXPECT_NEAR(smoke.cameraScale().x, m, 1e-5f);
        More("::s.setCamera(\"camera\", 0.0, 0.0)");
        EXPECT_EQ(smoke.cameraScale().x, 1.0f) << "no distance: no scale";
        engineCamera.orthographic = 1;
        More("::s.setCamera(\"camera\", 100.0, 0.0)");
        EXPECT_EQ(smoke.cameraScale().x, 1.0f) << "orthographic: no scale";
        // An empty name lets go of the camera, which lives on the stack here.
        More("::s.setCamera(\"\", 0.0, 0.0)");
        EXPECT_EQ(engineCamera.refs, 0);

        // The VM goes first, so the smoke has let go of the surface before its object is removed
        // from the task and deleted.
        host.reset();
        task->removeObject(camera);
        delete camera;
        task->removeObject(surface);
        delete surface;
    }
    EXPECT_EQ(surfaceTexture.refs, 0);
}

TEST_F(ScriptSmoke, MasksAndDisplacementMapsComeOnlyFromObjectsDrivingThem)
{
    // The test owns the reference that comes with each new object and gives it back at the end.
    auto* mask = new Ostrel::CSpriteMask(32, 32);
    auto* map = new Ostrel::CSpriteDisplacementMap();
    auto* maskObject = new DrivingObject("mask", mask);
    auto* mapObject = new DrivingObject("map", map);
    task->addObject(maskObject);
    task->addObject(mapObject);
    auto count = [&](const std::string& call) { return std::count(sprite.calls.begin(), sprite.calls.end(), call); };

    // The names are crossed on purpose: each setter gets an object that exists but drives the
    // other kind.
    ASSERT_EQ("0", Make("s.setMask(\"map\")\ns.setDisplacementMap(\"mask\")"));
    EXPECT_EQ(count("SetMask null") + count("SetMask"), 0) << "an object of another kind is not taken";
    EXPECT_EQ(count("SetDisplacementMap null"), 1) << "the map is cleared first";
    EXPECT_EQ(mask->getRefCount(), 1);
    EXPECT_EQ(map->getRefCount(), 1);

    More("::s.setMask(\"mask\")\n::s.setDisplacementMap(\"map\")");
    EXPECT_EQ(count("SetMask null"), 1) << "the mask's engine mask (none over the fake engine)";
    EXPECT_EQ(mask->getRefCount(), 2) << "held";
    EXPECT_EQ(map->getRefCount(), 2) << "held";

    More("::s.setMask(\"\")");
    EXPECT_EQ(mask->getRefCount(), 1);
    EXPECT_EQ(count("SetMask null"), 1) << "the engine keeps the last mask";
    More("::s.create(\"smoke.png\")");
    EXPECT_EQ(map->getRefCount(), 1) << "create drops the map";

    // Scripts go first, then the driving objects, and last the test's own references, so nothing
    // is left pointing at a mask or map that is gone.
    host.reset();
    for (DrivingObject* object : {maskObject, mapObject}) {
        task->removeObject(object);
        delete object;
    }
    mask->release();
    map->release();
}

TEST_F(ScriptSmoke, AClonedInstanceHoldsNothingOfItsSource)
{
    // The exception is caught inside the script, so s can still be asked: its fade stays 1,
    // untouched by the clone's attempt to set 0.
    EXPECT_EQ("0refused 1", Make("local c = clone s\n"
                                 "try { c.fade(0.0, 0, 0); out += \"used \" } catch (e) { out += \"refused \" }\n"
                                 "out += s.getFade()"));
    EXPECT_EQ(sprite.refs, 1) << "the batch is held once";
}

}  // namespace

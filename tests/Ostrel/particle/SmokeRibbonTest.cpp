// Smoke layers frame by frame: the alpha curve table, the ribbon points
// against their closed forms, the point counts and the full store, the noise
// legs, the wind cycle every smoke shares, and the running phase and scroll.

#include <cmath>
#include <string>
#include <vector>

#include "SmokeFixture.h"

namespace {

using Ostrel::Squirrel::SQSmoke;

// Checks a smoke's numbers against values worked out by hand or in double precision, so a change
// in the ribbon arithmetic shows up as a numeric difference. The curve table calls the static
// curve makers directly. The other tests build smokes through a script, step them frame by frame
// and read back the layers and points that the update left, or count the quads that prepareDraw
// hands to the recording sprite. Each script run replaces the smokes of the one before, so
// pointers and references last until the next run.
TEST(SmokeAlphaCurves, FollowTheirTable)
{
    // Rows pair a low and a high kind of each family to pin the exponent p: odd kinds 1 to 15 use
    // p = (kind + 3) / 2, so 15 gives 9 and u = 0.5 gives 1 - 0.5^9 = 1 - 1/512.
    struct Case {
        int kind;
        float d, x;
        float alpha, tail;
    };
    // d = 8, h = 4; u = x / d.
    const Case cases[] = {
        {1, 8, 4, 0.75f, 0.25f},                    // 1 - u^2 / u^2
        {3, 8, 4, 0.875f, 0.125f},                  // p = 3
        {15, 8, 4, 1.0f - 1.0f / 512, 1.0f / 512},  // p = 9
        {2, 8, 2, 0.5625f, 0.4375f},                // (1 - u)^2 / 1 - (1 - u)^2
        {16, 8, 4, 1.0f / 512, 1.0f - 1.0f / 512},
        {17, 8, 2, 0.875f, 0.125f},                 // left halves, p = 2
        {17, 8, 6, 0.125f, 0.875f},                 // right halves
        {31, 8, 2, 1.0f - 0.5f / 512, 0.5f / 512},  // p = 9
        {18, 8, 2, 0.625f, 0.375f},
        {18, 8, 6, 0.375f, 0.625f},
        {32, 8, 6, 0.5f - 0.5f / 512, 0.5f + 0.5f / 512},
        {1, 8, 8, 0.0f, 1.0f},      // the alpha curve ends at the length
        {1, 8, 12, -1.25f, 1.0f},   // and goes on below 0; the tail stays at 1
        {18, 8, 20, -7.5f, 1.0f},
        {0, 8, 2, 0.75f, 0.25f},    // every other kind is linear
        {33, 8, 2, 0.75f, 0.25f},
        {-1, 8, 6, 0.25f, 0.75f},
        {-1, 8, 10, -0.25f, 1.0f},
    };
    for (const Case& c : cases) {
        // The alpha curve is not clamped past the length: kind 1 at x = 12 has u = 1.5 and gives 1
        // - 2.25 = -1.25.
        EXPECT_NEAR(SQSmoke::makeAlphaCurve(c.kind)(c.d, c.x), c.alpha, 1e-5f) << "kind " << c.kind << " x " << c.x;
        // Up to the length the tail is one minus the alpha; beyond it the tail holds at 1, so the
        // two no longer add up to 1.
        EXPECT_NEAR(SQSmoke::makeTailAlphaCurve(c.kind)(c.d, c.x), c.tail, 1e-5f) << "kind " << c.kind << " x " << c.x;
    }
}

class SmokeRibbon : public OstrelTest::SmokeFixture {
protected:
    // Smokes at the centre of the screen, each with one layer made of the
    // given table entries; the noise bounds are closed so nothing wanders.
    // One script makes them all (a new script releases the old objects).
    std::vector<SQSmoke*> MakeAll(const std::string& entries, const std::vector<std::string>& names)
    {
        // Equal bounds leave no room for a noise leg, so each factor stays at 1 and the closed
        // forms can ignore it.
        const std::string still = "{min = 1.0, max = 1.0}";
        std::string script;
        // The entries are pasted straight after the last default, so they must be empty or begin
        // with a comma. A key given again there replaces its closed default, which is how the
        // noise and wind tests open one set of bounds.
        for (const std::string& name : names)
            script += "::" + name + " <- SQSmoke(\"" + name + "\")\n" + name + ".create(\"smoke.png\")\n" + name +
                      ".move(320.0, 180.0, 0, 0)\n" + name + ".addLayer({width_noise = " + still +
                      ", break_y_noise = " + still + ", amp_y_noise = " + still + ", wind_noise = " + still +
                      ", phase_noise = {max = 0.0}, width_phase_noise = {max = 0.0}" + entries + "})\n";
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ("", Run(script));
        std::vector<SQSmoke*> made;
        for (const std::string& name : names) {
            made.push_back(Smoke(name));
            EXPECT_NE(made.back(), nullptr) << name;
        }
        return made;
    }
    SQSmoke& Make(const std::string& entries) { return *MakeAll(entries, {"smoke"})[0]; }
};

TEST_F(SmokeRibbon, PointsFollowTheClosedForms)
{
    SQSmoke& smoke = Make(", width = 100.0, length = 40.0, wind = 2.0, tail_length = 10.0,"
                          " color = {r = 0.5, g = 2.0, b = 1.0}");
    Frame(smoke);
    const SQSmoke::Layer& layer = smoke.layers()[0];
    ASSERT_EQ(layer.count, 42u) << "the head and the points 0 to 40";
    EXPECT_EQ(layer.first, 0);

    // 20 ms with wn = 2 gives a phase of -(0.003 + 0.002) * 20 = -0.1 and a scroll of 20 *
    // 0.000025 * 2 = 0.001.
    const double step = 1.2 * 16.666666;  // one 20 ms frame
    const double wn = 2.0;
    const double phase = -(wn * 0.0015 + 0.002) * step;
    EXPECT_NEAR(layer.phase, phase, 1e-5);
    EXPECT_NEAR(layer.scroll, step * 0.000025 * wn, 1e-6);

    const auto& points = smoke.points();
    EXPECT_EQ(points[0].position.x, 0.0f);
    EXPECT_EQ(points[0].colour, 0xFFFFFFFFu) << "the head is opaque white";
    // The erf term below is the integral of 0.9 * exp(-(k * s)^2) for s from 0 to i, so the
    // ribbon's rise per point starts steep and levels off towards the constant 0.1 share.
    const double k = std::sqrt(0.5 * 0.000256);
    // Point i is stored at i + 1 because the head takes slot 0. The samples cover both ends, the
    // tail fade over the first 10 points, and the stretch beyond it.
    for (int i : {0, 1, 7, 20, 39, 40}) {
        const auto& p = points[size_t(i) + 1];
        const double t = 0.016 * i;
        const double y = (1 - std::cos(t * 2.5 + phase)) * (45.0 / 2.5) * (1 - std::exp(-0.01 * i)) -
                         (1.7724539 * 0.9 / k * 0.5 * std::erf(k * i) + 0.1 * i) * 3.0;
        const double e = 1 - std::exp(-t * 0.09);
        const double a = t * 1.5 + phase;
        const double w = 100.0;  // the pinch starts at 0
        EXPECT_NEAR(p.position.x, std::sin(a) * e * w, 1e-3) << i;
        EXPECT_NEAR(p.position.y, y, 1e-2 + std::fabs(y) * 1e-5) << i;
        EXPECT_NEAR(p.position.z, std::cos(a) * e * w, 1e-3) << i;
        EXPECT_NEAR(p.windOffset.x, 0.5 * wn * t * t + wn * e * w, 1e-3) << i;
        EXPECT_NEAR(p.spreadFade, std::pow(1 - e, 8), 1e-5) << i;
        // Length curve of kind 1 times tail curve of kind 2. At i = 7 that is (1 - 0.175^2) * (1 -
        // 0.3^2) = 0.969375 * 0.91, about 0.882; at i = 0 the tail and at i = 40 the length curve
        // bring it to 0.
        const double alpha = std::clamp((1 - (i / 40.0) * (i / 40.0)) * (1 - std::pow(1 - std::min(i, 10) / 10.0, 2)),
                                        0.0, 1.0);
        EXPECT_NEAR(p.alpha, alpha, 1e-5) << i;
        const double vt = (i + 1) / 128.0 - std::sin(a);
        EXPECT_NEAR(p.uv.y, layer.scroll + 0.1 * vt, 1e-5) << i;
        // Red is the lowest byte: 0.5 * 255 = 127.5 becomes 0x7F, and 2.0 * 255 = 510 keeps its
        // low byte 0xFE. The fade travels in p.alpha, so the top byte stays 0xFF.
        EXPECT_EQ(p.colour, 0xFFFFFE7Fu) << "r 0.5 truncated to 127, g 2.0 wrapped to 254, b 255, opaque";
    }
    EXPECT_EQ(points[1].position.y, 0.0f) << "the first point lies at the origin, like the head";
}

TEST_F(SmokeRibbon, CountsFollowTheLengthAndTheStoreCutsLayersShort)
{
    struct Case {
        const char* length;
        uint32_t points;
    };
    // The count is the length rounded up, plus 2 for the head and point 0: 2.5 gives 3 + 2 = 5.
    const Case cases[] = {{"0.0", 2}, {"2.5", 5}, {"1024.0", 1026}};
    for (const Case& c : cases) {
        SQSmoke& smoke = Make(std::string(", length = ") + c.length);
        Frame(smoke);
        EXPECT_EQ(smoke.layers()[0].count, c.points) << c.length;
        smoke.updateTransform();
        smoke.prepareDraw();
        // A quad joins each pair of neighbouring points, hence one fewer than the points.
        EXPECT_EQ(sprite.quads.size(), c.points - 1) << c.length;
    }

    // 63 default layers take 64,638 points; the 64th gets the remaining 898
    // and the 65th none.
    std::string script = "::full <- SQSmoke(\"full\")\nfull.create(\"smoke.png\")\n"
                         "for (local i = 0; i < 65; ++i) full.addLayer({})\n";
    ASSERT_EQ("", Run(script));
    SQSmoke& full = *Smoke("full");
    Frame(full);
    EXPECT_EQ(full.layers()[62].count, 1026u);
    EXPECT_EQ(full.layers()[63].count, 898u);
    EXPECT_EQ(full.layers()[64].count, 0u);
    EXPECT_EQ(full.pointCount(), 65536u);
}

TEST_F(SmokeRibbon, AFadedLayerHasNoPointsAndStandsStill)
{
    // With the wind at 3, a visible layer would move its phase by -(0.0045 + 0.002) * 20 = -0.13 a
    // frame, so the zeros below show that the update skips a faded layer.
    SQSmoke& smoke = Make(", fade = 0.0, wind = 3.0");
    for (int i = 0; i < 3; ++i) Frame(smoke);
    EXPECT_EQ(smoke.layers()[0].count, 0u);
    EXPECT_EQ(smoke.layers()[0].phase, 0.0f);
    EXPECT_EQ(smoke.layers()[0].scroll, 0.0f);
    smoke.prepareDraw();
    EXPECT_TRUE(sprite.quads.empty());
}

TEST_F(SmokeRibbon, NoiseLegsStartOnlyWhenTheBoundsLeaveRoom)
{
    struct Case {
        const char* bounds;
        bool wanders;
    };
    // The times must differ by more than 16 ms for a leg to start: 3016 - 3000 is refused and 3017
    // - 3000 is taken. Bounds in the wrong order are sorted first, so they count by their
    // distance.
    const Case cases[] = {
        {"{min = 0.5, max = 1.5, min_time = 3000, max_time = 3000}", false},
        {"{min = 0.5, max = 1.5, min_time = 3000, max_time = 3016}", false},
        {"{min = 0.5, max = 1.5, min_time = 3000, max_time = 3017}", true},
        {"{min = 0.5, max = 1.5, min_time = 3017, max_time = 3000}", true},  // swapped
        {"{min = 1.0, max = 1.000001}", false},
        {"{min = 1.5, max = 0.5}", true},  // swapped
    };
    for (const Case& c : cases) {
        SQSmoke& smoke = Make(std::string(", amp_y_noise = ") + c.bounds);
        Frame(smoke);
        const auto& noise = smoke.layers()[0].amp_y_noise;
        EXPECT_EQ(noise.value.active != 0, c.wanders) << c.bounds;
        EXPECT_LE(noise.min, noise.max) << c.bounds;
        // Compared as unsigned, so a negative stored time would rank as a very long one.
        EXPECT_LE(uint32_t(noise.min_time), uint32_t(noise.max_time)) << c.bounds;
        if (c.wanders) {
            EXPECT_GE(noise.value.dst, 0.5f);
            EXPECT_LE(noise.value.dst, 1.5f);
            EXPECT_GE(noise.value.actionTime, float(noise.min_time));
            EXPECT_LE(noise.value.actionTime, float(noise.max_time));
        } else {
            EXPECT_EQ(noise.value.now, 1.0f) << "it stays where addLayer put it";
        }
    }
}

TEST_F(SmokeRibbon, WindLegsOfAllSmokesCycleTargetHoldOneHold)
{
    // The time bounds lie 17 apart, just enough for legs to start, and keep each leg short enough
    // for 800 ms of frames to hold several turns of the cycle.
    const std::string wind = ", wind = 1.0, wind_noise = {min = 2.0, max = 3.0, min_time = 100, max_time = 117}";
    const std::vector<SQSmoke*> smokes = MakeAll(wind, {"a", "b"});
    // Each new leg, in the order the smokes start them.
    std::vector<std::string> kinds;
    for (int frame = 0; frame < 40; ++frame) {
        // The clock moves once per frame and both smokes then update on it, so they start legs in
        // a fixed order and draw from one shared cycle.
        clockTime += 20;
        Ostrel::frameClock().advanceTo(clockTime);
        for (SQSmoke* smoke : smokes) {
            smoke->update();
            const auto& value = smoke->layers()[0].wind_noise.value;
            // An active value whose timer is still 0 has just begun its leg; later frames of the
            // same leg are skipped so it counts once.
            if (!value.active || value.timer != 0.0f) continue;
            // The hold test must come before the random one: a hold after a random leg ends a
            // millionth above its source, which normally lies between 2 and 3 as well.
            if (value.dst == 1.0f) kinds.push_back("one");
            else if (value.dst == value.src + 0.000001f) kinds.push_back("hold");
            else if (value.dst >= 2.0f && value.dst <= 3.0f) kinds.push_back("random");
            else kinds.push_back("unexpected " + std::to_string(value.dst));
        }
    }
    ASSERT_GE(kinds.size(), 8u);
    const char* cycle[] = {"random", "hold", "one", "hold"};
    // The index runs over the legs of both smokes together; a cycle kept per smoke would show up
    // here as repeated kinds.
    for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(kinds[i], cycle[i % 4]) << "leg " << i;
}

TEST_F(SmokeRibbon, PhaseWrapsScrollStaysBoundedAndTimeScaleZeroStopsBoth)
{
    // This wind moves the phase by -(0.06 + 0.002) * 20 = -1.24 a frame, passing -2 pi about every
    // six frames. The scroll gains 0.02 a frame, 8 over the 400, so it would break its bound of 1
    // without wrapping.
    SQSmoke& smoke = Make(", wind = 40.0");
    float previous = 0.0f;
    int wraps = 0;
    for (int i = 0; i < 400; ++i) {
        Frame(smoke);
        const SQSmoke::Layer& layer = smoke.layers()[0];
        EXPECT_LE(layer.phase, 0.0f);
        EXPECT_GT(layer.phase, -6.2831855f);
        EXPECT_LE(std::fabs(layer.scroll), 1.0f);
        // The phase runs downwards, so a rise from one frame to the next can come only from a
        // wrap.
        if (layer.phase > previous) ++wraps;
        previous = layer.phase;
    }
    EXPECT_GE(wraps, 2) << "the phase restarts at 0 after passing -2 pi";

    // Set after the run so that both values are already away from 0, and standing still differs
    // from being reset.
    smoke.setTimeScale(0.0f);
    const float phase = smoke.layers()[0].phase;
    const float scroll = smoke.layers()[0].scroll;
    for (int i = 0; i < 5; ++i) Frame(smoke);
    EXPECT_EQ(smoke.layers()[0].phase, phase);
    EXPECT_EQ(smoke.layers()[0].scroll, scroll);
    EXPECT_EQ(smoke.layers()[0].pinch.timeScale, 0.0f);
}

}  // namespace

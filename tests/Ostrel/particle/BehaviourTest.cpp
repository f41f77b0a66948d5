// The particle behaviours against closed forms: the velocity law's integral
// with and without resistance, however the time is cut into steps; the
// rotation period; keyed size; orbit offsets; motion with gravity and
// attraction; the sprite-animation rows.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "particle/ParticleBehaviours.h"

namespace {

using namespace Ostrel::Particle;

// The integral over [0, t] frames of the law with k = 0.
double closedIntegral(double omega0, double alpha, double r, double t)
{
    const double decay = (1.0 - std::exp((r - 1.0) * t)) / (1.0 - r);
    return alpha * r / (1.0 - r) * (t - decay) + omega0 * decay;
}

TEST(VelocityLaw, RotationMatchesTheClosedFormWhateverTheSteps)
{
    struct Case {
        const char* name;
        float omega0, alpha, resist;
        std::vector<float> steps;  // ms
    };
    const Case cases[] = {
        {"no resist, one step", 2.0f, 0.0f, 1.0f, {1000.0f}},
        {"no resist, frames", 2.0f, 0.0f, 1.0f, std::vector<float>(60, 1000.0f / 60.0f)},
        {"gain and resist, one step", 0.5f, 0.3f, 0.9f, {2500.0f}},
        {"gain and resist, uneven steps", 0.5f, 0.3f, 0.9f, {7.0f, 300.0f, 1.0f, 1000.0f, 1192.0f}},
        {"slowing spin", -4.0f, 0.0f, 0.95f, {400.0f, 400.0f}},
    };
    for (const auto& c : cases) {
        CLocalRotate rotate;
        rotate.enabled = 1;
        rotate.angle = rotate.baseAngle = 10.0f;
        rotate.velocity = c.omega0;
        rotate.acceleration = c.alpha;
        rotate.resist = c.resist;
        float total = 0.0f;
        for (float step : c.steps) {
            rotate.advance(step);
            total += step;
        }
        const double r = SVelocityLaw::clampResist(c.resist);
        const double expected = 10.0 + closedIntegral(c.omega0, c.alpha, r, total * 0.06);
        EXPECT_NEAR(rotate.angle, expected, 1e-3 * std::max(1.0, std::fabs(expected))) << c.name;
    }
    // No resistance is taken as 0.99999: slightly under 2 degrees a frame.
    CLocalRotate spin;
    spin.enabled = 1;
    spin.velocity = 2.0f;
    spin.resist = 1.0f;
    spin.advance(1000.0f);
    EXPECT_LT(spin.angle, 120.0f);
    EXPECT_GT(spin.angle, 119.9f);
}

TEST(VelocityLaw, AResistGrowingIntoOneStaysFinite)
{
    // r + k h reaches exactly 1 at h = 10, the end of the first block.
    CLocalRotate rotate;
    rotate.enabled = 1;
    rotate.velocity = 1.0f;
    rotate.acceleration = 0.5f;
    rotate.resist = 0.5f;
    rotate.addResist = 0.05f;
    rotate.advance(200.0f);
    EXPECT_TRUE(std::isfinite(rotate.angle));
    const SVelocityLaw law{1.0f, 0.5f, 0.5f, 0.05f};
    EXPECT_NEAR(law.at(10.0f), (law.at(9.999f) + law.at(10.001f)) / 2.0f, 1e-2);
}

TEST(VelocityLaw, PeriodRestartsTheLawButKeepsTheAngle)
{
    CLocalRotate rotate;
    rotate.enabled = 1;
    rotate.velocity = 1.0f;
    rotate.resist = 0.9f;
    rotate.period = 1000.0f;
    rotate.advance(1000.0f);
    EXPECT_EQ(rotate.elapsed, 0.0f);
    const float atPeriod = rotate.angle;
    EXPECT_EQ(rotate.baseAngle, atPeriod);
    rotate.advance(500.0f);
    const double r = 0.9;
    EXPECT_NEAR(rotate.angle, atPeriod + closedIntegral(1.0, 0.0, r, 30.0), 1e-3);
    // A disabled axis does not move.
    CLocalRotate off;
    off.velocity = 5.0f;
    off.advance(100.0f);
    EXPECT_EQ(off.angle, 0.0f);
}

TEST(KeyedValues, SizeRunsAndRepeatsEveryPeriod)
{
    CScale scale;
    scale.end = Zelta::Vector2D(2.0f, 2.0f);
    scale.period = 1000.0f;
    scale.advance(500.0f);
    EXPECT_FLOAT_EQ(scale.current.x, 1.5f);
    scale.advance(500.0f);
    EXPECT_FLOAT_EQ(scale.current.y, 2.0f);
    EXPECT_EQ(scale.elapsed, 0.0f);
    scale.advance(100.0f);
    EXPECT_FLOAT_EQ(scale.current.x, 1.1f);

    // With a middle key at 0.25 the first quarter runs to it.
    CColor colour;
    colour.start = Zelta::Vector4D(0.0f, 0.0f, 0.0f, 1.0f);
    colour.middle = Zelta::Vector4D(1.0f, 1.0f, 1.0f, 1.0f);
    colour.end = Zelta::Vector4D(1.0f, 0.0f, 0.0f, 0.0f);
    colour.hasMiddle = 1;
    colour.timing = 0.25f;
    colour.period = 1000.0f;
    colour.advance(125.0f, Zelta::Vector3D(1.0f, 0.5f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(colour.current.x, 0.5f);
    EXPECT_FLOAT_EQ(colour.current.y, 0.25f);  // times the system's green
    EXPECT_FLOAT_EQ(colour.current.w, 0.5f);   // times the system's alpha
    colour.advance(500.0f, Zelta::Vector3D(1.0f, 1.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(colour.current.y, 0.5f);
    EXPECT_FLOAT_EQ(colour.current.w, 0.5f);
}

TEST(Orbit, OffsetFollowsEachAxisPlane)
{
    struct Case {
        Zelta::Vector3D radius, angles, expect;
    };
    const Case cases[] = {
        {{3, 0, 0}, {0, 0, 0}, {0, 3, 0}},
        {{0, 0, 5}, {0, 0, 90}, {0, 5, 0}},
        {{0, 0, 5}, {0, 0, 0}, {5, 0, 0}},
        {{2, 0, 0}, {90, 0, 0}, {0, 0, 2}},
        {{0, 4, 0}, {0, 90, 0}, {4, 0, 0}},
    };
    for (const auto& c : cases) {
        CGlobalRotate orbit;
        orbit.radius = c.radius;
        orbit.angles = c.angles;
        const Zelta::Vector3D p = orbit.offset();
        EXPECT_NEAR(p.x, c.expect.x, 1e-4);
        EXPECT_NEAR(p.y, c.expect.y, 1e-4);
        EXPECT_NEAR(p.z, c.expect.z, 1e-4);
    }
    // An axis whose radius is zero keeps its angle while its time runs.
    CGlobalRotate orbit;
    orbit.radius = orbit.startRadius = Zelta::Vector3D(1.0f, 0.0f, 0.0f);
    orbit.velocities = Zelta::Vector3D(3.0f, 3.0f, 3.0f);
    orbit.resists = Zelta::Vector3D(0.9f, 0.9f, 0.9f);
    orbit.advance(500.0f);
    EXPECT_NEAR(orbit.angles.x, closedIntegral(3.0, 0.0, 0.9, 30.0), 1e-3);
    EXPECT_EQ(orbit.angles.y, 0.0f);
    EXPECT_EQ(orbit.axisElapsed.y, 500.0f);
}

TEST(Motion, VelocityGravityAndAttraction)
{
    // Gravity alone: y = -g t^2 / 2 in frames.
    CMove fall;
    fall.resist = Zelta::Vector3D(0.0f, 0.0f, 0.0f);
    fall.gravityInUse = 0.1f;
    fall.advance(1000.0f / 6.0f);
    EXPECT_NEAR(fall.position.y, -5.0f, 1e-3);
    EXPECT_EQ(fall.position.x, 0.0f);

    // A start velocity under resistance, an attraction without a period,
    // over many uneven steps.
    CMove m;
    m.velocity = Zelta::Vector3D(3.0f, 0.0f, -1.0f);
    m.resist = Zelta::Vector3D(0.9f, 0.9f, 0.8f);
    m.direction = Zelta::Vector3D(0.0f, 1.0f, 0.0f);
    m.power = 2.0f;
    for (float step : {16.0f, 170.0f, 3.0f, 600.0f, 411.0f}) m.advance(step);
    const double t = 1200.0 * 0.06;
    EXPECT_NEAR(m.position.x, closedIntegral(3.0, 0.0, 0.9, t), 1e-3);
    EXPECT_NEAR(m.position.z, closedIntegral(-1.0, 0.0, 0.8, t), 1e-3);
    EXPECT_NEAR(m.position.y, 2.0 * t, 1e-3);
    EXPECT_NEAR(m.currentVelocity.x, 3.0 * std::exp(-0.1 * t), 1e-4);

    // With a period, the attraction runs from start to end: its integral
    // over the whole period is the mean of the two (linear curve).
    CMove a;
    a.direction = Zelta::Vector3D(1.0f, 0.0f, 0.0f);
    a.attractStart = Zelta::Vector3D(0.0f, 0.0f, 0.0f);
    a.attractEnd = Zelta::Vector3D(4.0f, 0.0f, 0.0f);
    a.period = 1000.0f;
    a.advance(1000.0f);
    EXPECT_NEAR(a.position.x, 2.0 * 60.0, 1e-3);
}

TEST(Animation, RowsAdvanceAndStopOrLoop)
{
    std::vector<SAnimationRow> rows = {{100.0f, {0, 0, 8, 8}}, {100.0f, {8, 0, 8, 8}}, {100.0f, {16, 0, 8, 8}}};
    for (int loop : {0, 1}) {
        CAnime anime;
        anime.rows = &rows;
        anime.animated = 1;
        anime.advancing = 1;
        anime.loop = loop;
        for (int i = 0; i < 3; ++i) anime.advance(100.0f);
        EXPECT_EQ(anime.rect[0], 16);
        EXPECT_EQ(anime.row, loop ? 0u : 2u);
        anime.advance(100.0f);
        EXPECT_EQ(anime.rect[0], loop ? 0 : 16);
    }
    // A still animation shows its row.
    CAnime still;
    still.rows = &rows;
    still.animated = 1;
    still.row = 1;
    still.advance(1000.0f);
    EXPECT_EQ(still.rect[0], 8);
    EXPECT_EQ(still.row, 1u);
}

}  // namespace

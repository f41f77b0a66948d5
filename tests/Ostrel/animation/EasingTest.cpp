#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "animation/Easing.h"

using Ostrel::g_easeFunctions;

namespace {

enum Family { Power, Back, Elastic, Bounce, Sine };
enum Mode { In, Out, InOut, OutIn };

struct Curve {
    int index;
    Family family;
    Mode mode;
    int k;
};

// The index layout as the curve table lays it out: family base 1 + 32f,
// In at +2k, Out at +2k+1, InOut at +16+2k, OutIn at +17+2k.
std::vector<Curve> allCurves()
{
    std::vector<Curve> out;
    for (int f = 0; f < 5; ++f)
        for (int m = 0; m < 4; ++m)
            for (int k = 0; k < 8; ++k) {
                const int index = 1 + 32 * f + (m >= 2 ? 16 : 0) + 2 * k + (m % 2);
                out.push_back({index, Family(f), Mode(m), k});
            }
    return out;
}

const char* familyName(Family f)
{
    static const char* names[] = {"power", "back", "elastic", "bounce", "sine"};
    return names[f];
}

// Reference curves in double precision from the published formulas; the
// constants are the stored floats, promoted.
const double kBackS[8] = {0.86332494f, 1.7015402f, 2.5544622f, 3.4124408f, 4.2727423f, 5.134301f, 5.996616f, 6.859421f};
const double kBackC[8] = {1.8633249f, 2.7015402f, 3.5544622f, 4.412441f, 5.2727423f, 6.134301f, 6.996616f, 7.859421f};

double refElastic(double x)
{
    const double y = x - 1.0;
    return -(std::pow(2.0, 10.0 * y) * std::sin((y - double(0.075f)) * double(20.94395f)));
}

double refBounce(double x)
{
    if (x < double(0.36363637f)) return 7.5625 * x * x;
    if (x < double(0.72727275f)) return 7.5625 * std::pow(x - double(0.54545456f), 2) + 0.75;
    if (x < double(0.90909094f)) return 7.5625 * std::pow(x - double(0.8181818f), 2) + 0.9375;
    return 7.5625 * std::pow(x - double(0.95454544f), 2) + 0.984375;
}

double refSimple(Family f, int k, bool out, double a, double b, double d, double t)
{
    const double u = t / d, v = (d - t) / d;
    auto forward = [&](double w) { return a + (b - a) * w; };
    auto mirrored = [&](double w) { return b + (a - b) * w; };
    switch (f) {
    case Power: return out ? mirrored(std::pow(v, k + 2)) : forward(std::pow(u, k + 2));
    case Back: {
        const double x = out ? v : u;
        const double w = std::pow(x, k + 1) * (kBackC[k] * x - kBackS[k]);
        return out ? mirrored(w) : forward(w);
    }
    case Elastic: return out ? mirrored(refElastic(std::pow(v, k + 2))) : forward(refElastic(std::pow(u, k + 2)));
    case Bounce: return out ? forward(refBounce(std::pow(u, k + 1))) : mirrored(refBounce(std::pow(v, k + 1)));
    case Sine: {
        const double x = t * double(1.5707964f) / d;
        if (k == 0) return forward(out ? std::sin(x) : 1.0 - std::cos(x));
        return forward(out ? 1.0 - std::pow(std::cos(x), k + 1) : std::pow(std::sin(x), k + 1));
    }
    }
    return 0.0;
}

double reference(const Curve& c, double a, double b, double d, double t)
{
    if (c.mode == In || c.mode == Out) return refSimple(c.family, c.k, c.mode == Out, a, b, d, t);
    const double h = d * 0.5, m = (a + b) * 0.5;
    const bool inOut = c.mode == InOut;
    if (t < h) return refSimple(c.family, c.k, !inOut, a, m, h, t);
    return refSimple(c.family, c.k, inOut, m, b, d - h, t - h);
}

float eval(int index, float a, float b, float d, float t)
{
    return g_easeFunctions<float>[index](a, b, d, t);
}

struct Span {
    float a, b, d;
};
const Span kSpans[] = {{0.0f, 1.0f, 10.0f}, {-3.0f, 7.0f, 1000.0f}, {100.0f, -20.0f, 250.0f}, {0.25f, 0.5f, 3.0f}};
// Fractions of the duration, inside and outside 0..1 (the curves do not clamp).
const float kFractions[] = {-0.25f, 0.0f, 0.1f, 0.3f, 0.45f, 0.5f, 0.55f, 0.7f, 0.9f, 1.0f, 1.1f};

} // namespace

TEST(EasingTable, HoldsExactly161CurvesEveryEntrySet)
{
    EXPECT_EQ(g_easeFunctions<float>.size(), 161u);
    for (int i = 0; i < 161; ++i) {
        EXPECT_NE(g_easeFunctions<float>[i], nullptr);
        EXPECT_NE(g_easeFunctions<Zelta::Vector2D>[i], nullptr);
        EXPECT_NE(g_easeFunctions<Zelta::Vector3D>[i], nullptr);
        EXPECT_NE(g_easeFunctions<Zelta::Vector4D>[i], nullptr);
    }
}

// Every curve at fixed times, inside and outside the duration, against the
// formulas in double precision. The error is measured in float ulps of the
// larger of the ends and the result. Within the duration every curve holds
// to 4 ulps. Outside it the float rounding of u^n (up to nine products) is
// amplified by the extrapolated polynomial, and for elastic curves the phase
// argument of the sine grows with u^n, where one float ulp of the argument
// is a sizeable part of the sine; those get 16 and 1024 ulps.
TEST(EasingCurves, MatchDoublePrecisionFormulas)
{
    std::vector<Curve> curves = allCurves();
    curves.insert(curves.begin(), Curve{0, Power, In, -1});
    for (const Curve& c : curves) {
        for (const Span& s : kSpans)
            for (float f : kFractions) {
                const float t = s.d * f;
                const bool inside = f >= 0.0f && f <= 1.0f;
                const double allowed = inside ? 4.0 : c.family == Elastic && c.k >= 0 ? 1024.0 : 16.0;
                const float got = eval(c.index, s.a, s.b, s.d, t);
                const double want = c.k < 0 ? double(s.a) + (double(s.b) - s.a) * (double(t) / s.d)
                                            : reference(c, s.a, s.b, s.d, t);
                if (std::fabs(want) > FLT_MAX) { // past float range: the curve overflows alike
                    EXPECT_EQ(got, want > 0 ? INFINITY : -INFINITY) << "curve " << c.index << " at " << t;
                    continue;
                }
                const double scale = std::max({std::fabs(double(s.a)), std::fabs(double(s.b)), std::fabs(want)});
                const double ulps = std::fabs(double(got) - want) / (scale * FLT_EPSILON);
                EXPECT_LE(ulps, allowed) << "curve " << c.index << " (" << (c.k < 0 ? "linear" : familyName(c.family))
                                         << ") from " << s.a << " to " << s.b << " over " << s.d << " at " << t
                                         << ": got " << got << ", want " << want;
            }
    }
}

// Values worked out by hand for 0 -> 1 over 10.
TEST(EasingCurves, KnownValues)
{
    struct Case {
        const char* name;
        int index;
        float t;
        float want;
    };
    const Case cases[] = {
        {"power In k0 half way", 1, 5.0f, 0.25f},
        {"power Out k0 half way", 2, 5.0f, 0.75f},
        {"bounce In k0 half way", 97, 5.0f, 0.234375f},
        {"bounce Out k0 half way", 98, 5.0f, 0.765625f},
        {"sine In k0 half way", 129, 5.0f, 0.29289323f},
        {"sine Out k0 half way", 130, 5.0f, 0.70710677f},
        {"power InOut takes the second half at h", 17, 5.0f, 0.5f},
        {"elastic OutIn at h", 82, 5.0f, 0.49975586f},
        {"back In k0 at the end is 1 within float", 33, 10.0f, 0.99999994f},
        {"power In past the end is not clamped", 1, 12.0f, 1.2f * 1.2f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(eval(c.index, 0.0f, 1.0f, 10.0f, c.t), c.want) << c.name;

    // Elastic never quite starts at its start: E(0) = -2^-10 sin(-1.075 * 2pi/0.3).
    EXPECT_NEAR(eval(65, 0.0f, 1.0f, 10.0f, 0.0f), -0.00048828f, 1e-8f);
    EXPECT_NEAR(eval(66, 0.0f, 1.0f, 10.0f, 10.0f), 1.00048828f, 1e-7f);
    EXPECT_NEAR(eval(65, 2.0f, 6.0f, 10.0f, 0.0f), 2.0f - 0.00048828f * 4.0f, 1e-6f);
}

// Linear, power, bounce and sine curves and their composites start exactly at
// the start and end exactly at the end; equal ends give that value throughout.
TEST(EasingCurves, EndpointsExactExceptBackAndElastic)
{
    for (const Curve& c : allCurves()) {
        if (c.family == Back || c.family == Elastic) continue;
        for (const Span& s : kSpans) {
            EXPECT_EQ(eval(c.index, s.a, s.b, s.d, 0.0f), s.a) << "curve " << c.index;
            EXPECT_EQ(eval(c.index, s.a, s.b, s.d, s.d), s.b) << "curve " << c.index;
        }
    }
    EXPECT_EQ(eval(0, -3.0f, 7.0f, 20.0f, 0.0f), -3.0f);
    EXPECT_EQ(eval(0, -3.0f, 7.0f, 20.0f, 20.0f), 7.0f);
    for (int i = 0; i < 161; ++i)
        for (float f : {0.0f, 0.3f, 0.5f, 1.0f}) EXPECT_EQ(eval(i, 5.0f, 5.0f, 60.0f, 60.0f * f), 5.0f) << i;
}

TEST(EasingCurves, FarOutsideTheRangeElasticOverflows)
{
    EXPECT_TRUE(std::isinf(eval(79, 0.0f, 1.0f, 1.0f, 4.0f))); // elastic In k7: u^9 = 262144
    EXPECT_FALSE(std::isfinite(eval(1, 0.0f, 1.0f, 0.0f, 0.0f))); // no guard for d = 0
}

// A vector entry gives per component exactly what the float entry gives, the
// fourth component of a Vector4D included.
TEST(EasingCurves, VectorEntriesMatchFloatEntryBitForBit)
{
    const Zelta::Vector4D a(-3.0f, 0.1f, 250.0f, 1.0f);
    const Zelta::Vector4D b(7.0f, 0.7f, -20.5f, 0.0f);
    const float d = 300.0f;
    for (int i = 0; i < 161; ++i)
        for (float f : kFractions) {
            const float t = d * f;
            const float want[4] = {eval(i, a.x, b.x, d, t), eval(i, a.y, b.y, d, t), eval(i, a.z, b.z, d, t),
                                   eval(i, a.w, b.w, d, t)};
            Zelta::Vector4D v4;
            g_easeFunctions<Zelta::Vector4D>[i](v4, a, b, d, t);
            Zelta::Vector3D v3;
            g_easeFunctions<Zelta::Vector3D>[i](v3, Zelta::Vector3D(a), Zelta::Vector3D(b), d, t);
            Zelta::Vector2D v2;
            Zelta::Vector2D& r2 = g_easeFunctions<Zelta::Vector2D>[i](v2, Zelta::Vector2D(a), Zelta::Vector2D(b), d, t);
            EXPECT_EQ(&r2, &v2);
            const float got4[4] = {v4.x, v4.y, v4.z, v4.w};
            const float got3[3] = {v3.x, v3.y, v3.z};
            const float got2[2] = {v2.x, v2.y};
            for (int c = 0; c < 4; ++c) EXPECT_EQ(got4[c], want[c]) << "curve " << i << " t " << t << " component " << c;
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got3[c], want[c]) << "curve " << i << " t " << t << " component " << c;
            for (int c = 0; c < 2; ++c) EXPECT_EQ(got2[c], want[c]) << "curve " << i << " t " << t << " component " << c;
        }
    Zelta::Vector3D p;
    Ostrel::easeLinear(p, Zelta::Vector3D(0, 0, 0), Zelta::Vector3D(4, 8, -2), 4.0f, 1.0f);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 2.0f);
    EXPECT_EQ(p.z, -0.5f);
}

// Tempos outside the tables evaluate the linear curve instead of reading past
// them.
TEST(EasingCurves, OutOfRangeTempoUsesLinear)
{
    for (int tempo : {-1, -2147483647 - 1, 161, 1000}) {
        EXPECT_EQ(Ostrel::easeIndex(tempo), 0) << tempo;
        EXPECT_EQ(Ostrel::ease(tempo, 0.0f, 10.0f, 4.0f, 1.0f), 2.5f) << tempo;
        Zelta::Vector3D v;
        Ostrel::ease(tempo, v, Zelta::Vector3D(0, 0, 0), Zelta::Vector3D(10, 20, 30), 4.0f, 1.0f);
        EXPECT_EQ(v.z, 7.5f) << tempo;
    }
    EXPECT_EQ(Ostrel::easeIndex(160), 160);
}

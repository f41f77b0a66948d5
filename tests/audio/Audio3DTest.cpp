// The 3D calculation for fixed positions: panning, distance, Doppler.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Audio3D.h"
#include "platform/AudioMixer.h"

namespace {

using namespace Zelta::Platform;

TEST(Audio3D, PansAMonoEmitterByItsDirection)
{
    const Audio3D stereo(kSpeakerMaskStereo, 343.5f);
    struct Case {
        Vec3f position;
        float left, right;
    };
    const float half = std::sqrt(0.5f);
    const Case cases[] = {
        {{0, 0, 1}, half, half},       // ahead: both at equal power
        {{1, 0, 1.732051f}, 0, 1},     // 30 degrees right: on the right speaker
        {{-1, 0, 1.732051f}, 1, 0},    // 30 degrees left
        {{0, 0, -1}, half, half},      // behind: heard as its mirror ahead
        {{1, 0, -1.732051f}, 0, 1},    // behind on the right: on the right speaker
    };
    for (const Case& c : cases) {
        Listener3D listener;
        Emitter3D emitter;
        emitter.position = c.position;
        float matrix[2] = {};
        DspSettings3D dsp;
        dsp.matrix = matrix;
        dsp.sourceChannels = 1;
        dsp.destinationChannels = 2;
        stereo.Calculate(listener, emitter, kCalculateMatrix, dsp);
        const float distance = std::sqrt(c.position.x * c.position.x + c.position.z * c.position.z);
        const float volume = 1.0f / std::max(1.0f, distance);
        EXPECT_NEAR(c.left * volume, matrix[0], 1e-4f);
        EXPECT_NEAR(c.right * volume, matrix[1], 1e-4f);
    }
}

TEST(Audio3D, TurningTheListenerTurnsTheImage)
{
    const Audio3D stereo(kSpeakerMaskStereo, 343.5f);
    Listener3D listener;
    listener.front = {1, 0, 0};  // facing +x: an emitter at +z is on the left
    Emitter3D emitter;
    emitter.position = {0, 0, 1};
    float matrix[2] = {};
    DspSettings3D dsp;
    dsp.matrix = matrix;
    stereo.Calculate(listener, emitter, kCalculateMatrix, dsp);
    EXPECT_FLOAT_EQ(1.0f, matrix[0]);  // beyond the left speaker: all on it
    EXPECT_NEAR(0.0f, matrix[1], 1e-6f);
}

TEST(Audio3D, DistanceCurvesAndTheFiveOneLayout)
{
    const Audio3D surround(kSpeakerMask51, 343.5f);
    const CurvePoint3D points[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
    const Curve3D linear = {points, 2};
    Listener3D listener;
    Emitter3D emitter;
    emitter.volumeCurve = &linear;
    emitter.lfeCurve = &linear;
    emitter.curveDistanceScaler = 10.0f;
    emitter.position = {0, 0, 4};  // normalised distance 0.4
    float matrix[6] = {};
    DspSettings3D dsp;
    dsp.matrix = matrix;
    dsp.destinationChannels = 6;
    surround.Calculate(listener, emitter, kCalculateMatrix | kCalculateRedirectToLfe | kCalculateReverb, dsp);
    EXPECT_NEAR(0.6f, matrix[2], 1e-5f);  // straight ahead: the centre speaker
    EXPECT_NEAR(0.6f, matrix[3], 1e-5f);  // the LFE curve
    EXPECT_NEAR(0.0f, matrix[0] + matrix[1] + matrix[4] + matrix[5], 1e-6f);
    EXPECT_FLOAT_EQ(4.0f, dsp.emitterToListenerDistance);
    emitter.position = {0, 0, 20};
    surround.Calculate(listener, emitter, kCalculateMatrix, dsp);
    EXPECT_EQ(0.0f, matrix[2]);  // past the curve's end
}

TEST(Audio3D, DopplerFollowsTheSpeedsAlongTheLine)
{
    const Audio3D stereo(kSpeakerMaskStereo, 343.5f);
    struct Case {
        Vec3f emitterVelocity, listenerVelocity;
        float factor;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, 1.0f},
        {{0, 0, -34.35f}, {0, 0, 0}, 343.5f / (343.5f - 34.35f)},  // emitter approaching
        {{0, 0, 34.35f}, {0, 0, 0}, 343.5f / (343.5f + 34.35f)},   // emitter leaving
        {{0, 0, 0}, {0, 0, 34.35f}, (343.5f + 34.35f) / 343.5f},   // listener approaching
        {{50, 0, 0}, {0, 0, 0}, 1.0f},                             // crossing: no speed along the line
    };
    for (const Case& c : cases) {
        Listener3D listener;
        listener.velocity = c.listenerVelocity;
        Emitter3D emitter;
        emitter.position = {0, 0, 10};
        emitter.velocity = c.emitterVelocity;
        DspSettings3D dsp;
        stereo.Calculate(listener, emitter, kCalculateDoppler, dsp);
        EXPECT_NEAR(c.factor, dsp.dopplerFactor, 1e-5f);
    }
}

}  // namespace

#pragma once

#include <cstdint>

// Positional sound: from a listener and an emitter (positions, orientation,
// velocities, cones, distance curves) the calculator finds the output
// matrix of the emitter's channels on the speakers, the low-pass and reverb
// levels for its distance and the Doppler frequency ratio. Coordinates are
// left-handed: x right, y up, z front.
namespace Zelta::Platform {

struct Vec3f {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// Values by direction: inside innerAngle (full cone angle, radians) the
// inner values, outside outerAngle the outer ones, linear in between.
// Volume and reverb values scale the result. LPF values of an emitter cone
// scale the filter's opening (1 leaves it open); LPF values of a listener
// cone close it by that amount (0 leaves it open).
struct Cone3D {
    float innerAngle = 0.0f, outerAngle = 0.0f;
    float innerVolume = 1.0f, outerVolume = 1.0f;
    float innerLpf = 0.0f, outerLpf = 0.0f;
    float innerReverb = 1.0f, outerReverb = 1.0f;
};

struct CurvePoint3D {
    float distance;  // normalised: distance / the emitter's curve distance scaler
    float value;
};
struct Curve3D {
    const CurvePoint3D* points = nullptr;
    uint32_t count = 0;
    float Evaluate(float distance) const;
};

struct Listener3D {
    Vec3f front{0.0f, 0.0f, 1.0f}, top{0.0f, 1.0f, 0.0f};
    Vec3f position, velocity;
    const Cone3D* cone = nullptr;
};

struct Emitter3D {
    const Cone3D* cone = nullptr;
    Vec3f front{0.0f, 0.0f, 1.0f}, top{0.0f, 1.0f, 0.0f};
    Vec3f position, velocity;
    float innerRadius = 0.0f;       // inside it the sound spreads over all speakers
    float innerRadiusAngle = 0.0f;
    int channelCount = 1;
    float channelRadius = 0.0f;     // channels sit around the emitter at these azimuths
    const float* channelAzimuths = nullptr;
    const Curve3D* volumeCurve = nullptr;     // none: 1 / max(1, distance)
    const Curve3D* lfeCurve = nullptr;        // none: the volume curve
    const Curve3D* lpfDirectCurve = nullptr;  // none: 1 at 0, 0.75 at 1 and beyond
    const Curve3D* lpfReverbCurve = nullptr;  // none: 0.75
    const Curve3D* reverbCurve = nullptr;     // none: 1
    float curveDistanceScaler = 1.0f;
    float dopplerScaler = 1.0f;
};

struct DspSettings3D {
    float* matrix = nullptr;  // [d * sourceChannels + s]
    int sourceChannels = 1;
    int destinationChannels = 2;
    float lpfDirectCoefficient = 1.0f;  // 1: filter open
    float lpfReverbCoefficient = 1.0f;
    float reverbLevel = 0.0f;
    float dopplerFactor = 1.0f;
    float emitterToListenerAngle = 0.0f;
    float emitterToListenerDistance = 0.0f;
    float emitterVelocityComponent = 0.0f;
    float listenerVelocityComponent = 0.0f;
};

enum : uint32_t {
    kCalculateMatrix = 0x1,
    kCalculateLpfDirect = 0x4,
    kCalculateLpfReverb = 0x8,
    kCalculateReverb = 0x10,
    kCalculateDoppler = 0x20,
    kCalculateEmitterAngle = 0x40,
    kCalculateRedirectToLfe = 0x20000,
};

class Audio3D {
public:
    // speakerMask: the mastering voice's layout; speedOfSound in units/s.
    Audio3D(uint32_t speakerMask, float speedOfSound);
    int GetSpeakerCount() const { return m_speakers; }
    void Calculate(const Listener3D& listener, const Emitter3D& emitter, uint32_t flags, DspSettings3D& out) const;

private:
    uint32_t m_mask;
    float m_speedOfSound;
    int m_speakers = 0;
    int m_lfe = -1;
    float m_azimuth[18] = {};  // per output channel, radians clockwise from front
};

}  // namespace Zelta::Platform

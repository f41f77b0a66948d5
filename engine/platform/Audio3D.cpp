/*
 * Turns the placement of a listener and an emitter into speaker gains, low-pass coefficients, a
 * reverb level and a Doppler factor. The constructor expands the speaker mask into a table of
 * azimuths in channel order, and Calculate reads that table without changing it. Distance curves
 * and cones are evaluated first, and their values are then shared by the outputs the flags select.
 * Results go only into the caller's settings.
 */
#include "platform/Audio3D.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Zelta::Platform {
namespace {

constexpr float kPi = 3.14159265358979f;

Vec3f Sub(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3f Add(Vec3f a, Vec3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3f Scale(Vec3f a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3f Cross(Vec3f a, Vec3f b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec3f a) { return std::sqrt(Dot(a, a)); }
// A length of about zero returns the fallback as it is, which covers unset orientations and an
// emitter at the listener's position without dividing by zero.
Vec3f Normalize(Vec3f a, Vec3f fallback)
{
    const float l = Length(a);
    return l > 1e-7f ? Scale(a, 1.0f / l) : fallback;
}

// Speaker azimuths of the mask bits, in channel order.
constexpr float kSpeakerAzimuth[] = {
    -kPi / 6, kPi / 6, 0.0f, 0.0f /*LFE*/, -1.9198622f, 1.9198622f, -kPi / 12, kPi / 12, kPi, -kPi / 2, kPi / 2,
};

struct ConeValues {
    float volume = 1.0f, lpf = 0.0f, reverb = 1.0f;
};

// Cone angles are full openings in radians, so they are halved to compare with an angle off the
// axis. Between the halves the values blend linearly: openings of 60 and 120 degrees at an angle
// of 45 give t = 0.5.
ConeValues EvaluateCone(const Cone3D* cone, float angle, bool isEmitter)
{
    ConeValues v;
    if (!cone) {
        // Calculate multiplies by emitter.lpf * (1 - listener.lpf), so the neutral values are 1
        // for an emitter and 0 for a listener.
        v.lpf = isEmitter ? 1.0f : 0.0f;
        return v;
    }
    const float inner = cone->innerAngle * 0.5f, outer = cone->outerAngle * 0.5f;
    float t;
    // Testing inner first also handles equal angles: one of the two tests then succeeds and the
    // division by zero is not reached.
    if (angle <= inner) t = 0.0f;
    else if (angle >= outer) t = 1.0f;
    else t = (angle - inner) / (outer - inner);
    v.volume = cone->innerVolume + (cone->outerVolume - cone->innerVolume) * t;
    v.lpf = cone->innerLpf + (cone->outerLpf - cone->innerLpf) * t;
    v.reverb = cone->innerReverb + (cone->outerReverb - cone->innerReverb) * t;
    return v;
}

}  // namespace

// Linear interpolation over points that must be sorted by rising distance; outside them the end
// values hold, and an empty curve gives 1. For points (0, 1) and (10, 0), d = 2.5 gives 0.75.
float Curve3D::Evaluate(float d) const
{
    if (!points || count == 0) return 1.0f;
    if (d <= points[0].distance) return points[0].value;
    for (uint32_t i = 1; i < count; ++i) {
        if (d <= points[i].distance) {
            const CurvePoint3D& a = points[i - 1];
            const CurvePoint3D& b = points[i];
            const float span = b.distance - a.distance;
            return span > 0.0f ? a.value + (b.value - a.value) * (d - a.distance) / span : b.value;
        }
    }
    return points[count - 1].value;
}

Audio3D::Audio3D(uint32_t speakerMask, float speedOfSound) : m_mask(speakerMask), m_speedOfSound(speedOfSound)
{
    // Set bits receive channel numbers in ascending order, which relies on m_speakers starting at
    // 0. With bits 0, 1 and 3 set, the LFE is channel 2.
    for (int bit = 0; bit < 18; ++bit) {
        if (!(speakerMask & (1u << bit))) continue;
        if (bit == 3) m_lfe = m_speakers;
        // The azimuth table ends at bit 10; higher bits are placed straight ahead instead of
        // reading past it.
        m_azimuth[m_speakers] = bit < 11 ? kSpeakerAzimuth[bit] : 0.0f;
        ++m_speakers;
    }
}

// Apart from the distance, an output whose flag is not set keeps its old value. The matrix belongs
// to the caller and must hold sourceChannels * destinationChannels floats.
void Audio3D::Calculate(const Listener3D& listener, const Emitter3D& emitter, uint32_t flags, DspSettings3D& out) const
{
    const Vec3f front = Normalize(listener.front, {0, 0, 1});
    const Vec3f top = Normalize(listener.top, {0, 1, 0});
    // Top (0, 1, 0) and front (0, 0, 1) give (1, 0, 0), so positive azimuths lie to the right.
    const Vec3f right = Normalize(Cross(top, front), {1, 0, 0});

    const Vec3f toEmitter = Sub(emitter.position, listener.position);
    const float distance = Length(toEmitter);
    const Vec3f direction = Normalize(toEmitter, front);  // listener -> emitter
    const float scaler = emitter.curveDistanceScaler > 0.0f ? emitter.curveDistanceScaler : 1.0f;
    const float normalized = distance / scaler;

    // Rounding can push the dot product of unit vectors just past 1, where acos would return NaN.
    const float listenerAngle = std::acos(std::clamp(Dot(front, direction), -1.0f, 1.0f));
    const Vec3f emitterFront = Normalize(emitter.front, {0, 0, 1});
    const float emitterAngle = std::acos(std::clamp(Dot(emitterFront, Scale(direction, -1.0f)), -1.0f, 1.0f));
    const ConeValues listenerCone = EvaluateCone(listener.cone, listenerAngle, false);
    const ConeValues emitterCone = EvaluateCone(emitter.cone, emitterAngle, true);

    out.emitterToListenerDistance = distance;
    if (flags & kCalculateEmitterAngle) out.emitterToListenerAngle = emitterAngle;

    // Without a curve the volume falls as 1 / distance but stays at 1 within one scaler: distance
    // 50 with scaler 10 gives 0.2.
    const float curveVolume = emitter.volumeCurve ? emitter.volumeCurve->Evaluate(normalized)
                                                  : 1.0f / std::max(1.0f, normalized);
    const float volume = curveVolume * listenerCone.volume * emitterCone.volume;

    if ((flags & kCalculateMatrix) && out.matrix) {
        const int src = out.sourceChannels, dst = out.destinationChannels;
        std::fill(out.matrix, out.matrix + src * dst, 0.0f);
        const Vec3f emitterTop = Normalize(emitter.top, {0, 1, 0});
        const Vec3f emitterRight = Normalize(Cross(emitterTop, emitterFront), {1, 0, 0});
        const int speakers = std::min(dst, m_speakers);
        std::vector<int> ring;  // speakers other than LFE, by azimuth
        for (int d = 0; d < speakers; ++d)
            if (d != m_lfe) ring.push_back(d);
        // Sorting puts neighbouring speakers next to each other, as the panning search below
        // requires.
        std::sort(ring.begin(), ring.end(), [&](int a, int b) { return m_azimuth[a] < m_azimuth[b]; });
        bool frontOnly = true;
        for (int d : ring) frontOnly = frontOnly && std::fabs(m_azimuth[d]) <= kPi / 2;
        // Rises from 0 at the inner radius to 1 at its centre: distance 2.5 with radius 10 gives
        // 0.75.
        const float spread = emitter.innerRadius > 0.0f ? std::clamp(1.0f - distance / emitter.innerRadius, 0.0f, 1.0f) : 0.0f;
        for (int s = 0; s < src; ++s) {
            Vec3f position = emitter.position;
            if (src > 1 && emitter.channelAzimuths && emitter.channelRadius > 0.0f) {
                const float a = emitter.channelAzimuths[s];
                position = Add(position, Scale(Add(Scale(emitterFront, std::cos(a)), Scale(emitterRight, std::sin(a))),
                                               emitter.channelRadius));
            }
            const Vec3f rel = Sub(position, listener.position);
            float az = Length(rel) > 1e-7f ? std::atan2(Dot(rel, right), Dot(rel, front)) : 0.0f;
            if (frontOnly && !ring.empty()) {
                // Without speakers behind, a sound behind is heard as its mirror
                // in front, and one beyond the outermost speaker on that speaker.
                if (std::fabs(az) > kPi / 2) az = std::copysign(kPi - std::fabs(az), az);
                // With speakers at -30 and 30 degrees, an azimuth of 120 is mirrored to 60 and
                // then held at 30, fully on the right speaker.
                az = std::clamp(az, m_azimuth[ring.front()], m_azimuth[ring.back()]);
            }
            std::vector<float> gains(static_cast<size_t>(dst), 0.0f);
            if (ring.size() == 1) {
                gains[static_cast<size_t>(ring[0])] = 1.0f;
            } else if (!ring.empty()) {
                // Constant-power panning between the two speakers around az.
                size_t hi = 0;
                while (hi < ring.size() && m_azimuth[ring[hi]] < az) ++hi;
                // Both hi = 0 and hi = ring.size() select the last and first speakers, the pair
                // around the gap where the angle wraps.
                const int a = ring[(hi + ring.size() - 1) % ring.size()];
                const int b = ring[hi % ring.size()];
                float from = m_azimuth[a], to = m_azimuth[b], at = az;
                // Unwraps that gap: between 110 and -110 degrees, az = 180 becomes 180 within
                // 110..250, so t = 0.5 and each speaker gets about 0.707.
                if (to <= from) to += 2 * kPi;
                if (at < from) at += 2 * kPi;
                const float t = to > from ? std::clamp((at - from) / (to - from), 0.0f, 1.0f) : 0.0f;
                gains[static_cast<size_t>(a)] += std::cos(t * kPi / 2);
                gains[static_cast<size_t>(b)] += std::sin(t * kPi / 2);
            }
            if (spread > 0.0f && !ring.empty()) {
                // Equal gains of 1 / sqrt(n) keep the summed power at 1; four speakers get 0.5
                // each.
                const float even = 1.0f / std::sqrt(static_cast<float>(ring.size()));
                for (int d : ring) gains[static_cast<size_t>(d)] = gains[static_cast<size_t>(d)] * (1.0f - spread) + even * spread;
            }
            for (int d = 0; d < dst; ++d) out.matrix[d * src + s] = gains[static_cast<size_t>(d)] * volume;
            if ((flags & kCalculateRedirectToLfe) && m_lfe >= 0 && m_lfe < dst) {
                const float lfe = emitter.lfeCurve ? emitter.lfeCurve->Evaluate(normalized) : curveVolume;
                // Replaces the 0 the loop above stored, since the ring leaves the LFE out.
                // Dividing by src keeps the sum over all source channels at one channel's level.
                out.matrix[m_lfe * src + s] = lfe * listenerCone.volume * emitterCone.volume / static_cast<float>(src);
            }
        }
    }
    if (flags & kCalculateLpfDirect) {
        const float curve = emitter.lpfDirectCurve ? emitter.lpfDirectCurve->Evaluate(normalized)
                                                   : 1.0f - 0.25f * std::clamp(normalized, 0.0f, 1.0f);
        // The default curve drops from 1 to 0.75 at one scaler and stays there.
        out.lpfDirectCoefficient = std::clamp(curve * emitterCone.lpf * (1.0f - listenerCone.lpf), 0.0f, 1.0f);
    }
    if (flags & kCalculateLpfReverb) {
        const float curve = emitter.lpfReverbCurve ? emitter.lpfReverbCurve->Evaluate(normalized) : 0.75f;
        out.lpfReverbCoefficient = std::clamp(curve * emitterCone.lpf * (1.0f - listenerCone.lpf), 0.0f, 1.0f);
    }
    if (flags & kCalculateReverb) {
        const float curve = emitter.reverbCurve ? emitter.reverbCurve->Evaluate(normalized) : 1.0f;
        out.reverbLevel = curve * listenerCone.reverb * emitterCone.reverb;
    }
    if (flags & kCalculateDoppler) {
        // Along the line from the emitter to the listener: an emitter coming
        // closer or a listener moving towards it raises the pitch.
        const Vec3f u = Scale(direction, -1.0f);
        const float c = m_speedOfSound;
        // Holding both speeds to half the speed of sound keeps the divisor at c / 2 or more and
        // the factor between 1/3 and 3.
        const float limit = c * 0.5f;
        const float ve = std::clamp(Dot(emitter.velocity, u) * emitter.dopplerScaler, -limit, limit);
        const float vl = std::clamp(Dot(listener.velocity, u) * emitter.dopplerScaler, -limit, limit);
        out.emitterVelocityComponent = ve;
        out.listenerVelocityComponent = vl;
        // At zero distance there is no line to move along, so the pitch stays unchanged.
        out.dopplerFactor = distance > 0.0f && c > 0.0f ? (c - vl) / (c - ve) : 1.0f;
    }
}

}  // namespace Zelta::Platform

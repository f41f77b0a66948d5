/*
 * Picks the starting point of each particle within the shape its system's record asks for. setup
 * copies the settings of one shape into the fields; spawn then asks position for a point, which
 * goes to the circle, sphere or box routine, and stores it in the particle. The random draws come
 * from the owner's generator, so their number and order affect whatever is drawn after them. Even
 * spacing depends on the particle's index and the owner's particle count. Points are relative to
 * the emitter, whose own place the particle adds later.
 */
#include "particle/ParticleEmitter.h"

#include <cmath>

#include "Zelta/Matrix4x4.h"
#include "particle/Particle.h"
#include "particle/ParticleObject.h"

namespace Ostrel::Particle {

CParticleEmitter::CParticleEmitter(CParticle* owner) : CFrame("Emitter", owner), owner(owner) {}

CFrame* CParticleEmitter::homeFrame() { return owner; }

int CParticleEmitter::setup()
{
    const auto& loc = owner->parameter().location;
    // The first shape switched on wins, in the order point, circle, sphere, box. With none, type
    // stays as it was, kNone on a new emitter.
    if (loc.use_bounding_point) {
        type = kPoint;
    } else if (loc.use_bounding_circle) {
        type = kCircle;
        circleRadius = loc.circle.radius;
        circleAxis = Zelta::Vector3D(loc.circle.rotate.x, loc.circle.rotate.y, loc.circle.rotate.z);
        // An axis of no length cannot be normalised, so the circle then lies around z.
        if (circleAxis.LengthSq() < kEpsilon) circleAxis = Zelta::Vector3D(0.0f, 0.0f, 1.0f);
        circleFilled = loc.circle.make_type != 0;
        circleSpectrum = loc.circle.spectrum_type;
        circleFirstAngle = loc.circle.first_angle;
        circleIntervalAngle = loc.circle.interval_angle;
        circleSpreadAngle = loc.circle.interval_duration_angle;
    } else if (loc.use_bounding_sphere) {
        type = kSphere;
        sphereRadius = loc.sphere.radius;
        sphereFilled = loc.sphere.make_type != 0;
        sphereSpectrum = loc.sphere.spectrum_type;
        // Shifts latitude to an angle measured from the +y pole: -90 becomes 0, the equator 90,
        // and 90 becomes 180.
        latitudeStart = loc.sphere.latitude_angle + 90.0f;
        longitudeStart = loc.sphere.longitude_angle;
        if (loc.sphere.use_base_point_select_range) {
            latitudeEnd = loc.sphere.latitude_select_range + 90.0f;
            longitudeEnd = loc.sphere.longitude_select_range;
        } else {
            latitudeEnd = 180.0f;
            longitudeEnd = 360.0f;
        }
    } else if (loc.use_bounding_box) {
        type = kBox;
        const auto& size = loc.box.size;
        left = size.left;
        right = size.right;
        top = size.top;
        bottom = size.bottom;
        front = size.front;
        back = size.back;
        boxRotation = Zelta::Vector3D(loc.box.rotate.x, loc.box.rotate.y, loc.box.rotate.z);
        boxMode = loc.box.make_type == 0 ? 0 : loc.box.make_type == 1 ? 1 : 2;
        const auto& aspect = loc.box.aspect;
        boxFaces = (aspect.left ? kLeft : 0u) | (aspect.right ? kRight : 0u) | (aspect.top ? kTop : 0u) |
                   (aspect.bottom ? kBottom : 0u) | (aspect.front ? kFront : 0u) | (aspect.back ? kBack : 0u);
    }
    return 0;
}

int CParticleEmitter::spawn(CParticleObject* particle)
{
    if (type == kNone || !particle) return 0;
    // A point emitter also gets here and stores the origin, which differs from kNone, where the
    // particle is not touched.
    particle->setSpawnPosition(position(particle->index, static_cast<int>(owner->particleCount)));
    return 0;
}

Zelta::Vector3D CParticleEmitter::position(int index, int count)
{
    switch (type) {
    case kCircle:
        return circlePosition(index, count);
    case kSphere:
        return spherePosition(index, count);
    case kBox:
        return boxPosition();
    default:
        return Zelta::Vector3D();
    }
}

Zelta::Vector3D CParticleEmitter::circlePosition(int index, int count)
{
    Zelta::CRandom& rng = owner->random;
    const float i = static_cast<float>(index);
    float a = circleFirstAngle;
    switch (circleSpectrum) {
    case 0:
        // Spreads the particles evenly: for index 1 of 4, with a first angle of 0 and an interval
        // of 10, the angle is 90 + 10 = 100.
        a = circleFirstAngle + (360.0f / static_cast<float>(count) * i + circleIntervalAngle);
        break;
    case 1:
        // Steps by the interval whatever the count: a first angle of 10 and an interval of 15 put
        // index 3 at 55.
        a = circleFirstAngle + i * circleIntervalAngle;
        break;
    case 2:
        a = circleFirstAngle + circleIntervalAngle + randRange(rng, 0.0f, 360.0f);
        break;
    default:
        break;
    }
    const Zelta::Vector3D n = Zelta::Vector3D::GetNormalize(circleAxis);
    Zelta::Vector3D u;
    u.Cross(Zelta::Vector3D(0.0f, 0.0f, 1.0f), n);
    // The cross product vanishes when the axis runs along z; x is then perpendicular to it and
    // takes its place.
    if (u.LengthSq() < 1.0e-4f) u = Zelta::Vector3D(1.0f, 0.0f, 0.0f);
    u.Normalize();
    const float r = circleFilled ? circleRadius - randRange(rng, 0.0f, circleRadius) : circleRadius;
    const float spread = circleSpreadAngle != 0.0f ? randRange(rng, 0.0f, circleSpreadAngle) : 0.0f;
    Zelta::Vector3D p = u * r;
    p.TransformCoord(Zelta::Matrix4x4::GetRotationAxis(a + spread, n));
    return p;
}

Zelta::Vector3D CParticleEmitter::spherePosition(int index, int count)
{
    Zelta::CRandom& rng = owner->random;
    float phi = latitudeStart, lambda = longitudeStart;
    const float i = static_cast<float>(index), n = static_cast<float>(count);
    switch (sphereSpectrum) {
    case 1:
        phi += (latitudeEnd - latitudeStart) / n * i;
        lambda += (longitudeEnd - longitudeStart) / n * i;
        break;
    case 2:
        phi = randRange(rng, phi, latitudeEnd);
        lambda = randRange(rng, lambda, longitudeEnd);
        break;
    case 0:
        // The first particle stays at the start angles and the last goes to the end latitude;
        // those between them fill the rings.
        if (index == 0) break;
        if (index == count - 1) {
            phi = latitudeEnd;
        } else {
            // Rings of f particles between the poles.
            const unsigned f = static_cast<unsigned>(std::sqrt(static_cast<double>(count - 2)));
            // With a count of 2 there is nothing between the ends, f is 0, and the divisions below
            // would be by zero.
            if (f == 0) break;
            const float m = 1.0f / static_cast<float>(f);
            const unsigned k = static_cast<unsigned>(index - 1) / f;
            const float dPhi = latitudeEnd - latitudeStart;
            // For 11 particles over 180 degrees f is 3, and the rings k = 0, 1, 2 lie at 60, 80
            // and 100 degrees.
            phi += (dPhi - 2.0f * m * dPhi) * m * static_cast<float>(k) + m * dPhi;
            lambda += (longitudeEnd - longitudeStart) * m * (i - static_cast<float>(k) - 1.0f);
        }
        break;
    default:
        break;
    }
    Zelta::Vector3D v(0.0f, 1.0f, 0.0f);
    v.TransformCoord(Zelta::Matrix4x4::GetRotationX(phi) * Zelta::Matrix4x4::GetRotationY(lambda));
    if (sphereFilled) {
        // Each coordinate gets its own factor, so the point leaves the ray given by phi and lambda
        // but stays within the radius on each axis.
        v.x *= randRange(rng, 0.0f, sphereRadius);
        v.y *= randRange(rng, 0.0f, sphereRadius);
        v.z *= randRange(rng, 0.0f, sphereRadius);
    } else {
        v = v * sphereRadius;
    }
    return v;
}

Zelta::Vector3D CParticleEmitter::boxPosition()
{
    Zelta::CRandom& rng = owner->random;
    // Per axis: the first and second face bits and bounds.
    const uint32_t faceBits[3][2] = {{kLeft, kRight}, {kTop, kBottom}, {kFront, kBack}};
    const float bounds[3][2] = {{left, right}, {top, bottom}, {front, back}};
    auto hasFace = [&](int g) { return (boxFaces & (faceBits[g][0] | faceBits[g][1])) != 0; };
    auto inside = [&](int g) { return randRange(rng, bounds[g][0], bounds[g][1]); };
    auto onFace = [&](int g) {
        const bool first = (boxFaces & faceBits[g][0]) != 0, second = (boxFaces & faceBits[g][1]) != 0;
        const bool pickFirst = first && second ? coin(rng) : first;
        return bounds[g][pickFirst ? 0 : 1];
    };

    float p[3] = {0.0f, 0.0f, 0.0f};
    if (boxMode == 1) {
        for (int g = 0; g < 3; ++g) p[g] = inside(g);
    } else if (boxFaces != 0) {
        // The axis is drawn first, whatever the size of its faces. If it has no enabled face,
        // another axis takes its turn: with just top and front enabled, each gets half of the
        // particles.
        int g = rng.GetInt(1, 3) - 1;
        if (!hasFace(g)) {
            // The other two axes in X, Y, Z order; a coin between them when
            // both have faces.
            const int a = g == 0 ? 1 : 0, b = g == 2 ? 1 : 2;
            if (hasFace(a) && hasFace(b)) g = coin(rng) ? a : b;
            else g = hasFace(a) ? a : b;
        }
        const int a = g == 0 ? 1 : 0, b = g == 2 ? 1 : 2;
        p[g] = onFace(g);
        if (boxMode == 0) {
            for (int other = 0; other < 3; ++other)
                if (other != g) p[other] = inside(other);
        } else {
            // An edge needs a second axis held at one of its bounds. Its face bits are not
            // consulted here; just the first axis respects them.
            const int edge = coin(rng) ? a : b;
            const int free = edge == a ? b : a;
            p[edge] = bounds[edge][coin(rng) ? 0 : 1];
            p[free] = inside(free);
        }
    }
    // Without any enabled face, outside volume mode, the point is still the origin, which the
    // rotation does not move.
    Zelta::Vector3D v(p[0], p[1], p[2]);
    v.TransformCoord(Zelta::Matrix4x4::GetRotationZXY(boxRotation.x, boxRotation.y, boxRotation.z));
    return v;
}

}  // namespace Ostrel::Particle

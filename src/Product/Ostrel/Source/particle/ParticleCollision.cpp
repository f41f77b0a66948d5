/*
 * Keeps particles inside a ground, a box and a sphere. setup copies the owner's move settings into
 * Shape records and has the owner load their sounds. After that, test passes a moved particle's
 * vectors through the three shapes and changes them in place. A ground bounce ends the call, so
 * the box and the sphere are not tried until the next one. A vanish is only reported: removing the
 * particle is left to the caller. setup has to run first, because m_anyEnabled starts at 0 and
 * test then does nothing.
 */
#include "particle/ParticleCollision.h"

#include "particle/Particle.h"
#include "sound/Sound.h"

namespace Ostrel::Particle {

namespace {

bool isZero(const Zelta::Vector3D& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// The direction mirrored in the plane of normal n and damped.
void reflectDirection(Zelta::Vector3D& direction, const Zelta::Vector3D& n, float restitution)
{
    // A particle without a direction keeps none, and a zero vector has no length to normalise by.
    if (isZero(direction)) return;
    Zelta::Vector3D normal = n;
    // Normalising first drops the old length, so two bounces at restitution 0.5 leave a length of
    // 0.5, not 0.25.
    normal.Reflect(Zelta::Vector3D::GetNormalize(direction));
    direction = normal * restitution;
}

struct FaceGeometry {
    int axis;          // 0 x, 1 y, 2 z
    bool lowerBound;   // touched when the bound is at or above the coordinate
    int opposite;      // the face a wrap lands on
    Zelta::Vector3D inward;
};

// In test order: left, right, top, bottom, back, front.
const FaceGeometry kFaces[6] = {
    {0, true, CParticleCollision::kRight, {1, 0, 0}},   {0, false, CParticleCollision::kLeft, {-1, 0, 0}},
    {1, false, CParticleCollision::kBottom, {0, -1, 0}}, {1, true, CParticleCollision::kTop, {0, 1, 0}},
    {2, false, CParticleCollision::kFront, {0, 0, -1}},  {2, true, CParticleCollision::kBack, {0, 0, 1}},
};
// Back comes before front here, while BoxFace has front before back. Face k of kFaces is therefore
// box[kFaceOrder[k]], not box[k]: entry 4 is the back face, stored at box[5].
const int kFaceOrder[6] = {CParticleCollision::kLeft, CParticleCollision::kRight, CParticleCollision::kTop,
                           CParticleCollision::kBottom, CParticleCollision::kBack, CParticleCollision::kFront};
// kFaces follows kFaceOrder.

}  // namespace

void CParticleCollision::setupShape(Shape& shape, int32_t enabled, float bound, float restitution, int32_t action,
                                    const char* sound, size_t soundSize, bool wraps)
{
    shape = Shape{};
    // The bound is stored even for a disabled face, since a wrap from the opposite face lands on
    // it.
    shape.bound = bound;
    shape.enabled = enabled != 0;
    if (!shape.enabled) return;
    shape.restitution = restitution;
    // The record counts from 0 (vanish, bounce, wrap) and TouchAction from 1. Where wraps is
    // false, as for the ground, a 2 becomes kTouchNone: the touch still plays its sound but
    // changes nothing.
    shape.action = action == 0 ? kTouchVanish : action == 1 ? kTouchBounce : (wraps && action == 2) ? kTouchWrap : kTouchNone;
    shape.sound = particleText(sound, soundSize);
    if (!shape.sound.empty()) m_owner->loadSound(shape.sound);
}

int CParticleCollision::setup()
{
    const auto& move = m_owner->parameter().move;
    setupShape(ground, move.use_earth, move.earth.height, move.earth.restitution, move.earth.touch_action,
               move.earth.touch_sound_filename, sizeof move.earth.touch_sound_filename, false);
    boxEnabled = move.use_box_range != 0;
    const auto& b = move.box_range;
    // These arrays follow the BoxFace order, so f is both the enum value and the index into box.
    const float* bounds[6] = {&b.size.left, &b.size.right, &b.size.top, &b.size.bottom, &b.size.front, &b.size.back};
    const int32_t* aspects[6] = {&b.aspect.left, &b.aspect.right, &b.aspect.top, &b.aspect.bottom, &b.aspect.front,
                                 &b.aspect.back};
    const float* restitutions[6] = {&b.restitution.left, &b.restitution.right, &b.restitution.top,
                                    &b.restitution.bottom, &b.restitution.front, &b.restitution.back};
    const int32_t* actions[6] = {&b.touch_action.left, &b.touch_action.right, &b.touch_action.top,
                                 &b.touch_action.bottom, &b.touch_action.front, &b.touch_action.back};
    const char* sounds[6] = {b.touch_sound_files.left, b.touch_sound_files.right, b.touch_sound_files.top,
                             b.touch_sound_files.bottom, b.touch_sound_files.front, b.touch_sound_files.back};
    for (int f = 0; f < 6; ++f) {
        if (boxEnabled)
            setupShape(box[f], *aspects[f], *bounds[f], *restitutions[f], *actions[f], sounds[f], 256, true);
        else
            box[f] = Shape{};
    }
    setupShape(sphere, move.use_sphere_range, move.sphere_range.radius, move.sphere_range.restitution,
               move.sphere_range.touch_action, move.sphere_range.touch_sound_filename,
               sizeof move.sphere_range.touch_sound_filename, true);
    m_anyEnabled = ground.enabled || boxEnabled || sphere.enabled;
    return 0;
}

void CParticleCollision::touch(const Shape& shape)
{
    // A name without a loaded sound is silent; setupShape loads nothing for an empty name.
    auto it = m_owner->sounds().find(shape.sound);
    if (it != m_owner->sounds().end() && it->second) it->second->play();
}

int CParticleCollision::test(Zelta::Vector3D& position, Zelta::Vector3D& previous, Zelta::Vector3D& velocity,
                             Zelta::Vector3D& direction)
{
    if (!m_anyEnabled) return 0;
    if (int result = testGround(position, previous, velocity, direction)) return result;
    if (int result = testBox(position, previous, velocity, direction)) return result;
    return testSphere(position, previous, velocity, direction);
}

int CParticleCollision::testGround(Zelta::Vector3D& position, Zelta::Vector3D& previous, Zelta::Vector3D& velocity,
                                   Zelta::Vector3D& direction)
{
    // A particle exactly at ground height counts as touching.
    if (!ground.enabled || ground.bound < position.y) return 0;
    if (ground.action == kTouchBounce) {
        // With restitution 0.5 a fall of -4 becomes a rise of 2. Velocity x and z are kept.
        velocity.y = -(ground.restitution * velocity.y);
        reflectDirection(direction, Zelta::Vector3D(0.0f, 1.0f, 0.0f), ground.restitution);
        position.y = ground.bound;
        previous.y = ground.bound;
    }
    touch(ground);
    return ground.action;
}

int CParticleCollision::testBox(Zelta::Vector3D& position, Zelta::Vector3D& previous, Zelta::Vector3D& velocity,
                                Zelta::Vector3D& direction)
{
    if (!boxEnabled) return 0;
    int result = 0;
    for (int k = 0; k < 6; ++k) {
        const Shape& face = box[kFaceOrder[k]];
        const FaceGeometry& g = kFaces[k];
        float& coordinate = axis(position, g.axis);
        // Reaching the bound exactly is already a touch, on either side.
        const bool touched = face.enabled && (g.lowerBound ? face.bound >= coordinate : coordinate >= face.bound);
        if (!touched) continue;
        touch(face);
        if (face.action == kTouchVanish) return kTouchVanish;
        if (face.action == kTouchWrap) {
            // Only this coordinate moves; velocity, direction and previous stay as they were, so
            // the particle carries on from the far side.
            coordinate = box[g.opposite].bound;
            return kTouchWrap;
        }
        if (face.action == kTouchBounce) {
            axis(velocity, g.axis) = -(face.restitution * axis(velocity, g.axis));
            reflectDirection(direction, g.inward, face.restitution);
            coordinate = face.bound;
            axis(previous, g.axis) = face.bound;
            // A bounce goes on to the remaining faces, so a particle in a corner can bounce off
            // several in one call. A later vanish or wrap replaces this result.
            result = kTouchBounce;
        }
    }
    return result;
}

int CParticleCollision::testSphere(Zelta::Vector3D& position, Zelta::Vector3D& previous, Zelta::Vector3D& velocity,
                                   Zelta::Vector3D& direction)
{
    if (!sphere.enabled || position.Length() < sphere.bound) return 0;
    touch(sphere);
    switch (sphere.action) {
    case kTouchVanish:
        return kTouchVanish;
    case kTouchBounce: {
        // f points back along the path, from the new position to the previous one.
        const Zelta::Vector3D f = Zelta::Vector3D::GetNormalize(previous - position);
        Zelta::Vector3D n = Zelta::Vector3D::GetNormalize(position);
        // Turns the normal to the side the particle came from: inward for one leaving the sphere.
        if (f.Dot(n) < 0.0f) n = Zelta::Vector3D::GetNormalize(-position);
        Zelta::Vector3D d = n;
        d.Reflect(-f);
        position = Zelta::Vector3D::GetNormalize(position) * sphere.bound;
        for (int i = 0; i < 3; ++i) {
            const float di = axis(d, i), fi = axis(f, i);
            // d is the reflected path and f the reverse of the old one. Where their signs differ,
            // the axis keeps its sense; otherwise it turns round. Leaving along +x gives f.x = d.x
            // = -1, so s is -1 and a velocity of 4 at restitution 0.5 becomes -2.
            const float s = (di < 0.0f && fi > 0.0f) || (di > 0.0f && fi < 0.0f) ? 1.0f : -1.0f;
            axis(velocity, i) *= s * sphere.restitution;
        }
        if (!isZero(direction)) {
            Zelta::Vector3D normal = n;
            normal.Reflect(direction);
            direction = normal * sphere.restitution;
        }
        return kTouchBounce;
    }
    case kTouchWrap:
        // Lands on the diametrically opposite point: with radius 5, (0, 0, 6) goes to (0, 0, -5).
        position = Zelta::Vector3D::GetNormalize(-position) * sphere.bound;
        return kTouchWrap;
    default:
        return kTouchNone;
    }
}

}  // namespace Ostrel::Particle

/*
 * Runs one particle from its birth delay through its lives to its last draw. initialize draws the
 * starting values from the owner's record, and update counts down the delay, ages the particle,
 * starts child effects and calls initialize again for each further life. step cuts the elapsed
 * time into sub-steps and advances rotation, orbit, size, colour and motion, with collisions after
 * the motion. transformSelf then builds the matrix and records the trail, which render draws as a
 * ribbon, or else as a single quad. The owner supplies the settings, the random generator, the
 * textures and the batches, and must outlive the particle.
 */
#include "particle/ParticleObject.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "Zelta/Matrix4x4.h"
#include "Zelta/Scene3D.h"
#include "app/MathConstants.h"
#include "particle/Particle.h"
#include "particle/ParticleCollision.h"
#include "particle/ParticleEmitter.h"

namespace Ostrel::Particle {

namespace {

// Ten frames at 60 per second, in milliseconds; the longest sub-step while collisions are tested,
// unless the sub-step share has run out.
constexpr float kTenFramesMs = 166.66667f;

// Draws from the generator only when the setting is random, so switching one setting to random
// shifts the draws that come after it.
float randomValue(Zelta::CRandom& rng, const SParticleRandomValue& v)
{
    return v.use_random ? randRange(rng, v.value, v.random_range) : v.value;
}

float reversibleValue(Zelta::CRandom& rng, const SParticleReversibleValue& v)
{
    float value = v.use_random ? randRange(rng, v.value, v.random_range) : v.value;
    // The sign is turned on one of two equally likely draws, after the value itself has been
    // drawn.
    if (v.is_reverse_value && rng.GetInt(0, 1) == 1) value = -value;
    return value;
}

Zelta::Vector3D reversibleXYZ(Zelta::CRandom& rng, const SParticleReversibleValue& x,
                              const SParticleReversibleValue& y, const SParticleReversibleValue& z)
{
    // x and y are drawn into locals because C++ leaves the evaluation order of call arguments
    // open; this fixes the order as x, y, z, and with it the values a given seed yields.
    const float vx = reversibleValue(rng, x);
    const float vy = reversibleValue(rng, y);
    return Zelta::Vector3D(vx, vy, reversibleValue(rng, z));
}

Zelta::Vector3D randomXYZ(Zelta::CRandom& rng, const SParticleRandomValue& x, const SParticleRandomValue& y,
                          const SParticleRandomValue& z)
{
    const float vx = randomValue(rng, x);
    const float vy = randomValue(rng, y);
    return Zelta::Vector3D(vx, vy, randomValue(rng, z));
}

float resistFactor(Zelta::CRandom& rng, const SParticleResistValue& v)
{
    // The record holds what is lost and the motion laws take the factor that is left: a resistance
    // of 0.1 gives 0.9.
    const float factor = 1.0f - v.value;
    return v.use_random ? randRange(rng, factor, v.random_range) : factor;
}

// The period of a frame range, or the life without one.
float periodOf(Zelta::CRandom& rng, const SParticleFrameRange& range, float life)
{
    // A life without end is -1, and so is the period it gives; step skips rotation and orbit
    // periods that are not above 0.
    if (!range.use_frame) return life;
    const float time = static_cast<float>(range.time);
    return range.use_random ? randRange(rng, time, static_cast<float>(range.random_range)) : time;
}

float delayOf(Zelta::CRandom& rng, const SParticleDelay& d)
{
    const float time = static_cast<float>(d.time);
    return d.use_random ? randRange(rng, time, static_cast<float>(d.random_range)) : time;
}

Zelta::Vector3D times(const Zelta::Vector3D& a, const Zelta::Vector3D& b) { return a * b; }

// A colour channel as a byte, saturated: keys and the system's colour may
// carry a channel past 0..1.
uint8_t toByte(float v)
{
    const float scaled = v * 255.0f;
    // Written as a negated test so that a NaN also ends here as 0; converting it, or a value
    // outside the byte range, would be undefined. Inside the range the fraction is cut: 0.5 gives
    // 127.
    if (!(scaled > 0.0f)) return 0;
    return scaled >= 255.0f ? 255 : static_cast<uint8_t>(scaled);
}

}  // namespace

CParticleObject::CParticleObject(CParticle* owner, int index) : CFrame(std::string(), owner), owner(owner), index(index)
{
    // Points at the owner's table and owns nothing.
    anime.rows = &owner->animationRows;
}

CParticleObject::~CParticleObject()
{
    releaseChildren();
}

void CParticleObject::releaseChildren()
{
    for (CParticle*& child : children) {
        if (!child) continue;
        // The owner has to drop the child while the pointer is still good; the particle's own hold
        // goes after that. The loop works by reference so that the slot itself is cleared.
        owner->removeChild(child);
        releaseAndClear(child);
    }
}

void CParticleObject::setSpawnPosition(const Zelta::Vector3D& p)
{
    // Sets every copy of the position alike, so that nothing measures a movement from the place of
    // an earlier life. setupDirection reads spawn later in the same initialize.
    move.spawn = p;
    move.position = p;
    move.previous = p;
    move.segmentOrigin = p;
    position = p;
    previousPosition = p;
    move.blocks = 0;
}

bool CParticleObject::textureSize(Zelta::Vector2D& size, int32_t rect[4])
{
    const auto& rects = owner->sourceRects;
    if (texture < 0 || static_cast<size_t>(texture) >= rects.size()) {
        // Without a usable texture the size and rectangle are zero. Callers here ignore the result
        // and work with those zeros, so a sprite sized by its texture gets no extent.
        size = Zelta::Vector2D(0.0f, 0.0f);
        std::fill(rect, rect + 4, 0);
        return false;
    }
    std::copy(rects[texture].begin(), rects[texture].end(), rect);
    size = Zelta::Vector2D(static_cast<float>(rect[2]), static_cast<float>(rect[3]));
    return true;
}

void CParticleObject::setupRotation(int axisIndex)
{
    const auto& r = owner->parameter().rotate;
    const SParticleRotateAxis& source = axisIndex == 0 ? r.x : axisIndex == 1 ? r.y : r.z;
    CLocalRotate& target = rotate[axisIndex];
    target = CLocalRotate{};
    // Only type 0 turns by itself. The reset above has already switched the axis off for other
    // types, so nothing is left over from an earlier life; type 1 on z is handled by
    // followDirection in step.
    if (source.type != 0) return;
    Zelta::CRandom& rng = owner->random;
    target.enabled = 1;
    target.angle = randomValue(rng, source.angle);
    target.velocity = randomValue(rng, source.velocity);
    target.acceleration = randomValue(rng, source.acceleration);
    target.resist = resistFactor(rng, source.resist);
    target.addResist = source.resist.add_resist;
    target.initAngle = target.angle;
    target.initVelocity = target.velocity;
    target.initAcceleration = target.acceleration;
    target.initResist = target.resist;
    // Needs life to be set already, as the period falls back to it.
    target.period = periodOf(rng, source.frame, life);
    target.baseAngle = target.angle;
}

void CParticleObject::setupOrbit()
{
    const auto& turn = owner->parameter().turn;
    Zelta::CRandom& rng = owner->random;
    orbit.startRadius = randomXYZ(rng, turn.radius.x, turn.radius.y, turn.radius.z);
    orbit.hasMiddle = turn.radius.use_middle != 0;
    if (orbit.hasMiddle) {
        orbit.middleRadius = randomXYZ(rng, turn.radius.middle.x, turn.radius.middle.y, turn.radius.middle.z);
        // With exe_type 1 the key is a factor of the start radius: a start of 10 and a middle of 2
        // give 20.
        if (turn.radius.middle.exe_type == 1) orbit.middleRadius = times(orbit.middleRadius, orbit.startRadius);
        orbit.timing = turn.radius.middle.timing;
        orbit.middleCurve = turn.radius.middle.tempo;
    } else {
        // A missing key repeats the one before it. This also lets an end of exe_type 2 multiply by
        // the middle when no middle was set.
        orbit.middleRadius = orbit.startRadius;
    }
    orbit.hasEnd = turn.radius.use_end != 0;
    if (orbit.hasEnd) {
        orbit.endRadius = randomXYZ(rng, turn.radius.end.x, turn.radius.end.y, turn.radius.end.z);
        if (turn.radius.end.exe_type == 1) orbit.endRadius = times(orbit.endRadius, orbit.startRadius);
        else if (turn.radius.end.exe_type == 2) orbit.endRadius = times(orbit.endRadius, orbit.middleRadius);
        orbit.endCurve = turn.radius.end.tempo;
    } else {
        orbit.endRadius = orbit.middleRadius;
    }
    orbit.elapsed = 0.0f;
    orbit.period = life;
    orbit.radius = orbit.startRadius;

    // Start angles.
    Zelta::Vector3D angles;
    const auto& first = turn.first_angle;
    if (first.use_absolute_vector) {
        angles = Zelta::Vector3D(first.x, first.y, first.z);
    } else if (first.use_uniform) {
        // Spaces the particles evenly round the circle: index 2 of 8 with a first value of 5
        // starts at 95 degrees, before each axis adds its own draw of up to the duration.
        const float a = 360.0f / static_cast<float>(owner->particleCount) * static_cast<float>(index) +
                        first.uniform.first_value;
        const float d1 = randRange(rng, 0.0f, first.uniform.duration);
        const float d2 = randRange(rng, 0.0f, first.uniform.duration);
        const float d3 = randRange(rng, 0.0f, first.uniform.duration);
        // The first draw goes to z and the last to x; changing this order would change the angles
        // a given seed produces.
        angles = Zelta::Vector3D(a + d3, a + d2, a + d1);
    } else if (first.use_random) {
        const float d1 = randRange(rng, 0.0f, 360.0f);
        const float d2 = randRange(rng, 0.0f, 360.0f);
        const float d3 = randRange(rng, 0.0f, 360.0f);
        angles = Zelta::Vector3D(d3, d2, d1);
    }
    orbit.angles = orbit.initAngles = orbit.baseAngles = angles;

    // Angular motion per axis.
    const SParticleAngularAxis* axes[3] = {&turn.angular_velocity.x, &turn.angular_velocity.y,
                                           &turn.angular_velocity.z};
    // Each axis has its own period and elapsed time, so the three can start over at different
    // moments; step ends its sub-steps on each of them.
    for (int i = 0; i < 3; ++i) {
        const SParticleAngularAxis& a = *axes[i];
        axis(orbit.velocities, i) = reversibleValue(rng, a.velocity);
        axis(orbit.accelerations, i) = reversibleValue(rng, a.acceleration);
        axis(orbit.resists, i) = resistFactor(rng, a.velocity_resist);
        axis(orbit.addResists, i) = a.velocity_resist.add_resist;
        axis(orbit.axisElapsed, i) = 0.0f;
        axis(orbit.axisPeriods, i) = periodOf(rng, a.frame, life);
        orbit.blocks[i] = 0;
    }
    orbit.initVelocities = orbit.velocities;
    orbit.velocityCopy = orbit.velocities;
    orbit.initAccelerations = orbit.accelerations;
    orbit.initResists = orbit.resists;
}

void CParticleObject::setupSize()
{
    const auto& size = owner->parameter().sprite.size;
    Zelta::CRandom& rng = owner->random;
    // A key's value, randomised y first; the fixed-rate rule is the caller's.
    auto keyValue = [&](const SParticleSizeKey& key) {
        Zelta::Vector2D v(key.x, key.y);
        if (key.use_random) {
            v.y = randRange(rng, v.y, key.random_range.y);
            v.x = randRange(rng, v.x, key.random_range.x);
        }
        return v;
    };
    auto fixRate = [](Zelta::Vector2D& v, const SParticleSizeKey& key, int exeType) {
        // A fixed rate replaces the separately drawn y. As a factor, y equals x, since the
        // proportions come from the size it multiplies. As a size, y follows the key's own ratio:
        // a 2 by 4 key with a drawn x of 3 gives 6. A zero in the key leaves y as drawn, which
        // avoids dividing by zero.
        if (!key.use_fix_rate) return;
        if (exeType != 0) v.y = v.x;
        else if (key.x * key.y != 0.0f) v.y = v.x * (key.y / key.x);
    };

    Zelta::Vector2D start = keyValue(size.start);
    if (size.start.use_fix_rate && size.start.x * size.start.y != 0.0f) start.y = start.x * (size.start.y / size.start.x);
    // Type 0 gives the size as a multiple of the texture: 0.5 on a texture 64 wide is 32. The
    // texture must be chosen before this runs. The ratio is fixed before the multiplication, so
    // the texture's own proportions still come in.
    if (size.start_exe_type == 0) {
        Zelta::Vector2D texel;
        int32_t rect[4];
        textureSize(texel, rect);
        start.x *= texel.x;
        start.y *= texel.y;
    }
    scale.start = start;
    scale.hasMiddle = size.use_middle != 0;
    if (scale.hasMiddle) {
        Zelta::Vector2D middle = keyValue(size.middle);
        fixRate(middle, size.middle, size.middle_exe_type);
        // start already includes the texture size here, so a factor applies to the final extent.
        if (size.middle_exe_type != 0) middle = Zelta::Vector2D(middle.x * start.x, middle.y * start.y);
        scale.middle = middle;
        scale.timing = size.middle_timing;
        scale.middleCurve = size.middle_tempo;
    } else {
        scale.middle = start;
        scale.timing = 1.0f;
    }
    if (size.use_end) {
        Zelta::Vector2D end = keyValue(size.end);
        fixRate(end, size.end, size.end_exe_type);
        // Type 1 multiplies by the start and type 2 by the middle, which equals the start when no
        // middle is used; other types stand as sizes of their own.
        if (size.end_exe_type == 1) end = Zelta::Vector2D(end.x * start.x, end.y * start.y);
        else if (size.end_exe_type == 2) end = Zelta::Vector2D(end.x * scale.middle.x, end.y * scale.middle.y);
        scale.end = end;
        scale.endCurve = size.end_tempo;
    } else {
        scale.end = size.use_middle ? scale.middle : start;
    }
    scale.current = start;
    scale.elapsed = 0.0f;
    scale.period = periodOf(rng, size.frame, life);
}

void CParticleObject::setupMotion()
{
    const auto& m = owner->parameter().move;
    Zelta::CRandom& rng = owner->random;
    move.velocity = reversibleXYZ(rng, m.velocity.x, m.velocity.y, m.velocity.z);
    // velocity is the starting value of the current stretch of motion, and currentVelocity the one
    // that changes along it. After a bounce or a wrap, step copies the second back to the first.
    move.currentVelocity = move.velocity;
    move.attractStart = reversibleXYZ(rng, m.attract.x, m.attract.y, m.attract.z);
    move.hasMiddle = m.attract.use_middle != 0;
    if (move.hasMiddle) {
        move.attractMiddle = reversibleXYZ(rng, m.attract.middle.x, m.attract.middle.y, m.attract.middle.z);
        if (m.attract.middle.exe_type == 1) move.attractMiddle = times(move.attractMiddle, move.attractStart);
        move.timing = m.attract.middle.timing;
        move.middleCurve = m.attract.middle.tempo;
    } else {
        // As with the orbit, missing keys repeat the previous one, so the end can multiply by the
        // middle in either case.
        move.attractMiddle = move.attractStart;
    }
    if (m.attract.use_end) {
        move.attractEnd = reversibleXYZ(rng, m.attract.end.x, m.attract.end.y, m.attract.end.z);
        if (m.attract.end.exe_type == 1) move.attractEnd = times(move.attractEnd, move.attractStart);
        else if (m.attract.end.exe_type == 2) move.attractEnd = times(move.attractEnd, move.attractMiddle);
        move.endCurve = m.attract.end.tempo;
    } else {
        move.attractEnd = move.attractMiddle;
    }
    move.power = reversibleValue(rng, m.attract.power);
    if (m.use_gravity) {
        // The sign in the record is dropped; gravity is held as a strength of zero or more.
        move.gravity = move.gravityInUse = std::fabs(m.gravity.acceleration);
        move.gravityFactor = m.gravity.factor;
        move.gravityUnit = 1.0f;
    } else {
        move.gravity = 0.0f;
    }
    move.acceleration = reversibleXYZ(rng, m.acceleration.x, m.acceleration.y, m.acceleration.z);
    const SParticleResistValue* resists[3] = {&m.regist.x, &m.regist.y, &m.regist.z};
    for (int i = 0; i < 3; ++i) {
        axis(move.resist, i) = resistFactor(rng, *resists[i]);
        axis(move.addResist, i) = resists[i]->add_resist;
    }
    move.elapsed = 0.0f;
    move.blocks = 0;
    // Motion has no frame range of its own and runs over the life.
    move.period = life;
}

void CParticleObject::setupColour()
{
    const auto& c = owner->parameter().sprite.color;
    Zelta::CRandom& rng = owner->random;
    auto keyValue = [&](const SParticleColor& key, bool randomise, const SParticleColor& range) {
        // The record counts channels from 0 to 255 and the particle from 0 to 1, so the random
        // range is divided in the same way.
        Zelta::Vector4D v(key.r / 255.0f, key.g / 255.0f, key.b / 255.0f, key.a / 255.0f);
        if (randomise) {
            v.x = randRange(rng, v.x, range.r / 255.0f);
            v.y = randRange(rng, v.y, range.g / 255.0f);
            v.z = randRange(rng, v.z, range.b / 255.0f);
            v.w = randRange(rng, v.w, range.a / 255.0f);
        }
        return v;
    };
    colour.start = keyValue(c.start, c.start_use_random != 0, c.start_random_range);
    colour.hasMiddle = c.use_middle != 0;
    if (colour.hasMiddle) {
        colour.timing = c.middle_timing;
        colour.middleCurve = c.middle_tempo;
        colour.middle = keyValue(c.middle, c.middle_use_random != 0, c.middle_random_range);
        // The red, green and blue just drawn are replaced by the start's, leaving the alpha. The
        // draws have still been made, so this switch does not shift later random values.
        if (c.middle_only_alpha) colour.middle = Zelta::Vector4D(colour.start.x, colour.start.y, colour.start.z, colour.middle.w);
    } else {
        colour.middle = colour.start;
        colour.timing = 1.0f;
    }
    if (c.use_end) {
        colour.endCurve = c.end_tempo;
        colour.end = keyValue(c.end, c.end_use_random != 0, c.end_random_range);
        // Takes its colour from the middle, which holds the start colour when there is no middle
        // key.
        if (c.end_only_alpha) colour.end = Zelta::Vector4D(colour.middle.x, colour.middle.y, colour.middle.z, colour.end.w);
    } else {
        colour.end = c.use_middle ? colour.middle : colour.start;
    }
    colour.current = colour.start;
    colour.elapsed = 0.0f;
    colour.period = periodOf(rng, c.frame, life);
}

void CParticleObject::setupDirection()
{
    const auto& m = owner->parameter().move;
    Zelta::CRandom& rng = owner->random;
    const float n = static_cast<float>(owner->particleCount);
    const float i = static_cast<float>(index);
    move.direction = Zelta::Vector3D();
    if (m.use_base_point) {
        // Points away from the system's origin through the spawn point. A particle born on the
        // origin has no such direction and keeps the zero vector, which the collision code leaves
        // alone.
        if (move.spawn.LengthSq() > 0.0f) move.direction = Zelta::Vector3D::GetNormalize(move.spawn);
    } else if (m.use_absolute_vector) {
        const Zelta::Vector3D target = randomXYZ(rng, m.absolute_vector.x, m.absolute_vector.y, m.absolute_vector.z);
        // The vector in the record is a place to head for, so particles born at different points
        // get different directions.
        move.direction = Zelta::Vector3D::GetNormalize(target - move.spawn);
    } else if (m.use_circle) {
        const float s = randRange(rng, 0.0f, m.circle.diffuse_duration_angle);
        float a = (m.circle.diffuse_angle + s) * i + m.circle.first_diffuse_angle;
        if (m.circle.diffuse_order == 1) a += randRange(rng, 0.0f, 360.0f);
        else if (m.circle.diffuse_order == 0 && m.circle.diffuse_type == 0) a += 360.0f / n * i;
        Zelta::Vector3D axisVector(m.circle.rotate.x, m.circle.rotate.y, m.circle.rotate.z);
        if (axisVector.LengthSq() < FLT_MIN) axisVector = Zelta::Vector3D(0.0f, 0.0f, 1.0f);
        axisVector.Normalize();
        // A non-zero diffuse_type ignores a altogether, though the draws that went into it have
        // been used up.
        const float angle = m.circle.diffuse_type != 0 ? randRange(rng, 0.0f, 360.0f) : a;
        Zelta::Vector3D d(1.0f, 0.0f, 0.0f);
        d.TransformCoord(Zelta::Matrix4x4::GetRotationAxis(angle, axisVector));
        move.direction = d;
    } else if (m.use_sphere) {
        float phi = randomValue(rng, m.sphere.latitude_angle) + 90.0f;
        float lambda = randomValue(rng, m.sphere.longitude_angle);
        // Even distribution overrides the angles drawn above. The first particle goes to +y, the
        // last to -y, and the others fill rings between them.
        if (m.sphere.diffuse_type == 0) {
            const int count = static_cast<int>(owner->particleCount);
            if (index == 0) {
                phi = 0.0f;
                lambda = 0.0f;
            } else if (index == count - 1) {
                phi = 180.0f;
                lambda = 0.0f;
            } else {
                const unsigned f = static_cast<unsigned>(std::sqrt(static_cast<double>(count - 2)));
                if (f != 0) {
                    const float mm = 1.0f / static_cast<float>(f);
                    const unsigned k = static_cast<unsigned>(index - 1) / f;
                    lambda = (i - static_cast<float>(k) - 1.0f) * mm * 360.0f;
                    // With 18 particles f is 4, and the rings k = 0 to 3 lie at 45, 67.5, 90 and
                    // 112.5 degrees.
                    phi = (180.0f - 360.0f * mm) * mm * static_cast<float>(k) + 180.0f * mm;
                }
            }
        }
        Zelta::Vector3D d(0.0f, 1.0f, 0.0f);
        d.TransformCoord(Zelta::Matrix4x4::GetRotationZXY(phi, lambda, 0.0f));
        move.direction = d;
    }
}

void CParticleObject::setupAnimation()
{
    const SParticleParameter& p = owner->parameter();
    Zelta::Vector2D size;
    // Fills the rectangle with the whole texture's, which is what a particle without animation
    // rows is drawn with.
    textureSize(size, anime.rect);
    anime.rows = &owner->animationRows;
    const auto& rows = owner->animationRows;
    if (rows.empty()) {
        anime.animated = 0;
        return;
    }
    anime.animated = 1;
    anime.elapsed = 0.0f;
    anime.row = 0;
    // The upper bound is inclusive, hence the size less one. A single row needs no draw.
    if (p.animation.use_random_start_time && rows.size() > 1)
        anime.row = static_cast<uint32_t>(owner->random.GetInt(0, static_cast<int>(rows.size()) - 1));
    anime.advancing = p.is_no_anim == 0;
    anime.loop = p.animation.loop != 0;
}

void CParticleObject::setupChildren()
{
    const auto& occur = owner->parameter().occur;
    const SParticleMakeEntry* entries[kChildSlots] = {&occur.same_time_make_particle, &occur.endress_make_particle,
                                                     &occur.lost_time_make_particle};
    for (int k = 0; k < kChildSlots; ++k) {
        const SParticleMakeEntry& entry = *entries[k];
        if (!entry.enable || !entry.execute_particle_level) continue;
        // An empty slot: the definition is missing or would contain itself.
        const std::shared_ptr<const SParticleDefinition>& slot = owner->slots[k].definition;
        // Children are made once and kept for later lives, since initialize runs again at each
        // rebirth; only the delay below is drawn anew. The particle holds them until
        // releaseChildren.
        if (!children[k] && slot) children[k] = owner->createChild(*slot);
        if (!children[k]) continue;
        children[k]->startDelay = delayOf(owner->random, entry.delay);
        // An inheriting child follows the particle itself, because its emitter hangs below this
        // frame. Otherwise it hangs below the system's emitter and stays there while the particle
        // flies off.
        inherit[k] = entry.is_inherit;
        if (children[k]->emitter)
            children[k]->emitter->setParent(inherit[k] ? static_cast<CFrame*>(this) : owner->emitter);
    }
}

// Prepares a life; the first call also sets up the wait before birth. The order matters. The
// texture comes before the size and the animation, which measure it. The life comes before the
// set-ups that fall back on it for their periods. The spawn comes before the direction, which is
// computed from the spawn point. Moving a step also changes the order of the random draws.
int CParticleObject::initialize()
{
    const SParticleParameter& p = owner->parameter();
    Zelta::CRandom& rng = owner->random;
    // Has the next transformSelf take the emitter's place afresh for this life.
    capture = 1;
    texture = owner->pickTexture();
    trail.clear();
    shrinkTail = p.polyline.shulink_tail_enable;
    fadeTail = p.polyline.fade_tail_enable;
    followLife = p.polyline.sync_life_time;

    alive = 1;
    age = 0.0f;
    // -1 stands for a life without end; update looks for a death only when life is above 0.
    life = p.occur.use_particle_age ? delayOf(rng, p.occur.particle_age) : -1.0f;
    repeatLimit = p.occur.patturn != 0 ? -1 : p.occur.count;

    // born stays set through a rebirth, so the count of lives goes on and the delay is not served
    // again.
    if (!born) {
        lives = 0;
        delay = static_cast<float>(p.occur.suspend_time);
        if (p.occur.use_delay) {
            const float time = static_cast<float>(p.occur.delay.time);
            float d = p.occur.delay.use_random
                          ? randRange(rng, time, static_cast<float>(p.occur.delay.random_range))
                          : time;
            // Order 0 staggers the births by index: with a delay of 100, index 2 waits 300, plus
            // the suspend time.
            if (p.occur.delay.order == 0) d *= static_cast<float>(index + 1);
            delay += d;
        }
    }

    birthSound.clear();
    birthLoop = 0;
    if (p.sound.same_time_play.play_per_particle) {
        birthSound = particleText(p.sound.same_time_play.filename);
        birthLoop = p.sound.same_time_play.loop;
    }
    deathSound.clear();
    deathLoop = 0;
    if (p.sound.lost_time_play.play_per_particle) {
        deathSound = particleText(p.sound.lost_time_play.filename);
        deathLoop = p.sound.lost_time_play.loop;
    }

    if (owner->emitter) owner->emitter->spawn(this);

    for (int a = 0; a < 3; ++a) setupRotation(a);
    // Rotation type 1 on z makes step turn the sprite along its path instead of spinning it.
    followDirection = p.rotate.z.type == 1;
    setupOrbit();
    setupSize();
    setupMotion();
    setupColour();
    setupDirection();
    setupAnimation();
    setupChildren();

    // The drawn position is the moving point plus the orbit's offset. Both copies are set so that
    // the new life starts without a movement.
    position = move.position + orbit.offset();
    previousPosition = position;
    return 0;
}

// Returns -1 for a particle that is dead or vanishes in this step, otherwise 0. A step that
// crosses a birth or the end of a life passes on the time left over, so the result depends little
// on where the frames fall.
int CParticleObject::update(const float& ms)
{
    if (!alive) return -1;
    float stepMs = ms;
    if (!born) {
        delay -= ms;
        // A delay of exactly 0 waits for the next update; birth needs the delay to be overrun.
        if (!(delay < 0.0f)) return 0;
        born = 1;
        float rest = -delay;
        // With no limit on lives, whole lives in the overrun are skipped: 250 past the delay with
        // a life of 100 starts at 50. With a limit the full time is kept, so that a particle with
        // a single life is found dead below rather than alive at 50.
        if (life > 0.0f && repeatLimit <= 0) rest = std::fmod(rest, life);
        delay = 0.0f;
        if (!birthSound.empty()) owner->playSound(birthSound, birthLoop);
        if (CParticle* child = children[kSameTime]) {
            child->begin();
            // The child starts at the same moment as the particle, so it gets the same leftover
            // time.
            child->update(rest);
        }
        stepMs = rest;
    }
    age += stepMs;
    previousPosition = move.position + orbit.offset();
    // A collision that makes the particle vanish ends the update here: no life is counted, no
    // death sound plays and no lost-time child starts.
    if (stepMs > 0.0f && step(stepMs) < 0) return -1;

    // Starts the child again once it has stopped and none of its own children are running. The
    // step is reduced by whole runs of the child, so a step of 250 with a longest life of 100
    // leaves it at 50.
    if (CParticle* child = children[kEndless]; child && !(child->active && child->started) && !child->childrenRunning) {
        child->reset();
        child->begin();
        child->update(child->longestLife >= 0.0f ? std::fmod(stepMs, child->longestLife) : stepMs);
    }

    if (life > 0.0f && life <= age) {
        // Without a limit the count only grows: it stops at the top rather
        // than wrap (a save may hold any count).
        if (lives < INT32_MAX) ++lives;
        if (repeatLimit <= 0 || lives < repeatLimit) {
            // Has to be taken before initialize, which sets age to 0 and draws a new life. At age
            // 250 with a life of 100 the rest is 50, and one life is counted, not two.
            const float rest = std::fmod(age, life);
            initialize();
            // Calls itself with the time left. The new life may be shorter than that rest, in
            // which case the same happens again one level deeper.
            update(rest);
        } else {
            alive = 0;
            if (!deathSound.empty()) owner->playSound(deathSound, deathLoop);
            if (CParticle* child = children[kLostTime]) {
                child->reset();
                child->begin();
                // Gives the child the time since the death: 30 for an age of 130 and a life of
                // 100.
                child->update(std::fmod(age - life, life));
            }
        }
    }
    return 0;
}

// Moves the particle by ms, cutting the time where a period ends or a collision test is due. With
// collisions and no periods, 400 ms run as about 166.7, 166.7 and 66.7. Returns -1 if a collision
// makes the particle vanish, with the drawn position and the animation left as they were.
int CParticleObject::step(float ms)
{
    const bool collides = owner->collision && owner->collision->anyEnabled();
    // The particle's part of its tree's sub-steps: plenty for a seek of
    // minutes through short periods with collisions in a small tree. A step
    // longer than its part covers (a head start, a damaged saved delay, a
    // seek of years, a script's frequency) takes its rest in one last
    // sub-step, so the work stays bounded and a remainder too large for a
    // short sub-step to shrink cannot loop forever.
    const int share = owner->subStepShare;
    // A long sub-step integrates its laws in at most as many spans: the
    // catch-up of a large tree costs its part, not a small tree's.
    const auto spans = static_cast<uint32_t>(std::clamp<int>(share, 1, static_cast<int>(kMaxCatchUpSpans)));
    float remaining = ms;
    int taken = 1;
    for (; remaining > kEpsilon; ++taken) {
        float s = remaining;
        // The last permitted sub-step skips these limits and takes all that remains, so the loop
        // ends there.
        if (taken < share) {
            if (collides) s = std::min(s, kTenFramesMs);
            // Ends the sub-step exactly where a period does, so that one advance does not run
            // across it.
            for (const CLocalRotate& r : rotate)
                if (r.enabled && r.period > 0.0f) s = std::min(s, r.period - r.elapsed);
            for (int i = 0; i < 3; ++i) {
                const float p = axis(orbit.axisPeriods, i);
                if (p > 0.0f) s = std::min(s, p - axis(orbit.axisElapsed, i));
            }
            // A period already passed would stall the loop; its reset is due.
            if (!(s > 0.0f)) s = std::min(remaining, kTenFramesMs);
        }
        for (CLocalRotate& r : rotate) r.advance(s, spans);
        orbit.advance(s, spans);
        scale.advance(s);
        // The system's colour and alpha are handed in at each sub-step, so a change to them shows
        // on living particles.
        colour.advance(s, owner->getColor(), owner->alpha);
        move.advance(s, spans);
        // Runs after move.advance and tests the moving point alone; the orbit's offset is not part
        // of it, so the drawn sprite may reach past a bound.
        if (owner->collision) {
            const int result = owner->collision->test(move.position, move.previous, move.currentVelocity,
                                                      move.direction);
            if (result == kTouchVanish) {
                alive = 0;
                return -1;
            }
            if (result == kTouchBounce || result == kTouchWrap) {
                // Starts a new stretch of motion at the corrected point, with the velocity the
                // collision left. Without this the motion would go on from the old origin and
                // velocity and undo the bounce.
                move.elapsed = 0.0f;
                move.blocks = 0;
                move.segmentOrigin = move.position;
                move.velocity = move.currentVelocity;
            }
        }
        remaining -= s;
    }
    // taken starts at 1, so the number of sub-steps run is one less. The owner sums them over its
    // particles.
    owner->subSteps += static_cast<uint64_t>(taken - 1);
    // The animation takes the whole step at once, outside the sub-steps.
    anime.advance(ms);
    position = move.position + orbit.offset();
    if (followDirection) {
        Zelta::Vector3D d = position - previousPosition;
        // A particle that has hardly moved keeps its last angle, as the path gives no usable
        // direction.
        if (d.LengthSq() > kEpsilon) {
            d.Normalize();
            // The sprite's +y is turned to the path: moving along +y gives 90 - 90 = 0 and along
            // +x gives -90. acos cannot tell up from down, so for a downward path the next test
            // mirrors the angle: straight down goes from 0 to 180. The clamp guards acos against
            // rounding just past 1.
            float a = std::acos(std::clamp(d.x, -1.0f, 1.0f)) * kDegreesPerRadian - 90.0f;
            // The z of (1, 0, 0) x d is d.y.
            if (d.y < 0.0f) a = 180.0f - a;
            rotate[2].angle = a;
        }
    }
    return 0;
}

// Builds the local matrix in the order own rotation, billboard, translation, so the sprite spins
// in its own plane before being turned by the billboard matrix.
bool CParticleObject::transformSelf()
{
    localMatrix.Identity();
    if (rotate[0].angle != 0.0f || rotate[1].angle != 0.0f || rotate[2].angle != 0.0f)
        localMatrix *= Zelta::Matrix4x4::GetRotationZXY(rotate[0].angle, rotate[1].angle, rotate[2].angle);
    localMatrix *= owner->billboardMatrix;
    // Taken once per life: the emitter's world position is brought into the system's space and
    // kept. An emitter that moves later leaves the particles already born where they are. The
    // emitter's and the system's world matrices must be up to date by now.
    if (capture) {
        Zelta::Vector3D p = owner->emitter ? owner->emitter->worldMatrix.GetPosition() : Zelta::Vector3D();
        p.TransformCoord(owner->worldMatrix.GetInverse());
        if (!owner->sceneMode()) {
            const Zelta::Vector3D system = owner->getScale();
            const Zelta::Vector3D own = owner->emitter ? owner->emitter->getScale() : Zelta::Vector3D(1, 1, 1);
            p = Zelta::Vector3D(p.x * system.x / own.x, p.y * system.y / own.y, p.z * system.z / own.z);
        }
        emitterPosition = p;
        capture = 0;
    }
    // The camera ratio scales the particle's own path but not the captured emitter position.
    const Zelta::Vector3D translation = position * owner->getCameraRatio() + emitterPosition;
    localMatrix.SetPosition(translation);
    // Comes after the matrix is built, because the trail's width is turned by it.
    updateTrail(translation);
    return CFrame::transformSelf();
}

void CParticleObject::updateTrail(const Zelta::Vector3D& translation)
{
    if (!alive || !born || owner->trailPoints <= 0) return;
    // A transform with no time passed since the last point would add a second key at the same age.
    if (!trail.empty() && trail.back().age == age) return;
    TrailPoint point;
    point.age = age;
    point.position = translation;
    // The sprite's full width along its own x, turned as the sprite is now; the ribbon keeps this
    // orientation for the point even if the sprite turns later.
    Zelta::Vector3D width(scale.current.x, 0.0f, 0.0f);
    width.TransformNormal(localMatrix);
    point.width = Zelta::Vector4D(width.x, width.y, width.z, 0.0f);
    point.colour = colour.current;
    trail.push_back(point);
    while (trail.size() > 1 && owner->trailTime < trail.back().age - trail.front().age) trail.erase(trail.begin());
    // A trail past its part of the tree's points (a long trail time, or
    // short steps from the script's frequency) keeps every other point: the
    // same span, drawn from fewer points, and each frame rebuilds at most
    // its part.
    if (trail.size() > static_cast<size_t>(owner->trailPointShare)) {
        // The oldest point stays in place and the newest is always added at the end, so the time
        // span is unchanged: of 7 points, 0, 2, 4 and 6 remain. Writing never overtakes reading,
        // so it can be done in place.
        size_t kept = 1;
        for (size_t i = 2; i + 1 < trail.size(); i += 2) trail[kept++] = trail[i];
        trail[kept++] = trail.back();
        trail.resize(kept);
    }

    trailPositions.reset();
    trailWidths.reset();
    trailColours.reset();
    trailAlphas.reset();
    const float oldest = trail.front().age;
    for (const TrailPoint& t : trail) {
        // Key times count from the oldest point: with the oldest at age 100, a point of age 140
        // gets 40. renderTrail sets its timers on this same scale.
        const float at = t.age - oldest;
        trailPositions.addKey(t.position, at, 1.0f);
        trailWidths.addKey(Zelta::Vector3D(t.width.x, t.width.y, t.width.z), at, 1.0f);
        trailColours.addKey(Zelta::Vector3D(t.colour.x, t.colour.y, t.colour.z), at, 1.0f);
        trailAlphas.addKey(t.colour.w, at, 1.0f);
    }
    const auto span = static_cast<unsigned>(trail.back().age - oldest);
    trailPositions.begin(span, 0);
    trailWidths.begin(span, 0);
    trailColours.begin(span, 0);
    trailAlphas.begin(span, 0);
}

// Adds the particle to the batch of its texture. A dead particle returns -1; one not yet born, or
// whose texture has no batch, draws nothing and returns 0.
int CParticleObject::render()
{
    if (!alive) return -1;
    if (!born) return 0;
    if (texture < 0 || static_cast<size_t>(texture) >= owner->batches.size() || !owner->batches[texture]) return 0;
    if (owner->trailPoints > 0) return renderTrail();
    const Zelta::Vector3D ratio = owner->getCameraRatio();
    // The camera ratio is applied to the size here, since the matrix carries it only in the
    // translation.
    const float size[2] = {scale.current.x * ratio.x, scale.current.y * ratio.y};
    const uint8_t bytes[4] = {toByte(colour.current.x), toByte(colour.current.y), toByte(colour.current.z),
                              toByte(colour.current.w)};
    const float rect[4] = {static_cast<float>(anime.rect[0]), static_cast<float>(anime.rect[1]),
                           static_cast<float>(anime.rect[2]), static_cast<float>(anime.rect[3])};
    owner->batches[texture]->AddQuad(&localMatrix, size, bytes, rect);
    return 0;
}

// Samples the recorded trail at trailPoints evenly spaced times and joins the samples into a
// ribbon. Sample 0 is the tail and the last one is the particle itself. Each sample adds a left, a
// centre and a right vertex, so 5 points give 15 vertices and 4 segments.
int CParticleObject::renderTrail()
{
    const int points = owner->trailPoints;
    // One point has no segment to draw.
    if (trail.size() < 2 || points < 2) return 0;
    Zelta::IParticle3D* batch = owner->batches[texture].Get();
    const float span = trail.back().age - trail.front().age;
    float k = 1.0f;
    // k is the part of the trail still shown, and it falls to 0 over the life when the trail
    // follows it.
    if (followLife && life > 0.0f) k = std::clamp(1.0f - age / life, 0.0f, 1.0f);
    // The batch may already hold vertices of other particles, so the indices below start from this
    // count.
    const int first = batch->GetVertexCount();
    const float g = 1.0f / static_cast<float>(points - 1);
    const Zelta::Vector3D ratio = owner->getCameraRatio();
    struct Vertex {
        float x, y, z;
        uint8_t colour[4];
    };
    for (int i = 0; i < points; ++i) {
        const float ig = static_cast<float>(i) * g;
        // b runs from 1 - k at the tail to 1 at the head: with k at 0.5 the older half of the
        // trail is left out.
        const float b = (ig - 1.0f) * k + 1.0f;
        const float h = b * span;
        trailPositions.setTimer(h);
        trailWidths.setTimer(h);
        trailColours.setTimer(h);
        trailAlphas.setTimer(h);
        // Half of the width goes to each side of the centre. With a shrinking tail it grows from 0
        // at the tail to the full half at the head.
        const float half = shrinkTail ? 0.5f * ig : 0.5f;
        const Zelta::Vector3D w = trailWidths.current * ratio * half;
        // The alpha recorded at the point is multiplied by the particle's present one, so the
        // whole ribbon fades along with its particle: 0.8 recorded and 0.5 now give 0.4.
        float a = trailAlphas.current * colour.current.w;
        if (fadeTail) a *= ig;
        const Zelta::Vector3D c = trailColours.current;
        const Zelta::Vector3D centre = trailPositions.current;
        const Zelta::Vector3D left = centre - w, right = centre + w;
        Vertex vertices[3];
        const Zelta::Vector3D* at[3] = {&left, &centre, &right};
        for (int v = 0; v < 3; ++v) {
            vertices[v] = {at[v]->x, at[v]->y, at[v]->z, {toByte(c.x), toByte(c.y), toByte(c.z), toByte(a)}};
        }
        // The texture runs along the ribbon with its 0 edge at the head. As the trail shortens,
        // the tail end shows a smaller coordinate rather than squeezing in the whole texture.
        const float uv[6] = {0.0f, 1.0f - b, 0.5f, 1.0f - b, 1.0f, 1.0f - b};
        batch->AddVertices(vertices, uv, 3);
    }
    // Large batches take 32-bit indices; the batch says which to write.
    const bool wide = batch->GetIndexSize() == 4;
    for (int i = 0; i < points - 1; ++i) {
        const auto e = static_cast<uint32_t>(first + 3 * i);
        // Four triangles for a segment, two on each side of the centre line. e, e + 1 and e + 2
        // are left, centre and right of this sample, and e + 3 to e + 5 the same of the next.
        const uint32_t indices[12] = {e, e + 3, e + 1, e + 1, e + 3, e + 4, e + 1, e + 4, e + 5, e + 2, e + 1, e + 5};
        if (wide) {
            batch->AddIndices(indices, 12);
        } else {
            uint16_t narrow[12];
            // Two-byte indices can address vertices up to 65535; this holds as long as the batch
            // reports a 4-byte size before growing past that. The k here hides the trail share
            // above.
            for (int k = 0; k < 12; ++k) narrow[k] = static_cast<uint16_t>(indices[k]);
            batch->AddIndices(narrow, 12);
        }
    }
    return 0;
}

}  // namespace Ostrel::Particle

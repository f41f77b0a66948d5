// The running state of a particle system tree in the state stream: the
// system's time-dependent values, one block per particle, one block per
// child system. Every value is preceded by a tag holding its own offset, and
// every block starts with its end offset, so a reader that stops early can
// always continue after the block.

#include "app/File.h"
#include "particle/Particle.h"
#include "particle/ParticleObject.h"

namespace Ostrel {

using Particle::CParticleObject;

namespace {

static_assert(sizeof(Zelta::Vector2D) == 8 && sizeof(Zelta::Vector3D) == 12 && sizeof(Zelta::Vector4D) == 16);

// The 137 saved values of a particle, in stream order.
template <class F>
void forEachSavedValue(CParticleObject& o, F&& f)
{
    auto v = [&](auto& value) { f(&value, static_cast<unsigned>(sizeof(value))); };
    v(o.index);
    v(o.alive);
    v(o.born);
    v(o.age);
    v(o.life);
    v(o.repeatLimit);
    v(o.lives);
    v(o.delay);
    for (auto& r : o.rotate) {
        v(r.angle);
        v(r.velocity);
        v(r.acceleration);
        v(r.resist);
        v(r.addResist);
        v(r.initAngle);
        v(r.initVelocity);
        v(r.initAcceleration);
        v(r.initResist);
        v(r.elapsed);
        v(r.period);
        v(r.enabled);
        v(r.baseAngle);
        v(r.blocks);
    }
    auto& g = o.orbit;
    v(g.radius);
    v(g.startRadius);
    v(g.hasMiddle);
    v(g.middleRadius);
    v(g.timing);
    v(g.middleCurve);
    v(g.hasEnd);
    v(g.endRadius);
    v(g.endCurve);
    v(g.elapsed);
    v(g.period);
    v(g.angles);
    v(g.initAngles);
    v(g.velocities);
    v(g.initVelocities);
    v(g.accelerations);
    v(g.initAccelerations);
    v(g.resists);
    v(g.initResists);
    v(g.addResists);
    v(g.axisPeriods);
    v(g.axisElapsed);
    v(g.velocityCopy);
    v(g.unusedA);
    v(g.unusedB);
    v(g.unusedC);
    v(g.unusedD);
    v(g.unusedE);
    v(g.unusedF);
    v(g.unusedG);
    v(g.baseAngles);
    v(g.blocks[0]);
    v(g.blocks[1]);
    v(g.blocks[2]);
    auto keyed = [&](auto& k) {
        v(k.current);
        v(k.start);
        v(k.middle);
        v(k.end);
        v(k.hasMiddle);
        v(k.timing);
        v(k.middleCurve);
        v(k.endCurve);
        v(k.elapsed);
        v(k.period);
    };
    keyed(o.scale);
    keyed(o.colour);
    auto& m = o.move;
    v(m.position);
    v(m.previous);
    v(m.velocity);
    v(m.acceleration);
    v(m.resist);
    v(m.addResist);
    v(m.gravity);
    v(m.gravityInUse);
    v(m.gravityFactor);
    v(m.gravityUnit);
    v(m.direction);
    v(m.attractStart);
    v(m.attractMiddle);
    v(m.attractEnd);
    v(m.hasMiddle);
    v(m.timing);
    v(m.middleCurve);
    v(m.endCurve);
    v(m.power);
    v(m.elapsed);
    v(m.period);
    v(m.spawn);
    v(m.blocks);
    v(m.segmentOrigin);
    v(m.currentVelocity);
    v(o.position);
    v(o.previousPosition);
    v(o.anime.animated);
    v(o.anime.elapsed);
    v(o.anime.rect);
    v(o.anime.row);
    v(o.anime.advancing);
    v(o.anime.loop);
}

}  // namespace

namespace Particle {

bool CParticleObject::serialize(CFile& stream)
{
    SaveBlockWriter block(stream);
    bool ok = true;
    forEachSavedValue(*this, [&](void* data, unsigned size) { ok = ok && block.writeTagged(data, size); });
    return ok;
}

bool CParticleObject::deserialize(CFile& stream)
{
    SaveBlockReader block(stream);
    bool ok = block.ok();
    forEachSavedValue(*this, [&](void* data, unsigned size) { ok = ok && block.readTagged(data, size); });
    return ok;
}

}  // namespace Particle

bool CParticle::serialize(CFile& stream)
{
    SaveBlockWriter block(stream);
    bool ok = block.writeTagged(&active, 4) && block.writeTagged(&started, 4) &&
              block.writeTagged(&childrenRunning, 4) && block.writeTagged(&alpha, 4) &&
              block.writeTagged(&elapsed, 4) && block.writeTagged(&timeScale, 4) &&
              block.writeTagged(&startDelay, 4) && block.writeTagged(&m_colour, 12) &&
              block.writeTagged(&longestLife, 4);
    if (!ok) return false;
    const auto count = static_cast<uint32_t>(particles.size());
    if (!block.writeTagged(&count, 4)) return false;
    for (CParticleObject* particle : particles) {
        if (!particle || !block.writeTag() || !particle->serialize(stream)) {
            ok = false;
            break;
        }
    }
    const auto childCount = static_cast<uint32_t>(children.size());
    if (!block.writeTagged(&childCount, 4)) return false;
    for (CParticle* child : children) {
        if (!block.writeTag() || !child->serialize(stream)) {
            ok = false;
            break;
        }
    }
    return ok;
}

void CParticle::releaseParticleObjects()
{
    std::vector<CParticleObject*> old;
    old.swap(particles);
    for (CParticleObject* particle : old) particle->release();
}

bool CParticle::deserialize(CFile& stream)
{
    SaveBlockReader block(stream);
    if (!block.ok()) return false;
    bool ok = block.readTagged(&active, 4) && block.readTagged(&started, 4) &&
              block.readTagged(&childrenRunning, 4) && block.readTagged(&alpha, 4) &&
              block.readTagged(&elapsed, 4) && block.readTagged(&timeScale, 4) &&
              block.readTagged(&startDelay, 4) && block.readTagged(&m_colour, 12) &&
              block.readTagged(&longestLife, 4);
    uint32_t count = 0;
    if (!ok || !block.readTagged(&count, 4)) return false;
    // More particles than the system's buffers were made for would draw
    // past them (and a damaged count could ask for millions).
    if (count > static_cast<uint64_t>(std::max<int64_t>(0, capacity()))) return false;

    releaseParticleObjects();
    particleCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        auto* particle = new CParticleObject(this, static_cast<int>(i));
        particles.push_back(particle);
        if (particle->initialize() < 0) return false;
    }
    for (CParticleObject* particle : particles) {
        if (!block.readTag() || !particle->deserialize(stream)) {
            ok = false;
            break;
        }
    }
    uint32_t childCount = 0;
    if (!block.readTagged(&childCount, 4) || childCount != children.size()) return false;
    for (size_t i = 0; i < children.size(); ++i) {
        if (!block.readTag() || !children[i]->deserialize(stream)) {
            ok = false;
            break;
        }
    }
    return ok;
}

}  // namespace Ostrel

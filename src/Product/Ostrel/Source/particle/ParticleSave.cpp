// The running state of a particle system tree in the state stream: the
// system's time-dependent values, one block per particle, one block per
// child system. Every value is preceded by a tag holding its own offset, and
// every block starts with its end offset, so a reader that stops early can
// always continue after the block.

#include <algorithm>
#include <memory>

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
    return block.finish() && ok;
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

// What a system's block restores: its values, its new particle objects
// (made and initialised as a restore makes them; the children they make
// join the system's list at once) and the restores of the children the
// system has with them. Until taken over, the system keeps its particles,
// and what reading changed on it is noted to be put back.
struct CParticle::SavedState {
    explicit SavedState(CParticle& of) : system(&of), heldCount(of.particleCount), heldRandom(of.random) {}

    CParticle* system;
    int32_t active = 0, started = 0, childrenRunning = 0;
    float alpha = 0.0f, elapsed = 0.0f, timeScale = 0.0f, startDelay = 0.0f;
    Zelta::Vector3D colour;
    float longestLife = 0.0f;
    uint32_t particleCount = 0;
    std::vector<CParticleObject*> particles;
    std::vector<std::unique_ptr<SavedState>> children;
    // As the system had them before reading.
    uint32_t heldCount;
    Zelta::CRandom heldRandom;
};

namespace {

constexpr uint32_t kLeastBlockBytes = 8;  // a tag and an end word

// The children the particles made, in the order they made them.
std::vector<CParticle*> childrenOf(const std::vector<CParticleObject*>& particles)
{
    std::vector<CParticle*> made;
    for (const CParticleObject* particle : particles)
        for (CParticle* child : particle->children)
            if (child) made.push_back(child);
    return made;
}

}  // namespace

bool CParticle::readState(CFile& stream, SavedState& s)
{
    SaveBlockReader block(stream);
    uint32_t count = 0;
    bool ok = block.ok() && block.readTagged(&s.active, 4) && block.readTagged(&s.started, 4) &&
              block.readTagged(&s.childrenRunning, 4) && block.readTagged(&s.alpha, 4) &&
              block.readTagged(&s.elapsed, 4) && block.readTagged(&s.timeScale, 4) &&
              block.readTagged(&s.startDelay, 4) && block.readTagged(&s.colour, 12) &&
              block.readTagged(&s.longestLife, 4) && block.readTag() && block.readCount(count, kLeastBlockBytes) &&
              // More particles than the system's buffers were made for would
              // draw past them.
              block.require(count <= static_cast<uint64_t>(std::max<int64_t>(0, capacity())));
    if (!ok) return false;

    // The new particles spawn placed for as many as the restore makes.
    s.particleCount = count;
    particleCount = count;
    for (uint32_t i = 0; ok && i < count; ++i) {
        auto* particle = new CParticleObject(this, static_cast<int>(i));
        s.particles.push_back(particle);
        ok = block.require(particle->initialize() >= 0) && block.readTag() &&
             block.require(particle->deserialize(stream));
    }
    // The children once the present particles are gone: the system's own,
    // then those the new particles made.
    const std::vector<CParticle*> leaving = childrenOf(particles);
    std::vector<CParticle*> restored;
    for (CParticle* child : children)
        if (std::find(leaving.begin(), leaving.end(), child) == leaving.end()) restored.push_back(child);
    uint32_t childCount = 0;
    ok = ok && block.readTag() && block.readCount(childCount, kLeastBlockBytes) &&
         block.require(childCount == restored.size());
    for (size_t i = 0; ok && i < restored.size(); ++i) {
        SavedState& child = *s.children.emplace_back(std::make_unique<SavedState>(*restored[i]));
        ok = block.readTag() && block.require(restored[i]->readState(stream, child));
    }
    return block.finish() && ok;
}

void CParticle::takeState(SavedState& s)
{
    active = s.active;
    started = s.started;
    childrenRunning = s.childrenRunning;
    alpha = s.alpha;
    elapsed = s.elapsed;
    timeScale = s.timeScale;
    startDelay = s.startDelay;
    m_colour = s.colour;
    longestLife = s.longestLife;
    // The present particles go, with the children they made.
    releaseParticleObjects();
    particles.swap(s.particles);
    particleCount = s.particleCount;
    for (const std::unique_ptr<SavedState>& child : s.children) child->system->takeState(*child);
}

void CParticle::dropState(SavedState& s)
{
    // Inside out: the children's new particles first, then this system's,
    // whose own children leave the list with them.
    for (size_t i = s.children.size(); i-- > 0;) s.children[i]->system->dropState(*s.children[i]);
    s.children.clear();
    std::vector<CParticleObject*> made;
    made.swap(s.particles);
    for (size_t i = made.size(); i-- > 0;) made[i]->release();
    particleCount = s.heldCount;
    random = s.heldRandom;
}

bool CParticle::deserialize(CFile& stream)
{
    SavedState state(*this);
    if (!readState(stream, state)) {
        dropState(state);
        return false;
    }
    takeState(state);
    return true;
}

}  // namespace Ostrel

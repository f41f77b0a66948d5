// Particle systems over recording batches: creation and its refusals, the
// random draws of a particle in their fixed order, emitters and collisions
// against their geometry, lives and children, texture rotation, the drawing
// resources, and saved state with damaged blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ParticleFixture.h"
#include "RecordingSound.h"
#include "SceneFakes.h"
#include "scene/Scene.h"
#include "particle/ParticleCollision.h"
#include "particle/ParticleEmitter.h"
#include "particle/ParticleObject.h"

namespace {

using namespace Ostrel;
using Particle::CParticleCollision;
using Particle::CParticleObject;
using OstrelTest::FakeBatch;
using OstrelTest::FakeConstantSet;
using OstrelTest::FakeState;
using OstrelTest::simpleDefinition;

class ParticleSystem : public OstrelTest::ParticleFixture {};

TEST_F(ParticleSystem, CreateChecksCapacityAndTexturesSoundly)
{
    struct Case {
        const char* name;
        void (*edit)(SParticleDefinition&);
        bool created;
    };
    const Case cases[] = {
        // The vertex budget takes up to 16383 quads; past 10922 the batch
        // holds 32-bit indices.
        {"10922 quads fit", [](SParticleDefinition& d) { d.parameter.occur.particle_num.num = 10922; }, true},
        {"16383 quads fit the budget", [](SParticleDefinition& d) { d.parameter.occur.particle_num.num = 16383; },
         true},
        {"16384 quads do not", [](SParticleDefinition& d) { d.parameter.occur.particle_num.num = 16384; }, false},
        {"20000 quads do not", [](SParticleDefinition& d) { d.parameter.occur.particle_num.num = 20000; }, false},
        {"a count whose vertices wrap in 32 bits",
         [](SParticleDefinition& d) { d.parameter.occur.particle_num.num = 0x40000000; }, false},
        {"a negative count", [](SParticleDefinition& d) { d.parameter.occur.particle_num.num = -5; }, false},
        {"a random range reaching below zero",
         [](SParticleDefinition& d) {
             d.parameter.occur.particle_num = {4, 1, -3};
         },
         false},
        {"a trail of 100 points for 100 particles",
         [](SParticleDefinition& d) {
             d.parameter.occur.particle_num.num = 100;
             d.parameter.polyline.num = 100;
         },
         false},
        {"a trail whose vertices wrap in 64 bits",
         [](SParticleDefinition& d) {
             d.parameter.occur.particle_num.num = 0x7FFFFFFF;
             d.parameter.polyline.num = 0x7FFFFFFF;
         },
         false},
        {"the same trail with a negative time draws quads",
         [](SParticleDefinition& d) {
             d.parameter.occur.particle_num.num = 100;
             d.parameter.polyline = {100, -1.0f, 0, 0, 0};
         },
         true},
        {"more textures than names", [](SParticleDefinition& d) { d.parameter.texture_count = 2; }, false},
        {"a negative texture count", [](SParticleDefinition& d) { d.parameter.texture_count = -1; }, false},
        {"a glyph name too short for its character",
         [](SParticleDefinition& d) { d.textures = {"a:b"}; }, false},
        {"an empty texture name", [](SParticleDefinition& d) { d.textures = {""}; }, false},
        {"an unknown texture is an empty one", [](SParticleDefinition& d) { d.textures = {"none.png"}; }, true},
    };
    for (const auto& c : cases) {
        SParticleDefinition d = simpleDefinition("fx", 3);
        c.edit(d);
        CParticle* system = make(d);
        EXPECT_EQ(system != nullptr, c.created) << c.name;
        if (system && c.created) {
            EXPECT_EQ(system->particles.size(), system->particleCount) << c.name;
        }
    }
}

TEST_F(ParticleSystem, InitialisationDrawsInItsFixedOrder)
{
    SParticleDefinition d = simpleDefinition("fx", 2);
    auto& p = d.parameter;
    p.occur.use_particle_age = 1;
    p.occur.particle_age = {1000, 1, 2000};
    p.occur.use_delay = 1;
    p.occur.delay = {10, 1, 50, 0};
    p.rotate.x.type = 0;
    p.rotate.x.angle = {5.0f, 1, 15.0f};
    p.rotate.x.velocity = {1.0f, 0, 0.0f};
    p.rotate.x.resist = {0.1f, 1, 0.3f, 0.0f};
    p.rotate.y.type = 1;
    p.rotate.z.type = 1;
    p.turn.radius.x = {2.0f, 1, 4.0f};
    p.sprite.size.start = {1.0f, 2.0f, 1, {3.0f, 4.0f}, 0};
    p.sprite.size.start_exe_type = 1;
    p.move.velocity.x = {1.0f, 1, 3.0f, 1};
    p.sprite.color.start = {0, 0, 0, 255};
    p.sprite.color.start_use_random = 1;
    p.sprite.color.start_random_range = {255, 255, 255, 255};
    CParticle* system = make(d, 1234);
    ASSERT_TRUE(system);

    // The same draws from a generator of the same seed, in the documented
    // order; every value without a range draws nothing.
    Zelta::CRandom reference(1234);
    for (CParticleObject* particle : system->particles) {
        const float life = reference.GetFloat(1000.0f, 2000.0f);
        const float delay = reference.GetFloat(10.0f, 50.0f) * static_cast<float>(particle->index + 1);
        const float angle = reference.GetFloat(5.0f, 15.0f);
        const float resist = reference.GetFloat(0.3f, 0.9f);
        const float radius = reference.GetFloat(2.0f, 4.0f);
        const float sizeY = reference.GetFloat(2.0f, 4.0f);
        const float sizeX = reference.GetFloat(1.0f, 3.0f);
        float velocity = reference.GetFloat(1.0f, 3.0f);
        if (reference.GetInt(0, 1) == 1) velocity = -velocity;
        const float r = reference.GetFloat(0.0f, 1.0f);
        const float g = reference.GetFloat(0.0f, 1.0f);
        const float b = reference.GetFloat(0.0f, 1.0f);
        EXPECT_EQ(particle->life, life);
        EXPECT_EQ(particle->delay, delay);
        EXPECT_EQ(particle->rotate[0].angle, angle);
        EXPECT_EQ(particle->rotate[0].resist, resist);
        EXPECT_EQ(particle->rotate[1].enabled, 0);
        EXPECT_EQ(particle->followDirection, 1);
        EXPECT_EQ(particle->orbit.startRadius.x, radius);
        EXPECT_EQ(particle->scale.start.x, sizeX);
        EXPECT_EQ(particle->scale.start.y, sizeY);
        EXPECT_EQ(particle->move.velocity.x, velocity);
        EXPECT_EQ(particle->colour.start.x, r);
        EXPECT_EQ(particle->colour.start.y, g);
        EXPECT_EQ(particle->colour.start.z, b);
        EXPECT_EQ(particle->colour.start.w, 1.0f);
    }
    // Nothing else was drawn.
    EXPECT_EQ(system->random.GetInt32(), reference.GetInt32());
}

TEST_F(ParticleSystem, EmittersPlaceParticles)
{
    struct Expect {
        float x, y, z;
    };
    // Circle of radius 1 about Z, spectrum 0: a quarter turn apart.
    SParticleDefinition circle = simpleDefinition("circle", 4);
    circle.parameter.location.use_bounding_circle = 1;
    circle.parameter.location.circle.radius = 1.0f;
    // Sphere of radius 2, spectrum 0, two particles: the start and the end
    // latitudes.
    SParticleDefinition sphere = simpleDefinition("sphere", 2);
    sphere.parameter.location.use_bounding_sphere = 1;
    sphere.parameter.location.sphere.radius = 2.0f;
    // Eleven particles: the poles and rings of three (f = 3, m = 1/3) over
    // latitudes 90 to 180; the second ring starts at 90 + 30 / 3 + 30.
    SParticleDefinition rings = sphere;
    rings.parameter.occur.particle_num.num = 11;
    const struct {
        SParticleDefinition* d;
        std::vector<Expect> expect;
    } cases[] = {
        {&circle, {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}},
        {&sphere, {{0, 0, 2}, {0, -2, 0}}},
        {&rings, {{0, 0, 2}, {0, -1, 1.7320508f}, {1.5f, -1, -0.8660254f}, {-1.5f, -1, -0.8660254f},
                  {-1.3268279f, -1.2855752f, -0.7660444f}}},
    };
    for (const auto& c : cases) {
        CParticle* system = make(*c.d);
        ASSERT_TRUE(system);
        for (size_t i = 0; i < c.expect.size(); ++i) {
            const Zelta::Vector3D& s = system->particles[i]->move.spawn;
            EXPECT_NEAR(s.x, c.expect[i].x, 1e-5) << i;
            EXPECT_NEAR(s.y, c.expect[i].y, 1e-5) << i;
            EXPECT_NEAR(s.z, c.expect[i].z, 1e-5) << i;
        }
    }

    // A box whose only face is the left one, drawn on its edges: x sits on
    // the face, and one of the others on one of its bounds.
    SParticleDefinition box = simpleDefinition("box", 40);
    auto& b = box.parameter.location;
    b.use_bounding_box = 1;
    b.box.size = {-4.0f, 4.0f, 3.0f, -3.0f, 2.0f, -2.0f};
    b.box.make_type = 2;
    b.box.aspect = {1, 0, 0, 0, 0, 0};
    CParticle* edges = make(box);
    ASSERT_TRUE(edges);
    for (CParticleObject* particle : edges->particles) {
        const Zelta::Vector3D& s = particle->move.spawn;
        EXPECT_FLOAT_EQ(s.x, -4.0f);
        const bool yOnBound = s.y == 3.0f || s.y == -3.0f, zOnBound = s.z == 2.0f || s.z == -2.0f;
        EXPECT_TRUE(yOnBound || zOnBound);
        EXPECT_LE(std::fabs(s.y), 3.0f);
        EXPECT_LE(std::fabs(s.z), 2.0f);
    }
    // No face at all on the surface: the origin.
    b.box.make_type = 0;
    b.box.aspect = {0, 0, 0, 0, 0, 0};
    CParticle* none = make(box);
    ASSERT_TRUE(none);
    for (CParticleObject* particle : none->particles) EXPECT_EQ(particle->move.spawn.LengthSq(), 0.0f);
}

TEST_F(ParticleSystem, CollisionsVanishBounceAndWrap)
{
    struct Case {
        const char* name;
        void (*edit)(SParticleParameter&);
        Zelta::Vector3D position, velocity;
        int result;
        Zelta::Vector3D expectPosition, expectVelocity;
    };
    const Case cases[] = {
        {"ground bounce",
         [](SParticleParameter& p) {
             p.move.use_earth = 1;
             p.move.earth = {0.0f, 0.5f, 1, {}};
         },
         {0, -1, 0}, {2, -4, 0}, 2, {0, 0, 0}, {2, 2, 0}},
        {"ground action 0 vanishes",
         [](SParticleParameter& p) {
             p.move.use_earth = 1;
             p.move.earth = {0.0f, 0.5f, 0, {}};
         },
         {0, -1, 0}, {2, -4, 0}, 1, {0, -1, 0}, {2, -4, 0}},
        {"box wraps to the stored left bound",
         [](SParticleParameter& p) {
             p.move.use_box_range = 1;
             p.move.box_range.size = {-10.0f, 10.0f, 10.0f, -10.0f, 10.0f, -10.0f};
             p.move.box_range.aspect = {0, 1, 0, 0, 0, 0};
             p.move.box_range.touch_action = {0, 2, 0, 0, 0, 0};
         },
         {10, 0, 0}, {1, 0, 0}, 3, {-10, 0, 0}, {1, 0, 0}},
        {"box bounces on two faces at once",
         [](SParticleParameter& p) {
             p.move.use_box_range = 1;
             p.move.box_range.size = {-10.0f, 10.0f, 10.0f, -10.0f, 10.0f, -10.0f};
             p.move.box_range.aspect = {1, 0, 0, 1, 0, 0};
             p.move.box_range.touch_action = {1, 0, 0, 1, 0, 0};
             p.move.box_range.restitution = {1.0f, 0, 0, 0.5f, 0, 0};
         },
         {-11, -12, 0}, {-1, -2, 0}, 2, {-10, -10, 0}, {1, 1, 0}},
        {"sphere vanish",
         [](SParticleParameter& p) {
             p.move.use_sphere_range = 1;
             p.move.sphere_range = {5.0f, 1.0f, 0, {}};
         },
         {6, 0, 0}, {1, 0, 0}, 1, {6, 0, 0}, {1, 0, 0}},
        {"sphere wrap",
         [](SParticleParameter& p) {
             p.move.use_sphere_range = 1;
             p.move.sphere_range = {5.0f, 1.0f, 2, {}};
         },
         {6, 0, 0}, {1, 0, 0}, 3, {-5, 0, 0}, {1, 0, 0}},
        {"an unknown action does nothing",
         [](SParticleParameter& p) {
             p.move.use_sphere_range = 1;
             p.move.sphere_range = {5.0f, 1.0f, 5, {}};
         },
         {6, 0, 0}, {1, 0, 0}, 0, {6, 0, 0}, {1, 0, 0}},
        {"inside everything", [](SParticleParameter& p) { p.move.use_earth = 1; }, {0, 1, 0}, {0, -1, 0}, 0,
         {0, 1, 0}, {0, -1, 0}},
    };
    for (const auto& c : cases) {
        SParticleDefinition d = simpleDefinition("fx", 1);
        c.edit(d.parameter);
        CParticle system("fx", d);
        CParticleCollision collision(&system);
        ASSERT_EQ(collision.setup(), 0);
        Zelta::Vector3D position = c.position, previous = c.position, velocity = c.velocity, direction;
        EXPECT_EQ(collision.test(position, previous, velocity, direction), c.result) << c.name;
        EXPECT_NEAR((position - c.expectPosition).Length(), 0.0f, 1e-5) << c.name;
        EXPECT_NEAR((velocity - c.expectVelocity).Length(), 0.0f, 1e-5) << c.name;
    }

    // In a running system a bounce restarts the motion from the ground, and
    // collisions cut a long step into sub-steps of at most ten frames.
    SParticleDefinition d = simpleDefinition("fall", 1);
    d.parameter.move.use_gravity = 1;
    d.parameter.move.gravity = {0.5f, 1.0f};
    d.parameter.move.use_earth = 1;
    d.parameter.move.earth = {-20.0f, 0.5f, 1, {}};
    CParticle* system = make(d);
    ASSERT_TRUE(system);
    system->reset();
    system->begin();
    system->update(500.0f);
    const CParticleObject* particle = system->particles[0];
    EXPECT_TRUE(particle->alive);
    EXPECT_GE(particle->move.position.y, -20.0f);
    EXPECT_LT(particle->move.elapsed, 500.0f);  // the segment restarted
}

TEST_F(ParticleSystem, LivesDelaysAndPreroll)
{
    SParticleDefinition kid = simpleDefinition("kid", 1);
    put(kid);
    SParticleDefinition d = simpleDefinition("fx", 4);
    d.parameter.occur.use_particle_age = 1;
    d.parameter.occur.particle_age.time = 100;
    d.parameter.occur.count = 1;
    d.parameter.occur.lost_time_make_particle.enable = 1;
    std::strcpy(d.parameter.occur.lost_time_make_particle.particle_name, "kid");
    CParticle* once = make(d);
    ASSERT_TRUE(once);
    CParticle* lost = once->slots[CParticle::kLostTime].system;
    ASSERT_TRUE(lost);
    once->reset();
    once->begin();
    once->update(150.0f);
    EXPECT_EQ(once->active, 0);
    EXPECT_EQ(once->particles[0]->alive, 0);
    EXPECT_TRUE(lost->started);
    EXPECT_TRUE(once->childrenRunning);

    // Count 0: endless rebirths, each carrying the rest of its step.
    d.parameter.occur.count = 0;
    d.parameter.occur.particle_age.time = 1000;
    CParticle* endless = make(d);
    ASSERT_TRUE(endless);
    endless->reset();
    endless->begin();
    endless->update(100.0f);
    endless->update(2500.0f);
    EXPECT_EQ(endless->particles[0]->lives, 1);
    EXPECT_FLOAT_EQ(endless->particles[0]->age, 600.0f);
    EXPECT_TRUE(endless->active);

    // Delays in index order.
    SParticleDefinition delayed = simpleDefinition("delayed", 4);
    delayed.parameter.occur.use_delay = 1;
    delayed.parameter.occur.delay = {100, 0, 0, 0};
    delayed.parameter.occur.suspend_time = 20;
    CParticle* staggered = make(delayed);
    ASSERT_TRUE(staggered);
    staggered->reset();
    staggered->begin();
    staggered->update(150.0f);
    EXPECT_EQ(staggered->particles[0]->born, 1);
    EXPECT_EQ(staggered->particles[1]->born, 0);
    staggered->update(275.0f);
    EXPECT_EQ(staggered->particles[2]->born, 1);
    EXPECT_EQ(staggered->particles[3]->born, 1);
    EXPECT_FLOAT_EQ(staggered->particles[3]->age, 5.0f);

    // A pre-roll before begin is consumed by the first update.
    CParticle* preroll = make(simpleDefinition("pre", 1));
    ASSERT_TRUE(preroll);
    preroll->advance(500.0f);
    preroll->reset();
    preroll->startDelay = -500.0f;  // reset leaves the pre-roll in place
    preroll->begin();
    preroll->update(16.67f);
    EXPECT_FLOAT_EQ(preroll->elapsed, 516.67f);
}

TEST_F(ParticleSystem, SoundsPlayAtBirthEndAndTouch)
{
    OstrelTest::RecordingSound sound;
    app->sound = Zelta::Ref<Zelta::ISound>::Share(&sound);
    SParticleDefinition d = simpleDefinition("fx", 2);
    auto& p = d.parameter;
    p.occur.use_particle_age = 1;
    p.occur.particle_age.time = 100;
    p.occur.count = 1;
    p.sound.same_time_play = {"birth.wav", 0, 1};  // per particle
    p.sound.lost_time_play = {"end.wav", 0, 0};    // once for the system
    p.move.use_earth = 1;
    p.move.earth = {0.0f, 1.0f, 5, "touch.wav"};  // touches do nothing but sound
    sound.missing.insert("missing.wav");
    p.move.use_sphere_range = 1;
    p.move.sphere_range = {50.0f, 1.0f, 5, "missing.wav"};
    CParticle* system = make(d);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->sounds().size(), 3u);  // the missing one is skipped
    auto plays = [&](const std::string& name) {
        size_t n = 0;
        for (const auto& call : sound.of("Play"))
            if (sound.players.count(call.handle) && sound.players[call.handle] == name) ++n;
        return n;
    };
    system->reset();
    system->begin();
    system->update(16.0f);
    EXPECT_EQ(plays("birth.wav"), 2u);
    EXPECT_EQ(plays("end.wav"), 0u);
    EXPECT_GE(plays("touch.wav"), 2u);
    system->update(200.0f);
    EXPECT_EQ(system->active, 0);
    EXPECT_EQ(plays("end.wav"), 1u);
    system->update(16.0f);
    EXPECT_EQ(plays("end.wav"), 1u);  // once, not every update
    system->release();
    systems.pop_back();
    app->sound.Reset();
}

TEST_F(ParticleSystem, ChildrenOnTheirOwnChainAreNotMade)
{
    // a -> a; b -> c -> b: the repeated names get empty slots.
    SParticleDefinition a = simpleDefinition("a", 1);
    a.parameter.occur.same_time_make_particle.enable = 1;
    std::strcpy(a.parameter.occur.same_time_make_particle.particle_name, "a");
    SParticleDefinition b = simpleDefinition("b", 1);
    b.parameter.occur.endress_make_particle.enable = 1;
    std::strcpy(b.parameter.occur.endress_make_particle.particle_name, "c");
    SParticleDefinition c = simpleDefinition("c", 2);
    c.parameter.occur.endress_make_particle.enable = 1;
    std::strcpy(c.parameter.occur.endress_make_particle.particle_name, "b");
    // Per particle as well: every particle of d would start another d.
    SParticleDefinition per = simpleDefinition("d", 2);
    per.parameter.occur.same_time_make_particle = {1, "d", 1, {0, 0, 0}, 0};
    for (const auto* def : {&a, &b, &c, &per}) put(*def);

    CParticle* self = make(a);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->slots[CParticle::kSameTime].system, nullptr);
    EXPECT_TRUE(self->children.empty());

    CParticle* chain = make(b);
    ASSERT_TRUE(chain);
    CParticle* child = chain->slots[CParticle::kEndless].system;
    ASSERT_TRUE(child);
    EXPECT_EQ(child->particles.size(), 2u);
    EXPECT_EQ(child->slots[CParticle::kEndless].system, nullptr);
    EXPECT_EQ(child->getParent(), chain);
    EXPECT_EQ(child->emitter->getParent(), chain->emitter);

    CParticle* perParticle = make(per);
    ASSERT_TRUE(perParticle);
    for (CParticleObject* particle : perParticle->particles) EXPECT_EQ(particle->children[0], nullptr);
}

TEST_F(ParticleSystem, TexturesRotateOutOfUse)
{
    SParticleDefinition d = simpleDefinition("fx", 3);
    d.parameter.texture_count = 3;
    d.parameter.texture_use_count = 2;
    d.textures = {"spark.png", "ring.png", "spark.png"};
    CParticle* system = make(d);
    ASSERT_TRUE(system);
    EXPECT_EQ(std::vector<int>(system->inUseTextures.begin(), system->inUseTextures.end()), (std::vector<int>{2, 0}));
    EXPECT_EQ(std::vector<int>(system->spareTextures.begin(), system->spareTextures.end()), std::vector<int>{1});
    for (CParticleObject* particle : system->particles) EXPECT_EQ(particle->texture, 0);
    system->begin();
    system->update(16.0f);
    EXPECT_EQ(system->retiredTexture, 2);
    EXPECT_EQ(std::vector<int>(system->inUseTextures.begin(), system->inUseTextures.end()), (std::vector<int>{0, 1}));
    system->reset();  // every particle now takes texture 1
    for (CParticleObject* particle : system->particles) EXPECT_EQ(particle->texture, 1);
    system->begin();
    system->update(16.0f);
    EXPECT_EQ(system->retiredTexture, 0);
    EXPECT_EQ(std::vector<int>(system->inUseTextures.begin(), system->inUseTextures.end()), (std::vector<int>{1, 2}));
    EXPECT_EQ(std::vector<int>(system->spareTextures.begin(), system->spareTextures.end()), std::vector<int>{0});
    // The retired texture's batch is emptied at the next upload.
    auto* retired = static_cast<FakeBatch*>(system->batches[0].Get());
    const int begins = retired->begins;
    system->prepareDraw();
    EXPECT_EQ(retired->begins, begins + 1);
    EXPECT_TRUE(retired->quads.empty());
}

TEST_F(ParticleSystem, DrawingModesAndResources)
{
    struct Case {
        int blend, culc, culling;
        int variant, batchColour, batchCull, stateCull;
        std::array<int, 7> blendState;
    };
    const Case cases[] = {
        {2, 0, 0, 5, 4, 2, 2, {1, 0, 4, 1, 0, 1, 1}},
        {7, 1, 1, 15, 2, 1, 1, {1, 0, 4, 5, 0, 1, 1}},
        {0, 2, 2, 1, 3, 0, 0, {0, 0, 1, 0, 0, 1, 1}},
        {3, 9, 5, 0, -1, -1, 2, {1, 2, 4, 1, 0, 1, 1}},
        {5, 0, 0, 3 * 3 + 2, 4, 2, 2, {1, 0, 9, 1, 0, 1, 1}},
        {21, 0, 0, 2, 4, 2, 2, {-1, -1, -1, -1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        SParticleDefinition d = simpleDefinition("fx", 2);
        d.parameter.sprite.blend_mode = c.blend;
        d.parameter.sprite.color.culc_mode = c.culc;
        d.parameter.sprite.culling_aspect = c.culling;
        d.parameter.sprite.use_z_buffer = 1;
        CParticle* system = make(d);
        ASSERT_TRUE(system);
        auto* batch = static_cast<FakeBatch*>(system->batches[0].Get());
        auto* state = static_cast<FakeState*>(system->states[0].Get());
        EXPECT_EQ(batch->blendMode, c.blend);
        EXPECT_EQ(batch->colourMode, c.batchColour) << c.blend;
        EXPECT_EQ(batch->cullMode, c.batchCull) << c.blend;
        EXPECT_EQ(state->group, 54);
        EXPECT_EQ(state->variant, c.variant) << c.blend;
        EXPECT_EQ(state->cull, c.stateCull) << c.blend;
        EXPECT_EQ(state->blend, c.blendState) << c.blend;
        EXPECT_EQ(state->depth, (std::array<int, 3>{1, 0, 3}));
        EXPECT_EQ(state->textures[0], &spark);
        EXPECT_EQ(state->samplers[7], (std::array<int, 2>{1, 1}));
        EXPECT_EQ(state->samplers[5], (std::array<int, 2>{1, 0}));
        EXPECT_EQ(batch->capacity, 2);
        // Texture space: x scaled by a half, moved by a half (transposed).
        auto* constants = static_cast<FakeConstantSet*>(system->constantSets[0].Get());
        EXPECT_EQ(constants->vs[0]->at<float>(8 * 16), 0.5f);
        EXPECT_EQ(constants->vs[0]->at<float>(8 * 16 + 12), 0.5f);
        EXPECT_EQ(constants->vs[0]->bytes.size(), 192u);
    }
}

TEST_F(ParticleSystem, MaskPixelScaleAndUploads)
{
    app->height = 720;
    CParticle* system = make(simpleDefinition("fx", 2));
    ASSERT_TRUE(system);
    EXPECT_NEAR(system->pixelScale().x, 1024.0 * std::tan(M_PI / 8.0) / 720.0, 1e-5);
    system->setSceneMode(1);
    EXPECT_EQ(system->getScale().x, 1.0f);
    system->setSceneMode(0);

    auto* batch = static_cast<FakeBatch*>(system->batches[0].Get());
    auto* state = static_cast<FakeState*>(system->states[0].Get());
    auto* constants = static_cast<FakeConstantSet*>(system->constantSets[0].Get());
    system->setMask(1, 8, 4, "");
    EXPECT_EQ(batch->dither, &graphics.dither);
    EXPECT_EQ(batch->ditherSize[0], 8.0f);
    EXPECT_EQ(state->textures[5], &graphics.dither);
    EXPECT_EQ(constants->ps[0]->at<int32_t>(12), 1);
    system->setMask(0, 8, 4, "");
    EXPECT_EQ(batch->dither, nullptr);
    EXPECT_EQ(constants->ps[0]->at<int32_t>(12), 0);
    EXPECT_EQ(graphics.dither.refs, 0);

    // A system at alpha 0 uploads its particles but draws nothing.
    system->reset();
    system->begin();
    system->update(16.0f);
    system->setAlpha(0.0f);
    system->updateTransform();
    system->prepareDraw();
    EXPECT_EQ(batch->quads.size(), 2u);
    EXPECT_EQ(batch->ends, batch->begins);
    system->draw();
    EXPECT_TRUE(batch->draws.empty());
    system->setAlpha(1.0f);
    system->draw();
    EXPECT_EQ(batch->draws.size(), 1u);
}

TEST_F(ParticleSystem, SceneModeQueuesOneEntryPerTexture)
{
    SParticleDefinition d = simpleDefinition("fx", 2);
    d.parameter.texture_count = 2;
    d.parameter.sprite.blend_mode = 7;
    d.textures = {"spark.png", "ring.png"};
    CParticle* system = make(d);
    ASSERT_TRUE(system);
    system->setSceneMode(1);
    OstrelTest::FakeCamera camera;
    camera.SetPerspectiveAspect(0.8f, 1.0f, 2.0f, 1002.0f);
    const Zelta::Vector3D eye(0, 0, 0), target(0, 0, 1), up(0, 1, 0);
    camera.SetLookAt(&eye, &target, &up);
    CScene scene(&graphics);
    scene.setCamera(&camera);

    // A created system is active before it starts; entries are queued for
    // every texture, in use or not.
    system->setAlpha(0.0f);
    system->addToScene(&scene);
    EXPECT_TRUE(scene.entries().empty());
    system->setAlpha(1.0f);
    system->addToScene(&scene);
    ASSERT_EQ(scene.entries().size(), 2u);
    EXPECT_EQ(scene.entries()[1].particle, system->batches[1].Get());
    EXPECT_EQ(scene.entries()[1].deviceState, system->states[1].Get());
    auto* constants = static_cast<FakeConstantSet*>(system->constantSets[0].Get());
    EXPECT_GT(constants->updates, 0);
    // Register 4 holds a projection whose depth is linear in distance.
    EXPECT_FLOAT_EQ(constants->vs[0]->at<float>(4 * 16 + (2 * 4 + 2) * 4), 1.0f / 1000.0f);
    EXPECT_FLOAT_EQ(constants->vs[0]->at<float>(0 * 16 + (2 * 4 + 2) * 4), camera.projection.m[2][2]);
    scene.setCamera(nullptr);
}

TEST_F(ParticleSystem, ColourBytesSaturate)
{
    SParticleDefinition d = simpleDefinition("fx", 1);
    d.parameter.sprite.color.start = {400, -20, 128, 255};
    CParticle* system = make(d);
    ASSERT_TRUE(system);
    system->setColor(Zelta::Vector3D(1.0f, 1.0f, 3.0f));
    system->reset();
    system->begin();
    system->update(16.0f);
    system->updateTransform();
    system->prepareDraw();
    auto* batch = static_cast<FakeBatch*>(system->batches[0].Get());
    ASSERT_EQ(batch->quads.size(), 1u);
    const uint8_t* c = batch->quads[0].colour;
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[2], 255);
    EXPECT_EQ(c[3], 255);
}

TEST_F(ParticleSystem, AnOverrunPeriodDoesNotStallTheSubSteps)
{
    // A restored or edited particle whose rotation ran past its period must
    // still advance: the sub-step it allows would otherwise be negative.
    SParticleDefinition d = simpleDefinition("fx", 1);
    d.parameter.rotate.z.velocity = {2.0f, 0, 0.0f};
    d.parameter.rotate.z.frame = {1, 100, 0, 0};
    d.parameter.rotate.x.type = d.parameter.rotate.y.type = 1;
    CParticle* system = make(d);
    ASSERT_TRUE(system);
    system->reset();
    system->begin();
    system->update(16.0f);
    CParticleObject* particle = system->particles[0];
    particle->rotate[2].elapsed = 250.0f;
    system->update(50.0f);
    EXPECT_FLOAT_EQ(particle->age, 66.0f);
    EXPECT_LT(particle->rotate[2].elapsed, 100.0f);
}

// A particle's first step catches up a negative delay in full. A forged
// definition (a suspend time of days back, no particle age, a rotation over
// frames, 152 particles) would take minutes of sub-steps in that one step:
// it is refused when it loads, with the file and why, and the system made
// from what the load answers runs its frames. At the longest head start
// taken, the same definition plays, its particles that far along.
TEST_F(ParticleSystem, AHeadStartOfDaysIsRefusedWhenTheDefinitionLoads)
{
    auto forged = [](int32_t suspend) {
        SParticleDefinition d = simpleDefinition("fx", 152);
        auto& p = d.parameter;
        p.version = 1;
        p.occur.suspend_time = suspend;
        p.rotate.z.velocity = {2.0f, 0, 0.0f};
        p.rotate.z.frame = {1, 200000, 0, 0};
        p.rotate.x.type = p.rotate.y.type = 1;
        p.move.velocity.x = {0.5f, 0, 0.0f, 0};
        p.move.regist.x = {0.01f, 0, 0.0f, 0.0f};
        return d;
    };
    constexpr int kFrames = 60;
    constexpr float kFrameMs = 16.67f;
    auto play = [&](const SParticleDefinition& d) {
        CParticle* system = make(d);
        if (!system) return system;
        system->reset();
        system->begin();
        for (int i = 0; i < kFrames; ++i) system->update(kFrameMs);
        return system;
    };

    put(forged(-791621632));
    testing::internal::CaptureStderr();
    const SParticleDefinition& refused = CParticle::findParameter("fx");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillmere_Trial: the particle definition \"media/particle/fx.particle\" cannot be read: its particles "
              "would start 791621632 ms before the system does; a head start of more than 600000 ms (ten minutes) "
              "is taken as damage\n");
    EXPECT_EQ(refused.parameter.occur.particle_num.num, 0);
    if (CParticle* empty = play(refused)) {
        EXPECT_TRUE(empty->particles.empty());
    }

    put(forged(-static_cast<int32_t>(kLongestHeadStartMs)));
    testing::internal::CaptureStderr();
    const SParticleDefinition& taken = CParticle::findParameter("fx");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    CParticle* system = play(taken);
    ASSERT_TRUE(system);
    ASSERT_EQ(system->particles.size(), 152u);
    for (CParticleObject* particle : system->particles) {
        EXPECT_TRUE(particle->born);
        // Float sums of a few ulps at that age.
        EXPECT_NEAR(particle->age, 600000.0f + kFrames * kFrameMs, 4.0f);
    }
}

// The systems and particles of a made tree, the root's among them.
int64_t madeMembers(const CParticle& system)
{
    int64_t members = 1 + static_cast<int64_t>(system.particles.size());
    for (const CParticle* child : system.children) members += madeMembers(*child);
    return members;
}

// What a made tree costs: each system kSystemCost, each particle one.
int64_t madeCost(const CParticle& system)
{
    int64_t cost = CParticle::kSystemCost + static_cast<int64_t>(system.particles.size());
    for (const CParticle* child : system.children) cost += madeCost(*child);
    return cost;
}

uint64_t treeSubSteps(const CParticle& system)
{
    uint64_t steps = system.subSteps;
    for (const CParticle* child : system.children) steps += treeSubSteps(*child);
    return steps;
}

// An entry that makes the named child, per particle or for the system.
SParticleMakeEntry makes(const char* name, bool perParticle)
{
    SParticleMakeEntry entry{1, "", perParticle ? 1 : 0, {0, 0, 0}, 0};
    std::strcpy(entry.particle_name, name);
    return entry;
}

// Trees generated from four names, each a definition of 0 to 4 particles
// with up to three entries naming any of them (itself, a loop, a missing
// file, a child that cannot be made, one that does not use particles): the
// count taken before anything is made is what create then makes. 300 trees
// here; PARTICLE_TREE_CASES asks for more by hand.
TEST_F(ParticleSystem, ATreeIsCountedAsCreateMakesIt)
{
    const char* const names[] = {"a", "b", "c", "d", "gone"};
    const char* env = std::getenv("PARTICLE_TREE_CASES");
    const int cases = env ? std::atoi(env) : 300;
    std::mt19937 draw(20261217);
    auto pick = [&](int n) { return static_cast<int>(draw() % static_cast<unsigned>(n)); };
    for (int tree = 0; tree < cases; ++tree) {
        SCOPED_TRACE(tree);
        Ostrel::clearParticleCaches();
        std::filesystem::remove_all(dir / "media/particle");
        std::filesystem::create_directories(dir / "media/particle");
        for (int k = 0; k < 4; ++k) {
            SParticleDefinition d = simpleDefinition(names[k], pick(5));
            d.parameter.is_use_particle = pick(4) != 0;
            // The device makes no batch for no particles: such a system
            // draws nothing, and is made without a texture.
            if (d.parameter.occur.particle_num.num == 0) d.parameter.texture_count = 0;
            if (pick(8) == 0) d.parameter.texture_count = 2;  // cannot be made
            SParticleMakeEntry* entries[] = {&d.parameter.occur.same_time_make_particle,
                                             &d.parameter.occur.endress_make_particle,
                                             &d.parameter.occur.lost_time_make_particle};
            for (SParticleMakeEntry* entry : entries) {
                if (pick(3) == 0) continue;
                *entry = makes(names[pick(5)], pick(2) == 0);
                entry->enable = pick(6) != 0;
            }
            put(d);
        }
        const SParticleDefinition& root = CParticle::findParameter("a");
        const CParticle::TreeCost counted = CParticle::treeCost(root);
        CParticle* system = make(root);
        EXPECT_EQ(system ? madeMembers(*system) : 0, counted.members);
        EXPECT_EQ(system ? madeCost(*system) : 0, counted.cost);
        if (system) {
            systems.pop_back();
            system->release();
        }
    }
}

// A tree that would cost more than the bound is refused before any of it
// is made (not even the root's batch), said once with its file; at the
// bound it is made. A system weighs what it costs to make: a tree of
// 65,533 members, 49,149 of them systems, is far past the bound.
TEST_F(ParticleSystem, ATreePastItsBoundIsRefusedBeforeAnythingIsMade)
{
    constexpr int64_t kPast = CParticle::kMostTreeCost + 1;
    // The last of three system children of a root of 16383 that brings the
    // tree to the bound: 4 systems and 65,536 - 4 kSystemCost particles.
    constexpr int kLastToTheBound = static_cast<int>(CParticle::kMostTreeCost - 4 * CParticle::kSystemCost - 3 * 16383);
    struct Case {
        const char* name;
        int rootParticles;
        std::vector<std::pair<int, bool>> chain;  // particles, made per particle of the one above
        std::vector<int> systemChildren;          // of the root, each of so many particles
        int64_t cost;                             // counted, capped one past the bound
    };
    const Case cases[] = {
        {"three files of 100, each making a child per particle", 100, {{100, true}, {100, true}}, {}, kPast},
        {"16383 particles each making a child of 16383", 16383, {{16383, true}}, {}, kPast},
        {"16383 particles each making b, which makes c, which makes d, all empty",
         16383, {{0, true}, {0, false}, {0, false}}, {}, kPast},
        {"16383 particles each making a system of 2", 16383, {{2, true}}, {}, kPast},
        {"at the bound", 16383, {}, {16383, 16383, kLastToTheBound}, CParticle::kMostTreeCost},
        {"one past the bound", 16383, {}, {16383, 16383, kLastToTheBound + 1}, kPast},
    };
    const char* const entryNames[] = {"one", "two", "three"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ostrel::clearParticleCaches();
        SParticleDefinition root = simpleDefinition("fx", c.rootParticles);
        // Each link of the chain is made by the one above it.
        SParticleDefinition* above = &root;
        std::vector<SParticleDefinition> chain;
        chain.reserve(c.chain.size());
        for (size_t i = 0; i < c.chain.size(); ++i) {
            const std::string name = "link" + std::to_string(i);
            above->parameter.occur.same_time_make_particle = makes(name.c_str(), c.chain[i].second);
            chain.push_back(simpleDefinition(name.c_str(), c.chain[i].first));
            if (c.chain[i].first == 0) chain.back().parameter.texture_count = 0;
            above = &chain.back();
        }
        SParticleMakeEntry* entries[] = {&root.parameter.occur.same_time_make_particle,
                                         &root.parameter.occur.endress_make_particle,
                                         &root.parameter.occur.lost_time_make_particle};
        for (size_t i = 0; i < c.systemChildren.size(); ++i) {
            *entries[i] = makes(entryNames[i], false);
            put(simpleDefinition(entryNames[i], c.systemChildren[i]));
        }
        for (const SParticleDefinition& link : chain) put(link);
        put(root);
        const CParticle::TreeCost counted = CParticle::treeCost(root);
        EXPECT_EQ(counted.cost, c.cost);
        const size_t batches = graphics.batchList.size();
        testing::internal::CaptureStderr();
        CParticle* system = make(root);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.cost > CParticle::kMostTreeCost) {
            EXPECT_FALSE(system);
            EXPECT_EQ(graphics.batchList.size(), batches);
            EXPECT_EQ(said,
                      "quillmere_Trial: the particle definition \"media/particle/fx.particle\" cannot be used: with "
                      "the systems it makes it would cost more than 65536 particles do (each system costing as much as "
                      "64 particles), and making and playing so much would stall the game\n");
        } else {
            ASSERT_TRUE(system);
            EXPECT_EQ(madeCost(*system), c.cost);
            EXPECT_EQ(madeMembers(*system), counted.members);
            EXPECT_EQ(said, "");
            EXPECT_EQ(system->subStepShare, 1);
            EXPECT_EQ(system->children[0]->subStepShare, 1);
        }
    }
}

// The systems one create makes hold one record per definition they name,
// shared: three particles each making a kid, which makes a grandkid for
// itself, hold two records in their slots, not a copy in each of four.
TEST_F(ParticleSystem, TheSystemsOfATreeShareTheRecordsTheyName)
{
    SParticleDefinition root = simpleDefinition("fx", 3);
    root.parameter.occur.same_time_make_particle = makes("kid", true);
    SParticleDefinition kid = simpleDefinition("kid", 1);
    kid.parameter.occur.lost_time_make_particle = makes("grandkid", false);
    put(root);
    put(kid);
    put(simpleDefinition("grandkid", 1));
    CParticle* system = make(root);
    ASSERT_TRUE(system);
    ASSERT_EQ(madeMembers(*system), 16);
    std::set<const SParticleDefinition*> records;
    std::function<void(const CParticle&)> collect = [&](const CParticle& s) {
        for (const auto& slot : s.slots)
            if (slot.definition) records.insert(slot.definition.get());
        for (const CParticle* child : s.children) collect(*child);
    };
    collect(*system);
    EXPECT_EQ(records.size(), 2u);
}

// One step's sub-steps are shared across the tree: a small tree plays as
// it did (each particle takes the sub-steps its collisions and periods
// ask, up to 4096), while the same particles in a tree of 16,006 members
// (an idle system child of 16,000 makes it so) take their part, 4 each,
// and cover the same time. A time that is not a finite number is none.
TEST_F(ParticleSystem, OneStepsSubStepsAreSharedAcrossTheTree)
{
    constexpr int kParticles = 4;
    struct Case {
        const char* name;
        void (*edit)(SParticleParameter&);
        float step;
        int asked;  // sub-steps per particle in a small tree
        float age;  // of each particle after the step
    };
    auto ground = [](SParticleParameter& p) {
        p.move.use_earth = 1;
        p.move.earth.height = -1e9f;
        p.move.earth.touch_action = 1;
    };
    const Case cases[] = {
        // 120016 ms in sub-steps of ten frames: 721.
        {"a two-minute head start over the ground",
         [](SParticleParameter& p) {
             p.move.use_earth = 1;
             p.move.earth.height = -1e9f;
             p.move.earth.touch_action = 1;
             p.occur.suspend_time = -120000;
         },
         16.0f, 721, 120016.0f},
        {"a rotation period of a millisecond over ten seconds",
         [](SParticleParameter& p) { p.rotate.x.frame = {1, 1, 0, 0}; }, 10000.0f, CParticle::kMaxSubSteps,
         10000.0f},
        {"a step of 1e30 ms over the ground", ground, 1.0e30f, CParticle::kMaxSubSteps, 1.0e30f},
        {"a step that is not a number", ground, std::nanf(""), 0, 0.0f},
        {"an infinite step", ground, INFINITY, 0, 0.0f},
    };
    for (const Case& c : cases) {
        for (bool large : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (large ? " in a large tree" : " in a small tree"));
            Ostrel::clearParticleCaches();
            SParticleDefinition d = simpleDefinition("fx", kParticles);
            c.edit(d.parameter);
            if (large) d.parameter.occur.lost_time_make_particle = makes("idle", false);
            put(simpleDefinition("idle", 16000));
            CParticle* system = make(d);
            ASSERT_TRUE(system);
            ASSERT_EQ(madeMembers(*system), large ? 16006 : kParticles + 1);
            system->reset();
            system->begin();
            system->update(c.step);
            const uint64_t each = large ? std::min(c.asked, 4) : c.asked;
            EXPECT_EQ(treeSubSteps(*system), kParticles * each);
            for (CParticleObject* particle : system->particles) {
                EXPECT_TRUE(particle->alive);
                EXPECT_EQ(particle->age, c.age);
            }
            // And plays on: a clock left not a number would never move again.
            system->update(16.0f);
            for (CParticleObject* particle : system->particles) EXPECT_EQ(particle->age, c.age + 16.0f);
            systems.pop_back();
            system->release();
        }
    }
}

// Each trail keeps its part of the tree's points: a trail time of 1e30 ms
// keeps every point in a small tree, and in a tree of 16,004 members at
// most 8, every other one dropped, the first and the newest kept. A trail
// time that is not a finite number is damage (the file's refusal).
TEST_F(ParticleSystem, TrailsKeepTheirPartOfTheTreesPoints)
{
    constexpr int kFrames = 40;
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "large tree" : "small tree");
        Ostrel::clearParticleCaches();
        SParticleDefinition d = simpleDefinition("fx", 2);
        d.parameter.polyline = {2, 1.0e30f, 0, 0, 0};
        if (large) d.parameter.occur.lost_time_make_particle = makes("idle", false);
        put(simpleDefinition("idle", 16000));
        CParticle* system = make(d);
        ASSERT_TRUE(system);
        EXPECT_EQ(system->trailPointShare, large ? 8 : CParticle::kMostTrailPoints / 3);
        system->reset();
        system->begin();
        for (int frame = 1; frame <= kFrames; ++frame) {
            system->update(16.0f);
            system->updateTransform();
            for (CParticleObject* particle : system->particles) {
                ASSERT_LE(particle->trail.size(), static_cast<size_t>(system->trailPointShare));
                ASSERT_EQ(particle->trail.back().age, particle->age);
            }
        }
        for (CParticleObject* particle : system->particles) {
            EXPECT_EQ(particle->trail.size(), large ? 8u : static_cast<size_t>(kFrames));
            EXPECT_EQ(particle->trail.front().age, 16.0f);
        }
        systems.pop_back();
        system->release();
    }
}

TEST_F(ParticleSystem, RibbonTrailsWriteThreeVerticesPerPoint)
{
    // 1821 particles of 3 points make 10,926 quads: a batch of 32-bit indices.
    for (int particles : {2, 1821}) {
        SParticleDefinition d = simpleDefinition("trail", particles);
        d.parameter.polyline = {3, 500.0f, 1, 1, 0};
        d.parameter.move.velocity.x = {2.0f, 0, 0.0f, 0};
        CParticle* system = make(d);
        ASSERT_TRUE(system) << particles;
        auto* batch = static_cast<FakeBatch*>(system->batches[0].Get());
        EXPECT_EQ(batch->capacity, particles * 3 * 2);
        EXPECT_EQ(batch->GetIndexSize(), particles > 2 ? 4 : 2);
        system->reset();
        system->begin();
        system->update(16.0f);
        system->updateTransform();
        system->prepareDraw();
        EXPECT_EQ(batch->vertices, 0);  // one trail point draws nothing
        for (int frame = 0; frame < 2; ++frame) {
            system->update(16.0f);
            system->updateTransform();
        }
        system->prepareDraw();
        EXPECT_EQ(batch->vertices, particles * 9);
        ASSERT_EQ(batch->indices.size(), static_cast<size_t>(particles) * 24u);
        EXPECT_EQ(batch->indices[0], 0u);
        EXPECT_EQ(batch->indices[1], 3u);
        EXPECT_EQ(batch->indices[24], 9u);  // the second particle's first vertex
        EXPECT_EQ(batch->indices.back(), 9u * static_cast<uint32_t>(particles) - 1u);
        EXPECT_FLOAT_EQ(batch->texCoords[0][1], 1.0f);
        EXPECT_FLOAT_EQ(batch->texCoords[8][1], 0.0f);
    }
}

// Save streams in plain files of the scratch folder.
class ParticleState : public OstrelTest::ParticleFixture {
protected:
    std::string save(CParticle* system, bool* ok = nullptr)
    {
        {
            CFile out;
            EXPECT_EQ(out.open(path("state.bin").c_str(), 0, 1, 0), 0);
            const bool written = system->serialize(out);
            if (ok) *ok = written;
            out.close();
        }
        std::ifstream in(path("state.bin"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Restores from bytes; the stream position afterwards in *position.
    bool restore(CParticle* system, const std::string& bytes, unsigned* position = nullptr)
    {
        std::ofstream(path("load.bin"), std::ios::binary) << bytes;
        CFile in;
        EXPECT_EQ(in.open(path("load.bin").c_str(), 0, 0, 0), 0);
        const bool ok = system->deserialize(in);
        if (position) *position = in.getFilePosition();
        return ok;
    }
    static void putWord(std::string& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
    static uint32_t word(const std::string& bytes, size_t at)
    {
        uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    }
    // A running system of two turning, falling particles.
    SParticleDefinition moving(const char* name)
    {
        SParticleDefinition d = simpleDefinition(name, 2);
        d.parameter.occur.use_particle_age = 1;
        d.parameter.occur.particle_age = {400, 1, 900};
        d.parameter.rotate.z = {0, {0.0f, 1, 90.0f}, {3.0f, 0, 0.0f}, {}, {0.05f, 0, 0.0f, 0.0f}, {}};
        d.parameter.rotate.x.type = d.parameter.rotate.y.type = 1;
        d.parameter.move.use_gravity = 1;
        d.parameter.move.gravity = {0.2f, 1.0f};
        return d;
    }
};

TEST_F(ParticleState, BlockSizeAndRoundTrip)
{
    CParticle* system = make(moving("fx"));
    ASSERT_TRUE(system);
    system->reset();
    system->begin();
    for (int i = 0; i < 20; ++i) system->update(16.0f);
    bool ok = false;
    const std::string bytes = save(system, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(bytes.size(), 3020u);
    EXPECT_EQ(word(bytes, 0), 3020u);

    CParticle* restored = make(moving("fx"), 99);
    ASSERT_TRUE(restored);
    unsigned position = 0;
    EXPECT_TRUE(restore(restored, bytes, &position));
    EXPECT_EQ(position, 3020u);
    EXPECT_FLOAT_EQ(restored->particles[1]->age, system->particles[1]->age);
    EXPECT_EQ(save(restored), bytes);
    // Both carry on alike.
    system->update(16.0f);
    restored->update(16.0f);
    EXPECT_EQ(restored->particles[0]->rotate[2].angle, system->particles[0]->rotate[2].angle);
    EXPECT_EQ(restored->particles[0]->move.position.y, system->particles[0]->move.position.y);
}

TEST_F(ParticleState, TimesOfYearsInADamagedStateAdvanceInBoundedWork)
{
    // A damaged state may claim a law's clock of years with no completed
    // blocks, or a start delay of years already passed: the next update
    // must still end. A damaged particle clock leaves the other particle
    // carrying on as if nothing happened; a step of years through the whole
    // system ends each particle's life.
    const size_t block = 4 + 9 * 4 + 8 * 4 + 12 + 8 + 4;  // the first particle's block
    const struct {
        const char* name;
        size_t at;      // where the time lies in the saved bytes
        float years;
        size_t blocks;  // where its count of completed blocks lies, or 0
        float (*saved)(const CParticle&);
    } cases[] = {
        {"motion clock", block + 1296, 3.0e10f, block + 1328,
         [](const CParticle& s) { return s.particles[0]->move.elapsed; }},
        {"rotation Z clock", block + 46 * 8, 3.0e10f, block + 50 * 8,
         [](const CParticle& s) { return s.particles[0]->rotate[2].elapsed; }},
        {"start delay", 4 + 6 * 8 + 4, -3.0e10f, 0, [](const CParticle& s) { return s.startDelay; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CParticle* system = make(moving("fx"));
        ASSERT_TRUE(system);
        system->reset();
        system->begin();
        for (int i = 0; i < 20; ++i) system->update(16.0f);
        std::string bytes = save(system);
        const float saved = c.saved(*system);
        ASSERT_EQ(std::memcmp(&bytes[c.at], &saved, 4), 0);
        std::memcpy(&bytes[c.at], &c.years, 4);
        if (c.blocks) {
            ASSERT_GT(word(bytes, c.blocks), 0u);
            putWord(bytes, c.blocks, 0);
        }

        CParticle* restored = make(moving("fx"), 7);
        ASSERT_TRUE(restored);
        ASSERT_TRUE(restore(restored, bytes));
        system->update(16.0f);
        restored->update(16.0f);
        if (c.blocks) {
            EXPECT_FLOAT_EQ(restored->particles[0]->age, system->particles[0]->age);
            EXPECT_EQ(restored->particles[1]->move.position.y, system->particles[1]->move.position.y);
            EXPECT_EQ(restored->particles[1]->rotate[2].angle, system->particles[1]->rotate[2].angle);
        } else {
            for (CParticleObject* particle : restored->particles)
                EXPECT_TRUE(!particle->alive || particle->age <= particle->life) << particle->age;
        }
    }
}

TEST_F(ParticleState, DamagedBlocksStopAndSkipToTheEnd)
{
    SParticleDefinition kid = simpleDefinition("kid", 1);
    put(kid);
    SParticleDefinition d = moving("fx");
    d.parameter.occur.same_time_make_particle.enable = 1;
    std::strcpy(d.parameter.occur.same_time_make_particle.particle_name, "kid");
    CParticle* system = make(d);
    ASSERT_TRUE(system);
    ASSERT_EQ(system->children.size(), 1u);
    system->reset();
    system->begin();
    for (int i = 0; i < 10; ++i) system->update(16.0f);
    const std::string bytes = save(system);
    const uint32_t end = word(bytes, 0);
    ASSERT_EQ(end, bytes.size());
    // Layout: end, 9 tagged values (40 + 8 x 4 + 12), tag and count, then
    // the particle blocks (tag, 1456 bytes each), then tag and child count.
    const size_t firstParticle = 4 + 9 * 4 + 8 * 4 + 12 + 8;
    const size_t secondParticle = firstParticle + 4 + 1456;
    const size_t childCount = secondParticle + 4 + 1456;
    EXPECT_EQ(word(bytes, childCount + 4), 1u);

    // A bad tag inside the last particle block: nothing is restored, neither
    // the particles before it nor the children after it; the stream ends at
    // the block's end.
    {
        std::string damaged = bytes;
        const size_t ageTag = secondParticle + 4 + 4 + 3 * 8;  // tag of value 4
        putWord(damaged, ageTag, 12345);
        CParticle* target = make(d, 3);
        target->children[0]->elapsed = -1.0f;
        const std::string before = save(target);
        CParticleObject* const first = target->particles[0];
        unsigned position = 0;
        EXPECT_FALSE(restore(target, damaged, &position));
        EXPECT_EQ(position, end);
        EXPECT_EQ(target->particles[0], first) << "the particles are the ones it had";
        EXPECT_EQ(target->children[0]->elapsed, -1.0f);
        EXPECT_EQ(save(target), before);
    }
    // A count above what the system was made for is refused.
    {
        std::string damaged = bytes;
        putWord(damaged, firstParticle - 4, 5000);
        CParticle* target = make(d, 3);
        unsigned position = 0;
        EXPECT_FALSE(restore(target, damaged, &position));
        EXPECT_EQ(position, end);
        EXPECT_EQ(target->particles.size(), 2u);
    }
    // Another definition with no children stops at the child count and
    // keeps its particles.
    {
        CParticle* target = make(moving("fx"), 3);
        const std::string before = save(target);
        unsigned position = 0;
        EXPECT_FALSE(restore(target, bytes, &position));
        EXPECT_EQ(position, end);
        EXPECT_EQ(save(target), before);
        EXPECT_EQ(target->children.size(), 0u);
    }
    // A block cut short.
    {
        CParticle* target = make(d, 3);
        EXPECT_FALSE(restore(target, bytes.substr(0, 200)));
    }
}

}  // namespace

#pragma once

// One particle slot of a system: a first delay, a life, rebirths and a
// death, re-initialised from the record whenever the system is reset or the
// particle is reborn. It owns its behaviours, asks the emitter where to
// start and the collision set about contacts, plays the per-particle sounds
// and child effects, and writes itself into its texture's particle buffer
// as a quad or as a ribbon trail.

#include <cstdint>
#include <string>
#include <vector>

#include "Zelta/Vector.h"
#include "animation/Spline.h"
#include "app/Object.h"
#include "particle/ParticleBehaviours.h"

namespace Ostrel {
class CFile;
class CParticle;
}

namespace Ostrel::Particle {

class CParticleObject : public CFrame {
public:
    using CLocalRotate = Particle::CLocalRotate;
    using CGlobalRotate = Particle::CGlobalRotate;
    using CScale = Particle::CScale;
    using CColor = Particle::CColor;
    using CMove = Particle::CMove;
    using CAnime = Particle::CAnime;

    struct TrailPoint {
        float age = 0.0f;
        Zelta::Vector3D position;
        Zelta::Vector3D unused;
        Zelta::Vector4D width;
        Zelta::Vector4D colour;
    };
    // Same-time, endless, lost-time.
    enum ChildSlot { kSameTime, kEndless, kLostTime, kChildSlots };

    CParticleObject(CParticle* owner, int index);
    ~CParticleObject() override;

    int initialize();
    // 0, or -1 when not alive or dead by a collision.
    int update(const float& ms);
    int render();
    void setSpawnPosition(const Zelta::Vector3D& position);
    bool transformSelf() override;

    bool serialize(CFile& stream);
    [[nodiscard]] bool deserialize(CFile& stream);

    CParticle* owner;
    int32_t index;
    int32_t alive = 0;
    int32_t born = 0;
    float age = 0.0f;
    float life = 0.0f;
    int32_t repeatLimit = 0;
    int32_t lives = 0;
    float delay = 0.0f;
    std::string birthSound, deathSound;
    int32_t birthLoop = 0, deathLoop = 0;
    int32_t texture = -1;
    std::vector<TrailPoint> trail;
    int32_t shrinkTail = 0, fadeTail = 0, followLife = 0;
    CLocalRotate rotate[3];  // X, Y, Z
    int32_t followDirection = 0;
    CGlobalRotate orbit;
    CScale scale;
    CColor colour;
    CMove move;
    Zelta::Vector3D position, previousPosition;
    int32_t capture = 0;
    Zelta::Vector3D emitterPosition;
    CAnime anime;
    CTimedNouniformSpline<Zelta::Vector3D> trailPositions;
    CLinearTimeline<Zelta::Vector3D> trailWidths, trailColours;
    CLinearTimeline<float> trailAlphas;
    CParticle* children[kChildSlots] = {nullptr, nullptr, nullptr};
    int32_t inherit[kChildSlots] = {0, 0, 0};

private:
    // The behaviours in sub-steps; -1 when a collision killed the particle.
    int step(float ms);
    void setupRotation(int axisIndex);
    void setupOrbit();
    void setupSize();
    void setupMotion();
    void setupColour();
    void setupDirection();
    void setupAnimation();
    void setupChildren();
    // Texture size, or the glyph's cell for a glyph texture.
    bool textureSize(Zelta::Vector2D& size, int32_t rect[4]);
    void updateTrail(const Zelta::Vector3D& translation);
    int renderTrail();
    void releaseChildren();
};

}  // namespace Ostrel::Particle

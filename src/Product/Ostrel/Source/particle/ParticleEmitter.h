#pragma once

// Where a particle starts: a point, a circle, a sphere or a box, set up from
// the `location` settings of its system's record. The emitter is also the
// transform node that child effects hang their own emitters below, and
// whose world position a particle captures at birth.

#include <cstdint>

#include "Zelta/Vector.h"
#include "app/Object.h"

namespace Ostrel {
class CParticle;
}

namespace Ostrel::Particle {

class CParticleObject;

class CParticleEmitter : public CFrame {
public:
    enum Type : int32_t { kNone = 0, kPoint = 1, kCircle = 2, kSphere = 3, kBox = 4 };
    enum Face : uint32_t { kLeft = 0x01, kRight = 0x02, kTop = 0x04, kBottom = 0x08, kFront = 0x10, kBack = 0x20 };

    explicit CParticleEmitter(CParticle* owner);
    // Its system: a link to nothing, or a parent that goes away, gives the
    // emitter back to it.
    CFrame* homeFrame() override;

    int setup();
    // Stores the spawn position of the particle (by its index among the
    // owner's particles); type 0 leaves the particle alone.
    int spawn(CParticleObject* particle);
    // The spawn position of particle i of n.
    Zelta::Vector3D position(int index, int count);

    CParticle* owner;
    int32_t type = kNone;
    float circleRadius = 0.0f;
    Zelta::Vector3D circleAxis;
    int32_t circleFilled = 0, circleSpectrum = 0;
    float circleFirstAngle = 0.0f, circleIntervalAngle = 0.0f, circleSpreadAngle = 0.0f;
    float sphereRadius = 0.0f;
    int32_t sphereFilled = 0, sphereSpectrum = 0;
    float latitudeStart = 0.0f, longitudeStart = 0.0f, latitudeEnd = 0.0f, longitudeEnd = 0.0f;
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f, front = 0.0f, back = 0.0f;
    Zelta::Vector3D boxRotation;
    int32_t boxMode = 0;  // 0 surface, 1 volume, 2 edges
    uint32_t boxFaces = 0;

private:
    Zelta::Vector3D circlePosition(int index, int count);
    Zelta::Vector3D spherePosition(int index, int count);
    Zelta::Vector3D boxPosition();
};

}  // namespace Ostrel::Particle

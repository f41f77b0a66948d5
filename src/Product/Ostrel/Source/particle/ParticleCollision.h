#pragma once

// Confines a system's particles by a ground plane, a box and a sphere (in
// the system's own space, the sphere about its origin). A touch plays the
// shape's sound and makes the particle vanish, bounce or wrap round.

#include <cstdint>
#include <string>

#include "Zelta/Vector.h"
#include "app/Object.h"

namespace Ostrel {
class CParticle;
struct SParticleParameter;
}

namespace Ostrel::Particle {

// What a touch does.
enum TouchAction : int32_t { kTouchNone = 0, kTouchVanish = 1, kTouchBounce = 2, kTouchWrap = 3 };

class CParticleCollision : public CObject {
public:
    struct Shape {
        int32_t enabled = 0;
        float bound = 0.0f;  // height, face bound or radius
        float restitution = 0.0f;
        int32_t action = kTouchNone;
        std::string sound;
    };
    // Faces in the order left, right, top, bottom, front, back.
    enum BoxFace { kLeft, kRight, kTop, kBottom, kFront, kBack };

    explicit CParticleCollision(CParticle* owner) : m_owner(owner) {}

    int setup();
    // 0 when nothing is enabled; else the first non-zero result of the
    // ground, box and sphere tests, which move the vectors in place.
    int test(Zelta::Vector3D& position, Zelta::Vector3D& previous, Zelta::Vector3D& velocity,
             Zelta::Vector3D& direction);
    int anyEnabled() const { return m_anyEnabled; }

    Shape ground, sphere;
    int32_t boxEnabled = 0;
    Shape box[6];

private:
    int testGround(Zelta::Vector3D& position, Zelta::Vector3D& previous, Zelta::Vector3D& velocity,
                   Zelta::Vector3D& direction);
    int testBox(Zelta::Vector3D& position, Zelta::Vector3D& previous, Zelta::Vector3D& velocity,
                Zelta::Vector3D& direction);
    int testSphere(Zelta::Vector3D& position, Zelta::Vector3D& previous, Zelta::Vector3D& velocity,
                   Zelta::Vector3D& direction);
    void touch(const Shape& shape);
    void setupShape(Shape& shape, int32_t enabled, float bound, float restitution, int32_t action,
                    const char* sound, size_t soundSize, bool wraps);

    CParticle* m_owner;
    int32_t m_anyEnabled = 0;
};

}  // namespace Ostrel::Particle

#pragma once

// "SQCamera": the camera scripts place and animate in 3D. Every frame it
// rebuilds its engine camera from a position and rotation moved by tweens,
// a Bezier path, a keyed timeline of position, rotation and field of view,
// a camera-local drift, an optional shake, and either free orientation or a
// fixed look-at point. Only the shake is saved.

#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "animation/EffectShake.h"
#include "animation/Spline.h"
#include "app/Object.h"
#include "app/script/SquirrelObject.h"

namespace Zelta {
class ICamera;
}

namespace Ostrel::Squirrel {

class SQCamera : public SQRenderingObject {
public:
    SQCamera() : SQCamera("") {}
    explicit SQCamera(const char* name);
    ~SQCamera() override;

    static void registerClass();

    bool isCamera() override { return true; }
    void* getCamera() override { return m_camera; }
    Zelta::ICamera* engineCamera() const { return m_camera; }
    int update() override;
    int prepareDraw() override { return rebuild(); }
    int serialize(const char* fileObject) override;
    int deserialize(const char* fileObject) override;

    int create(float fov, float aspect, float nearZ, float farZ);
    int createOrtho(float width, float height, float nearZ, float farZ);
    void lookAt(float x, float y, float z);
    void moveDelta(float x, float y, float z);
    void move3D(float x, float y, float z, int frames, int tempo);
    void rotate(float x, float y, float z, int frames, int tempo);
    void shake(int period, int flag, int frames, int tempo, int swingTempo);
    void randomShake(int period, int flag, int frames, int tempo, int swingTempo);
    void setTimeScale(float scale);
    void getMove();
    void getRotate();
    void getLookAt();
    float getFov() { return m_fov; }
    int isMoving();
    int isRotating();
    int isFixedLookAt() { return m_fixedLookAt; }
    void setFixedLookAt(int flag);
    void setSceneCamera();
    void resetBezier();
    void setBezier3D(float x, float y, float z);
    void beginBezier(int frames, int tempo);
    void resetTimeline();
    void setTimeline(SquirrelObject position, SquirrelObject rotation, float fov, int time, float param);
    void beginTimeline(int frames, int tempo);
    void calcScreenSize(float distance);
    float getMoveTimer() { return m_move.timer; }
    float getRotateTimer() { return m_rotate.timer; }
    float getTimelineTimer() { return m_positionTimeline.timeline.timer; }
    float getBezierTimer() { return m_bezier.timeline.timer; }
    float getShakeTimer();
    void setMoveTimer(float t);
    void setRotateTimer(float t);
    void setTimelineTimer(float t);
    void setBezierTimer(float t);
    void setShakeTimer(float t);

    // The view rebuild: projection, then look-at vectors from the state.
    int rebuild();

    const CAction<Zelta::Vector3D>& moveAction() const { return m_move; }
    const CEffectShake* currentShake() const { return m_shake; }

private:
    void startShake(CEffectShake* effect, int period, int flag, int frames, int tempo, int swingTempo);
    void dropBezier();

    Zelta::ICamera* m_camera = nullptr;
    float m_fov = 0.0f;
    float m_aspect = 0.0f;
    float m_near = 0.0f;
    float m_far = 0.0f;
    Zelta::Vector3D m_moveDelta;
    int m_ortho = 0;
    float m_orthoWidth = 0.0f;
    float m_orthoHeight = 0.0f;
    Zelta::Vector3D m_lookAt;
    CAction<Zelta::Vector3D> m_move;
    CAction<Zelta::Vector3D> m_rotate;
    float m_timeScale = 1.0f;
    int m_fixedLookAt = 0;
    CBezier m_bezier;
    CTimedNouniformSpline<Zelta::Vector3D> m_positionTimeline;
    CTimedNouniformSpline<Zelta::Vector3D> m_rotationTimeline;
    CTimedNouniformSpline<float> m_fovTimeline;
    CEffectShake* m_shake = nullptr;
};

}  // namespace Ostrel::Squirrel

/*
 * Splits a point light into a C++ object that owns the animated state and a script wrapper that
 * reaches it through one pointer. Script setters start or seek an action, update() passes the
 * frame step on to the light, and the getters read back the current value or clock. Each animated
 * value has its own action and so its own timer, which lets a script move the light while its
 * colour or power runs at another pace.
 */
#pragma once

// A point light's animated values (position, rotation, colour, power,
// range, size) and its engine light, which is held but given none of them:
// scripts set, animate and read the values. "SQPointLight" wraps one.

#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "animation/Spline.h"
#include "app/Object.h"

namespace Zelta {
class IPointLight;
}

namespace Ostrel {

class CPointLight : public CRenderingTaskObject {
public:
    explicit CPointLight(const std::string& name);
    ~CPointLight() override;

    // -1 without an engine light: nothing advances before create.
    int update() override;

    // Null until an engine light exists, so callers have to test the result.
    Zelta::IPointLight* engineLight() const { return m_light; }
    void create(const Zelta::Vector3D& position);

    CAction<Zelta::Vector3D> position;
    CAction<Zelta::Vector3D> colour;
    CAction<float> power;
    CAction<Zelta::Vector3D> rotation;
    CAction<float> range;
    CAction<float> size;
    // A keyed spline keeps its clock one level down, in path.timeline, which is why
    // getSplineTimer() reads path.timeline.timer while the plain actions expose timer directly.
    CTimedNouniformSpline<Zelta::Vector3D> path;

private:
    Zelta::IPointLight* m_light = nullptr;
};

namespace Squirrel {

class SQPointLight : public SQRenderingObject {
public:
    SQPointLight() : SQPointLight("") {}
    explicit SQPointLight(const char* name);
    ~SQPointLight() override;

    static void registerClass();

    // Passes the light's result through unchanged, so the -1 given before create reaches the
    // caller of the wrapper too.
    int update() override { return m_light->update(); }
    int prepareDraw() override;

    void setPriority(int priority);
    int getPriority();
    int create(float x, float y, float z, float a, float b, float c);
    void move(float x, float y, float z, int frames, int tempo);
    void rotate(float x, float y, float z, int frames, int tempo);
    void setColor(float r, float g, float b, int frames, int tempo);
    void setPower(float value, int frames, int tempo);
    void setTimeScale(float scale);
    void setEnable(int) {}
    void setSize(float value, int frames, int tempo);
    void setNearAttenuation(float) {}
    void setFarAttenuation(float) {}
    void resetSpline();
    void setSpline(float x, float y, float z, int time, float param);
    void beginSpline(int frames, int tempo);
    // Reports on the position action alone; path.timeline.active is not consulted.
    int isMoving() { return m_light->position.active ? 1 : 0; }
    int isRotating() { return m_light->rotation.active ? 1 : 0; }
    int getEnable() { return 0; }
    void getMove();
    // The value at this moment, which during a tween lies between its start and its target.
    float getSize() { return m_light->size.now; }
    void getColor();
    float getPower() { return m_light->power.now; }
    float getNearAttenuation() { return 0.0f; }
    float getFarAttenuation() { return 0.0f; }
    void setRange(float value, int frames, int tempo);
    void setLookAt(float, float, float) {}
    void getLookAt();
    float getRange() { return m_light->range.now; }
    void getRotate();
    float getMoveTimer() { return m_light->position.timer; }
    float getRotateTimer() { return m_light->rotation.timer; }
    float getColorTimer() { return m_light->colour.timer; }
    float getPowerTimer() { return m_light->power.timer; }
    float getSizeTimer() { return m_light->size.timer; }
    float getRangeTimer() { return m_light->range.timer; }
    float getSplineTimer() { return m_light->path.timeline.timer; }
    void setMoveTimer(float t) { m_light->position.setTimer(t); }
    void setRotateTimer(float t) { m_light->rotation.setTimer(t); }
    void setColorTimer(float t) { m_light->colour.setTimer(t); }
    void setPowerTimer(float t) { m_light->power.setTimer(t); }
    void setSizeTimer(float t) { m_light->size.setTimer(t); }
    void setRangeTimer(float t) { m_light->range.setTimer(t); }
    void setSplineTimer(float t);

    CPointLight& light() { return *m_light; }

private:
    // The inline methods and light() dereference this without a test, so it must point to a light
    // whenever one of them is called. It is a different pointer from the engine light of the same
    // name inside CPointLight.
    CPointLight* m_light;
};

}  // namespace Squirrel
}  // namespace Ostrel

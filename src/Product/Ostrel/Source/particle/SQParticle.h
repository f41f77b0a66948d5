#pragma once

// "SQParticle": a drawable script object that owns one particle system and
// drives it from script: its transform (move, scale, rotation or a position
// spline), alpha and colour, a frequency factor and a time scale, one
// advance per frame, links to other objects, a surface or a camera, its
// definition as a script table, and its running state in save streams.

#include <string>

#include "animation/Action.h"
#include "animation/Spline.h"
#include "app/Object.h"
#include "app/script/SquirrelObject.h"

namespace Ostrel {
class CParticle;
struct SParticleDefinition;
}

namespace Ostrel::Squirrel {

class SQParticle : public SQRenderingObject {
public:
    explicit SQParticle(const char* name);
    ~SQParticle() override;

    static void registerClass();

    CFrame* getFrame() override;
    int update() override;
    int isSceneObject() override { return m_sceneMode; }
    int addToScene(CScene* scene) override;
    int draw() override;
    int prepareDraw() override;
    int serialize(const char* fileObjectName) override;
    int deserialize(const char* fileObjectName) override;

    // Script methods.
    void setPriority(int priority);
    int getPriority();
    int create(const char* name, int sceneMode);
    int createFromTable(SquirrelObject table, int sceneMode);
    void link(const char* name);
    void linkEmitter(const char* name);
    void begin();
    void end();
    void reset();
    void fade(float value, int frames, int tempo);
    void move(float x, float y, float z, int frames, int tempo);
    void scale(float x, float y, float z, int frames, int tempo);
    void rotate(float x, float y, float z, int frames, int tempo);
    void resetSpline();
    void setSpline(float x, float y, float z, int time, float parameter);
    void beginSpline(int frames, int tempo);
    void setFrequency(float value, int frames, int tempo);
    void setColor(float r, float g, float b, int frames, int tempo);
    void setTimeScale(float scale);
    void setSurface(const char* name);
    void setCamera(const char* name, float distance, float angle);
    void setDither(int enable, int width, int height, const char* texture);
    void seek(float ms);
    int isFading() { return m_fade.active; }
    int isMoving() { return m_move.active; }
    int isScaling() { return m_scale.active; }
    int isRotating() { return m_rotation.active; }
    float getFade() { return m_fade.now; }
    void getMove();
    void getScaleValue();
    void getRotate();
    float getFrequency() { return m_frequency.now; }
    void getColor();
    int isActive();
    float getFadeTimer() { return m_fade.timer; }
    float getMoveTimer() { return m_move.timer; }
    float getScaleTimer() { return m_scale.timer; }
    float getRotateTimer() { return m_rotation.timer; }
    float getSplineTimer() { return m_spline.timeline.timer; }
    float getFrequencyTimer() { return m_frequency.timer; }
    float getColorTimer() { return m_colour.timer; }
    void setFadeTimer(float t) { m_fade.setTimer(t); }
    void setMoveTimer(float t) { m_move.setTimer(t); }
    void setScaleTimer(float t) { m_scale.setTimer(t); }
    void setRotateTimer(float t) { m_rotation.setTimer(t); }
    void setSplineTimer(float t);
    void setFrequencyTimer(float t) { m_frequency.setTimer(t); }
    void setColorTimer(float t) { m_colour.setTimer(t); }
    SquirrelObject getParameterTable();
    int setParameterTable(SquirrelObject table);
    int serializeState(const char* name) { return serialize(name); }
    int deserializeState(const char* name) { return deserialize(name); }

    CParticle* system() const { return m_system; }

private:
    // The source names the definition in a refusal.
    int createFrom(const SParticleDefinition& definition, int sceneMode, const std::string& source);
    // createFromTable; with keepOnRefusal a table that makes no system
    // leaves the one running.
    int makeFromTable(SquirrelObject table, int sceneMode, bool keepOnRefusal);
    // Pushes alpha, colour and the transform into the system.
    void applyToSystem();
    void releaseSystem();

    CParticle* m_system = nullptr;
    CAction<float> m_fade;
    CAction<Zelta::Vector3D> m_move;
    CAction<Zelta::Vector3D> m_scale;
    CAction<Zelta::Vector3D> m_rotation;
    CAction<Zelta::Vector3D> m_colour;
    CTimedNouniformSpline<Zelta::Vector3D> m_spline;
    CAction<float> m_frequency;
    float m_timeScale = 1.0f;
    int32_t m_sceneMode = 0;
};

}  // namespace Ostrel::Squirrel

#pragma once

// "SQScene": the script's handle on the look of its task's 3D scene: the
// directional light (rotation, look-at point, colour), the shadow light
// offset and the parameters of the screen effects, each animated by tweens.
// Once a frame it hands the light to the back buffer's scene when that
// scene has its pipeline built. Many methods are accepted and ignored.

#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "app/Object.h"

namespace Ostrel {
class CScene;
}

namespace Ostrel::Squirrel {

class SQScene : public SQRenderingObject {
public:
    SQScene() : SQScene("") {}
    explicit SQScene(const char* name);

    static void registerClass();

    virtual void setPriority(int priority);
    virtual int getPriority();
    virtual int reserved() { return 0; }
    int update() override;
    int prepareDraw() override;

    void setEnable(int enable) { m_enabled = enable; }
    void setTimeScale(float scale);
    void setEffectTimeScale(float scale);
    void setLightTimeScale(float scale);
    void setLightPosition(float x, float y, float z);
    void setLightLookAt(float x, float y, float z);
    void setShadowMapOffsetRotate(float x, float y, float z) { m_shadowOffset = Zelta::Vector3D(x, y, z); }
    void setFogParameter(float nearZ, float farZ, float r, float g, float b);
    void setRadialBlur(float x, float y, float power, int time, int curve);
    void getRadialBlurCenter();

    // Move setters, getters and timers of the float and vector tweens.
    template <CAction<float> SQScene::*A>
    void moveFloat(float value, int time, int curve);
    template <CAction<float> SQScene::*A>
    void moveDepthOfField(float value, int time, int curve);
    template <CAction<float> SQScene::*A>
    float floatValue() { return (this->*A).now; }
    template <CAction<Zelta::Vector3D> SQScene::*A>
    void moveVector(float x, float y, float z, int time, int curve);
    template <CAction<Zelta::Vector3D> SQScene::*A>
    void vectorValue();
    template <class T, CAction<T> SQScene::*A>
    float timer() { return (this->*A).timer; }
    template <class T, CAction<T> SQScene::*A>
    void setTimer(float t) { (this->*A).setTimer(t); }

    // Accepted and ignored.
    void ignoreFloat(float) {}
    void ignoreInt(int) {}
    void ignoreVector(float, float, float) {}
    void ignorePair(float, float) {}
    void ignoreNames(const char*, const char*) {}
    void ignoreInts(int, int, int) {}

    // The run-time enable switches of the application's configuration.
    template <int Which>
    void setEffectEnable(int value);

    CAction<float> m_softFocusBlur, m_softFocusBlend;
    CAction<float> m_dofMiddle, m_dofFar;
    CAction<float> m_hdrLowLimit, m_hdrPower, m_hdrBloom;
    CAction<float> m_toneBias, m_toneDark, m_toneLight;
    CAction<Zelta::Vector3D> m_lightLookAt;
    CAction<Zelta::Vector3D> m_lightRotation;
    CAction<float> m_lightDistance;
    CAction<Zelta::Vector3D> m_lightColour;
    Zelta::Vector3D m_shadowOffset;
    CAction<float> m_fogNear, m_fogFar;
    CAction<Zelta::Vector3D> m_fogColour;
    CAction<float> m_radialPower;
    Zelta::Vector2D m_radialCentre;

private:
    // The back buffer's scene when it has its pipeline built, else null.
    CScene* builtScene();
    template <class F>
    void forEffectTweens(F f);

    int m_enabled = 1;
};

}  // namespace Ostrel::Squirrel

/*
 * Lets scripts steer the light and the screen effects of a 3D scene through tweened values. Script
 * calls set values outright or start tweens, update steps the tweens, and prepareDraw turns the
 * light's current values into two shadow lights and pixel-shader constants for the back buffer's
 * CScene. The effect values are stored and animated here but not sent on by prepareDraw, and the
 * effect on/off switches go to the application settings instead. Scene access goes through
 * builtScene, so without a built pipeline the tweens still advance while nothing reaches the
 * scene. registerClass binds the methods to their script names.
 */
#include "scene/SQScene.h"

#include <algorithm>
#include <cmath>

#include "Zelta/DeviceState.h"
#include "Zelta/Scene3D.h"
#include "app/AppServices.h"
#include "app/MathConstants.h"
#include "app/RenderTarget.h"
#include "app/Task.h"
#include "app/SystemState.h"
#include "app/script/SqPlus.h"
#include "scene/Scene.h"
#include "scene/ScriptSupport.h"

namespace Ostrel::Squirrel {

namespace {

// Passes the same value as both ends of the tween with zeros after it, so there is nothing to
// interpolate and the value is set outright. Gradual changes go through tweenTo, which also takes
// a time and a curve.
template <class T>
void start(CAction<T>& action, const T& value)
{
    action.setAction(value, value, 0, 0);
}


}  // namespace

// A null name becomes the empty string before it reaches the base class. The tweens start at fixed
// defaults, so the getters have meaningful values before a script sets anything.
SQScene::SQScene(const char* name) : SQRenderingObject(name ? name : "")
{
    start(m_softFocusBlur, 4.0f);
    start(m_softFocusBlend, 0.5f);
    start(m_dofMiddle, 50.0f);
    start(m_dofFar, 100.0f);
    start(m_hdrLowLimit, 1.2f);
    start(m_hdrPower, 5.0f);
    start(m_hdrBloom, 1.5f);
    start(m_toneBias, 0.8f);
    start(m_toneDark, 0.3f);
    start(m_toneLight, 0.4f);
    start(m_lightLookAt, Zelta::Vector3D(0.0f, 0.0f, 1.0f));
    start(m_lightRotation, Zelta::Vector3D());
    start(m_lightDistance, 20.0f);
    start(m_lightColour, Zelta::Vector3D(1.0f, 1.0f, 1.0f));
    start(m_fogNear, 1000.0f);
    start(m_fogFar, 2000.0f);
    start(m_fogColour, Zelta::Vector3D(1.0f, 1.0f, 1.0f));
    start(m_radialPower, 0.0f);
    // Pixel-shader buffer 1 is made only if the pipeline is already built at this moment.
    // prepareDraw and CScene::uploadFrameConstants both look the buffer up again and skip their
    // writes when it is null.
    if (CScene* scene = builtScene())
        if (Zelta::IConstantBufferSet* set = scene->constantBufferSet()) set->CreatePSBuffer(1, 2048);
}

// Walks from the owner task to its back buffer to that buffer's scene, and any null on the way
// ends in null. The result is looked up afresh on each call and not cached, so a scene whose
// pipeline is released stops being used at the next call.
CScene* SQScene::builtScene()
{
    CTask* owner = getOwnerTask();
    IRenderTarget* backBuffer = owner ? owner->getBackBuffer() : nullptr;
    CScene* scene = backBuffer ? backBuffer->getScene() : nullptr;
    return scene && scene->isPipelineBuilt() ? scene : nullptr;
}

void SQScene::setPriority(int priority) { setRenderPriority(*this, priority); }
int SQScene::getPriority() { return renderPriority(*this); }

// Visits the thirteen float effect tweens and then the fog colour. The callback is called with
// both CAction<float> and CAction<Vector3D>, so it has to be generic. The light tweens are left
// out because they have their own time scale; a new effect tween must be added here to be stepped
// and scaled.
template <class F>
void SQScene::forEffectTweens(F f)
{
    for (CAction<float>* a : {&m_softFocusBlur, &m_softFocusBlend, &m_dofMiddle, &m_dofFar, &m_hdrLowLimit,
                              &m_hdrPower, &m_hdrBloom, &m_toneBias, &m_toneDark, &m_toneLight, &m_fogNear, &m_fogFar,
                              &m_radialPower})
        f(*a);
    f(m_fogColour);
}

int SQScene::update()
{
    // The effect tweens and the light tweens are separate groups, so the light ones are stepped by
    // hand below.
    forEffectTweens([](auto& action) { action.update(); });
    m_lightLookAt.update();
    m_lightRotation.update();
    m_lightColour.update();
    return 0;
}

void SQScene::setTimeScale(float scale)
{
    // The two groups together cover the effects and the light, and a later call to either setter
    // overrides this scale for its own group.
    setEffectTimeScale(scale);
    setLightTimeScale(scale);
}

void SQScene::setEffectTimeScale(float scale)
{
    forEffectTweens([scale](auto& action) { action.timeScale = scale; });
}

void SQScene::setLightTimeScale(float scale)
{
    m_lightLookAt.timeScale = m_lightRotation.timeScale = m_lightDistance.timeScale = scale;
    m_lightColour.timeScale = scale;
}

// Converts a position into the rotation that swings the up vector onto the direction from the
// look-at point to that position. Only the direction counts, and the distance is dropped. With the
// look-at point at (0, 0, 1), position (5, 0, 1) gives d = (1, 0, 0), the axis (0, 0, -1) and an
// angle of 90 degrees. The result is stored as a rotation, so moving the look-at point afterwards
// does not change it.
void SQScene::setLightPosition(float x, float y, float z)
{
    const Zelta::Vector3D up(0.0f, 1.0f, 0.0f);
    // Measures from the look-at point's current value, which during a tween is an intermediate
    // point and not the destination.
    const Zelta::Vector3D d = Zelta::Vector3D::GetNormalize(Zelta::Vector3D(x, y, z) - m_lightLookAt.now);
    Zelta::Vector3D axis;
    // The cross product's length is the sine of the angle between the two directions, so it
    // vanishes when they are parallel. The test below therefore also catches a point straight
    // below the look-at point.
    axis.Cross(up, d);
    // A point on the look-at point or straight above it names no rotation:
    // the light keeps the one it has.
    if (d.LengthSq() == 0.0f || axis.LengthSq() < 1e-12f) return;
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
    // return NaN; the clamp prevents that.
    const float angle = std::acos(std::clamp(up.Dot(d), -1.0f, 1.0f)) * kDegreesPerRadian;
    const Zelta::Vector3D euler = eulerDegrees(Zelta::Matrix4x4::GetRotationAxis(angle, Zelta::Vector3D::GetNormalize(axis)));
    start(m_lightRotation, euler);
}

void SQScene::setLightLookAt(float x, float y, float z) { start(m_lightLookAt, Zelta::Vector3D(x, y, z)); }

// Sets all three fog values outright, while the moveFogNear, moveFogFar and setFogColor script
// methods tween them one by one.
void SQScene::setFogParameter(float nearZ, float farZ, float r, float g, float b)
{
    start(m_fogNear, nearZ);
    start(m_fogFar, farZ);
    start(m_fogColour, Zelta::Vector3D(r, g, b));
}

void SQScene::setRadialBlur(float x, float y, float power, int time, int curve)
{
    // The centre jumps to its new place at once; only the power is tweened over the given time.
    m_radialCentre = Zelta::Vector2D(x, y);
    tweenTo(m_radialPower, power, time, curve);
}

// The centre has two components, so the other two of the returned four are filled with zeros.
void SQScene::getRadialBlurCenter() { returnVector(m_radialCentre.x, m_radialCentre.y, 0.0f, 0.0f); }

// The tween is a template argument, so each one yields a distinct member function with the same
// signature, which registerClass can bind under its own script name.
template <CAction<float> SQScene::*A>
void SQScene::moveFloat(float value, int time, int curve)
{
    tweenTo(this->*A, value, time, curve);
}

// Like moveFloat, but keeps the destination positive: 0 or -5 becomes 0.001, while 50 passes
// unchanged.
template <CAction<float> SQScene::*A>
void SQScene::moveDepthOfField(float value, int time, int curve)
{
    tweenTo(this->*A, std::max(value, 0.001f), time, curve);
}

template <CAction<Zelta::Vector3D> SQScene::*A>
void SQScene::moveVector(float x, float y, float z, int time, int curve)
{
    tweenTo(this->*A, Zelta::Vector3D(x, y, z), time, curve);
}

// Hands the script the current value, which lies between the two ends while a tween is running.
template <CAction<Zelta::Vector3D> SQScene::*A>
void SQScene::vectorValue()
{
    returnVector((this->*A).now);
}

// Which indexes the switches array, so its order must match the numbers used in registerClass: 0
// soft focus, 1 HDR bloom, 2 tone mapping, 3 depth of field, 4 fog. The switches live in the
// application settings, so SQScene objects share them. Without services or settings the call does
// nothing.
template <int Which>
void SQScene::setEffectEnable(int value)
{
    CAppSystemState* state = appServices() ? appServices()->settings() : nullptr;
    if (!state) return;
    int* switches[] = {&state->runSoftFocus, &state->runHDRBloom, &state->runToneMapping, &state->runDOF,
                       &state->runFog};
    *switches[Which] = value;
}

// Hands the light to the scene, or does nothing when the object is disabled or no pipeline is
// built. The light sits at its distance from the origin, not from the look-at point, which matters
// only to setLightPosition.
int SQScene::prepareDraw()
{
    CScene* scene = m_enabled ? builtScene() : nullptr;
    if (!scene) return 0;
    const Zelta::Vector3D rotation = m_lightRotation.now;
    const Zelta::Vector3D origin;
    // The unrotated light is straight overhead: with the default distance of 20 and no rotation it
    // ends up at (0, 20, 0), looking at the origin.
    const Zelta::Vector3D above(0.0f, m_lightDistance.now, 0.0f);
    const Zelta::Vector3D p =
        Zelta::Vector3D(above).Transform(Zelta::Matrix4x4::GetRotationZXY(rotation.x, rotation.y, rotation.z));
    scene->selfShadow().setLight(p, origin);
    Zelta::IConstantBufferSet* set = scene->constantBufferSet();
    Zelta::IConstantBuffer* ps = set ? set->GetPSBuffer(1) : nullptr;
    if (ps && scene->getCamera()) {
        // Lighting wants a direction in view space, so the position is transformed as a normal,
        // which leaves out the camera's translation, and then brought to unit length. It points
        // from the origin towards the light.
        const Zelta::Vector3D seen =
            Zelta::Vector3D::GetNormalize(Zelta::Vector3D(p).TransformNormal(*scene->getCamera()->GetViewMatrix()));
        const float direction[4] = {seen.x, seen.y, seen.z, 0.0f};
        ps->SetData(0, 0, direction, sizeof direction);
    }
    // The drop shadow may come from a different angle than the visible light. The offset is added
    // to the angles before the matrix is built, so a zero offset puts both shadow lights in the
    // same place.
    const Zelta::Vector3D offset = rotation + m_shadowOffset;
    const Zelta::Vector3D q =
        Zelta::Vector3D(above).Transform(Zelta::Matrix4x4::GetRotationZXY(offset.x, offset.y, offset.z));
    scene->dropShadow().setLight(q, origin);
    if (ps) {
        const Zelta::Vector3D c = m_lightColour.now;
        const float colour[4] = {c.x, c.y, c.z, 1.0f};
        // The colour goes to index 1, after the direction at 0; CScene writes its cascade count at
        // index 5 of the same buffer, so these positions must stay distinct.
        ps->SetData(1, 0, colour, sizeof colour);
    }
    // Comes after both writes so that direction and colour go out together.
    if (set) set->UpdateAll();
    return 0;
}

void SQScene::registerClass()
{
    using S = SQScene;
    using V = Zelta::Vector3D;
    SqPlus::SQClassDef<SQScene> definition("SQScene");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    // Takes the member pointer's type by deduction, so methods with different signatures can share
    // one registration call.
    auto method = [&](auto member, const char* name) { SqPlus::RegisterMethod(v, c, member, name); };
    // Each float tween: its move setter, getter, timer and timer setter.
    auto floatTween = [&](auto mover, auto getter, auto getTimer, auto setTimer, const char* name) {
        // For "HDRBloom" this registers setHDRBloom, getHDRBloom, getHDRBloomTimer and
        // setHDRBloomTimer. The joined names are temporaries that live only until the end of each
        // call.
        const std::string n = name;
        method(mover, ("set" + n).c_str());
        method(getter, ("get" + n).c_str());
        method(getTimer, ("get" + n + "Timer").c_str());
        method(setTimer, ("set" + n + "Timer").c_str());
    };
// The member pointers are template arguments and must be known at compile time, so a lambda
// parameter could not carry them; the macro pastes the member name in instead.
#define OSTREL_FLOAT_TWEEN(member, name) \
    floatTween(&S::moveFloat<&S::member>, &S::floatValue<&S::member>, &S::timer<float, &S::member>, \
               &S::setTimer<float, &S::member>, name)

    method(&S::setEnable, "setEnable");
    method(&S::setTimeScale, "setTimeScale");
    method(&S::setEffectTimeScale, "setEffectTimeScale");
    method(&S::setLightTimeScale, "setLightTimeScale");
    method(&S::setLightPosition, "setLightPosition");
    method(&S::setLightLookAt, "setLightLookAt");
    method(&S::moveVector<&S::m_lightRotation>, "rotateLight");
    method(&S::moveVector<&S::m_lightLookAt>, "moveLightLookAt");
    // Despite the "set" in its script name this is a tween and takes a time and a curve, unlike
    // setLightLookAt, which applies at once.
    method(&S::moveVector<&S::m_lightColour>, "setLightColor");
    method(&S::vectorValue<&S::m_lightRotation>, "getRotateLight");
    method(&S::vectorValue<&S::m_lightLookAt>, "getMoveLightLookAt");
    method(&S::vectorValue<&S::m_lightColour>, "getLightColor");
    method(&S::timer<V, &S::m_lightRotation>, "getRotateLightTimer");
    method(&S::timer<V, &S::m_lightLookAt>, "getMoveLightLookAtTimer");
    method(&S::timer<V, &S::m_lightColour>, "getLightColorTimer");
    method(&S::setTimer<V, &S::m_lightRotation>, "setRotateLightTimer");
    method(&S::setTimer<V, &S::m_lightLookAt>, "setMoveLightLookAtTimer");
    method(&S::setTimer<V, &S::m_lightColour>, "setLightColorTimer");
    method(&S::setShadowMapOffsetRotate, "setShadowMapOffsetRotate");
    method(&S::setEffectEnable<1>, "setHDRBloomEnable");
    method(&S::setEffectEnable<3>, "setDOFEnable");
    method(&S::setEffectEnable<2>, "setToneMappingEnable");
    method(&S::setEffectEnable<0>, "setSoftFocusEnable");
    method(&S::setEffectEnable<4>, "setFogEnable");
    OSTREL_FLOAT_TWEEN(m_hdrLowLimit, "HDRBrightPassLowLimit");
    OSTREL_FLOAT_TWEEN(m_hdrPower, "HDRBrightPower");
    OSTREL_FLOAT_TWEEN(m_hdrBloom, "HDRBloom");
    // The two depth-of-field tweens are spelled out instead of using the macro, because their
    // setters must go through the lower limit in moveDepthOfField.
    floatTween(&S::moveDepthOfField<&S::m_dofMiddle>, &S::floatValue<&S::m_dofMiddle>,
               &S::timer<float, &S::m_dofMiddle>, &S::setTimer<float, &S::m_dofMiddle>, "DOFMiddle");
    floatTween(&S::moveDepthOfField<&S::m_dofFar>, &S::floatValue<&S::m_dofFar>, &S::timer<float, &S::m_dofFar>,
               &S::setTimer<float, &S::m_dofFar>, "DOFFar");
    OSTREL_FLOAT_TWEEN(m_toneBias, "ToneMappingBias");
    OSTREL_FLOAT_TWEEN(m_toneDark, "ToneMappingDarkClamp");
    OSTREL_FLOAT_TWEEN(m_toneLight, "ToneMappingLightClamp");
    // The two soft-focus setters are registered twice, as scripts have
    // always found them.
    method(&S::moveFloat<&S::m_softFocusBlur>, "setSoftFocusBlurPower");
    method(&S::moveFloat<&S::m_softFocusBlend>, "setSoftFocusBlendPower");
    OSTREL_FLOAT_TWEEN(m_softFocusBlur, "SoftFocusBlurPower");
    OSTREL_FLOAT_TWEEN(m_softFocusBlend, "SoftFocusBlendPower");
    method(&S::setFogParameter, "setFogParameter");
    // The fog setters do not follow the set/get naming that floatTween composes, so the fog
    // methods are registered one by one.
    method(&S::moveFloat<&S::m_fogNear>, "moveFogNear");
    method(&S::moveFloat<&S::m_fogFar>, "moveFogFar");
    method(&S::moveVector<&S::m_fogColour>, "setFogColor");
    method(&S::floatValue<&S::m_fogNear>, "getFogNear");
    method(&S::floatValue<&S::m_fogFar>, "getFogFar");
    method(&S::vectorValue<&S::m_fogColour>, "getFogColor");
    method(&S::timer<float, &S::m_fogNear>, "getFogNearTimer");
    method(&S::timer<float, &S::m_fogFar>, "getFogFarTimer");
    method(&S::timer<V, &S::m_fogColour>, "getFogColorTimer");
    method(&S::setTimer<float, &S::m_fogNear>, "setFogNearTimer");
    method(&S::setTimer<float, &S::m_fogFar>, "setFogFarTimer");
    method(&S::setTimer<V, &S::m_fogColour>, "setFogColorTimer");
    method(&S::setRadialBlur, "setRadialBlur");
    // The power has no setter of its own; scripts change it through setRadialBlur together with
    // the centre.
    method(&S::floatValue<&S::m_radialPower>, "getRadialBlurPower");
    method(&S::timer<float, &S::m_radialPower>, "getRadialBlurPowerTimer");
    method(&S::setTimer<float, &S::m_radialPower>, "setRadialBlurPowerTimer");
    method(&S::getRadialBlurCenter, "getRadialBlurCenter");
#undef OSTREL_FLOAT_TWEEN

    // Accepted and ignored; the argument checks still apply.
    for (const char* name : {"setShadowMapDistance", "setShadowMapFov", "setProjectionShadowFov", "setShadowMapFarClip",
                             "setShadowMapNearClip", "setProjectionShadowFarClip", "setProjectionShadowNearClip",
                             "setBloomParameter", "setSoftParticleLength"})
        SqPlus::RegisterMemberPointer<S, decltype(&S::ignoreFloat), void, float>(v, c, &S::ignoreFloat, name);
    SqPlus::RegisterMemberPointer<S, decltype(&S::ignoreInt), void, int>(v, c, &S::ignoreInt,
                                                                        "setKeepSubstanceRenderingResult");
    for (const char* name : {"setShadowMapCenterPosition", "setProjectionShadowOffsetRotate", "setToneMappingParameter",
                             "setRadialBlurParameter", "transformFromScreenToWorld", "transformFromWorldToScreen"})
        SqPlus::RegisterMemberPointer<S, decltype(&S::ignoreVector), void, float, float, float>(v, c, &S::ignoreVector, name);
    for (const char* name : {"setHDRParameter", "setDOFParameter", "setSoftFocusParameter"})
        SqPlus::RegisterMemberPointer<S, decltype(&S::ignorePair), void, float, float>(v, c, &S::ignorePair, name);
    for (const char* name : {"setShadowMapCenterBone", "setProjectionShadowCenterBone"})
        SqPlus::RegisterMemberPointer<S, decltype(&S::ignoreNames), void, const char*, const char*>(v, c, &S::ignoreNames,
                                                                                                 name);
    SqPlus::RegisterMemberPointer<S, decltype(&S::ignoreInts), void, int, int, int>(v, c, &S::ignoreInts,
                                                                                   "setSceneStateShadow");
}

}  // namespace Ostrel::Squirrel

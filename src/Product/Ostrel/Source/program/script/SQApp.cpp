/*
 * Lets game scripts drive the running application: timing, cursor, fades, the task to switch to,
 * frame rate, physics worlds, message boxes, closing down. The methods here hold nothing of their
 * own; they forward to the single CApp object or, through it, to its core, and most that need the
 * core answer 0 or an empty string while there is none. registerClass must run before a script can
 * use any of this, since it ties each script name to its method, including those defined outside
 * this file. Two-component results travel through returnVector2 into the script host's shared math
 * block rather than as return values.
 */
#include "SQApp.h"

#include <algorithm>

#include "SqPlus.h"
#include "Squirrel.h"
#include "program/App.h"
#include "Zelta/Core.h"
#include "Zelta/NumberCast.h"
#include "Zelta/Window.h"

namespace Ostrel::Squirrel {

namespace {

// CApp::instance is dereferenced unchecked, so these methods may run only while the application
// object exists. Its core is tested separately by the callers because it can still be null then.
CApp& app() { return *CApp::instance; }

}  // namespace

// The result lands in one shared block, so a script has to read it before the next call that
// returns a vector overwrites it. Without an active script host the values are dropped.
void returnVector2(float x, float y)
{
    CSquirrel* host = CSquirrel::active();
    if (!host) return;
    float* ret = host->mathBlock().ret;
    ret[0] = x;
    ret[1] = y;
    ret[2] = 0.0f;
    ret[3] = 0.0f;
}

// ---------------------------------------------------------------------------
// Time, window, screen, tasks and life cycle

float SQApp::getFrameSpeed() { return app().frameSpeed; }

int SQApp::getMilliTime() { return app().core ? static_cast<int>(app().core->GetFrameTime()) : 0; }

int SQApp::getSystemTime() { return app().core ? static_cast<int>(app().core->GetTime()) : 0; }

void SQApp::showCursor(int show)
{
    // The system keeps a display counter; holding it at 0 (shown) or -1
    // (hidden) means one call of the opposite kind always undoes repeats.
    if (show != 0) {
        // ShowCursor returns the counter after the change. Showing at 0 gives 1, which is stepped
        // back to 0; showing at -1 gives 0 and stays there.
        if (Zelta::ShowCursor(1) > 0) Zelta::ShowCursor(0);
    } else {
        // The mirror case: hiding at -1 gives -2, which is stepped back up to -1, while hiding at
        // 0 gives -1 and is kept.
        if (Zelta::ShowCursor(0) < -1) Zelta::ShowCursor(1);
    }
}

void SQApp::setCursor(int kind) { app().cursorKind = kind; }

int SQApp::getCursor() { return app().cursorKind; }

// timeMs must not be negative: the cast would turn -1 into 4294967295 milliseconds.
void SQApp::fadeoutScreen(int timeMs) { app().fadeout(static_cast<unsigned>(timeMs), 0, nullptr, 1); }

void SQApp::fadeoutColor(int timeMs, float r, float g, float b)
{
    // Channels are expected in 0..1 and scaled to bytes: 1.0 gives 255, 0.2 gives 51. Alpha is
    // fixed at 255, so a script cannot choose it.
    const unsigned char rgba[4] = {static_cast<unsigned char>(Zelta::SaturatingCast<int>(r * 255.0f)),
                                   static_cast<unsigned char>(Zelta::SaturatingCast<int>(g * 255.0f)),
                                   static_cast<unsigned char>(Zelta::SaturatingCast<int>(b * 255.0f)), 255};
    app().fadeout(static_cast<unsigned>(timeMs), 1, rgba, 0);
}

int SQApp::callTask(const char* name)
{
    // Every name is taken as asked, the empty one included: the last call of
    // a frame decides, and "" withdraws an earlier request. What a name no
    // task has leads to is the task switch's to decide.
    app().nextTaskName = name;
    // The result is 0 whatever the name, so a script learns nothing here about whether such a task
    // exists.
    return 0;
}

int SQApp::setWindowTitle(const char* title) { return app().setWindowTitle(title); }

// Goes straight to the core and does not write the FrameRate field of the configuration record;
// setConfig_FrameRate does that. Without a core it returns 0.
unsigned SQApp::setFrameRate(int framesPerSecond)
{
    return app().core ? static_cast<unsigned>(app().core->SetFrameRate(static_cast<unsigned>(framesPerSecond))) : 0u;
}

int SQApp::getFrameRate()
{
    // The core hands back a pointer that may be null, so a missing core and a missing rate both
    // end as 0.
    const unsigned* rate = app().core ? app().core->GetFrameRate() : nullptr;
    return rate ? static_cast<int>(*rate) : 0;
}

void SQApp::setMaxFrameTime(float ms)
{
    // The cap is only raised: it never drops below the measured frame time.
    // A negative cap freezes every animated value for the rest of the frame.
    float& cap = app().maxFrameStep;
    // Once negative, the cap ignores later calls, so a freeze cannot be lifted from here by asking
    // for a larger value.
    if (cap < 0.0f) return;
    // With a cap of 16, asking for 10 leaves 16 and asking for 33 gives 33; asking for -1 replaces
    // it at once.
    cap = ms < 0.0f ? ms : std::max(cap, ms);
}

const char* SQApp::getPlatformName() { return app().core ? app().core->GetPlatformName() : ""; }

const char* SQApp::getProductName() { return app().getName().c_str(); }

int SQApp::createPhysicsWorld(int id) { return app().createPhysicsWorld(id); }

int SQApp::deletePhysicsWorld(int id) { return app().deletePhysicsWorld(id); }

void SQApp::exit()
{
    // The top task's callback is removed before Quit, so a script that ends the game itself does
    // not have its close callback run by that task.
    if (CTask* top = app().topTask()) top->setCloseCallback(nullptr);
    if (app().core) app().core->Quit();
}

int SQApp::showMessageBox(const char* caption, const char* text, int type)
{
    // type is passed by address, but it is this call's own copy: anything written back to it is
    // lost, and the script sees only the return value.
    return app().showMessageBox(caption, text, &type);
}

void SQApp::setCloseCallback(SquirrelObject callback)
{
    // The callback belongs to whichever task is on top at this moment; with no task the request is
    // silently ignored.
    CTask* top = app().topTask();
    if (!top) return;
    // A script null removes the callback instead of wrapping a value that cannot be called.
    if (callback.IsNull()) {
        top->setCloseCallback(nullptr);
        return;
    }
    auto* call = new CTaskCallbackFunctionCall(callback);
    top->setCloseCallback(call);
    // Gives up the reference held here, leaving the task's to keep the object alive; call must not
    // be used after this.
    call->release();
}

void CTaskCallbackFunctionCall::call()
{
    // Already inside a call being built: nothing is called.
    if (SquirrelContext::CallState() >= 0 || !SquirrelContext::GetVM()) return;
    CSquirrel* host = CSquirrel::active();
    if (!host) return;
    // The function gets no arguments, and nothing it returns is read here.
    host->callFunction(SquirrelContext::GetRootTable(), m_function);
}

// ---------------------------------------------------------------------------
// Registration

void SQApp::registerClass()
{
    SqPlus::SQClassDef<SQApp> definition("SQApp");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    // The generic lambda deduces each method's signature, so a bound method must not be
    // overloaded. The strings are what scripts call: changing one breaks existing scripts even
    // though the C++ still compiles.
    auto bind = [&](auto member, const char* name) { SqPlus::RegisterMethod(v, c, member, name); };
    bind(&SQApp::getFrameSpeed, "getFrameSpeed");
    bind(&SQApp::getMilliTime, "getMilliTime");
    bind(&SQApp::getSystemTime, "getSystemTime");
    bind(&SQApp::getCursorPosition, "getCursorPosition");
    bind(&SQApp::setCursorPosition, "setCursorPosition");
    bind(&SQApp::isKeyDown, "isKeyDown");
    bind(&SQApp::isKeyUp, "isKeyUp");
    bind(&SQApp::getKeyState, "getKeyState");
    bind(&SQApp::getMouseButtonStateL, "getMouseButtonStateL");
    bind(&SQApp::getMouseButtonStateR, "getMouseButtonStateR");
    bind(&SQApp::getMouseWheelState, "getMouseWheelState");
    bind(&SQApp::getMouseMove, "getMouseMove");
    bind(&SQApp::getTouchContactNum, "getTouchContactNum");
    bind(&SQApp::getTouchState, "getTouchState");
    bind(&SQApp::isTouchMoving, "isTouchMoving");
    bind(&SQApp::getTouchMove, "getTouchMove");
    bind(&SQApp::getTouchPosition, "getTouchPosition");
    bind(&SQApp::getTouchTime, "getTouchTime");
    bind(&SQApp::getTouchVelocity, "getTouchVelocity");
    bind(&SQApp::clearTouchInput, "clearTouchInput");
    bind(&SQApp::clearMouseInput, "clearMouseInput");
    bind(&SQApp::isButtonDown, "isButtonDown");
    bind(&SQApp::getGamepadButtonState, "getGamepadButtonState");
    bind(&SQApp::getGamepadTriggerValue, "getGamepadTriggerValue");
    bind(&SQApp::getGamepadThumbValue, "getGamepadThumbValue");
    bind(&SQApp::setGamepadVibration, "setGamepadVibration");
    bind(&SQApp::loadTexture, "loadTexture");
    bind(&SQApp::loadTextTexture, "loadTextTexture");
    bind(&SQApp::unloadTexture, "unloadTexture");
    bind(&SQApp::loadFont, "loadFont");
    bind(&SQApp::loadSystemFont, "loadSystemFont");
    bind(&SQApp::clearFontCache, "clearFontCache");
    bind(&SQApp::unloadFont, "unloadFont");
    bind(&SQApp::showCursor, "showCursor");
    bind(&SQApp::setCursor, "setCursor");
    bind(&SQApp::getCursor, "getCursor");
    bind(&SQApp::fadeoutScreen, "fadeoutScreen");
    bind(&SQApp::fadeoutColor, "fadeoutColor");
    bind(&SQApp::loadParticle, "loadParticle");
    bind(&SQApp::unloadParticle, "unloadParticle");
    bind(&SQApp::getParticleNameList, "getParticleNameList");
    bind(&SQApp::getParticleFileList, "getParticleFileList");
    bind(&SQApp::getParticleParameter, "getParticleParameter");
    bind(&SQApp::setParticleDebugDrawEnable, "setParticleDebugDrawEnable");
    bind(&SQApp::callTask, "callTask");
    bind(&SQApp::setWindowTitle, "setWindowTitle");
    bind(&SQApp::mountFile, "mountFile");
    bind(&SQApp::unmountFile, "unmountFile");
    bind(&SQApp::isMounted, "isMounted");
    bind(&SQApp::injectSoundFile, "injectSoundFile");
    bind(&SQApp::ejectSoundFile, "ejectSoundFile");
    // Requests an apply by itself, but only when the flag differs from the record. After
    // setConfig_FullScreen(1), which writes the same field without a request, setFullScreen(1)
    // therefore requests nothing.
    bind(&SQApp::setFullScreen, "setFullScreen");
    bind(&SQApp::isFullScreen, "isFullScreen");
    bind(&SQApp::setFrameRate, "setFrameRate");
    bind(&SQApp::getFrameRate, "getFrameRate");
    bind(&SQApp::setMaxFrameTime, "setMaxFrameTime");
    bind(&SQApp::createDirectory, "createDirectory");
    bind(&SQApp::getFileTime, "getFileTime");
    bind(&SQApp::getPlatformName, "getPlatformName");
    bind(&SQApp::getProductName, "getProductName");
    bind(&SQApp::createPhysicsWorld, "createPhysicsWorld");
    bind(&SQApp::deletePhysicsWorld, "deletePhysicsWorld");
    bind(&SQApp::exit, "exit");
    bind(&SQApp::showMessageBox, "showMessageBox");
    bind(&SQApp::defineSoundGroup, "defineSoundGroup");
    bind(&SQApp::setSoundTypeVolume, "setSoundTypeVolume");
    bind(&SQApp::setSoundGroupVolume, "setSoundGroupVolume");
    bind(&SQApp::setCloseCallback, "setCloseCallback");
    bind(&SQApp::saveSystemConfig, "saveSystemConfig");
    bind(&SQApp::loadSystemConfig, "loadSystemConfig");
    bind(&SQApp::applySystemConfig, "applySystemConfig");
    bind(&SQApp::applyPresetConfig, "applyPresetConfig");
    bind(&SQApp::isExistUserSetting, "isExistUserSetting");
    bind(&SQApp::setConfig_ScreenSize, "setConfig_ScreenSize");
    // Returns no value; width and height go out through returnVector2.
    bind(&SQApp::getConfig_ScreenSize, "getConfig_ScreenSize");
    bind(&SQApp::setConfig_FullScreen, "setConfig_FullScreen");
    bind(&SQApp::getConfig_FullScreen, "getConfig_FullScreen");
    bind(&SQApp::setConfig_FixedAspect, "setConfig_FixedAspect");
    bind(&SQApp::getConfig_FixedAspect, "getConfig_FixedAspect");
    bind(&SQApp::setConfig_FrameRate, "setConfig_FrameRate");
    bind(&SQApp::getConfig_FrameRate, "getConfig_FrameRate");
    bind(&SQApp::setConfig_AntiAliasType, "setConfig_AntiAliasType");
    bind(&SQApp::getConfig_AntiAliasType, "getConfig_AntiAliasType");
    bind(&SQApp::setConfig_SceneDegreeSizeRatio, "setConfig_SceneDegreeSizeRatio");
    bind(&SQApp::getConfig_SceneDegreeSizeRatio, "getConfig_SceneDegreeSizeRatio");
    bind(&SQApp::setConfig_UseSoftFocus, "setConfig_UseSoftFocus");
    bind(&SQApp::getConfig_UseSoftFocus, "getConfig_UseSoftFocus");
    bind(&SQApp::setConfig_UseHDR, "setConfig_UseHDR");
    bind(&SQApp::getConfig_UseHDR, "getConfig_UseHDR");
    bind(&SQApp::setConfig_UseDOF, "setConfig_UseDOF");
    bind(&SQApp::getConfig_UseDOF, "getConfig_UseDOF");
    bind(&SQApp::setConfig_UseToneMapping, "setConfig_UseToneMapping");
    bind(&SQApp::getConfig_UseToneMapping, "getConfig_UseToneMapping");
    bind(&SQApp::setConfig_ShadowQuality, "setConfig_ShadowQuality");
    bind(&SQApp::getConfig_ShadowQuality, "getConfig_ShadowQuality");
    bind(&SQApp::setConfig_UseShadow, "setConfig_UseShadow");
    bind(&SQApp::getConfig_UseShadow, "getConfig_UseShadow");
    bind(&SQApp::setConfig_UseSelfShadow, "setConfig_UseSelfShadow");
    // May differ from what was set: with shadows off it reads 0, and a stored 1 shows again once
    // shadows are on.
    bind(&SQApp::getConfig_UseSelfShadow, "getConfig_UseSelfShadow");
    // Stores at most 16: 20 becomes 16, and so does -1, which is 4294967295 as unsigned.
    bind(&SQApp::setConfig_PointLightNum, "setConfig_PointLightNum");
    bind(&SQApp::getConfig_PointLightNum, "getConfig_PointLightNum");
}

}  // namespace Ostrel::Squirrel

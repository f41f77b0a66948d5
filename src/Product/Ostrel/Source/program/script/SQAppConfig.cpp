// SQApp's display configuration methods: the fields of the application's
// system configuration record, its file, its presets and the request that
// makes the next due frame hand the record to the engine. Changing a field
// changes nothing on screen until the record is applied.

#include "SQApp.h"

#include <algorithm>
#include <cstdio>

#include "program/App.h"
#include "app/SystemState.h"
#include "Zelta/Core.h"

namespace Ostrel::Squirrel {

namespace {

CAppSystemState& config() { return *CApp::instance->systemState; }

}  // namespace

int SQApp::setFullScreen(int flag)
{
    if (flag != config().FullScreen) {
        config().FullScreen = flag;
        config().applyRequested = 1;
    }
    return 0;
}

int SQApp::isFullScreen() { return CApp::instance->core ? CApp::instance->core->IsFullScreen() : 0; }

int SQApp::saveSystemConfig() { return CApp::instance->saveSystemConfig(); }

int SQApp::loadSystemConfig() { return CApp::instance->loadSystemConfig(); }

void SQApp::applySystemConfig() { config().applyRequested = 1; }

void SQApp::applyPresetConfig(int index)
{
    config().applyPreset(static_cast<unsigned>(index));
    config().applyRequested = 1;
}

int SQApp::isExistUserSetting() { return config().exists; }

void SQApp::setConfig_ScreenSize(int width, int height)
{
    // Refused as a size from Setting.ini is: the window and its back buffer
    // are made from it when the record is applied.
    if (!isScreenSize(width, height)) {
        std::fprintf(stderr,
                     "quillmere_Trial: setConfig_ScreenSize(%d, %d) is refused: a window takes 1 to %d pixels a side; "
                     "the screen size stays %dx%d\n",
                     width, height, kMaxScreenSide, config().width, config().height);
        return;
    }
    config().width = width;
    config().height = height;
}

void SQApp::getConfig_ScreenSize()
{
    returnVector2(static_cast<float>(config().width), static_cast<float>(config().height));
}

// Fields read and written as they are, without check or apply request.
#define OSTREL_PLAIN_CONFIG_FIELD(Field)                                      \
    void SQApp::setConfig_##Field(int value) { config().Field = value; } \
    int SQApp::getConfig_##Field() { return config().Field; }

OSTREL_PLAIN_CONFIG_FIELD(FullScreen)
OSTREL_PLAIN_CONFIG_FIELD(FixedAspect)
OSTREL_PLAIN_CONFIG_FIELD(FrameRate)
OSTREL_PLAIN_CONFIG_FIELD(SceneDegreeSizeRatio)
OSTREL_PLAIN_CONFIG_FIELD(UseSoftFocus)
OSTREL_PLAIN_CONFIG_FIELD(UseHDR)
OSTREL_PLAIN_CONFIG_FIELD(UseDOF)
OSTREL_PLAIN_CONFIG_FIELD(UseToneMapping)
OSTREL_PLAIN_CONFIG_FIELD(ShadowQuality)
OSTREL_PLAIN_CONFIG_FIELD(UseShadow)

#undef OSTREL_PLAIN_CONFIG_FIELD

void SQApp::setConfig_AntiAliasType(int value)
{
    // Types the renderer knows are 0..16; anything else is ignored.
    if (static_cast<unsigned>(value) < 17u) config().AntiAliasType = value;
}

int SQApp::getConfig_AntiAliasType() { return config().AntiAliasType; }

void SQApp::setConfig_UseSelfShadow(int value) { config().UseSelfShadow = value; }

// Self-shadowing reads as off whenever shadows are off.
int SQApp::getConfig_UseSelfShadow() { return config().UseShadow && config().UseSelfShadow ? 1 : 0; }

void SQApp::setConfig_PointLightNum(int value)
{
    // Taken as unsigned, so negative counts become the cap as well.
    config().PointLightNum = static_cast<int>(std::min(static_cast<unsigned>(value), 16u));
}

int SQApp::getConfig_PointLightNum() { return config().PointLightNum; }

}  // namespace Ostrel::Squirrel

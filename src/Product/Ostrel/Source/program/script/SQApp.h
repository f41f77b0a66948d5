#pragma once
// "SQApp": the script's window onto the application as a whole. It keeps no
// state: input goes through the task that was on top when the script made
// the object (so only the active task sees input), everything else through
// the application.

#include <cstdint>
#include <string>

#include "SquirrelObject.h"
#include "app/Object.h"
#include "app/Task.h"

namespace Zelta {
class IGamepad;
class IKeyboard;
class IMouse;
class ITouch;
}  // namespace Zelta

namespace Ostrel::Squirrel {

// The parameters of a text texture, as loadTextTexture reads them from the
// script's table (absent keys keep these defaults).
struct TextTextureParams {
    int rubySize = 12;
    int textSize = 32;
    int weight = 400;
    unsigned alphaBias = 0;  // 0..255
    int area[4] = {0, 0, 512, 512};  // x, y, w, h
    int width = 0;
    int height = 0;
    int rowSpace = 0;
    int pitchFull = 0;
    int pitchHalf = 0;
    int rubyOffset = 0;
    float rubyMarginRate = 0.0f;
    unsigned shadowAlpha = 255;  // 0..255
    int shadowOffset = 0;
    uint32_t shadowColor = 0;
    uint32_t fontColor = 0xFFFFFFFFu;
    int shadowType = 0;
    int charset = 10;
    int typingType = 0;
    std::string text;

    // Reads the keys of a table in their fixed order; anything but a table
    // leaves every default.
    void read(const SquirrelObject& table);
    // The shadow's offset in pixels from its type bits (15: an outline).
    void shadowDelta(int& dx, int& dy) const;
};

// The parameters of a system font (loadSystemFont).
struct SystemFontParams {
    std::string name;
    std::string faceName;
    int size = 24;
    int weight = 400;
    int charset = 0;
    int vertical = 0;
    int noAA = 0;
    unsigned bias = 0;  // 0..255

    void read(const SquirrelObject& table);
};

// Key text to key bytes: two upper-case hexadecimal digits per byte, most
// significant first. Empty or odd-length text gives no key (true with an
// empty result); any other character is refused (false).
bool parseHexKey(const char* text, std::string& key);

// The close callback a script sets: calls the script value with the root
// table as this.
class CTaskCallbackFunctionCall : public ITaskCallback {
public:
    explicit CTaskCallbackFunctionCall(const SquirrelObject& function) : m_function(function) {}
    void call() override;

private:
    SquirrelObject m_function;
};

class SQApp : public CTaskObject {
public:
    SQApp() = default;
    explicit SQApp(const std::string& name) : CTaskObject(name) {}

    static void registerClass();

    // Time, window, screen, tasks and life cycle.
    float getFrameSpeed();
    int getMilliTime();
    int getSystemTime();
    void showCursor(int show);
    void setCursor(int kind);
    int getCursor();
    void fadeoutScreen(int timeMs);
    void fadeoutColor(int timeMs, float r, float g, float b);
    int callTask(const char* name);
    int setWindowTitle(const char* title);
    unsigned setFrameRate(int framesPerSecond);
    int getFrameRate();
    void setMaxFrameTime(float ms);
    const char* getPlatformName();
    const char* getProductName();
    int createPhysicsWorld(int id);
    int deletePhysicsWorld(int id);
    void exit();
    int showMessageBox(const char* caption, const char* text, int type);
    void setCloseCallback(SquirrelObject callback);

    // Input, through the owner task's devices.
    void getCursorPosition();
    void setCursorPosition(int x, int y);
    int isKeyDown(int key, int delayMs);
    int isKeyUp(int key);
    unsigned getKeyState(int key);
    int getMouseButtonStateL();
    int getMouseButtonStateR();
    int getMouseWheelState();
    void getMouseMove();
    int getTouchContactNum();
    unsigned getTouchState(int contact);
    int isTouchMoving(int contact);
    void getTouchMove(int contact);
    void getTouchPosition(int contact);
    unsigned getTouchTime(int contact);
    void getTouchVelocity(int contact);
    void clearTouchInput();
    void clearMouseInput();
    int isButtonDown(int pad, int mask, int delayMs);
    int getGamepadButtonState(int pad, int mask);
    float getGamepadTriggerValue(int pad, int trigger);
    void getGamepadThumbValue(int pad, int stick);
    void setGamepadVibration(int pad, float strength, int durationMs);

    // Display configuration.
    int setFullScreen(int flag);
    int isFullScreen();
    int saveSystemConfig();
    int loadSystemConfig();
    void applySystemConfig();
    void applyPresetConfig(int index);
    int isExistUserSetting();
    void setConfig_ScreenSize(int width, int height);
    void getConfig_ScreenSize();
    void setConfig_FullScreen(int value);
    int getConfig_FullScreen();
    void setConfig_FixedAspect(int value);
    int getConfig_FixedAspect();
    void setConfig_FrameRate(int value);
    int getConfig_FrameRate();
    void setConfig_AntiAliasType(int value);
    int getConfig_AntiAliasType();
    void setConfig_SceneDegreeSizeRatio(int value);
    int getConfig_SceneDegreeSizeRatio();
    void setConfig_UseSoftFocus(int value);
    int getConfig_UseSoftFocus();
    void setConfig_UseHDR(int value);
    int getConfig_UseHDR();
    void setConfig_UseDOF(int value);
    int getConfig_UseDOF();
    void setConfig_UseToneMapping(int value);
    int getConfig_UseToneMapping();
    void setConfig_ShadowQuality(int value);
    int getConfig_ShadowQuality();
    void setConfig_UseShadow(int value);
    int getConfig_UseShadow();
    void setConfig_UseSelfShadow(int value);
    int getConfig_UseSelfShadow();
    void setConfig_PointLightNum(int value);
    int getConfig_PointLightNum();

    // Packages, files and sound.
    int mountFile(const char* path, const char* keyText);
    int unmountFile(const char* path);
    int isMounted(const char* path);
    int injectSoundFile(const char* name);
    int ejectSoundFile(const char* name);
    int createDirectory(const char* path);
    SquirrelObject getFileTime(const char* path);
    void defineSoundGroup(const char* name);
    void setSoundTypeVolume(int type, float volume, float time, int tempo);
    void setSoundGroupVolume(const char* name, float volume, float time, int tempo);

    // Textures, text textures, fonts and particles.
    int loadTexture(const char* name);
    int loadTextTexture(const char* face, SquirrelObject params, const char* name);
    void unloadTexture(const char* name);
    int loadFont(const char* name, const char* directory);
    int loadSystemFont(SquirrelObject params);
    void clearFontCache(const char* name);
    void unloadFont(const char* name);
    int loadParticle(const char* name);
    int unloadParticle(const char* name);
    SquirrelObject getParticleNameList(const char* name);
    SquirrelObject getParticleFileList();
    SquirrelObject getParticleParameter(const char* name);
    void setParticleDebugDrawEnable(int a, int b);

private:
    // The owner task's device of each kind (the null device while the owner
    // is not on top); null without an owner.
    Zelta::IMouse* mouse();
    Zelta::IKeyboard* keyboard();
    Zelta::ITouch* touch();
    Zelta::IGamepad* gamepad();
};

// Leaves a 2D result in "SQMATH_RET_1"/"SQMATH_RET_2" and zeroes
// "SQMATH_RET_3"/"SQMATH_RET_4".
void returnVector2(float x, float y);

}  // namespace Ostrel::Squirrel

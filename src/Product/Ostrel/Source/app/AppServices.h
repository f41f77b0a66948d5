#pragma once

// What the modules ask of the application: its engine devices, the screen,
// the task on top, the settings, and the objects the program keeps for the
// whole run (font pool, sound volume groups, named-surface watcher, a task's
// back buffer). The program's application object provides them and hands
// itself over while it is the one application; without one (a module's
// tests, the fuzz targets) appServices() is null and each helper below
// answers null or zero.

#include <string>

namespace Zelta {
class ICore;
class IFileManager;
class IFontManager;
class IGamepad;
class IGraphics;
class IKeyboard;
class IMouse;
class IPhysicsWorld;
class ISound;
class ITexture;
class ITouch;
}  // namespace Zelta

namespace Ostrel {

class CAppSystemState;
class CFontPool;
class CSoundGroupController;
class CTask;
class CTextureWacher;
class IRenderTarget;
class IScriptHost;

// Message box icon styles for showMessageBox.
constexpr int kBoxError = 0x10;
constexpr int kBoxWarning = 0x30;

// The devices a task reads its input from.
struct SInputDevices {
    Zelta::IMouse* mouse = nullptr;
    Zelta::ITouch* touch = nullptr;
    Zelta::IKeyboard* keyboard = nullptr;
    Zelta::IGamepad* gamepad = nullptr;
};

class IAppServices {
public:
    virtual Zelta::ICore* engineCore() = 0;
    virtual Zelta::IGraphics* graphicsDevice() = 0;
    virtual Zelta::ISound* soundManager() = 0;
    virtual Zelta::IFileManager* fileSystem() = 0;
    virtual Zelta::IFontManager* engineFonts() = 0;
    // The engine's devices, or (live false, for a task below the top) the
    // stand-ins that report nothing pressed.
    virtual SInputDevices inputDevices(bool live) = 0;
    virtual int screenWidth() = 0;
    virtual int screenHeight() = 0;
    virtual CTask* topTask() const = 0;
    // The world with a reference added, or null.
    virtual Zelta::IPhysicsWorld* getPhysicsWorld(int id) = 0;
    virtual CAppSystemState* settings() = 0;
    virtual IScriptHost* scriptHost() = 0;
    // The cursor the window shows after this frame.
    virtual void requestCursor(int kind) = 0;
    virtual int showMessageBox(const char* caption, const char* text, const int* type) = 0;
    // A texture the application keeps for every task, or null.
    virtual Zelta::ITexture* sharedTexture(const char* name) = 0;
    virtual CFontPool* sharedFontPool() = 0;
    virtual CSoundGroupController* volumeGroups() = 0;
    virtual CTextureWacher* surfaceWatcher() = 0;
    // A new back buffer for a task (one reference, for the caller).
    virtual IRenderTarget* createBackBuffer() = 0;

protected:
    ~IAppServices() = default;
};

// The application's services, null without one.
IAppServices* appServices();
void setAppServices(IAppServices* services);

Zelta::ICore* appCore();
// The application's graphics device, null before start-up and after
// finalize (tests run without one).
Zelta::IGraphics* appGraphics();
Zelta::ISound* appSound();
int appScreenWidth();
int appScreenHeight();
CTask* appTopTask();
// The engine's clock in milliseconds, 0 without an engine.
unsigned appTime();
CFontPool* appFontPool();
CSoundGroupController* appSoundGroups();
CTextureWacher* appTextureWatcher();

// Passes a script's load answer through. A failed load (negative) of a
// file that no mounted package and no disk holds is said on the standard
// error, with what kind of file it was and the path the script gave, so a
// missing file can be found without changing what the script is answered.
// What is at a disk path and is not read (a pipe, a folder, a file larger
// than the engine addresses, one the user may not read) is said as what it
// is.
// Names the engine makes things from (a "scheme://" other than "file:///")
// are no files and are not checked.
int sayIfNotFound(int result, const char* kind, const std::string& path);

}  // namespace Ostrel

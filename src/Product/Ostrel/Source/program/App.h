#pragma once

// The application object: brings the engine up, holds every engine interface
// the game program uses, owns the script host, the system configuration, the
// task stack and the objects of the modules that live as long as it does
// (volume groups, font pool, named-surface watcher, the screen's fade
// sprite), runs the frame loop, and serves the modules through
// IAppServices.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "Zelta/Input.h"
#include "Zelta/Interface.h"
#include "Zelta/Physics.h"
#include "Zelta/Sound.h"
#include "Zelta/Texture.h"
#include "Zelta/Thread.h"
#include "Zelta/Window.h"
#include "Zelta/FileManager.h"
#include "Zelta/Font.h"
#include "app/AppServices.h"
#include "app/FrameClock.h"
#include "app/Object.h"

class CVorhalExConfigSerializer;

namespace Ostrel {

class CTask;
class CTaskMain;
class CSprite;
class CFontPool;
class CAppSystemState;
class CSoundGroupController;
class CTextureWacher;
class IScriptHost;
class INullKeyboard;
class INullMouse;
class INullGamepad;
class INullTexture;
class INullTouch;

// Called by the application's initialisation once the engine root exists;
// the program's launcher runs here. 0 cancels the start-up.
class CInitializeCallback {
public:
    virtual ~CInitializeCallback() = default;
    virtual int onInitialize(Zelta::ICore* /*core*/) { return 1; }
};

// What CApp::initialize answers besides 0. Each failure has shown its box.
enum StartResult : int {
    kStartCancelled = 1,     // the player left the launcher
    kStartFailed = -1,       // the engine or one of its devices could not start
    kStartNoSound = -2,      // no sound output could be opened
};

// How the application reaches the engine root. Tests swap in a fake core.
struct EngineEntry {
    Zelta::ICore* (*create)();
    void (*release)();
};

class CApp;

// Where the one application object is kept. Installing an application hands
// the modules its services; clearing it leaves them without.
class CAppInstance {
public:
    CAppInstance& operator=(CApp* app);
    operator CApp*() const { return m_app; }
    CApp* operator->() const { return m_app; }

private:
    CApp* m_app = nullptr;
};

// Gives up the application's reference and clears the slot first, so the
// modules see no application while it shuts down.
void releaseAndClear(CAppInstance& slot);

class CApp : public CObject, public IAppServices {
public:
    // The one application object.
    static CAppInstance instance;
    // Defaults to the engine library's CreateZelta / ReleaseZelta.
    static EngineEntry engineEntry;

    CApp(const char* name, int width, int height, Zelta::HINSTANCE module);
    ~CApp() override;

    // 0 when the game can run, else a StartResult.
    int initialize(CInitializeCallback* callback);
    // Runs frames until the quit message: 0, or -1 when no task is left to run.
    int run();
    // The main script's step failed (it could not be loaded, raised an
    // error or returned, or a callback failed since the step before): its
    // box ends the game.
    bool scriptFailed() const;
    // The game ended because its main script failed and said so with its box.
    bool endedByScriptFailure() const;
    int update();
    int render();
    int reset();
    int finalize();
    void updateFrameTime();
    void fadeout(unsigned timeMs, int useColour, const unsigned char* rgba, int capture);

    int setWindowTitle(const char* utf8);
    int showMessageBox(const char* caption, const char* text, const int* type) override;
    void showWarningBox(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void showErrorBox(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void drawDebugText(const int position[2], const unsigned char colour[3], const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    int createPhysicsWorld(int id);
    int deletePhysicsWorld(int id);
    // The world with a reference added, or null.
    Zelta::IPhysicsWorld* getPhysicsWorld(int id) override;
    void stepPhysicsWorlds();

    int saveSystemConfig();
    int loadSystemConfig();

    // Task stack and task switching.
    int registerTask(CTask* task);
    int pushTask(const std::string& name);
    int switchTask();
    void releaseTasks();
    void terminateTasks();
    bool isRegistered(const std::string& name) const;
    // The last element of the stack, null when it is empty.
    CTask* topTask() const override { return taskStack.empty() ? nullptr : taskStack.back(); }

    // The cursor kind the last frame update posted to the window.
    static int postedCursorKind();

    // Milliseconds an animated value of that time scale advances this frame
    // (CFrameClock::step).
    float frameStep(float timeScale = 1.0f) const;

    // IAppServices.
    Zelta::ICore* engineCore() override { return core; }
    Zelta::IGraphics* graphicsDevice() override { return graphics.Get(); }
    Zelta::ISound* soundManager() override { return sound.Get(); }
    Zelta::IFileManager* fileSystem() override { return fileManager.Get(); }
    Zelta::IFontManager* engineFonts() override { return fontManager.Get(); }
    SInputDevices inputDevices(bool live) override;
    int screenWidth() override { return width; }
    int screenHeight() override { return height; }
    CAppSystemState* settings() override { return systemState; }
    IScriptHost* scriptHost() override { return squirrel.get(); }
    void requestCursor(int kind) override { cursorKind = kind; }
    Zelta::ITexture* sharedTexture(const char* name) override;
    CFontPool* sharedFontPool() override { return fontPool; }
    CSoundGroupController* volumeGroups() override { return soundGroups; }
    CTextureWacher* surfaceWatcher() override { return textureWatcher; }
    IRenderTarget* createBackBuffer() override;

    // Engine interfaces, one reference each, released by finalize.
    int soundType = -1;
    Zelta::HINSTANCE module = nullptr;
    Zelta::ICore* core = nullptr;
    Zelta::Ref<Zelta::IGraphics> graphics;
    Zelta::Ref<Zelta::ISound> sound;
    Zelta::Ref<Zelta::IInput> input;
    Zelta::Ref<Zelta::IMouse> mouse;
    Zelta::Ref<Zelta::ITouch> touch;
    Zelta::Ref<Zelta::IGamepad> gamepad;
    Zelta::Ref<Zelta::IFileManager> fileManager;
    Zelta::Ref<Zelta::IFontManager> fontManager;
    Zelta::Ref<Zelta::IKeyboard> keyboard;
    std::unique_ptr<IScriptHost> squirrel;
    CFontPool* fontPool = nullptr;

    Zelta::CCriticalSection taskLock;
    std::string nextTaskName;
    std::vector<CTask*> taskStack;
    std::map<std::string, CTask*> taskMap;
    CTask* pendingTask = nullptr;
    int hasFocus = 1;
    std::string firstTaskName = "MAIN";
    std::map<std::string, Zelta::ITexture*> textureCache;
    int cursorKind = 1;
    // The frame timing lives in the process-wide frame clock that animated
    // values read; these name its fields (the script raises maxFrameStep).
    uint32_t& lastFrameTime = frameClock().lastFrameTime;
    INullKeyboard* nullKeyboard = nullptr;
    INullMouse* nullMouse = nullptr;
    INullGamepad* nullGamepad = nullptr;
    INullTexture* nullTexture = nullptr;
    INullTouch* nullTouch = nullptr;
    CAppSystemState* systemState = nullptr;
    Zelta::Ref<Zelta::ITexture> backBuffer;
    CSprite* screenSprite = nullptr;
    int captureRequested = 0;
    CSprite* captureSprite = nullptr;
    float& frameSpeed = frameClock().frameSpeed;
    float& maxFrameStep = frameClock().maxFrameStep;
    int width = 0;
    int height = 0;
    std::map<int, Zelta::IPhysicsWorld*> physicsWorlds;
    int (*frameHook)() = nullptr;
    ::CVorhalExConfigSerializer* extConfig = nullptr;
    CSoundGroupController* soundGroups = nullptr;
    CTextureWacher* textureWatcher = nullptr;
    // Framework objects kept by name; finalize releases them.
    std::map<std::string, CObject*> namedObjects;

private:
    // The root task, once registered.
    const CTaskMain* mainTask() const;
    // Switches a full-screen window to windowed mode so a box is visible.
    void leaveFullScreenForBox();
    void returnToFullScreen();
    int failInitialization(int code);
};

// The cursor kinds the application posts: 1 arrow, 7 hand.
constexpr int kCursorArrow = Zelta::CURSOR_ARROW;
constexpr int kCursorHand = Zelta::CURSOR_HAND;

}  // namespace Ostrel

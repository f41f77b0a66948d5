/*
 * Runs the game from engine start-up to shutdown. initialize brings up the engine interfaces in
 * dependency order, then registers the first task; run pushes that task and loops over switching,
 * updating and rendering until the engine or the task stack ends it. Requests made during a frame,
 * such as a cursor, a capture, a reset or another task, are kept in fields and served at fixed
 * points of the loop. taskMap owns the tasks and taskStack borrows pointers from it, both under
 * taskLock. finalize takes everything down again and depends on core still being set.
 */
#include "program/App.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "Zelta/Platform.h"
#include "Zelta/Window.h"
#include "animation/SoundGroups.h"
#include "app/File.h"
#include "app/MathConstants.h"
#include "app/NullDevices.h"
#include "app/ScriptHost.h"
#include "app/Settings.h"
#include "app/SystemState.h"
#include "app/Task.h"
#include "app/TaskMain.h"
#include "model/ModelSubsetSetup.h"
#include "particle/ParticleCache.h"
#include "program/HeapPolicy.h"
#include "scene/Scene.h"
#include "sprite/Sprite.h"
#include "sprite/SpriteRenderTarget.h"
#include "sprite/TextureWacher.h"
#include "text/Font.h"
#include "text/NGCode.h"

namespace Ostrel {

CAppInstance CApp::instance;
EngineEntry CApp::engineEntry = {&Zelta::CreateZelta, &Zelta::ReleaseZelta};

namespace {

// The cursor kind posted last, process-wide.
int g_postedCursorKind = 0;

// Both wordings hold exactly one %d, which failInitialization fills with its int code. A changed
// text has to keep that one specifier.
const char* initFailureText()
{
    return useEnglishMessages ? "Application failed to initialize.\nError code: %d"
                              : "アプリケーションの初期化に失敗しました\nエラーコード：%d";
}

// noDevice picks between two Japanese texts: true for a sound manager without a playback device,
// false for no sound manager. The English text is the same for both.
const char* soundFailureText(bool noDevice)
{
    if (useEnglishMessages)
        return "XAudio2 failed to initialize.\nPlease check that your audio device is connected and its drivers are "
               "up to date.";
    return noDevice ? "XAudio2の初期化に失敗しました。\n以下の理由が考えられます。\n\n・有効な再生デバイスが存在しない\n・"
                      "スピーカー／ヘッドホンが正常に接続されていない"
                    : "XAudio2の初期化に失敗しました。\n以下の理由が考えられます。\n\n・サウンドデバイスが正常に接続されていない\n"
                      "・サウンドデバイスのドライバに異常がある";
}

const char* deviceFailureText()
{
    return useEnglishMessages
               ? "Cannot create Direct3D device.\nPossible causes:\n\n- Your display mode does not support full "
                 "color.\n- Your graphics card does not support DirectX 9.0c.\n- Your graphics drivers are corrupt "
                 "or out of date."
               : "Direct3Dデバイスを作成できません。\n以下の理由が考えられます。\n\n・ディスプレイモードがフルカラーに対"
                 "応していない\n・ご使用のグラフィックボードがDirectX11に対応していない.\n・グラフィックドライバが古い、"
                 "または異常がある";
}

// The constructor installs this, so frameHook has a callable value from the start. run ignores the
// result.
int noFrameHook()
{
    return 0;
}

std::string formatText(const char* format, va_list args)
{
    // vsnprintf cuts longer text at 65535 characters and still ends it with a zero, so the string
    // built from the buffer stays within it. The va_list is used up here; the caller still has to
    // call va_end.
    std::vector<char> buffer(65536, '\0');
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data());
}

std::string systemConfigPath()
{
    // An empty root gives an empty path, which saveSystemConfig and loadSystemConfig turn into -2.
    // Otherwise one separator is ensured: "save" becomes "save/" before systemFileName is added,
    // while "save/" and "save\" are kept as they are.
    std::string path = savePathRoot;
    if (path.empty()) return path;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    return path + systemFileName;
}

}  // namespace

CApp::CApp(const char* name, int width_, int height_, Zelta::HINSTANCE module_)
    : CObject(name ? name : ""), module(module_), width(width_), height(height_)
{
    // The clock is process-wide and may hold values from an earlier application. Assigning into
    // it, not replacing it, keeps the members lastFrameTime, frameSpeed and maxFrameStep bound to
    // the same fields.
    frameClock() = CFrameClock{};
    frameHook = &noFrameHook;
    soundGroups = new CSoundGroupController();
    textureWatcher = new CTextureWacher();
    systemState = new CAppSystemState(width_, height_);
    systemState->setDefaults();
}

// finalize returns at once when core is null, so the releases after it serve an application whose
// engine never started. After a full finalize those pointers are already cleared and the deletes
// do nothing.
CApp::~CApp()
{
    finalize();
    releaseAndClear(systemState);
    releaseAndClear(extConfig);
    delete soundGroups;
    delete textureWatcher;
    // releaseAndClear empties the slot before the release, so this covers an application destroyed
    // another way. Assigning null also withdraws the services from the modules.
    if (instance == this) instance = nullptr;
}

// Stores the pointer without taking a reference or releasing the application held before.
// Replacing a live application this way leaves its release to the caller.
CAppInstance& CAppInstance::operator=(CApp* app)
{
    m_app = app;
    setAppServices(app);
    return *this;
}

void releaseAndClear(CAppInstance& slot)
{
    if (CApp* app = slot) {
        slot = nullptr;
        app->release();
    }
}

// With live false the caller gets the null devices, so it needs no branch of its own. They exist
// from late in initialize until finalize; outside that span these pointers are null.
SInputDevices CApp::inputDevices(bool live)
{
    if (!live) return {nullMouse, nullTouch, nullKeyboard, nullGamepad};
    return {mouse.Get(), touch.Get(), keyboard.Get(), gamepad.Get()};
}

Zelta::ITexture* CApp::sharedTexture(const char* name)
{
    // The name becomes a std::string key, so it must not be null. No reference is added for the
    // caller: the cache's own lasts until finalize releases it.
    auto found = textureCache.find(name);
    return found == textureCache.end() ? nullptr : found->second;
}

// The application keeps no pointer to the target, so its lifetime is in the caller's hands.
IRenderTarget* CApp::createBackBuffer()
{
    auto* target = new CSpriteRenderTarget();
    target->getScene()->buildDefaultPipeline();
    return target;
}

int CApp::postedCursorKind()
{
    return g_postedCursorKind;
}

float CApp::frameStep(float timeScale) const
{
    return frameClock().step(timeScale);
}

// The code appears only in the box; the caller gets kStartFailed whichever step failed.
int CApp::failInitialization(int code)
{
    // The display or the window taken away as the engine started is the
    // game closed, not an engine that cannot start: nothing to report.
    if (!Zelta::Platform::DesktopLost()) showErrorBox(initFailureText(), code);
    return kStartFailed;
}

void CApp::leaveFullScreenForBox()
{
    // FullScreen is left untouched here, which is how returnToFullScreen knows that there is a
    // mode to restore. The screen is reset only after the engine has accepted the mode.
    if (!systemState->FullScreen) return;
    if (core->SetScreenMode(systemState->width, systemState->height, 0, systemState->FixedAspect) >= 0)
        core->ResetScreen();
}

void CApp::returnToFullScreen()
{
    if (!systemState->FullScreen) return;
    if (core->SetScreenMode(systemState->width, systemState->height, 1, systemState->FixedAspect) >= 0)
        core->ResetScreen();
}

int CApp::initialize(CInitializeCallback* callback)
{
    // The member hides the namespace variable of the same name, hence the qualifier. The value
    // picks the sound system in GetSound below.
    soundType = Ostrel::soundType;
    initNGCodeTables();
    initModelSubsetSetupTable();

    // From here on a failed return leaves core set and the parts made so far in place; finalize,
    // at the latest through the destructor, releases them.
    core = engineEntry.create();
    if (!core) return kStartFailed;

    fileManager = Zelta::Ref<Zelta::IFileManager>::Adopt(core->GetFileManager());
    if (!fileManager) return failInitialization(127);
    fontManager = Zelta::Ref<Zelta::IFontManager>::Adopt(core->GetFontManager());
    if (!fontManager) return failInitialization(128);

    // The callback runs before the settings are loaded and the window is made, so what it changes
    // in either still takes effect below. A null callback counts as consent.
    if (callback && callback->onInitialize(core) == 0) return kStartCancelled;

    systemState->startTime = core->GetFrameTime();
    loadSystemConfig();
    // Without stored settings the window follows the application's own size, including a change
    // made to width or height since the constructor passed them on.
    if (!systemState->exists) {
        systemState->width = width;
        systemState->height = height;
    }

    // A size the settings file gives that no window can take fails as the
    // device would, before the engine computes anything with it.
    if (!isScreenSize(width, height)) {
        std::fprintf(stderr,
                     "quillmere_Trial: the screen size %dx%d from Setting.ini cannot be made: a window takes 1 to %d "
                     "pixels a side\n",
                     width, height, kMaxScreenSide);
        showErrorBox("%s", deviceFailureText());
        return kStartFailed;
    }
    core->SetTitle(getName().c_str());
    // Two sizes are in play: width and height are the game's own and also size the back buffer
    // below, while SetScreenMode takes the size in systemState.
    core->SetScreenSize(static_cast<unsigned>(width), static_cast<unsigned>(height));
    // The window opens in the mode the player chose. Opened windowed and
    // switched to full screen by the apply below, the pointer would first be
    // read against a window the player never saw, and the switch would put
    // it back where that window had it.
    core->SetScreenMode(static_cast<unsigned>(systemState->width), static_cast<unsigned>(systemState->height),
                        systemState->FullScreen, systemState->FixedAspect);
    core->SetAntiAliasType(systemState->AntiAliasType);

    if (core->Initialize() < 0) return failInitialization(144);
    char renderer[256] = {};
    // The buffer starts zeroed and its last byte is held back, so the name stays terminated even
    // when it fills the 255 characters offered.
    core->GetDisplayDeviceName(renderer, sizeof renderer - 1);
    keepFreedHeapFor(renderer);

    // Archives named before the engine was up are mounted now. A failed mount does not stop the
    // start-up, and an empty key is passed as null with length 0.
    for (const PendingMount& mount : pendingMounts) {
        const int keyLength = static_cast<int>(mount.key.size());
        const int result = fileManager->Mount(mount.name.c_str(), mount.key.empty() ? nullptr : mount.key.data(),
                                              &keyLength);
        // Formatted and dropped, as every mount report is.
        char report[256];
        std::snprintf(report, sizeof report, result < 0 ? "mount fail:%s" : "mount:%s", mount.name.c_str());
    }
    pendingMounts.clear();

    graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(core->GetGraphics());
    if (!graphics) {
        showErrorBox("%s", deviceFailureText());
        return kStartFailed;
    }

    input = Zelta::Ref<Zelta::IInput>::Adopt(core->GetInput());
    if (!input) return failInitialization(174);
    mouse = Zelta::Ref<Zelta::IMouse>::Adopt(input->GetMouse());
    if (!mouse) return failInitialization(175);
    keyboard = Zelta::Ref<Zelta::IKeyboard>::Adopt(input->GetKeyboard());
    if (!keyboard) return failInitialization(176);
    gamepad = Zelta::Ref<Zelta::IGamepad>::Adopt(input->GetGamepad());
    if (!gamepad) return failInitialization(177);
    touch = Zelta::Ref<Zelta::ITouch>::Adopt(input->GetTouch());
    if (!touch) return failInitialization(178);

    sound = Zelta::Ref<Zelta::ISound>::Adopt(core->GetSound(soundType));
    if (!sound) {
        // The sound systems SOUND_TYPE can name besides XAudio2 have no
        // output here: that is why, not the device.
        if (soundType == 0 || soundType == 1)
            std::fprintf(stderr,
                         "quillmere_Trial: Setting.ini's SOUND_TYPE=\"%s\" names a sound system this program does "
                         "not have, so the game has no sound output; \"XAudio2\", \"Default\" or no SOUND_TYPE "
                         "plays through the system's sound output\n",
                         soundType == 0 ? "DirectSound" : "CRIAdx2");
        // The start-up ends here, so full screen is not restored, unlike after the warning below,
        // where the game goes on without a device.
        leaveFullScreenForBox();
        showErrorBox("%s", soundFailureText(false));
        return kStartNoSound;
    }
    if (sound->IsDeviceAvailable() == 0) {
        leaveFullScreenForBox();
        showWarningBox("%s", soundFailureText(true));
        returnToFullScreen();
    }

    squirrel = createScriptHost();
    fontPool = new CFontPool();
    nullKeyboard = new INullKeyboard();
    nullMouse = new INullMouse();
    nullGamepad = new INullGamepad();
    nullTexture = new INullTexture();
    nullTouch = new INullTouch();

    {
        Zelta::CAutoLock lock(&taskLock);
        taskStack.clear();
        taskMap.clear();
    }
    core->SetFpsMeasure(1);
    // An apply made inside loadSystemConfig ran before core->Initialize; this one reaches the
    // running engine.
    systemState->apply();

    // The task is registered but not begun: run pushes it by firstTaskName, so the name it reports
    // has to match. The map takes over the reference from new.
    registerTask(new CTaskMain());

    backBuffer = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(width, height, 2, 0, 0, 0));
    if (!backBuffer) return failInitialization(242);

    const int* size = backBuffer->GetTextureSize();
    // Covers the whole texture as the engine made it, falling back on the requested size when it
    // reports none.
    const int sourceRect[4] = {0, 0, size ? size[0] : width, size ? size[1] : height};
    screenSprite = new CSprite(backBuffer.Get(), sourceRect);
    screenSprite->create();
    // At fade 0 render skips the sprite, so the picture stays uncovered until fadeout is called.
    screenSprite->fade(0.0f, 0, 0);

    // Set last, so that the time spent loading above does not count towards the first frame.
    lastFrameTime = core->GetFrameTime();
    return 0;
}

int CApp::run()
{
    if (pushTask(firstTaskName) < 0) return -1;
    for (;;) {
        // Negative ends the loop as a normal exit, positive means no frame is to be run yet, and 0
        // lets one through.
        const int r = core->Update();
        if (r < 0) return 0;
        if (r > 0) continue;
        // New settings are applied between frames, and the loop then asks the engine again before
        // any task runs.
        if (systemState->applyRequested) {
            systemState->apply();
            continue;
        }
        // Tasks change before the update, so one frame's update and render see the same top unless
        // the task itself alters the stack.
        if (switchTask() < 0) return -1;
        if (frameHook) frameHook();
        stepPhysicsWorlds();
        update();
        // Comes after the tasks have stepped and before render draws. It runs even when update
        // returned -1, since that result is not looked at here.
        if (fontPool) fontPool->flushGlyphs();
        soundGroups->update();
        render();
        // A reset the scripts asked for does not undo their failure: the
        // failed step's box ends the game, also when the code that failed
        // (a close callback, say) asked for the reset before it failed.
        if (systemState->resetRequested && !scriptFailed()) reset();
    }
}

void CApp::updateFrameTime()
{
    frameClock().advanceTo(core->GetFrameTime());
}

const CTaskMain* CApp::mainTask() const
{
    auto found = taskMap.find(firstTaskName);
    // The cast gives null for a task of another type under that name, and scriptFailed and
    // endedByScriptFailure then answer false.
    return found == taskMap.end() ? nullptr : dynamic_cast<const CTaskMain*>(found->second);
}

bool CApp::scriptFailed() const
{
    const CTaskMain* main = mainTask();
    return main && main->scriptFailed();
}

bool CApp::endedByScriptFailure() const
{
    const CTaskMain* main = mainTask();
    return main && main->endedByScriptFailure();
}

int CApp::update()
{
    updateFrameTime();
    CTask* top = topTask();
    if (top) {
        top->updateInput();
        // A failed step skips the cursor and the fade for this frame; run still goes on to render.
        if (top->step() < 0) return -1;
    }
    // A message is posted only on a change. If a step asks for 7 while 1 was posted last, 7 goes
    // out; with no request in the next frame, 1 goes out again.
    if (cursorKind != g_postedCursorKind) {
        Zelta::PostMessage(core->GetWindowHandle(), Zelta::WM_SETCURSOR, static_cast<Zelta::WPARAM>(cursorKind), 0);
    }
    g_postedCursorKind = cursorKind;
    // A request lasts one frame, so a task that wants another cursor has to ask again in each
    // step.
    cursorKind = kCursorArrow;
    // This test only ever restores the focus flag. Until the window is active again, the kind for
    // the next frame starts at 0 instead of the arrow.
    if (!hasFocus) {
        const Zelta::HWND window = core->GetWindowHandle();
        if (window && Zelta::GetActiveWindow() == window) hasFocus = 1;
        else cursorKind = 0;
    }
    if (screenSprite) screenSprite->update();
    return 0;
}

int CApp::render()
{
    // When the scene cannot begin, a capture request stays set and is served by a later frame.
    if (graphics->BeginScene() < 0) return 0;
    // Has to come before the clear and the task's drawing, which would replace the picture to be
    // captured. Without a captureSprite the fade sprite's texture is used.
    if (captureRequested) {
        CSprite* target = captureSprite ? captureSprite : screenSprite;
        if (target) graphics->DrawTextureToTarget(nullptr, target->getTexture(), 0);
        releaseAndClear(captureSprite);
        captureRequested = 0;
    }
    const unsigned char black[4] = {0, 0, 0, 0xFF};
    graphics->Clear(Zelta::kClearColour, black);
    if (CTask* top = topTask()) {
        top->updateTransform();
        top->buildRenderLists();
        top->render();
        top->updateObjects();
    }
    // Drawn after the task, so the fade covers whatever the task put on the screen.
    if (screenSprite && screenSprite->getFade() > 0.0f) {
        screenSprite->prepareDraw();
        screenSprite->draw();
    }
    graphics->EndScene();
    return 0;
}

void CApp::fadeout(unsigned timeMs, int useColour, const unsigned char* rgba, int capture)
{
    if (!screenSprite) return;
    // A colour takes precedence over capture. With neither flag set, the sprite fades out with
    // whatever its texture already holds.
    if (useColour) {
        if (graphics && rgba) graphics->FillTexture(screenSprite->getTexture(), rgba);
    } else if (capture) {
        // Dropping the capture sprite makes render fall back on the screen sprite, the one faded
        // here. The capture itself waits for the next render.
        releaseAndClear(captureSprite);
        captureRequested = 1;
    }
    // Opaque at once, then linearly to nothing.
    screenSprite->fade(1.0f, 0, 0);
    screenSprite->fade(0.0f, timeMs, 0);
}

int CApp::reset()
{
    Zelta::CAutoLock lock(&taskLock);
    if (graphics) graphics->ReloadShaders();
    if (squirrel) squirrel->restart();
    // Covers each registered task, not just those on the stack. The stack keeps its order, and its
    // top is begun again further down.
    for (auto& [name, task] : taskMap) {
        if (!task) continue;
        task->end();
        task->reset();
    }
    clearParticleCaches();
    if (screenSprite) {
        screenSprite->fade(0.0f, 0, 0);
    }
    cursorKind = kCursorArrow;
    // The system cursor is made visible once: the count is raised to show
    // it and lowered again when it was shown already.
    if (Zelta::ShowCursor(1) > 0) Zelta::ShowCursor(0);
    // Cleared before begin, so a reset requested by the restarting task is not lost.
    systemState->resetRequested = 0;
    if (CTask* top = topTask()) top->begin();
    releaseAndClear(fontPool);
    fontPool = new CFontPool();
    return 0;
}

int CApp::finalize()
{
    // core is nulled at the end, so a second call does nothing.
    if (!core) return 0;
    // Held throughout while terminateTasks and releaseTasks take it again, as pushTask does under
    // switchTask. The lock must therefore let its owning thread re-enter.
    Zelta::CAutoLock lock(&taskLock);
    // Objects are terminated while the script host still exists; the tasks themselves are released
    // after it is gone.
    terminateTasks();
    squirrel.reset();
    releaseTasks();
    for (auto& [name, texture] : textureCache)
        if (texture) texture->Release();
    textureCache.clear();
    for (auto& [name, object] : namedObjects)
        if (object) object->release();
    namedObjects.clear();

    releaseAndClear(systemState);
    releaseAndClear(extConfig);
    releaseAndClear(screenSprite);
    backBuffer.Reset();
    releaseAndClear(captureSprite);
    releaseAndClear(fontPool);
    gamepad.Reset();
    keyboard.Reset();
    mouse.Reset();
    touch.Reset();
    input.Reset();
    sound.Reset();
    graphics.Reset();
    fileManager.Reset();
    fontManager.Reset();
    delete nullKeyboard;
    delete nullMouse;
    delete nullGamepad;
    delete nullTexture;
    delete nullTouch;
    nullKeyboard = nullptr;
    nullMouse = nullptr;
    nullGamepad = nullptr;
    nullTexture = nullptr;
    nullTouch = nullptr;
    // Released after the tasks, whose objects may still hold bodies or joints in a world. The
    // map's reference is the one given up.
    for (auto& [id, world] : physicsWorlds) world->Release();
    physicsWorlds.clear();

    if (soundGroups) soundGroups->clear();
    delete soundGroups;
    soundGroups = nullptr;
    delete textureWatcher;
    textureWatcher = nullptr;

    // Comes after the interfaces obtained from the core are released. engineEntry.release then
    // pairs with the create call in initialize.
    core->Finalize();
    engineEntry.release();
    core = nullptr;
    return 0;
}

int CApp::setWindowTitle(const char* utf8)
{
    if (!core) return -1;
    return core->SetWindowTitle(utf8) < 0 ? -1 : 0;
}

int CApp::showMessageBox(const char* caption, const char* text, const int* type)
{
    // Null text or caption is shown as empty, and a null type means style 0, a plain box.
    return Zelta::ShowMessageBox(text ? text : "", caption ? caption : "", type ? static_cast<unsigned>(*type) : 0u);
}

void CApp::showWarningBox(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    const int type = kBoxWarning;
    showMessageBox(getName().c_str(), text.c_str(), &type);
}

void CApp::showErrorBox(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    const int type = kBoxError;
    showMessageBox(getName().c_str(), text.c_str(), &type);
}

void CApp::drawDebugText(const int position[2], const unsigned char colour[3], const char* format, ...)
{
    char text[512] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, 512, format, args);
    va_end(args);
    // The engine draws no debug text; the call is kept for its callers.
    (void)position;
    (void)colour;
}

int CApp::createPhysicsWorld(int id)
{
    // A taken id is refused with -1 and its world is kept. A return of 0 does not promise a world,
    // so callers have to check getPhysicsWorld for null.
    if (physicsWorlds.count(id)) return -1;
    // The engine of this build has no world to give: nothing is registered
    // and every body and joint takes its no-world path.
    if (Zelta::IPhysicsWorld* world = core ? core->CreatePhysicsWorld() : nullptr) {
        world->SetWorldParameter(0.8f);
        physicsWorlds[id] = world;
    }
    return 0;
}

int CApp::deletePhysicsWorld(int id)
{
    auto it = physicsWorlds.find(id);
    if (it == physicsWorlds.end()) return -1;
    // Gives up the map's reference only; one handed out by getPhysicsWorld is still its holder's
    // to release.
    it->second->Release();
    physicsWorlds.erase(it);
    return 0;
}

Zelta::IPhysicsWorld* CApp::getPhysicsWorld(int id)
{
    auto it = physicsWorlds.find(id);
    if (it == physicsWorlds.end()) return nullptr;
    it->second->AddRef();
    return it->second;
}

void CApp::stepPhysicsWorlds()
{
    // Ascending by id, one fixed step per due frame.
    for (auto& [id, world] : physicsWorlds) world->StepSimulation(kFrameSeconds);
}

int CApp::saveSystemConfig()
{
    const std::string path = systemConfigPath();
    if (path.empty()) return -2;
    CFile stream;
    stream.open(path.c_str(), 0, 1, 0);
    int result = systemState->write(stream);
    // Written to the same stream straight after the system settings, the order in which
    // loadSystemConfig reads them.
    if (result >= 0 && extConfig) result = extConfig->write(stream);
    if (result < 0) stream.abandon();
    // The player's settings are replaced only by a whole new file.
    const int closed = stream.close();
    // An earlier write error is kept over the one from close, so the caller learns the first
    // failure.
    if (result >= 0 && closed < 0) result = closed;
    return result < 0 ? result : 0;
}

int CApp::loadSystemConfig()
{
    const std::string path = systemConfigPath();
    if (path.empty()) return -2;
    CFile stream;
    stream.open(path.c_str(), 0, 0, 0);
    const int read = systemState->read(stream);
    // Applied whatever read returned, so defaults take effect too. A failed read still ends in 0;
    // a caller sees only the missing path or a failure in extConfig.
    systemState->apply();
    if (read == 0 && extConfig) {
        const int extended = extConfig->read(stream);
        if (extended < 0) return extended;
    }
    return 0;
}

int CApp::registerTask(CTask* task)
{
    Zelta::CAutoLock lock(&taskLock);
    // emplace leaves an existing entry alone. Registering the same object twice releases nothing,
    // and a refused task still returns 0.
    auto [it, inserted] = taskMap.emplace(task->getName(), task);
    // The map keeps the task registered first; the caller's reference to
    // a refused one is given up here.
    if (!inserted && it->second != task) task->release();
    return 0;
}

int CApp::pushTask(const std::string& name)
{
    Zelta::CAutoLock lock(&taskLock);
    // A task already on the stack is neither moved nor begun again, which counts as success.
    for (CTask* task : taskStack)
        if (task->getName() == name) return 0;
    if (!isRegistered(name)) {
        std::fprintf(stderr, "quillmere_Trial: no task is registered under the name \"%s\"\n", name.c_str());
        return -1;
    }
    CTask* task = taskMap.find(name)->second;
    // Pushed before begin, so the task is already the top while it begins. It stays there even if
    // begin fails.
    taskStack.push_back(task);
    return task->begin();
}

bool CApp::isRegistered(const std::string& name) const
{
    auto it = taskMap.find(name);
    // A null entry counts as unregistered, which lets pushTask use the pointer it finds without a
    // further test.
    return it != taskMap.end() && it->second;
}

int CApp::switchTask()
{
    Zelta::CAutoLock lock(&taskLock);
    CTask* top = topTask();
    const bool topEnds = top && top->endRequested();
    // A new task does not need the old one to end: it is stacked over it, and the old one resumes
    // when the new one ends.
    if (!pendingTask && nextTaskName.empty() && !topEnds) return 0;
    if (topEnds) {
        top->end();
        taskStack.pop_back();
    }
    if (pendingTask) {
        // Only the name is used, so the pending task must be registered. It goes before
        // nextTaskName, which keeps its value for a later call.
        const std::string name = pendingTask->getName();
        pendingTask = nullptr;
        if (pushTask(name) < 0) return -1;
    } else {
        std::string name;
        // The swap clears the request, so a refused name is reported once and not in each frame.
        name.swap(nextTaskName);
        // With MAIN and A stacked, A ending without a successor pops A and finds MAIN still there,
        // so MAIN continues without a new begin. MAIN ending alone is popped, pushed and begun
        // again.
        if (name.empty()) name = firstTaskName;
        // A name nothing is registered under (a script's typo) is refused
        // without ending the game: the task on top stays.
        if (!isRegistered(name)) {
            std::fprintf(stderr, "quillmere_Trial: no task is registered under the name \"%s\"\n", name.c_str());
            // If the ended task was the last one, nothing is left to run, and the -1 ends the loop
            // in run.
            if (!topTask()) return -1;
        } else if (pushTask(name) < 0) {
            return -1;
        }
    }
    cursorKind = 0;
    return 0;
}

void CApp::releaseTasks()
{
    Zelta::CAutoLock lock(&taskLock);
    std::map<std::string, CTask*> tasks;
    // The map is emptied before the first release, so code that runs during one finds no
    // half-released tasks. The stack is just cleared, as it holds no references.
    tasks.swap(taskMap);
    taskStack.clear();
    for (auto& [name, task] : tasks)
        if (task) task->release();
}


void CApp::terminateTasks()
{
    Zelta::CAutoLock lock(&taskLock);
    // The tasks stay registered and on the stack, so their objects can still reach them while
    // being terminated.
    for (auto& [name, task] : taskMap)
        if (task) task->terminateObjects();
}

}  // namespace Ostrel

/*
 * Declares a set of engine interfaces implemented by plain objects that a test owns, configures
 * and inspects through public fields. FakeCore holds the graphics, file, input, sound and font
 * fakes by value, and FakeInput holds its four devices the same way, so pointers handed out stay
 * valid only as long as the core lives. A test sets results and missing names first, lets the
 * application run against the core, then reads the logs and reference counts. FakeEngineScope
 * connects the two by swapping the application's engine entry and putting it back when it ends.
 * Methods that answer a constant stay inline here and mostly leave no trace, so a call absent from
 * the logs may still have been made.
 */
#pragma once

// A fake engine for the application's tests: a core whose frame time and
// frame results the test sets, a graphics device that records the calls the
// application makes, a file manager that records mounts, and input devices
// whose key and button states the test sets. Every getter can be told to
// answer null, so each start-up failure can be reached.
//
// Each fake declares its destructor (and the larger ones their constructor)
// out of line: the virtual tables and every body that does more than answer
// a constant are compiled once, in FakeEngine.cpp, instead of in every test
// file that includes this header.

#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Zelta/Core.h"
#include "Zelta/Sprite2D.h"
#include "Zelta/FileManager.h"
#include "Zelta/Font.h"
#include "Zelta/Graphics.h"
#include "Zelta/Input.h"
#include "Zelta/Sound.h"
#include "Zelta/Vector.h"
#include "program/App.h"

#include "Zelta/Physics.h"

namespace OstrelTest {

// Counted like an engine object; the test checks that every reference was
// given back.
template <class Interface>
class Counted : public Interface {
public:
    // Only counts down and returns the new value; nothing is deleted at zero. That is what lets
    // the fakes be members or locals of a test, and lets the count be read after the last release.
    // One release too many shows as -1.
    int Release() override { return --refs; }
    int AddRef() override { return ++refs; }
    int GetRefCount() override { return refs; }
    // Starts at zero, since the owner holds no counted reference. After shutdown a value of 0
    // means every handed-out reference came back, while 1 means one is still held.
    int refs = 0;
};

// A texture that has a size and a reference count but no pixels or graphics resource. Whoever
// created it deletes it: FakeGraphics for those in made, the test for those it supplies itself.
class FakeTexture : public Counted<Zelta::ITexture> {
public:
    FakeTexture(int w, int h) : size{w, h} {}
    virtual ~FakeTexture();
    const Zelta::Ref<Zelta::CGpuView>* GetResourceView() override { return nullptr; }
    Zelta::CSurface* GetSurface() override { return nullptr; }
    // Returns the caller's array without writing to it, so the size can only be learned from
    // GetTextureSize. Code that reads the array afterwards sees whatever it held before.
    float* GetSize(float out[2]) override { return out; }
    // Points into the object itself, so the result must not be used after the texture is deleted.
    const int* GetTextureSize() override { return size; }
    // The same for all fake textures, including those the test offers as loadable or blank, so
    // code that branches on the type takes the render target path.
    int GetType() override { return Zelta::kTextureRenderTarget; }
    int GetFormat() override { return 2; }
    // Locking is refused, in keeping with GetPixels, which has no memory to offer. Code under test
    // that wants pixel access therefore takes its failure path.
    int Lock(int, int) override { return -1; }
    int Unlock() override { return -1; }
    int GetPitch() override { return 0; }
    void* GetPixels() override { return nullptr; }
    void GetName(char*, unsigned) override {}
    int TakeChanged(const int*) override { return 0; }
    int SaveSnapshot(int) override { return 0; }
    int RestoreSnapshot(int) override { return 0; }
    int ReleaseSnapshot() override { return 0; }
    int UpdateReadCopy(int) override { return 0; }
    void UseLiveView(int) override {}
    int IsEmpty() override { return 0; }
    int size[2];
};

// Stands in for the graphics device by recording requests and returning prepared objects. The
// factories answer null unless the test supplies an object, except for CreateRenderTarget and
// GetNamedRenderTarget, which make textures of their own.
class FakeGraphics : public Counted<Zelta::IGraphics> {
public:
    // The calls in the order made, so tests can check sequence as well as content. Only some
    // methods write here; binds, copies and saves go to their own lists, and their order relative
    // to these entries is not kept.
    std::vector<std::string> calls;
    // Read by CreateRenderTarget alone; named render targets are still created while it is set.
    bool failRenderTarget = false;
    // Returned by BeginScene; set it negative, as with bindResult, to make the start of a scene
    // fail.
    int beginResult = 0;
    // Owns every texture this device created, named ones included, until the device is destroyed.
    // Pointers taken from here or returned by the create methods dangle after that.
    std::vector<FakeTexture*> made;

    FakeGraphics();
    virtual ~FakeGraphics();
    int BeginScene() override;
    int EndScene() override;
    int ReloadShaders() override;
    int Clear(int flags, const unsigned char rgba[4]) override;
    int ClearRenderTarget(Zelta::ITexture*, const float*) override { return 0; }
    int ClearDepthStencil(Zelta::ITexture*) override { return 0; }
    int ClearCurrentDepthStencil() override { return 0; }
    int ClearStencil(Zelta::ITexture*) override { return 0; }
    int ClearBoundDepthStencil() override { return 0; }
    // Presenting leaves no entry in calls, so a test cannot count frames by it;
    // FakeCore::updateCount does that.
    int Present() override { return 0; }
    int SetRenderTargets(Zelta::ITexture* const*, unsigned) override { return 0; }
    // The bound colour target (null: the screen) and every bind asked for;
    // a negative bindResult refuses the bind.
    Zelta::ITexture* boundTarget = nullptr;
    // Grows by one for each SetRenderTarget, null targets included, so a return to the screen can
    // be seen as a null entry.
    std::vector<Zelta::ITexture*> binds;
    int bindResult = 0;
    int SetRenderTarget(Zelta::ITexture* target) override;
    int SetDepthStencilTarget(Zelta::ITexture*) override { return 0; }
    // Ignores the index and adds no reference, unlike the create methods, so a caller that
    // releases the result would lower a count it never raised.
    Zelta::ITexture* GetRenderTarget(unsigned) override { return boundTarget; }
    Zelta::ITexture* GetScreenTarget() override { return nullptr; }
    // Does not touch boundTarget or binds; only SetRenderTarget changes what the fake regards as
    // bound.
    int ResetRenderTargets() override { return 0; }
    Zelta::IDeviceState* CreateDeviceState() override { return nullptr; }
    Zelta::IConstantBufferSet* CreateConstantBufferSet() override { return nullptr; }
    Zelta::ICustomEffect* CreateCustomEffectFromShader(const void*, size_t) override { return nullptr; }
    Zelta::ICustomEffect* CreateCustomEffect(const char*) override { return nullptr; }
    // Blank textures (the test owns them), none by default.
    std::vector<FakeTexture*> blank;
    // Draws from the same queue as CreateClearTexture, so the test must line up blank in the order
    // of the calls across both methods. Only the logged name tells them apart.
    Zelta::ITexture* CreateTexture(int w, int h) override;
    Zelta::ITexture* CreateClearTexture(int w, int h) override;
    // Logs the call with its size and hands out the next blank texture.
    Zelta::ITexture* takeBlank(const char* call, int w, int h);
    Zelta::ITexture* CreateEmptyTexture() override { return nullptr; }
    // Textures the device can load by name (the test owns them); each
    // handed out with a reference.
    std::map<std::string, FakeTexture*> loadable;
    // Lets a test tell a cached texture from one fetched again: the number stays the same if the
    // application did not ask the device.
    int textureLoads = 0;
    Zelta::ITexture* GetTexture(const char* name, int, const int*) override;
    Zelta::ITexture* CreateScreenCopy(int, int) override { return nullptr; }
    Zelta::ITexture* CreateRenderTarget(int w, int h, int format, int, int, int) override;
    // One texture per name, like the device's own table of named targets.
    std::map<std::string, FakeTexture*> named;
    Zelta::ITexture* GetNamedRenderTarget(const char* name, int w, int h, int, int, int, int) override;
    Zelta::ITexture* GetTemporaryRenderTarget(unsigned, unsigned, unsigned, int, int, int, int) override
    {
        return nullptr;
    }
    // Answers null even for names in loadable; only GetTexture consults that table.
    Zelta::ITexture* LoadTexture(const char*) override { return nullptr; }
    Zelta::ITexture* GetWhiteTexture() override { return nullptr; }
    Zelta::ITexture* GetDitherTexture() override { return nullptr; }
    Zelta::ITexture* CreateDepthTexture(int, int, int) override { return nullptr; }
    int ReloadTexture(const char*) override { return 0; }
    Zelta::ILinePrimitive2D* CreateLinePrimitive2D(int) override { return nullptr; }
    Zelta::ITrianglePrimitive2D* CreateTrianglePrimitive2D(int) override { return nullptr; }
    // The 2D batches handed out (one reference added each time), null by
    // default; sprite tests set recording fakes.
    Zelta::IPrimitive2D* primitive2D = nullptr;
    Zelta::ISprite2D* sprite2D = nullptr;
    // Hold the arguments of the latest creation only, so read them before another batch of the
    // same kind is made.
    int primitiveQuads = 0, spriteQuads = 0, spriteOptions[2] = {0, 0};
    Zelta::IPrimitive2D* CreatePrimitive2D(int quads) override;
    Zelta::ISprite2D* CreateSprite2D(Zelta::ITexture*, int quads, int a, int b) override;
    Zelta::ISpriteMask* spriteMask = nullptr;
    int maskQuads = 0;
    Zelta::ISpriteMask* CreateSpriteMask(Zelta::ITexture*, int quads) override;
    Zelta::IPrimitive3D* CreatePrimitive3D(int) override { return nullptr; }
    Zelta::ISprite3D* CreateSprite3D(int, Zelta::ITexture*) override { return nullptr; }
    Zelta::IParticle3D* CreateParticle3D(int, Zelta::ITexture*) override { return nullptr; }
    Zelta::ILinePrimitive3D* CreateLinePrimitive3D(int) override { return nullptr; }
    Zelta::IMesh* CreateMesh() override { return nullptr; }
    Zelta::ICamera* CreateCamera() override { return nullptr; }
    Zelta::IPointLight* CreatePointLight() override { return nullptr; }
    Zelta::IDisplacementMap* displacementMap = nullptr;
    Zelta::IShadeMask* shadeMask = nullptr;
    Zelta::IDisplacementMap* CreateDisplacementMap(const void*) override;
    Zelta::IShadeMask* CreateShadeMask() override;
    void* GetDirect3D() override { return nullptr; }
    int copyResult = 0;
    int CopyTexture(Zelta::ITexture* source, Zelta::ITexture* target, int filter) override;
    std::vector<std::pair<Zelta::ITexture*, Zelta::ITexture*>> copies;
    // Stays at -1 until the first CopyTexture and then holds the filter of the latest one, while
    // copies keeps all the pairs.
    int copyFilter = -1;
    int DrawTextureToTarget(Zelta::ITexture* source, Zelta::ITexture* target, int) override;
    // Rectangle copies: how many rectangles each call copied (1 for each
    // CopyTextureRect).
    std::vector<size_t> rectCopies;
    int CopyTextureRect(Zelta::ITexture*, const int*, Zelta::ITexture*, const int*) override
    {
        rectCopies.push_back(1);
        return 0;
    }
    int CopyTextureRects(Zelta::ITexture*, const int*, Zelta::ITexture*, const int*, size_t count) override
    {
        // One entry per call, not per rectangle: a single call with three rectangles adds a 3,
        // whereas three CopyTextureRect calls add 1, 1, 1. The rectangles themselves are not kept.
        rectCopies.push_back(count);
        return 0;
    }
    // Each fill: the texture and its colour bytes.
    std::vector<std::pair<Zelta::ITexture*, std::array<unsigned char, 4>>> fills;
    int FillTexture(Zelta::ITexture* target, const unsigned char* rgba) override;
    int Reserved1(int, int, int) override { return 0; }
    int Reserved2() override { return 0; }
    int Reserved3(int) override { return 0; }
    float Reserved4() override { return 0; }
    void Reserved5(int) override {}
    int Reserved6() override { return 0; }
    int Reserved7() override { return 0; }
    // Each save: file name, texture, format.
    struct Saved {
        std::string name;
        // Kept for comparing identity, with no reference added; the texture may already be gone
        // when the list is read.
        Zelta::ITexture* texture;
        int format;
    };
    std::vector<Saved> saved;
    int SaveTexture(const char* name, Zelta::ITexture* texture, int format) override;
    int SaveTextureToDisk(const Zelta::DiskPath& path, Zelta::ITexture* texture, int format) override
    {
        // Goes through SaveTexture so that both ways of saving land in the same list, in order,
        // with the path as the name.
        return SaveTexture(path.c_str(), texture, format);
    }
    void SetPresentCallback(void (*)()) override {}
};

// A file system without files: opening gives null and the disk operations report 0 without doing
// anything. Mount is the one operation that is logged and can be made to fail.
class FakeFileManager : public Counted<Zelta::IFileManager> {
public:
    std::vector<std::string> mounts;
    // Paths for which Mount answers -1. They must match the string the application passes exactly,
    // as no normalising is done.
    std::set<std::string> refuse;
    virtual ~FakeFileManager();
    int SetByteTable(const unsigned char*) override { return 0; }
    int Mount(const char* path, const void* key, const int* keyLength) override;
    int Unmount(const char*) override { return 0; }
    // Not linked to mounts: it answers 0 even for a path that Mount has just accepted.
    int IsMounted(const char*) override { return 0; }
    Zelta::IFile* Open(const char*, int, int, int) override { return nullptr; }
    int CreateDirectory(const char*) override { return 0; }
    int DeleteFile(const char*) override { return 0; }
    int MoveFile(const char*, const char*) override { return 0; }
    int CopyFile(const char*, const char*, const int*) override { return 0; }
    Zelta::IArchive* GetArchive(int) override { return nullptr; }
    int OpenURL(const char*) override { return 0; }
    int GetFileTime(const char*, Zelta::DateTime*) override { return 0; }
    Zelta::IFile* OpenDiskFile(const Zelta::DiskPath&, int, int) override { return nullptr; }
    int CreateDiskDirectory(const Zelta::DiskPath&) override { return 0; }
    int DeleteDiskFile(const Zelta::DiskPath&) override { return 0; }
    int MoveDiskFile(const Zelta::DiskPath&, const Zelta::DiskPath&) override { return 0; }
    int CopyDiskFile(const Zelta::DiskPath&, const Zelta::DiskPath&, bool) override { return 0; }
    int GetDiskFileTime(const Zelta::DiskPath&, const char*, Zelta::DateTime*) override { return 0; }
    int OpenDiskAddress(const Zelta::DiskPath&) override { return 0; }
};

class FakeKeyboard : public Counted<Zelta::IKeyboard> {
public:
    // The test fills and empties these between frames; nothing here ages them, so a key left in
    // pressedThisFrame reads as newly pressed on every frame. A key missing from down is not
    // thereby released; it must be in released for IsKeyUp to say so.
    std::set<int> down, pressedThisFrame, released;
    virtual ~FakeKeyboard();
    int IsKeyDown(int key, int edgeOnly) override;
    int IsKeyUp(int key) override;
    // Leaves the three sets as they are, so keys set by the test still read as down after the
    // application clears input.
    void ClearInput() override {}
    // A key held down reads "held"; the fake knows no other state.
    int GetKeyState(int key) override;
    int Reserved7() override { return 0; }
};

class FakeMouse : public Counted<Zelta::IMouse> {
public:
    virtual ~FakeMouse();
    int SetPosition(const int*) override { return 0; }
    // The pointer rests at (10, 20) with no movement, and SetPosition does not move it. The two
    // coordinates differ, so code that swapped them would give a visibly different result.
    int GetX() override { return 10; }
    int GetY() override { return 20; }
    int GetZ() override { return 0; }
    int GetDeltaX() override { return 0; }
    int GetDeltaY() override { return 0; }
    int GetDeltaZ() override { return 0; }
    int GetScreenX() override { return 0; }
    int GetScreenY() override { return 0; }
    int GetScreenDeltaX() override { return 0; }
    int GetScreenDeltaY() override { return 0; }
    int GetMoveX() override { return 0; }
    int GetMoveY() override { return 0; }
    int Reserved16() override { return 0; }
    int Reserved17() override { return 0; }
    int Reserved18() override { return 0; }
    int Reserved19() override { return 0; }
    int Reserved20() override { return 0; }
    int Reserved21() override { return 0; }
    int GetLeftButtonState() override { return 0; }
    int GetRightButtonState() override { return 0; }
    int GetMiddleButtonState() override { return 0; }
    // Differs from the 0 of the three button getters, so code that reads the wheel can be told
    // from code that reads a button by mistake.
    int GetWheelState() override { return 4; }
    void ClearInput() override {}
};

class FakeGamepad : public Counted<Zelta::IGamepad> {
public:
    // (pad, mask) -> state
    std::map<std::pair<unsigned, unsigned>, int> states;
    virtual ~FakeGamepad();
    int GetButtonState(unsigned pad, unsigned mask) override;
    float GetTriggerValue(unsigned, int) override { return 0.0f; }
    // Hands back the caller's vector unwritten, so the caller sees the value it put there before
    // the call.
    Zelta::Vector2D* GetThumbValue(Zelta::Vector2D* out, unsigned, int) override { return out; }
    void SetVibration(unsigned, float, float) override {}
};

class FakeTouch : public Counted<Zelta::ITouch> {
public:
    virtual ~FakeTouch();
    // With no contacts reported, the other touch getters have nothing to describe, and those with
    // an output argument leave it untouched.
    int GetContactNum() override { return 0; }
    int GetState(const int*) override { return 0; }
    int IsMoving(const int*) override { return 0; }
    void GetMove(int*, const int*) override {}
    void GetPosition(int*, const int*) override {}
    unsigned GetTime(const int*) override { return 0; }
    Zelta::Vector2D* GetVelocity(Zelta::Vector2D* out, const int*) override { return out; }
    void ClearInput() override {}
};

class FakeInput : public Counted<Zelta::IInput> {
public:
    // Devices are members, so their key sets and states can be arranged before the application
    // asks for them, and their counts read after it has let go. A device handed out must not be
    // used once this object is destroyed.
    FakeKeyboard keyboard;
    FakeMouse mouse;
    FakeGamepad gamepad;
    FakeTouch touch;
    // Devices told to answer null: "gamepad", "keyboard", "mouse", "touch".
    std::set<std::string> missing;
    FakeInput();
    virtual ~FakeInput();
    Zelta::IMouse* GetMouse() override;
    Zelta::IKeyboard* GetKeyboard() override;
    Zelta::IGamepad* GetGamepad() override;
    Zelta::ITouch* GetTouch() override;
};

// A sound manager with nothing mapped: every handle answers as absent.
class FakeSound : public Counted<Zelta::ISound> {
public:
    virtual ~FakeSound();
    // Creating a player fails with -1, while operations on a handle answer -2, so a test can tell
    // which of the two steps a result came from.
    int CreatePlayer(const char*, int, int, int, int) override { return -1; }
    int Create3DPlayer(const char*, int, int, int, int) override { return -1; }
    void SetListenerPosition(float, float, float) override {}
    void SetListenerRotation(float, float, float) override {}
    int Play(int, int, int, int, int) override { return -2; }
    int Stop(int, int) override { return -2; }
    int Pause(int, int) override { return -2; }
    int Resume(int, int) override { return -2; }
    int ReleasePlayer(int) override { return -2; }
    int SetLoop(int, int, int, int, int) override { return -2; }
    int SetVolume(int, float, int) override { return -2; }
    int SetPan(int, float, int) override { return -2; }
    int SetFrequency(int, float, int) override { return -2; }
    int Seek(int, int) override { return -2; }
    int Set3DPosition(int, float, float, float) override { return -2; }
    int IsPlaying(int, int) override { return 0; }
    int IsPaused(int, int) override { return 0; }
    float GetPulse(int, int) override { return 0.0f; }
    float GetAmplitude(int, int) override { return 0.0f; }
    unsigned GetTotalTime(int) override { return 0; }
    unsigned GetCurrentTime(int) override { return 0; }
    // Answers the start of the range whenever the range is not empty: (3, 8) gives 3, and (5, 5)
    // gives -1. As no handle is ever taken, repeating the call gives the same handle again.
    int FindFreeHandle(unsigned first, unsigned end) override { return first < end ? static_cast<int>(first) : -1; }
    int ApplyEffectA(int, int, int, int, int, int, int) override { return -2; }
    int SetEcho(int, float, float, float, float, int) override { return -2; }
    int ApplyEffectB(int, int, int, int, int) override { return -2; }
    int SetReverbPreset(int, int) override { return -2; }
    int ApplyEffectC(int) override { return -2; }
    int InjectSoundFile(const char*) override { return -2; }
    int EjectSoundFile(const char*) override { return -2; }
    int IsDeviceAvailable() override { return deviceAvailable; }
    // Set to 0 to test the application without a sound device; the other methods do not look at
    // it.
    int deviceAvailable = 1;
};
// Records the font files it is asked to add and offers no faces or renderers, so text drawing has
// nothing to work with even after a font was accepted.
class FakeFonts : public Counted<Zelta::IFontManager> {
public:
    std::vector<std::string> files;
    virtual ~FakeFonts();
    // A path containing "missing" is refused.
    int AddFontFile(const char* path) override;
    Zelta::IFontRenderer* CreateFontRenderer(const char*, int, int, int, int, int, int) override { return nullptr; }
    int GetFaceCount() override { return 0; }
    const char* GetFaceName(unsigned) override { return nullptr; }
};

// The root of the fake engine, and the object an engine entry returns. Unlike its parts it is not
// counted: the test owns it and must keep it alive until the application has released all it got
// from it.
class FakeCore : public Zelta::ICore {
public:
    FakeGraphics graphics;
    FakeFileManager files;
    FakeInput input;
    FakeSound sound;
    FakeFonts fonts;
    // Getters told to answer null: "files", "fonts", "graphics", "input", "sound".
    std::set<std::string> missing;
    // Returned by Initialize, which is logged even when the result is a failure.
    int initializeResult = 0;
    // Fixed until the test changes it. Update does not advance this or time, so a test that needs
    // a running clock changes them itself, for instance in onUpdate.
    unsigned frameTime = 1000;
    unsigned time = 5000;
    // Results of Update in order; once empty, the quit result.
    std::deque<int> updates;
    // Called at every Update with the index of the frame (0 first).
    std::function<void(int)> onUpdate;
    // Raised after onUpdate has run, so within the callback it still equals the index passed in.
    // It includes the call that returned the quit result.
    int updateCount = 0;
    std::vector<std::string> calls;
    unsigned frameRate = 0;
    int antiAlias = 2;
    // Written only by ChangeScreenMode. SetScreenMode and SetScreenSize are logged but leave these
    // alone, so GetScreenWidth and GetScreenHeight answer 0 until the mode is changed or the test
    // sets the fields.
    unsigned modeWidth = 0, modeHeight = 0;
    bool finalized = false;

    FakeCore();
    virtual ~FakeCore();
    int Initialize() override;
    // Only sets the flag; the parts remain intact, so logs and reference counts can still be read
    // after shutdown.
    int Finalize() override { finalized = true; return 0; }
    int Update() override;
    int Quit() override { return 0; }
    const char* GetPlatformName() override { return "Windows"; }
    unsigned GetFrameTime() override { return frameTime; }
    unsigned GetTime() override { return time; }
    void GetLocalTime(Zelta::DateTime*) override {}
    void Sleep(unsigned) override {}
    int SetFrameRate(unsigned fps) override;
    // Points at the live field: a caller that keeps the pointer sees later SetFrameRate values
    // through it.
    const unsigned* GetFrameRate() override { return &frameRate; }
    unsigned GetFrameCount() override { return 0; }
    float GetFrameInterval() override { return 0; }
    float GetMeasuredFps() override { return 0; }
    unsigned SetFpsMeasure(int) override { return 0; }
    unsigned GetScreenWidth() override { return modeWidth; }
    unsigned GetScreenHeight() override { return modeHeight; }
    unsigned GetRenderWidth() override { return 0; }
    unsigned GetRenderHeight() override { return 0; }
    int IsScreenSizeChanged() override { return 0; }
    // Answers null even though GetFileManager can hand one out, and does not depend on the missing
    // set.
    Zelta::IFileManager* PeekFileManager() override { return nullptr; }
    unsigned GetProcessorCount() override { return 1; }
    int IsFullScreen() override { return 0; }
    int GetKeepAspect() override { return 1; }
    int GetPresentInterval() override { return 0; }
    int SetMessagePumpEnabled(int) override { return 0; }
    Zelta::HWND GetWindowHandle() override { return nullptr; }
    Zelta::HWND GetParentWindow() override { return nullptr; }
    int SetWindowTitle(const char*) override { return 0; }
    int SetWindowProcHook(Zelta::WNDPROC) override { return 0; }
    int SetBackBufferSize(unsigned, unsigned) override { return 0; }
    Zelta::IGraphics* GetGraphics() override;
    // The argument is ignored; every call hands out the same sound object with another reference.
    Zelta::ISound* GetSound(int) override;
    // The movie CreateMovie hands out (with a reference), none by default.
    Zelta::IMovie* movie = nullptr;
    Zelta::IMovie* CreateMovie() override;
    Zelta::IInput* GetInput() override;
    Zelta::IFileManager* GetFileManager() override;
    Zelta::IFontManager* GetFontManager() override;
    // A test world, handed out with a reference added when set.
    Zelta::IPhysicsWorld* physicsWorld = nullptr;
    Zelta::IPhysicsWorld* CreatePhysicsWorld() override;
    Zelta::INetwork* GetNetwork() override { return nullptr; }
    int SetTitle(const char* title) override;
    int SetScreenSize(unsigned w, unsigned h) override;
    int SetScreenMode(unsigned w, unsigned h, int full, int keep) override;
    int SetPresentInterval(const int*) override { return 0; }
    int SelectOutput(const unsigned*) override { return 0; }
    int SetAntiAliasType(int) override { return 0; }
    int SetParentWindow(Zelta::HWND) override { return 0; }
    int SetWindowIcons(Zelta::HICON, Zelta::HICON) override { return 0; }
    // Returns the caller's buffer unwritten, as do the similar text getters below apart from
    // GetDisplayDeviceName. The caller must have put a terminated string there before reading it.
    char* GetOSName(char* out, unsigned) override { return out; }
    char* GetProcessorName(char* out, unsigned) override { return out; }
    char* GetMemorySize(char* out, unsigned) override { return out; }
    char* GetDirectXVersion(char* out, unsigned) override { return out; }
    // The renderer the engine reports as its display device.
    std::string displayDevice;
    char* GetDisplayDeviceName(char* out, unsigned size) override
    {
        // Cuts the name to fit and always terminates it: "Device" with a size of 5 becomes "Devi".
        // A null buffer or a size of 0 writes nothing. Passing the name as an argument to "%s"
        // keeps any percent signs in it literal.
        if (out && size) std::snprintf(out, size, "%s", displayDevice.c_str());
        return out;
    }
    char* GetDisplayMemory(char* out, unsigned) override { return out; }
    int GetVertexShaderModelText(char*, int) override { return 0; }
    int GetPixelShaderModelText(char*, int) override { return 0; }
    int Reserved55(int) override { return 0; }
    unsigned GetOutputCount() override { return 1; }
    int GetOutputName(const unsigned*, char*, unsigned*) override { return -2; }
    int ResetScreen() override;
    // 0 when the size differs from the previous call's.
    int ChangeScreenMode(unsigned w, unsigned h, int full, int keep) override;
    // Exactly one type matches at a time, the one in antiAlias: with the initial 2, asking for 2
    // gives 1 and anything else gives 0.
    int IsAntiAliasType(int type) override { return type == antiAlias ? 1 : 0; }
};

// Installs a fake core as the application's engine for the life of a test.
class FakeEngineScope {
public:
    // Must come before the application asks for its engine, and the core must be declared earlier
    // than the scope so that it is destroyed later. The change affects a static member of CApp, so
    // it applies to every application object while the scope lives.
    explicit FakeEngineScope(FakeCore& core);
    ~FakeEngineScope();

private:
    // The entry that was in place before, kept by value so the destructor can put it back even
    // when a test leaves early by an exception that is caught further up.
    Ostrel::EngineEntry m_saved;
};

}  // namespace OstrelTest

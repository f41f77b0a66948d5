#pragma once

// A fake engine for the application's tests: a core whose frame time and
// frame results the test sets, a graphics device that records the calls the
// application makes, a file manager that records mounts, and input devices
// whose key and button states the test sets. Every getter can be told to
// answer null, so each start-up failure can be reached.

#include <array>
#include <cstdio>
#include <cstring>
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
    int Release() override { return --refs; }
    int AddRef() override { return ++refs; }
    int GetRefCount() override { return refs; }
    int refs = 0;
};

class FakeTexture : public Counted<Zelta::ITexture> {
public:
    FakeTexture(int w, int h) : size{w, h} {}
    virtual ~FakeTexture() = default;
    const Zelta::Ref<Zelta::CGpuView>* GetResourceView() override { return nullptr; }
    Zelta::CSurface* GetSurface() override { return nullptr; }
    float* GetSize(float out[2]) override { return out; }
    const int* GetTextureSize() override { return size; }
    int GetType() override { return Zelta::kTextureRenderTarget; }
    int GetFormat() override { return 2; }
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

class FakeGraphics : public Counted<Zelta::IGraphics> {
public:
    std::vector<std::string> calls;
    bool failRenderTarget = false;
    int beginResult = 0;
    std::vector<FakeTexture*> made;

    ~FakeGraphics()
    {
        for (FakeTexture* t : made) delete t;
    }
    int BeginScene() override { calls.push_back("BeginScene"); return beginResult; }
    int EndScene() override { calls.push_back("EndScene"); return 0; }
    int ReloadShaders() override { calls.push_back("ReloadShaders"); return 0; }
    int Clear(int flags, const unsigned char rgba[4]) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "Clear %d %02x%02x%02x%02x", flags, rgba[0], rgba[1], rgba[2], rgba[3]);
        calls.push_back(text);
        return 0;
    }
    int ClearRenderTarget(Zelta::ITexture*, const float*) override { return 0; }
    int ClearDepthStencil(Zelta::ITexture*) override { return 0; }
    int ClearCurrentDepthStencil() override { return 0; }
    int ClearStencil(Zelta::ITexture*) override { return 0; }
    int ClearBoundDepthStencil() override { return 0; }
    int Present() override { return 0; }
    int SetRenderTargets(Zelta::ITexture* const*, unsigned) override { return 0; }
    // The bound colour target (null: the screen) and every bind asked for;
    // a negative bindResult refuses the bind.
    Zelta::ITexture* boundTarget = nullptr;
    std::vector<Zelta::ITexture*> binds;
    int bindResult = 0;
    int SetRenderTarget(Zelta::ITexture* target) override
    {
        binds.push_back(target);
        if (bindResult >= 0) boundTarget = target;
        return bindResult;
    }
    int SetDepthStencilTarget(Zelta::ITexture*) override { return 0; }
    Zelta::ITexture* GetRenderTarget(unsigned) override { return boundTarget; }
    Zelta::ITexture* GetScreenTarget() override { return nullptr; }
    int ResetRenderTargets() override { return 0; }
    Zelta::IDeviceState* CreateDeviceState() override { return nullptr; }
    Zelta::IConstantBufferSet* CreateConstantBufferSet() override { return nullptr; }
    Zelta::ICustomEffect* CreateCustomEffectFromShader(const void*, size_t) override { return nullptr; }
    Zelta::ICustomEffect* CreateCustomEffect(const char*) override { return nullptr; }
    // Blank textures (the test owns them), none by default.
    std::vector<FakeTexture*> blank;
    Zelta::ITexture* CreateTexture(int w, int h) override
    {
        calls.push_back("CreateTexture " + std::to_string(w) + "x" + std::to_string(h));
        if (blank.empty()) return nullptr;
        FakeTexture* t = blank.front();
        blank.erase(blank.begin());
        t->AddRef();
        return t;
    }
    Zelta::ITexture* CreateEmptyTexture() override { return nullptr; }
    // Textures the device can load by name (the test owns them); each
    // handed out with a reference.
    std::map<std::string, FakeTexture*> loadable;
    int textureLoads = 0;
    Zelta::ITexture* GetTexture(const char* name, int, const int*) override
    {
        ++textureLoads;
        auto it = loadable.find(name);
        if (it == loadable.end()) return nullptr;
        it->second->AddRef();
        return it->second;
    }
    Zelta::ITexture* CreateScreenCopy(int, int) override { return nullptr; }
    Zelta::ITexture* CreateRenderTarget(int w, int h, int format, int, int, int) override
    {
        calls.push_back("CreateRenderTarget " + std::to_string(w) + "x" + std::to_string(h) + " " +
                        std::to_string(format));
        if (failRenderTarget) return nullptr;
        made.push_back(new FakeTexture(w, h));
        made.back()->refs = 1;
        return made.back();
    }
    // One texture per name, like the device's own table of named targets.
    std::map<std::string, FakeTexture*> named;
    Zelta::ITexture* GetNamedRenderTarget(const char* name, int w, int h, int, int, int, int) override
    {
        FakeTexture*& texture = named[name];
        if (!texture) {
            made.push_back(new FakeTexture(w, h));
            texture = made.back();
        }
        texture->AddRef();
        return texture;
    }
    Zelta::ITexture* GetTemporaryRenderTarget(unsigned, unsigned, unsigned, int, int, int, int) override
    {
        return nullptr;
    }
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
    int primitiveQuads = 0, spriteQuads = 0, spriteOptions[2] = {0, 0};
    Zelta::IPrimitive2D* CreatePrimitive2D(int quads) override
    {
        primitiveQuads = quads;
        if (primitive2D) primitive2D->AddRef();
        return primitive2D;
    }
    Zelta::ISprite2D* CreateSprite2D(Zelta::ITexture*, int quads, int a, int b) override
    {
        spriteQuads = quads;
        spriteOptions[0] = a;
        spriteOptions[1] = b;
        if (sprite2D) sprite2D->AddRef();
        return sprite2D;
    }
    Zelta::ISpriteMask* spriteMask = nullptr;
    int maskQuads = 0;
    Zelta::ISpriteMask* CreateSpriteMask(Zelta::ITexture*, int quads) override
    {
        maskQuads = quads;
        if (spriteMask) spriteMask->AddRef();
        return spriteMask;
    }
    Zelta::IPrimitive3D* CreatePrimitive3D(int) override { return nullptr; }
    Zelta::ISprite3D* CreateSprite3D(int, Zelta::ITexture*) override { return nullptr; }
    Zelta::IParticle3D* CreateParticle3D(int, Zelta::ITexture*) override { return nullptr; }
    Zelta::ILinePrimitive3D* CreateLinePrimitive3D(int) override { return nullptr; }
    Zelta::IMesh* CreateMesh() override { return nullptr; }
    Zelta::ICamera* CreateCamera() override { return nullptr; }
    Zelta::IPointLight* CreatePointLight() override { return nullptr; }
    Zelta::IDisplacementMap* displacementMap = nullptr;
    Zelta::IShadeMask* shadeMask = nullptr;
    Zelta::IDisplacementMap* CreateDisplacementMap(const void*) override
    {
        if (displacementMap) displacementMap->AddRef();
        return displacementMap;
    }
    Zelta::IShadeMask* CreateShadeMask() override
    {
        if (shadeMask) shadeMask->AddRef();
        return shadeMask;
    }
    void* GetDirect3D() override { return nullptr; }
    int copyResult = 0;
    int CopyTexture(Zelta::ITexture* source, Zelta::ITexture* target, int filter) override
    {
        copies.push_back({source, target});
        copyFilter = filter;
        return copyResult;
    }
    std::vector<std::pair<Zelta::ITexture*, Zelta::ITexture*>> copies;
    int copyFilter = -1;
    int DrawTextureToTarget(Zelta::ITexture* source, Zelta::ITexture* target, int) override
    {
        calls.push_back(std::string("DrawTextureToTarget ") + (source ? "texture" : "screen") + " -> " +
                        (target ? "texture" : "null"));
        return 0;
    }
    int CopyTextureRect(Zelta::ITexture*, const int*, Zelta::ITexture*, const int*) override { return 0; }
    // Each fill: the texture and its colour bytes.
    std::vector<std::pair<Zelta::ITexture*, std::array<unsigned char, 4>>> fills;
    int FillTexture(Zelta::ITexture* target, const unsigned char* rgba) override
    {
        calls.push_back("FillTexture");
        fills.push_back({target, {rgba[0], rgba[1], rgba[2], rgba[3]}});
        return 0;
    }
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
        Zelta::ITexture* texture;
        int format;
    };
    std::vector<Saved> saved;
    int SaveTexture(const char* name, Zelta::ITexture* texture, int format) override
    {
        saved.push_back({name, texture, format});
        return 0;
    }
    void SetPresentCallback(void (*)()) override {}
};

class FakeFileManager : public Counted<Zelta::IFileManager> {
public:
    std::vector<std::string> mounts;
    std::set<std::string> refuse;
    int SetByteTable(const unsigned char*) override { return 0; }
    int Mount(const char* path, const void* key, const int* keyLength) override
    {
        mounts.push_back(std::string(path) + (key && keyLength && *keyLength == 32 ? "" : " (no key)"));
        return refuse.count(path) ? -1 : 0;
    }
    int Unmount(const char*) override { return 0; }
    int IsMounted(const char*) override { return 0; }
    Zelta::IFile* Open(const char*, int, int, int) override { return nullptr; }
    int CreateDirectory(const char*) override { return 0; }
    int DeleteFile(const char*) override { return 0; }
    int MoveFile(const char*, const char*) override { return 0; }
    int CopyFile(const char*, const char*, const int*) override { return 0; }
    Zelta::IArchive* GetArchive(int) override { return nullptr; }
    int OpenURL(const char*) override { return 0; }
    int GetFileTime(const char*, Zelta::DateTime*) override { return 0; }
};

class FakeKeyboard : public Counted<Zelta::IKeyboard> {
public:
    std::set<int> down, pressedThisFrame, released;
    int IsKeyDown(int key, int edgeOnly) override
    {
        return edgeOnly ? pressedThisFrame.count(key) > 0 : down.count(key) > 0;
    }
    int IsKeyUp(int key) override { return released.count(key) > 0; }
    void ClearInput() override {}
    // A key held down reads "held"; the fake knows no other state.
    int GetKeyState(int key) override { return down.count(key) > 0 ? 2 : 0; }
    int Reserved7() override { return 0; }
};

class FakeMouse : public Counted<Zelta::IMouse> {
public:
    int SetPosition(const int*) override { return 0; }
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
    int GetWheelState() override { return 4; }
    void ClearInput() override {}
};

class FakeGamepad : public Counted<Zelta::IGamepad> {
public:
    // (pad, mask) -> state
    std::map<std::pair<unsigned, unsigned>, int> states;
    int GetButtonState(unsigned pad, unsigned mask) override
    {
        auto it = states.find({pad, mask});
        return it == states.end() ? 0 : it->second;
    }
    float GetTriggerValue(unsigned, int) override { return 0.0f; }
    Zelta::Vector2D* GetThumbValue(Zelta::Vector2D* out, unsigned, int) override { return out; }
    void SetVibration(unsigned, float, float) override {}
};

class FakeTouch : public Counted<Zelta::ITouch> {
public:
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
    FakeKeyboard keyboard;
    FakeMouse mouse;
    FakeGamepad gamepad;
    FakeTouch touch;
    std::set<std::string> missing;
    template <class T>
    T* give(T& device, const char* name)
    {
        if (missing.count(name)) return nullptr;
        device.AddRef();
        return &device;
    }
    Zelta::IMouse* GetMouse() override { return give(mouse, "mouse"); }
    Zelta::IKeyboard* GetKeyboard() override { return give(keyboard, "keyboard"); }
    Zelta::IGamepad* GetGamepad() override { return give(gamepad, "gamepad"); }
    Zelta::ITouch* GetTouch() override { return give(touch, "touch"); }
};

// A sound manager with nothing mapped: every handle answers as absent.
class FakeSound : public Counted<Zelta::ISound> {
public:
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
    int FindFreeHandle(unsigned first, unsigned end) override { return first < end ? static_cast<int>(first) : -1; }
    int ApplyEffectA(int, int, int, int, int, int, int) override { return -2; }
    int SetEcho(int, float, float, float, float, int) override { return -2; }
    int ApplyEffectB(int, int, int, int, int) override { return -2; }
    int SetReverbPreset(int, int) override { return -2; }
    int ApplyEffectC(int) override { return -2; }
    int InjectSoundFile(const char*) override { return -2; }
    int EjectSoundFile(const char*) override { return -2; }
    int IsDeviceAvailable() override { return deviceAvailable; }
    int deviceAvailable = 1;
};
class FakeFonts : public Counted<Zelta::IFontManager> {
public:
    std::vector<std::string> files;
    int AddFontFile(const char* path) override
    {
        files.push_back(path);
        return std::string(path).find("missing") == std::string::npos ? 0 : -3;
    }
    Zelta::IFontRenderer* CreateFontRenderer(const char*, int, int, int, int, int, int) override { return nullptr; }
    int GetFaceCount() override { return 0; }
    const char* GetFaceName(unsigned) override { return nullptr; }
};

class FakeCore : public Zelta::ICore {
public:
    FakeGraphics graphics;
    FakeFileManager files;
    FakeInput input;
    FakeSound sound;
    FakeFonts fonts;
    // Getters told to answer null: "files", "fonts", "graphics", "input", "sound".
    std::set<std::string> missing;
    int initializeResult = 0;
    unsigned frameTime = 1000;
    unsigned time = 5000;
    // Results of Update in order; once empty, the quit result.
    std::deque<int> updates;
    // Called at every Update with the index of the frame (0 first).
    std::function<void(int)> onUpdate;
    int updateCount = 0;
    std::vector<std::string> calls;
    unsigned frameRate = 0;
    int antiAlias = 2;
    unsigned modeWidth = 0, modeHeight = 0;
    bool finalized = false;

    template <class T>
    T* give(T& object, const char* name)
    {
        if (missing.count(name)) return nullptr;
        object.AddRef();
        return &object;
    }

    int Initialize() override { calls.push_back("Initialize"); return initializeResult; }
    int Finalize() override { finalized = true; return 0; }
    int Update() override
    {
        if (onUpdate) onUpdate(updateCount);
        ++updateCount;
        if (updates.empty()) return -65535;
        const int r = updates.front();
        updates.pop_front();
        return r;
    }
    int Quit() override { return 0; }
    const char* GetPlatformName() override { return "Windows"; }
    unsigned GetFrameTime() override { return frameTime; }
    unsigned GetTime() override { return time; }
    void GetLocalTime(Zelta::DateTime*) override {}
    void Sleep(unsigned) override {}
    int SetFrameRate(unsigned fps) override
    {
        frameRate = fps;
        calls.push_back("SetFrameRate " + std::to_string(fps));
        return 0;
    }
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
    Zelta::IGraphics* GetGraphics() override { return give(graphics, "graphics"); }
    Zelta::ISound* GetSound(int) override { return give(sound, "sound"); }
    // The movie CreateMovie hands out (with a reference), none by default.
    Zelta::IMovie* movie = nullptr;
    Zelta::IMovie* CreateMovie() override
    {
        if (movie) movie->AddRef();
        return movie;
    }
    Zelta::IInput* GetInput() override { return give(input, "input"); }
    Zelta::IFileManager* GetFileManager() override { return give(files, "files"); }
    Zelta::IFontManager* GetFontManager() override
    {
        return give(fonts, "fonts");
    }
    // A test world, handed out with a reference added when set.
    Zelta::IPhysicsWorld* physicsWorld = nullptr;
    Zelta::IPhysicsWorld* CreatePhysicsWorld() override
    {
        if (physicsWorld) physicsWorld->AddRef();
        return physicsWorld;
    }
    Zelta::INetwork* GetNetwork() override { return nullptr; }
    int SetTitle(const char* title) override { calls.push_back(std::string("SetTitle ") + title); return 0; }
    int SetScreenSize(unsigned w, unsigned h) override
    {
        calls.push_back("SetScreenSize " + std::to_string(w) + "x" + std::to_string(h));
        return 0;
    }
    int SetScreenMode(unsigned w, unsigned h, int full, int keep) override
    {
        calls.push_back("SetScreenMode " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(full) +
                        " " + std::to_string(keep));
        return 0;
    }
    int SetPresentInterval(const int*) override { return 0; }
    int SelectOutput(const unsigned*) override { return 0; }
    int SetAntiAliasType(int) override { return 0; }
    int SetParentWindow(Zelta::HWND) override { return 0; }
    int SetWindowIcons(Zelta::HICON, Zelta::HICON) override { return 0; }
    char* GetOSName(char* out, unsigned) override { return out; }
    char* GetProcessorName(char* out, unsigned) override { return out; }
    char* GetMemorySize(char* out, unsigned) override { return out; }
    char* GetDirectXVersion(char* out, unsigned) override { return out; }
    char* GetDisplayDeviceName(char* out, unsigned) override { return out; }
    char* GetDisplayMemory(char* out, unsigned) override { return out; }
    int GetVertexShaderModelText(char*, int) override { return 0; }
    int GetPixelShaderModelText(char*, int) override { return 0; }
    int Reserved55(int) override { return 0; }
    unsigned GetOutputCount() override { return 1; }
    int GetOutputName(const unsigned*, char*, unsigned*) override { return -2; }
    int ResetScreen() override { calls.push_back("ResetScreen"); return 0; }
    // 0 when the size differs from the previous call's.
    int ChangeScreenMode(unsigned w, unsigned h, int full, int keep) override
    {
        calls.push_back("ChangeScreenMode " + std::to_string(w) + "x" + std::to_string(h) + " " +
                        std::to_string(full) + " " + std::to_string(keep));
        const bool same = w == modeWidth && h == modeHeight;
        modeWidth = w;
        modeHeight = h;
        return same ? 1 : 0;
    }
    int IsAntiAliasType(int type) override { return type == antiAlias ? 1 : 0; }
};

inline FakeCore*& installedCore()
{
    static FakeCore* core = nullptr;
    return core;
}

// Installs a fake core as the application's engine for the life of a test.
class FakeEngineScope {
public:
    explicit FakeEngineScope(FakeCore& core) : m_saved(Ostrel::CApp::engineEntry)
    {
        installedCore() = &core;
        Ostrel::CApp::engineEntry = {[]() -> Zelta::ICore* { return installedCore(); }, []() {}};
    }
    ~FakeEngineScope()
    {
        Ostrel::CApp::engineEntry = m_saved;
        installedCore() = nullptr;
    }

private:
    Ostrel::EngineEntry m_saved;
};

}  // namespace OstrelTest

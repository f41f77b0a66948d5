/*
 * Wraps a core that is already made and stands in its place wherever a Zelta::ICore is asked for.
 * A call arrives at the wrapper and goes on to the same method of the wrapped core, with its
 * arguments and result unchanged, so screen, timing and start-up state stay in that core and
 * nowhere else. The font manager request is the one that branches: the core is asked first, and a
 * counting object held inside the wrapper answers when the core returns null. The wrapped core has
 * to outlive the wrapper, and the wrapper has to outlive whatever font manager pointer it gave
 * out.
 */
#pragma once

// The real engine root with one service swapped: every operation goes to the
// engine library's root, except the font manager, which the engine does not
// hand out yet. Lets the application run its real start-up, frames and
// close path in-process.

#include "Zelta/Core.h"
#include "Zelta/Interface.h"

namespace OstrelTest {

// Keeps a reference count and nothing more. It lives as a member of EngineWithFonts, so a count of
// zero destroys nothing and the same object can be handed out again.
class StandInFontManager : public Zelta::IInterface {
public:
    // Returns the count after the drop: with refs at 2, the first call gives 1 and the second 0.
    // There is no delete here, since the storage belongs to the enclosing wrapper.
    int Release() override { return --refs; }
    int AddRef() override { return ++refs; }
    int GetRefCount() override { return refs; }
    // Starts at 0, not 1: being a member takes no reference, so only those taken through AddRef
    // are counted.
    int refs = 0;
};

class EngineWithFonts final : public Zelta::ICore {
public:
    explicit EngineWithFonts(Zelta::ICore* core) : m_core(core) {}
    virtual ~EngineWithFonts() = default;

    // The core is asked on every call and its answer is not cached, so a core that begins to
    // return a manager is used from that call on.
    Zelta::IFontManager* GetFontManager() override
    {
        Zelta::IFontManager* real = m_core->GetFontManager();
        if (real) return real;
        fonts.AddRef();
        return reinterpret_cast<Zelta::IFontManager*>(&fonts);
    }

    int Initialize() override { return m_core->Initialize(); }
    int Finalize() override { return m_core->Finalize(); }
    int Update() override { return m_core->Update(); }
    int Quit() override { return m_core->Quit(); }
    const char* GetPlatformName() override { return m_core->GetPlatformName(); }
    unsigned GetFrameTime() override { return m_core->GetFrameTime(); }
    unsigned GetTime() override { return m_core->GetTime(); }
    void GetLocalTime(Zelta::DateTime* out) override { m_core->GetLocalTime(out); }
    void Sleep(unsigned milliseconds) override { m_core->Sleep(milliseconds); }
    int SetFrameRate(unsigned framesPerSecond) override { return m_core->SetFrameRate(framesPerSecond); }
    // The pointer is the core's own, not a copy, so how long it stays valid is up to the core.
    const unsigned* GetFrameRate() override { return m_core->GetFrameRate(); }
    unsigned GetFrameCount() override { return m_core->GetFrameCount(); }
    float GetFrameInterval() override { return m_core->GetFrameInterval(); }
    float GetMeasuredFps() override { return m_core->GetMeasuredFps(); }
    unsigned SetFpsMeasure(int on) override { return m_core->SetFpsMeasure(on); }
    unsigned GetScreenWidth() override { return m_core->GetScreenWidth(); }
    unsigned GetScreenHeight() override { return m_core->GetScreenHeight(); }
    unsigned GetRenderWidth() override { return m_core->GetRenderWidth(); }
    unsigned GetRenderHeight() override { return m_core->GetRenderHeight(); }
    int IsScreenSizeChanged() override { return m_core->IsScreenSizeChanged(); }
    Zelta::IFileManager* PeekFileManager() override { return m_core->PeekFileManager(); }
    unsigned GetProcessorCount() override { return m_core->GetProcessorCount(); }
    int IsFullScreen() override { return m_core->IsFullScreen(); }
    int GetKeepAspect() override { return m_core->GetKeepAspect(); }
    int GetPresentInterval() override { return m_core->GetPresentInterval(); }
    int SetMessagePumpEnabled(int on) override { return m_core->SetMessagePumpEnabled(on); }
    Zelta::HWND GetWindowHandle() override { return m_core->GetWindowHandle(); }
    Zelta::HWND GetParentWindow() override { return m_core->GetParentWindow(); }
    int SetWindowTitle(const char* title) override { return m_core->SetWindowTitle(title); }
    int SetWindowProcHook(Zelta::WNDPROC hook) override { return m_core->SetWindowProcHook(hook); }
    int SetBackBufferSize(unsigned width, unsigned height) override { return m_core->SetBackBufferSize(width, height); }
    Zelta::IGraphics* GetGraphics() override { return m_core->GetGraphics(); }
    Zelta::ISound* GetSound(int kind) override { return m_core->GetSound(kind); }
    Zelta::IMovie* CreateMovie() override { return m_core->CreateMovie(); }
    Zelta::IInput* GetInput() override { return m_core->GetInput(); }
    Zelta::IFileManager* GetFileManager() override { return m_core->GetFileManager(); }
    void* CreatePhysicsWorld() override { return m_core->CreatePhysicsWorld(); }
    Zelta::INetwork* GetNetwork() override { return m_core->GetNetwork(); }
    int SetTitle(const char* title) override { return m_core->SetTitle(title); }
    int SetScreenSize(unsigned width, unsigned height) override { return m_core->SetScreenSize(width, height); }
    // Width and height share a type, as do fullScreen and keepAspect, so a swapped pair would
    // still compile; keep the order the same on both sides. ChangeScreenMode below has the same
    // four.
    int SetScreenMode(unsigned width, unsigned height, int fullScreen, int keepAspect) override { return m_core->SetScreenMode(width, height, fullScreen, keepAspect); }
    int SetPresentInterval(const int* interval) override { return m_core->SetPresentInterval(interval); }
    int SelectOutput(const unsigned* index) override { return m_core->SelectOutput(index); }
    int SetAntiAliasType(int type) override { return m_core->SetAntiAliasType(type); }
    int SetParentWindow(Zelta::HWND parent) override { return m_core->SetParentWindow(parent); }
    int SetWindowIcons(Zelta::HICON big, Zelta::HICON small) override { return m_core->SetWindowIcons(big, small); }
    char* GetOSName(char* out, unsigned size) override { return m_core->GetOSName(out, size); }
    char* GetProcessorName(char* out, unsigned size) override { return m_core->GetProcessorName(out, size); }
    char* GetMemorySize(char* out, unsigned size) override { return m_core->GetMemorySize(out, size); }
    char* GetDirectXVersion(char* out, unsigned size) override { return m_core->GetDirectXVersion(out, size); }
    char* GetDisplayDeviceName(char* out, unsigned size) override { return m_core->GetDisplayDeviceName(out, size); }
    char* GetDisplayMemory(char* out, unsigned size) override { return m_core->GetDisplayMemory(out, size); }
    int GetVertexShaderModelText(char* out, int size) override { return m_core->GetVertexShaderModelText(out, size); }
    int GetPixelShaderModelText(char* out, int size) override { return m_core->GetPixelShaderModelText(out, size); }
    int Reserved55(int value) override { return m_core->Reserved55(value); }
    unsigned GetOutputCount() override { return m_core->GetOutputCount(); }
    // The size pointer itself is passed on, so a value the core writes through it reaches the
    // caller directly.
    int GetOutputName(const unsigned* index, char* buffer, unsigned* size) override { return m_core->GetOutputName(index, buffer, size); }
    int ResetScreen() override { return m_core->ResetScreen(); }
    int ChangeScreenMode(unsigned width, unsigned height, int fullScreen, int keepAspect) override { return m_core->ChangeScreenMode(width, height, fullScreen, keepAspect); }
    int IsAntiAliasType(int type) override { return m_core->IsAntiAliasType(type); }

    // Public, so a test can read fonts.refs to see whether the references handed out have come
    // back.
    StandInFontManager fonts;

private:
    // Borrowed: no reference is taken in the constructor and none released in the destructor. It
    // is used without a null check, so the constructor needs a real core.
    Zelta::ICore* m_core;
};

}  // namespace OstrelTest

#include "core/root/CoreObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "Zelta/FileManager.h"
#include "Zelta/Input.h"
#include "Zelta/Network.h"
#include "Zelta/Platform.h"
#include "Zelta/Sound.h"
#include "core/file/FileManagerObject.h"
#include "core/input/InputObject.h"
#include "core/input/Mouse.h"
#include "core/network/NetworkObject.h"
#include "core/root/GraphicsDeviceHooks.h"
#include "core/root/PlatformState.h"
#include "core/root/SoundHooks.h"
#include "core/root/WindowObject.h"
#include "platform/Clock.h"
#include "platform/CloseSignals.h"
#include "platform/Displays.h"
#include "platform/WindowSystem.h"

namespace Zelta {
namespace {

CCore* g_core = nullptr;
FileManagerFactory g_fileManagerFactory = nullptr;
FileManagerTick g_fileManagerTick = nullptr;
FontManagerFactory g_fontManagerFactory = nullptr;
SoundManagerFactory g_soundFactory = nullptr;
MovieFactory g_movieFactory = nullptr;

// The frame pacing's result for a frame after the quit message.
constexpr int kQuit = -65535;

}  // namespace

void SetFileManagerFactory(FileManagerFactory factory, FileManagerTick tick)
{
    g_fileManagerFactory = factory;
    g_fileManagerTick = tick;
}

void SetFontManagerFactory(FontManagerFactory factory)
{
    g_fontManagerFactory = factory;
}

void SetSoundManagerFactory(SoundManagerFactory factory)
{
    g_soundFactory = factory;
}

void SetMovieFactory(MovieFactory factory)
{
    g_movieFactory = factory;
}

SoundManagerHooks* CreateSoundManager(int kind)
{
    return g_soundFactory ? g_soundFactory(kind) : nullptr;
}

IMovie* CreateMovieObject()
{
    return g_movieFactory ? g_movieFactory() : nullptr;
}

CCore* GetCoreObject()
{
    return g_core;
}

ICore* CreateZelta()
{
    if (!g_core) g_core = new CCore();
    return g_core;
}

void ReleaseZelta()
{
    if (!g_core) return;
    CCore* core = g_core;
    core->CBaseObject::Release();
    g_core = nullptr;
}

CCore::CCore()
{
    m_window = new CWindow(this);
    m_device = CreateGraphicsDevice();
    PlatformState().startedUp = true;
    InitializeSystemPlatform(this);
    GetDeviceName(m_osName, m_processorName, m_memorySize, m_apiVersion, m_adapterName, m_adapterMemory);
    // The display texts are read when first asked for: before Initialize
    // that takes a GL context of its own, which only the launcher needs.
    m_frameStamp = Platform::GetTickCount();
}

CCore::~CCore()
{
    // A root released without Finalize still gives back its window, devices
    // and the platform services.
    if (m_window || m_device || m_graphics || m_input || m_sound || m_network || m_fileManager || m_fontManager.object ||
        PlatformState().startedUp) {
        Finalize();
    }
    if (g_core == this) g_core = nullptr;
}

int CCore::Initialize()
{
    if (m_initialized) return -1;
    if (!PlatformState().startedUp) {
        InitializeSystemPlatform(this);
        PlatformState().startedUp = true;
    }
    if (!m_window) m_window = new CWindow(this);
    if (!m_device) m_device = CreateGraphicsDevice();
    m_window->SetTitle(&m_title);
    // A screen size never set keeps the window's own default size.
    if (m_screenWidth > 0 && m_screenHeight > 0) {
        m_window->SetClientWidth(static_cast<int>(m_screenWidth));
        m_window->SetClientHeight(static_cast<int>(m_screenHeight));
    }
    if (!m_window->Create() || m_device->Initialize(this, m_window) != 0) {
        ReleaseAndForget(m_window);
        ReleaseAndForget(m_device);
        return -1;
    }
    m_window->Show();
    if (m_device->IsFullScreen()) {
        m_window->ApplyMode(m_device->GetBackBufferWidth(), m_device->GetBackBufferHeight(), 1);
        m_device->ResizeBackBuffer();
    }
    SetFrameRate(m_frameRate);
    RefreshDisplayTexts();
    m_initialized = 1;
    return 0;
}

int CCore::Finalize()
{
    if (m_graphics) m_graphics->Finalize();
    if (m_network) static_cast<INetwork*>(m_network)->Cleanup();
    ReleaseAndForget(m_network);
    ReleaseAndForget(m_sound);
    ReleaseAndForget(m_input);
    ReleaseAndForget(m_graphics);
    ReleaseAndForget(m_device);
    ReleaseAndForget(m_window);
    ReleaseAndForget(m_fileManager);
    if (m_fontManager.object) {
        m_fontManager.object->Release();
        m_fontManager = FontManagerBinding{nullptr, nullptr};
    }
    m_initialized = 0;
    m_deviceLost = 0;
    FinalizeSystemPlatform();
    if (PlatformState().startedUp) {
        PlatformState().startedUp = false;
        ShutDownSystemPlatform();
    }
    return 0;
}

int CCore::Update()
{
    // A close signal closes the window the way its close button does, so the
    // game saves and shuts down along its usual path. The signal is taken
    // here. A close asked, by a signal or by the game (Quit), is acted on in
    // this frame, however many messages wait before it on a loaded machine.
    // A frame run first would go on to what the close should have ended (a
    // script that ended after asking to quit would be reported as failed),
    // and a box it opened would wait for the player, with no signal left to
    // close it.
    if (Platform::TakeCloseSignal()) Quit();
    const bool closing = m_closeAsked;
    m_closeAsked = false;
    const int pumped = m_window ? m_window->PumpMessages(closing) : 1;
    const int result = pumped ? 0 : kQuit;

    if (m_movePending) {
        NotifyWindowMoveEnd();
        m_movePending = 0;
    }

    const int status = m_graphics ? m_graphics->PresentFrame() : 0;
    if (result == 0 && status != 0) {
        if (status != 3) {
            if (!m_deviceLost) {
                NotifyDeviceLost();
                m_deviceLost = 1;
            }
            WaitFrame();
            return status;
        }
        if (m_device) m_device->ReapplyScreenMode();
        ResetScreen();
    }
    if (m_deviceLost) {
        NotifyDeviceRestored();
        m_deviceLost = 0;
    }
    // A window sized from outside (where no window manager holds its size),
    // or late by the window manager, is drawn at its size from this frame on.
    if (result == 0 && m_graphics && m_device && m_device->IsWindowResized()) {
        NotifyResizeBegin();
        FinishResize();
    }

    WaitFrame();
    ++m_frameCount;

    // Measured over frame-rate-many frames. A rate of 0 (no pacing) or no
    // elapsed time gives no new measurement rather than a division by zero.
    if (m_measuring && m_frameRate != 0) {
        if (++m_measureCounter >= m_frameRate) {
            m_measureCounter = 0;
            const unsigned elapsed = m_frameStamp - m_measureStamp;
            m_measureStamp = m_frameStamp;
            if (elapsed != 0) {
                const float n = static_cast<float>(m_frameRate);
                m_measuredRate = m_frameInterval * n / static_cast<float>(elapsed) * n;
            }
        }
    }

    if (m_input) m_input->Update();
    if (m_sound) m_sound->Update();
    if (m_fileManager) {
        if (g_fileManagerTick) g_fileManagerTick(m_fileManager);
        else if (!g_fileManagerFactory) static_cast<CFileManager*>(m_fileManager)->Tick();
    }
    return result;
}

int CCore::WaitFrame()
{
    const unsigned elapsed = Platform::GetTickCount() - m_frameStamp;
    if (m_frameRate != 0) {
        const unsigned wait = static_cast<unsigned>(m_frameInterval);
        // Frame pacing: the rest of the frame's time is the point of the
        // wait, so this is a sleep, not a wait for an event.
        if (elapsed < wait) Platform::Sleep(wait - elapsed);
    }
    m_frameStamp = Platform::GetTickCount();
    return 0;
}

int CCore::Quit()
{
    if (!m_window || !IsWindow(m_window->GetHandle())) return 0;
    const int posted = PostMessage(m_window->GetHandle(), WM_CLOSE, 0, 0);
    if (posted) m_closeAsked = true;
    return posted;
}

const char* CCore::GetPlatformName()
{
    return m_window ? m_window->GetPlatformName() : "Windows";
}

unsigned CCore::GetTime()
{
    return Platform::GetTickCount();
}

void CCore::GetLocalTime(DateTime* out)
{
    if (m_window) m_window->GetLocalTime(out);
}

void CCore::Sleep(unsigned milliseconds)
{
    Platform::Sleep(milliseconds);
}

int CCore::SetFrameRate(unsigned framesPerSecond)
{
    m_frameRate = framesPerSecond;
    m_frameInterval = 1000.0f / static_cast<float>(framesPerSecond);
    return 0;
}

unsigned CCore::SetFpsMeasure(int on)
{
    m_measuring = on;
    m_measuredRate = 0.0f;
    m_measureCounter = 0;
    m_measureStamp = m_frameStamp;
    return m_measureStamp;
}

int CCore::IsScreenSizeChanged()
{
    if (!m_device) return 0;
    return static_cast<unsigned>(m_device->GetBackBufferWidth()) != m_screenWidth ||
                   static_cast<unsigned>(m_device->GetBackBufferHeight()) != m_screenHeight
               ? 1
               : 0;
}

int CCore::IsFullScreen()
{
    return m_device ? m_device->IsFullScreen() : 0;
}

int CCore::GetKeepAspect()
{
    return m_device ? m_device->GetKeepAspect() : 0;
}

int CCore::GetPresentInterval()
{
    return m_device ? m_device->GetPresentInterval() : 0;
}

int CCore::SetMessagePumpEnabled(int on)
{
    if (m_window) m_window->SetMessagePumpEnabled(on);
    return 0;
}

HWND CCore::GetWindowHandle()
{
    return m_window ? m_window->GetHandle() : nullptr;
}

HWND CCore::GetParentWindow()
{
    return m_window ? m_window->GetParentWindow() : nullptr;
}

int CCore::SetWindowTitle(const char* title)
{
    if (!m_window) return -1;
    const std::string text = title ? title : "";
    return m_window->SetTitle(&text);
}

int CCore::SetWindowProcHook(WNDPROC hook)
{
    if (m_window) m_window->SetWindowProcHook(hook);
    return 0;
}

int CCore::SetBackBufferSize(unsigned width, unsigned height)
{
    if (m_device) m_device->SetReferenceSize(static_cast<int>(width), static_cast<int>(height));
    return 0;
}

IGraphics* CCore::GetGraphics()
{
    if (!m_graphics) {
        if (!m_device) return nullptr;
        GraphicsObjectHooks* graphics = m_device->CreateGraphics();
        if (!graphics) return nullptr;
        if (graphics->Initialize() < 0) {
            graphics->Release();
            return nullptr;
        }
        m_graphics = graphics;
    }
    m_graphics->AddRef();
    return m_graphics->GetGraphicsInterface();
}

ISound* CCore::GetSound(int kind)
{
    if (m_sound) return m_sound;
    SoundManagerHooks* sound = CreateSoundManager(kind);
    if (!sound) return nullptr;
    if (sound->Initialize() < 0) {
        sound->Release();
        return nullptr;
    }
    m_sound = sound;
    m_sound->AddRef();
    return m_sound;
}

IMovie* CCore::CreateMovie()
{
    return CreateMovieObject();
}

IInput* CCore::GetInput()
{
    if (m_input) return m_input;
    CInput* input = new CInput(this);
    if (input->Initialize() < 0) {
        input->Release();
        return nullptr;
    }
    m_input = input;
    m_input->Update();
    m_input->AddRef();
    return m_input;
}

IFileManager* CCore::GetFileManager()
{
    if (!m_fileManager) m_fileManager = g_fileManagerFactory ? g_fileManagerFactory() : new CFileManager();
    if (!m_fileManager) return nullptr;
    m_fileManager->AddRef();
    return m_fileManager;
}

IFontManager* CCore::GetFontManager()
{
    if (!m_fontManager.object && g_fontManagerFactory) m_fontManager = g_fontManagerFactory();
    if (!m_fontManager.object) return nullptr;
    m_fontManager.object->AddRef();
    return m_fontManager.fontManager;
}

INetwork* CCore::GetNetwork()
{
    if (!m_network) {
        m_network = new CNetwork();
        static_cast<INetwork*>(m_network)->Startup();
    }
    m_network->AddRef();
    return m_network;
}

int CCore::SetTitle(const char* title)
{
    m_title = title ? title : "";
    return 0;
}

int CCore::SetScreenSize(unsigned width, unsigned height)
{
    m_renderWidth = width;
    m_renderHeight = height;
    if (m_device) {
        m_device->SetVirtualScreenSize(static_cast<int>(width), static_cast<int>(height));
        m_device->SetReferenceSize(static_cast<int>(width), static_cast<int>(height));
    }
    return 0;
}

int CCore::SetScreenMode(unsigned width, unsigned height, int fullScreen, int keepAspect)
{
    m_screenWidth = width;
    m_screenHeight = height;
    if (m_device) m_device->SetScreenMode(static_cast<int>(width), static_cast<int>(height), fullScreen, keepAspect);
    return 0;
}

int CCore::SetPresentInterval(const int* interval)
{
    if (!interval || !m_device) return 0;
    m_device->SetPresentInterval(*interval);
    if (m_initialized && m_device->IsFullScreen()) m_device->ResizeBackBuffer();
    return 0;
}

int CCore::SelectOutput(const unsigned* index)
{
    if (!index || !m_device || *index >= m_device->GetOutputCount()) return -2;
    return m_device->SelectOutput(*index) < 0 ? -2 : 0;
}

int CCore::SetParentWindow(HWND parent)
{
    if (m_window) m_window->SetParentWindow(parent);
    return 0;
}

int CCore::SetWindowIcons(HICON big, HICON small)
{
    if (m_window) m_window->SetIcons(big, small);
    return 0;
}

char* CCore::CopySystemText(const std::string& text, char* out, unsigned size)
{
    if (!out) return out;
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min<size_t>(size, text.size()));
    return out;
}

char* CCore::GetOSName(char* out, unsigned size) { return CopySystemText(m_osName, out, size); }
char* CCore::GetProcessorName(char* out, unsigned size) { return CopySystemText(m_processorName, out, size); }
char* CCore::GetMemorySize(char* out, unsigned size) { return CopySystemText(m_memorySize, out, size); }
char* CCore::GetDirectXVersion(char* out, unsigned size)
{
    ReadDisplayTextsOnce();
    return CopySystemText(m_apiVersion, out, size);
}

char* CCore::GetDisplayDeviceName(char* out, unsigned size)
{
    ReadDisplayTextsOnce();
    return CopySystemText(m_adapterName, out, size);
}

char* CCore::GetDisplayMemory(char* out, unsigned size)
{
    ReadDisplayTextsOnce();
    return CopySystemText(m_adapterMemory, out, size);
}

int CCore::FormatShaderModel(const char* format, char* out, int size)
{
    if (!out || size <= 0) return -1;
    std::memset(out, 0, static_cast<size_t>(size));
    float model = 0.0f;
    ReadDisplayTextsOnce();  // before Initialize, the level is learnt with the texts
    switch (m_device ? m_device->GetFeatureLevel() : 0) {
    case 0x9100:
    case 0x9200: model = 2.0f; break;
    case 0x9300: model = 3.0f; break;
    case 0xa000:
    case 0xa100: model = 4.0f; break;
    case 0xb000: model = 5.0f; break;
    default: break;
    }
    const int written = std::snprintf(out, static_cast<size_t>(size), format, static_cast<double>(model));
    // A text that does not fit is not handed out cut short.
    if (written < 0 || written >= size) {
        std::memset(out, 0, static_cast<size_t>(size));
        return -1;
    }
    return written;
}

int CCore::GetVertexShaderModelText(char* out, int size) { return FormatShaderModel("VS%1.1f以上", out, size); }
int CCore::GetPixelShaderModelText(char* out, int size) { return FormatShaderModel("PS%1.1f以上", out, size); }

unsigned CCore::GetOutputCount()
{
    return m_device ? m_device->GetOutputCount() : 0;
}

int CCore::GetOutputName(const unsigned* index, char* buffer, unsigned* size)
{
    if (!index || !m_device) return -2;
    return m_device->GetOutputName(*index, buffer, size);
}

int CCore::ResetScreen()
{
    if (!m_graphics || !m_window || !m_device) return 0;
    if (!m_deviceLost) NotifyResizeBegin();
    const int fullScreen = m_device->IsFullScreen() ? 1 : 0;
    const int width = fullScreen ? m_device->GetBackBufferWidth() : static_cast<int>(m_screenWidth);
    const int height = fullScreen ? m_device->GetBackBufferHeight() : static_cast<int>(m_screenHeight);
    // Only a reset that changes how the window shows the picture (full
    // screen and back, another size) puts the pointer back over the point
    // of the picture it stood over. One in the mode the window shows already
    // (the start's, a setting that is not the mode's, a device reset) leaves
    // the pointer to the player: the point was read where the window stood
    // then, and a window manager that has since framed or moved the window
    // would have the pointer put back by that move.
    Ref<CMouse> mouse;
    int position[2] = {0, 0};
    CMouse* taken = nullptr;
    if (!m_window->ShowsMode(width, height, fullScreen) && m_input && m_input->GetMouseObject(&taken) == 0) {
        mouse = Ref<CMouse>::Adopt(taken);
        mouse->GetPointStoodFor(position);
    }
    m_window->ApplyMode(width, height, fullScreen);
    if (FinishResize() < 0) return -1;
    if (mouse) mouse->SetPosition(position);
    return 0;
}

int CCore::FinishResize()
{
    if (m_graphics->ResetBackBuffer() < 0) return -1;
    NotifyResizeEnd();
    if (!m_deviceLost) NotifyDeviceRestored();
    return 0;
}

int CCore::ChangeScreenMode(unsigned width, unsigned height, int fullScreen, int keepAspect)
{
    if (!m_device) return -1;
    int r = m_device->SetScreenMode(static_cast<int>(width), static_cast<int>(height), fullScreen, keepAspect);
    if (r < 0) return -1;
    if (width != m_screenWidth || height != m_screenHeight) r = 0;
    m_screenWidth = width;
    m_screenHeight = height;
    return r;
}

int CCore::IsAntiAliasType(int type)
{
    return m_device && m_device->GetAntiAliasType() == type ? 1 : 0;
}

int* CCore::GetOutputRect(int rect[4])
{
    if (m_device) {
        m_device->GetOutputRect(rect);
    } else if (!Platform::GetDisplayRect(0, rect)) {
        rect[0] = rect[1] = rect[2] = rect[3] = 0;
    }
    return rect;
}

void CCore::AddDeviceStateListener(CGraphicsDeviceStateListener* listener)
{
    m_listeners.insert(listener);
}

void CCore::RemoveDeviceStateListener(CGraphicsDeviceStateListener* listener)
{
    m_listeners.erase(listener);
}

void CCore::Notify(void (CGraphicsDeviceStateListener::*notice)())
{
    // Listeners must not come or go during a notice; should one go anyway,
    // the walk goes on from the next address above the one just notified
    // (compared, never read) instead of through a stale position.
    for (auto it = m_listeners.begin(); it != m_listeners.end();) {
        CGraphicsDeviceStateListener* listener = *it;
        (listener->*notice)();
        it = m_listeners.upper_bound(listener);
    }
}

void CCore::NotifyDeviceLost() { Notify(&CGraphicsDeviceStateListener::OnDeviceLost); }
void CCore::NotifyDeviceRestored() { Notify(&CGraphicsDeviceStateListener::OnDeviceRestored); }
void CCore::NotifyResizeBegin() { Notify(&CGraphicsDeviceStateListener::OnResizeBegin); }
void CCore::NotifyResizeEnd() { Notify(&CGraphicsDeviceStateListener::OnResizeEnd); }
void CCore::NotifyWindowMoveBegin() { Notify(&CGraphicsDeviceStateListener::OnWindowMoveBegin); }
void CCore::NotifyWindowMoveEnd() { Notify(&CGraphicsDeviceStateListener::OnWindowMoveEnd); }

void CCore::ReadDisplayTextsOnce()
{
    if (!m_displayTextsRead) RefreshDisplayTexts();
}

void CCore::RefreshDisplayTexts()
{
    if (!m_device) return;
    m_displayTextsRead = true;
    std::string api, adapter, memory;
    m_device->GetDisplayTexts(api, adapter, memory);
    if (!api.empty()) m_apiVersion = api;
    if (!adapter.empty()) m_adapterName = adapter;
    if (!memory.empty()) m_adapterMemory = memory;
}

CGraphicsDeviceStateListener::~CGraphicsDeviceStateListener()
{
    if (CCore* core = GetCoreObject()) core->RemoveDeviceStateListener(this);
}

void CGraphicsDeviceStateListener::ListenToDeviceState()
{
    if (CCore* core = GetCoreObject()) core->AddDeviceStateListener(this);
}

}  // namespace Zelta

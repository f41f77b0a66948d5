// The GL graphics device as the engine root drives it, installed as the
// root's device factory by InstallGraphicsDevice; the graphics object comes
// from the factory installed with it (the renderer's graphics module).

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/root/GraphicsDeviceHooks.h"
#include "core/root/WindowObject.h"
#include "platform/GLContext.h"
#include "platform/WindowSystem.h"
#include "render/GraphicsDevice.h"
#include "render/graphics/GraphicsObject.h"

namespace Zelta {

namespace {

// Set by InstallGraphicsDevice and read at each CreateGraphics call, not when a link is built, so
// replacing it also affects links that already exist. While it is null, CreateGraphics returns
// null.
GraphicsObjectFactory g_graphicsFactory = nullptr;

// Adapts the engine root's hook interface to one CGraphicsDevice. Screen queries read the device's
// Screen() state directly, mode changes go through the device itself, and output and present calls
// go to its GL device.
class CGraphicsDeviceLink final : public GraphicsDeviceHooks {
public:
    // The device object exists from construction on, so the other methods can use m_device before
    // Initialize has run.
    CGraphicsDeviceLink() : m_device(Ref<CGraphicsDevice>::Adopt(new CGraphicsDevice)) {}

    int Initialize(CCore*, CWindow* window) override
    {
        // A window that is gone gets no device (and never the headless one).
        if (!window || !IsWindow(window->GetHandle())) return -1;
        return m_device->Initialize(window->GetHandle(), window->GetClientWidth(), window->GetClientHeight());
    }
    int SetScreenMode(int width, int height, int fullScreen, int keepAspect) override
    {
        return m_device->SetScreenMode(width, height, fullScreen, keepAspect);
    }
    int ReapplyScreenMode() override { return m_device->ReapplyScreenMode(); }
    int ResizeBackBuffer() override { return m_device->ResizeBackBuffer(); }
    int IsWindowResized() override { return m_device->IsWindowResized() ? 1 : 0; }
    // Only stores the numbers; nothing here reapplies the screen mode or resizes the back buffer.
    void SetVirtualScreenSize(int width, int height) override
    {
        m_device->Screen().virtualWidth = width;
        m_device->Screen().virtualHeight = height;
    }
    void SetReferenceSize(int width, int height) override
    {
        m_device->Screen().aspectWidth = width;
        m_device->Screen().aspectHeight = height;
    }
    void ClientToVirtualScreen(int point[2]) override { m_device->ClientToVirtualScreen(point); }
    void GetClientToVirtualScale(float scale[2]) override { m_device->Screen().ClientToVirtualScale(scale); }
    int IsFullScreen() override { return m_device->Screen().fullScreen; }
    int GetKeepAspect() override { return m_device->Screen().keepAspect; }
    int GetBackBufferWidth() override { return m_device->Screen().bufferWidth; }
    int GetBackBufferHeight() override { return m_device->Screen().bufferHeight; }
    void GetFullScreenScale(float scale[2]) override
    {
        scale[0] = m_device->Screen().fullScale[0];
        scale[1] = m_device->Screen().fullScale[1];
    }
    void GetLetterbox(int rect[4]) override { std::memcpy(rect, m_device->Screen().letterbox, 4 * sizeof(int)); }
    void SetDisplayChanged() override { m_device->SetDisplayChanged(); }
    GraphicsObjectHooks* CreateGraphics() override
    {
        if (!g_graphicsFactory) return nullptr;
        return g_graphicsFactory(m_device.Get());
    }
    unsigned GetOutputCount() override { return m_device->GetGLDevice()->GetOutputCount(); }
    // Any negative result from the device is folded into -2, and everything else becomes 0, so
    // callers cannot tell one failure from another.
    int SelectOutput(unsigned index) override { return m_device->GetGLDevice()->SelectOutput(index) < 0 ? -2 : 0; }
    // On input *size is the buffer's capacity; a null size counts as capacity 0. Only a result of
    // -1 starts the second query, which uses a 256-byte scratch buffer to measure the name. If
    // that query fails too, *size keeps the caller's value.
    int GetOutputName(unsigned index, char* buffer, unsigned* size) override
    {
        const unsigned length = size ? *size : 0;
        const int result = m_device->GetGLDevice()->GetOutputDeviceName(index, buffer, length);
        if (result == -1 && size) {
            // Tell the caller how much room the name needs.
            std::vector<char> name(256);
            const unsigned room = static_cast<unsigned>(name.size());
            // The extra one is for the terminating zero: a name of 8 characters sets *size to 9.
            if (m_device->GetGLDevice()->GetOutputDeviceName(index, name.data(), room) == 0)
                *size = static_cast<unsigned>(std::strlen(name.data())) + 1;
        }
        // Still the first call's result, so a caller whose *size was just updated gets -1 and has
        // to call again with a larger buffer.
        return result;
    }
    void GetOutputRect(int rect[4]) override { m_device->GetGLDevice()->GetOutputRect(rect); }
    int GetPresentInterval() override { return m_device->GetGLDevice()->GetPresentInterval(); }
    void SetPresentInterval(int interval) override { m_device->GetGLDevice()->SetPresentInterval(interval); }
    int GetAntiAliasType() override { return 0; }
    int GetFeatureLevel() override
    {
        const int level = static_cast<int>(m_device->GetGLDevice()->GetFeatureLevel());
        // A device level of 0 falls back to the level noted by GetDisplayTexts, which is itself 0
        // until a probe has succeeded.
        return level ? level : m_probedFeatureLevel;
    }
    void GetDisplayTexts(std::string& apiVersion, std::string& adapter, std::string& memory) override
    {
        memory.clear();
        Platform::GLContext* context = m_device->GetGLDevice()->GetContext();
        // Declared outside the if block so that a probed context outlives the text queries at the
        // end; context only borrows from it.
        std::unique_ptr<Platform::GLContext> probe;
        if (!context) {
            // Before the device starts (the launcher shows these texts before
            // the window opens): ask a short-lived hidden context.
            probe = Platform::GLContext::Create(nullptr, 1, 1, nullptr);
            context = probe.get();
            // A context was made, so the device's level is within reach.
            if (probe) m_probedFeatureLevel = static_cast<int>(CGLDevice::kContextFeatureLevel);
        }
        // With neither a device context nor a probe, both texts come back empty rather than
        // keeping the caller's old contents.
        apiVersion = context ? "OpenGL " + context->GetVersionText() : std::string();
        adapter = context ? context->GetRendererName() : std::string();
    }

    CGraphicsDevice* GetDevice() const { return m_device.Get(); }

private:
    Ref<CGraphicsDevice> m_device;
    // Written only when a probe context could be made; a later failed probe leaves the earlier
    // value in place.
    int m_probedFeatureLevel = 0;
};

GraphicsDeviceHooks* CreateLink() { return new CGraphicsDeviceLink; }

}  // namespace

void InstallGraphicsDevice(GraphicsObjectFactory graphicsFactory)
{
    g_graphicsFactory = graphicsFactory;
    SetGraphicsDeviceFactory(&CreateLink);
}

// Gives null both for null hooks and for hooks of another class. The pointer is borrowed from the
// link, which keeps its own reference.
CGraphicsDevice* GetLinkedGraphicsDevice(GraphicsDeviceHooks* hooks)
{
    auto* link = dynamic_cast<CGraphicsDeviceLink*>(hooks);
    return link ? link->GetDevice() : nullptr;
}

}  // namespace Zelta

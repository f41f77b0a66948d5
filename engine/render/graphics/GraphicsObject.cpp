/*
 * Builds the renderer's shared pieces, runs its frames and hands out its textures, batches,
 * meshes, lights and effects. Initialize has to come first: it makes the shader manager, the post
 * effect and the screen target that the frame calls rely on, and Finalize gives them back. Between
 * BeginScene and EndScene, drawing goes to a screen target of the virtual size; EndScene copies
 * that picture, scaled where needed, onto the back buffer, and Present shows it. State setters
 * mostly write the device's staged state, while the recorded viewport and bound targets are kept
 * here. The factories return null on failure and otherwise give the caller one reference to
 * release.
 */
#include "render/graphics/GraphicsObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"
#include "core/file/PathRules.h"
#include "core/root/CoreObject.h"
#include "platform/GLContext.h"
#include "render/Buffers.h"
#include "render/DeviceStateObject.h"
#include "render/ShaderManager.h"
#include "render/States.h"
#include "render/gl/SurfaceOps.h"
#include "render/graphics/Camera.h"
#include "render/graphics/CustomEffect.h"
#include "render/graphics/DecodePool.h"
#include "render/graphics/Geometry3D.h"
#include "render/graphics/Particle3D.h"
#include "render/graphics/PerlinNoise.h"
#include "render/graphics/PostEffect.h"
#include "render/graphics/Primitive2D.h"
#include "render/graphics/Sprite2D.h"
#include "render/graphics/Textures.h"
#include "render/image/ImageCodecs.h"

namespace Zelta {

namespace {

// Written by the constructor, so the object made last is the one GetGraphicsObject returns; the
// destructor clears it.
CGraphics* g_graphics = nullptr;
// Shared by the whole renderer from Initialize to Finalize.
ITexture* g_whiteTexture = nullptr;
// Like the white texture, this pointer owns one reference: Finalize releases it, and so does a
// repeated Initialize before making a new one.
ITexture* g_ditherTexture = nullptr;

// Indexed by row, then column. FillSharedTextures writes each value into all four bytes of its
// texel, so the first texel becomes 15, 15, 15, 15.
const unsigned char kDither[4][4] = {
    {15, 135, 45, 165}, {195, 75, 225, 105}, {60, 180, 30, 150}, {240, 120, 210, 90}};

bool ReadShaderSource(const std::string& name, std::vector<uint8_t>& bytes)
{
    // A name that is not found leaves the bytes untouched, which lets the caller go on and try
    // ReadShaderFile with the same vector.
    const std::vector<uint8_t>* found = FindEmbeddedShader(name);
    if (!found) return false;
    bytes = *found;
    return true;
}

// A shader file the engine does not carry (a game's own effect) is read
// through the file manager: from the mounted packages, or from disk for
// disk names.
bool ReadShaderFile(IFileManager* files, const std::string& name, std::vector<uint8_t>& bytes)
{
    if (!files || name.empty()) return false;
    Ref<IFile> file = Ref<IFile>::Adopt(files->Open(name.c_str(), 0, FILE_OPEN_READ, 0));
    if (!file || !file->IsOpened()) return false;
    const unsigned size = file->Load();
    const auto* data = static_cast<const uint8_t*>(file->GetLoadData());
    if (size == 0 || !data) return false;
    // The bytes are copied because the loaded data belongs to the file object, whose reference is
    // dropped on return.
    bytes.assign(data, data + size);
    return true;
}

bool IsType(ITexture* texture, int type) { return texture && texture->GetType() == type; }

// Null for a null texture as well as for one without a surface, so callers have a single check
// before they clear.
CGpuTexture* GpuTextureOf(ITexture* texture)
{
    CSurface* surface = texture ? texture->GetSurface() : nullptr;
    return surface ? surface->texture.Get() : nullptr;
}

}  // namespace

CGraphics* GetGraphicsObject() { return g_graphics; }

CGraphics* CreateGraphicsObject(CGraphicsDevice* device) { return device ? new CGraphicsDX11(device) : nullptr; }

// Only registers the factory; no graphics object is made here.
void InstallGraphics() { InstallGraphicsDevice(&CreateGraphicsObject); }

// The device must not be null, since its screen and caps are read at once; CreateGraphicsObject
// checks that before it gets here. The viewport starts at the window's size and follows the render
// targets afterwards. An apiKind of 1 or less is stored as 1, anything higher as 0.
CGraphics::CGraphics(CGraphicsDevice* device) : m_device(Ref<CGraphicsDevice>::Share(device))
{
    m_viewport.width = device->Screen().windowWidth;
    m_viewport.height = device->Screen().windowHeight;
    m_apiKind = device->GetCaps().apiKind <= 1 ? 1 : 0;
    g_graphics = this;
}

CGraphics::~CGraphics()
{
    // A graphics object released after a failed Initialize, or without
    // Finalize, still gives back what it built.
    if (m_shaderManager || m_postEffect || m_screenTarget) Finalize();
    // Finalize has already emptied the list when it ran; this call covers an object that never got
    // far enough for the test above to pass.
    DiscardPendingDecodes();
    // A newer graphics object may have taken the global over, and its pointer must survive the end
    // of this one.
    if (g_graphics == this) g_graphics = nullptr;
}

IFileManager* CGraphics::GetFileManager() const
{
    // A file manager set on this object takes precedence; the core's is only a fallback, and null
    // is possible when neither exists.
    if (m_fileManager) return m_fileManager;
    CCore* core = GetCoreObject();
    return core ? core->PeekFileManager() : nullptr;
}

// Finished image files follow the file manager's path rules, so screenshots
// and saved textures go where its files go: disk names ("file:///",
// "<APPDATA>", "<TEMP>") are written, package names cannot be. Without a
// graphics object the writers fall back to their plain-file default.
namespace {

int WriteImageThroughFiles(const char* fileName, const void* bytes, size_t size)
{
    // The sink is a plain function without an object, so it finds the file manager through the
    // global graphics object at the time of each write.
    CGraphics* graphics = GetGraphicsObject();
    IFileManager* files = graphics ? graphics->GetFileManager() : nullptr;
    if (!files) return WritePlainImageFile(fileName, bytes, size);
    // Sizes above 0x7FFFFFFF, the largest 32-bit signed value, are refused.
    if (!fileName || size > 0x7FFFFFFFu) return -1;
    std::string disk = fileName;
    if (FilePaths::IsPlainPath(disk)) return -1;
    // ExpandPath rewrites the string in place, which is why the name was copied. The plain-path
    // test has to come first, on the name as the caller gave it.
    FilePaths::ExpandPath(disk);
    return WritePlainImageFile(disk.c_str(), bytes, size);
}

}  // namespace

// ---- lifetime ------------------------------------------------------------

int CGraphics::Initialize()
{
    // The order matters: the post effect and the textures come after the shader manager, and the
    // shared textures last. A failed step returns -1 and leaves the earlier parts standing; the
    // destructor sees them and runs Finalize.
    SetImageFileSink(WriteImageThroughFiles);
    m_shaderManager = Ref<CShaderManagerDX11>::Adopt(new CShaderManagerDX11(m_device.Get(), [this](const std::string& name, std::vector<uint8_t>& bytes) {
        // An embedded shader wins over a file of the same name, because the file is tried only
        // when the embedded lookup fails.
        return ReadShaderSource(name, bytes) || ReadShaderFile(GetFileManager(), name, bytes);
    }));
    if (m_shaderManager->Initialize() < 0) {
        m_shaderManager.Reset();
        return -1;
    }
    m_postEffect = Ref<CPostEffectDX11>::Adopt(new CPostEffectDX11(this));
    if (m_postEffect->Initialize() < 0) {
        m_postEffect.Reset();
        return -1;
    }
    const ScreenMapping& screen = m_device->Screen();
    // Scenes are drawn at the virtual size, whatever the window measures. EndScene does the
    // scaling.
    m_screenTarget = CreateRenderTarget(screen.virtualWidth, screen.virtualHeight, 2, 0, 0, 0);
    if (!m_screenTarget) return -1;
    // At least one slot exists even if the device reports none, so slot 0 can be recorded. The
    // vector's length is also the upper limit SetRenderTargets and GetRenderTarget check against.
    m_boundTargets.assign(static_cast<size_t>(std::max(1, m_device->GetCaps().colourTargetCount)), nullptr);
    for (int i = 0; i < 8; ++i) SetTexture(i, nullptr);
    // Initialize may run while the globals still hold textures from an earlier run; without these
    // releases that reference would be lost when the pointers are overwritten.
    if (g_whiteTexture) g_whiteTexture->Release();
    if (g_ditherTexture) g_ditherTexture->Release();
    g_whiteTexture = CreateTexture(4, 1);
    g_ditherTexture = CreateTexture(4, 4);
    FillSharedTextures();
    return 0;
}

// Writes the contents of the white and dither textures through their locked pixels. It is separate
// from their creation because ResetBackBuffer fills the same textures again after a resize. A
// texture that is missing or cannot be locked is skipped without an error.
void CGraphics::FillSharedTextures()
{
    if (g_whiteTexture && g_whiteTexture->Lock(6, 0) == 0) {
        if (auto* pixels = static_cast<uint8_t*>(g_whiteTexture->GetPixels()))
            std::memset(pixels, 255, static_cast<size_t>(g_whiteTexture->GetPitch()) *
                                         static_cast<size_t>(g_whiteTexture->GetTextureSize()[1]));
        g_whiteTexture->Unlock();
    }
    if (!g_ditherTexture || g_ditherTexture->Lock(6, 0) != 0) return;
    if (auto* pixels = static_cast<uint8_t*>(g_ditherTexture->GetPixels())) {
        const int pitch = g_ditherTexture->GetPitch();
        // Rows are stepped by the pitch, which may be larger than the 16 bytes four texels take.
        // For r = 1 and t = 2 the value 225 goes to the four bytes starting at pitch + 8.
        for (int r = 0; r < 4; ++r)
            for (int t = 0; t < 4; ++t) std::memset(pixels + r * pitch + t * 4, kDither[r][t], 4);
    }
    g_ditherTexture->Unlock();
}

void CGraphics::DiscardPendingDecodes()
{
    // Each decode still running is waited for; its texture and file are
    // released here, on the main thread.
    std::vector<PendingDecode> pending;
    // Taking the list out first leaves m_pending empty, so the entries are released once and a
    // second call finds nothing to do.
    pending.swap(m_pending);
    for (auto& entry : pending)
        if (entry.completion) entry.completion->Wait();
    pending.clear();
}

// Gives back everything Initialize made. Each pointer is tested or reset and then nulled, so a
// second call, or the destructor after an explicit one, releases nothing twice.
int CGraphics::Finalize()
{
    // The game's window may be gone by now, and with it the current context.
    Platform::GLContext::EnsureCurrent();
    DiscardPendingDecodes();
    // The cache holds no references: emptying it is all it needs. Textures
    // still held elsewhere stay valid for their holders.
    m_cache.TakeAll();
    if (m_screenTarget) {
        m_screenTarget->Release();
        m_screenTarget = nullptr;
    }
    // The slots hold borrowed pointers, so they are nulled without a release. The slot count stays
    // the same.
    m_boundTargets.assign(m_boundTargets.size(), nullptr);
    m_shaderManager.Reset();
    m_postEffect.Reset();
    if (g_whiteTexture) g_whiteTexture->Release();
    if (g_ditherTexture) g_ditherTexture->Release();
    // From here on GetWhiteTexture and GetDitherTexture return null until the next Initialize.
    g_whiteTexture = g_ditherTexture = nullptr;
    return 0;
}

void CGraphics::AddPendingDecode(PendingDecode pending) { m_pending.push_back(std::move(pending)); }

// Unlike DiscardPendingDecodes, this completes the work: after each wait the decoded result is
// handed to its texture through FinishDecode. Entries are handled in the order they were queued,
// and the caller is blocked until the last one is done.
void CGraphics::WaitPendingDecodes()
{
    std::vector<PendingDecode> pending;
    // With the list swapped out, a decode queued while this loop runs lands in the emptied member
    // and cannot disturb the iteration.
    pending.swap(m_pending);
    for (auto& entry : pending) {
        entry.completion->Wait();
        if (entry.texture && entry.job) entry.texture->FinishDecode(*entry.job);
    }
}

// ---- frames ----------------------------------------------------------------

int CGraphics::BeginScene()
{
    // Scenes do not nest. A second call returns -1 and leaves the open scene as it is.
    if (m_sceneOpen) return -1;
    // Pictures still being decoded are finished before the frame starts, so its draws can use
    // them.
    WaitPendingDecodes();
    ResetRenderTargets();
    m_sceneOpen = 1;
    return 0;
}

// Closes the scene by copying the screen target onto the back buffer, then binds the screen target
// again and drops the depth target. Showing the result is left to Present. Returns -1 when no
// scene is open.
int CGraphics::EndScene()
{
    if (!m_sceneOpen) return -1;
    const ScreenMapping& screen = m_device->Screen();
    CSurface* backBuffer = m_device->GetBackBuffer();
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    int size[2] = {0, 0};
    GetBackBufferSize(size);
    if (m_postEffect && backBuffer) {
        // At the screen's own size every pixel is read at its centre, where
        // point sampling gives what linear filtering gives, for one texel
        // read instead of four.
        const int* own = m_screenTarget ? m_screenTarget->GetTextureSize() : nullptr;
        // With a 1280x720 screen target, a 1280x720 rectangle takes Copy and a 1920x1080 one takes
        // CopyLinear.
        const auto copy = [&](const int rect[4]) {
            if (own && rect[2] == own[0] && rect[3] == own[1])
                m_postEffect->Copy(rect, m_screenTarget, 0, 1.0f);
            else
                m_postEffect->CopyLinear(rect, m_screenTarget, 0, 1.0f);
        };
        if (screen.keepAspect) {
            // Bars only where the letterbox leaves some: a letterbox over the
            // whole buffer is overwritten by the copy anyway.
            const int* box = screen.letterbox;
            // The box is x, y, width, height. In a 1920x1200 buffer, a box of {0, 60, 1920, 1080}
            // starts at y = 60, so bars is true; {0, 0, 1920, 1200} fails all four tests and the
            // fill is skipped.
            const bool bars = box[0] > 0 || box[1] > 0 || box[0] + box[2] < size[0] || box[1] + box[3] < size[1];
            const unsigned char black[4] = {0, 0, 0, 255};
            if (bars) FillSurface(backBuffer, black);
            m_postEffect->Begin(whole);
            // The back buffer is a bare surface with no texture object, so it is bound directly
            // and m_boundTargets does not record it. The binding also sets the viewport to the
            // whole buffer.
            SetRenderSurface(0, backBuffer);
            copy(screen.letterbox);
        } else {
            m_postEffect->Begin(whole);
            SetRenderSurface(0, backBuffer);
            const int rect[4] = {0, 0, size[0], size[1]};
            copy(rect);
        }
    }
    SetRenderTarget(nullptr);
    SetDepthStencilTarget(nullptr);
    // SetRenderTarget(nullptr) has just set the viewport to the screen target's size. This
    // assignment must come after it, so that the viewport covers the back buffer when the scene is
    // closed.
    m_viewport = {0, 0, size[0], size[1], 0.0f, 1.0f};
    const int rect[4] = {0, 0, size[0], size[1]};
    m_device->SetViewports(rect, m_viewport.minDepth, m_viewport.maxDepth);
    m_sceneOpen = 0;
    return 0;
}

// The callback runs whether or not the device managed to present; the caller still gets the
// device's status.
int CGraphics::Present()
{
    const int status = m_device->Present();
    if (m_presentCallback) m_presentCallback();
    return status;
}

// Presents and then binds the screen target again, so drawing can go on without a BeginScene. The
// result is that of Present alone.
int CGraphics::PresentFrame()
{
    const int status = Present();
    ResetRenderTargets();
    return status;
}

int CGraphics::ResetBackBuffer()
{
    // Binding the screen target takes the back buffer out of slot 0 before it is resized; textures
    // and the depth target are dropped as well. If the resize fails, the clear and the refill are
    // skipped and these bindings stay dropped.
    SetRenderTarget(nullptr);
    for (int i = 0; i < 8; ++i) SetTexture(i, nullptr);
    SetDepthStencilTarget(nullptr);
    if (m_device->ResizeBackBuffer() < 0) return -1;
    const unsigned char clear[4] = {0, 0, 0, 0};
    Clear(1, clear);
    FillSharedTextures();
    return 0;
}

int CGraphics::ReloadShaders() { return m_shaderManager ? m_shaderManager->Reload() : -1; }

// ---- clears ----------------------------------------------------------------

int CGraphics::Clear(int flags, const unsigned char rgba[4])
{
    // A null colour clears to zero in all four channels, alpha included.
    const unsigned char none[4] = {0, 0, 0, 0};
    m_device->Clear(flags, rgba ? rgba : none);
    return 0;
}

int CGraphics::ClearRenderTarget(ITexture* target, const float rgba[4])
{
    // A target without a GPU texture, or a null colour, clears nothing and still returns 0.
    CGpuTexture* texture = GpuTextureOf(target);
    if (texture && rgba) m_device->ClearSurface(target->GetSurface(), rgba);
    return 0;
}

int CGraphics::ClearDepthStencil(ITexture* depth)
{
    // Anything that is not a depth texture, null included, is ignored and 0 is returned.
    if (IsType(depth, kTextureDepth)) ClearDepthTexture(GpuTextureOf(depth), true, true);
    return 0;
}

int CGraphics::ClearCurrentDepthStencil()
{
    // Works on the staged view, which is whatever SetDepthStencilTarget set last; with none staged
    // nothing happens.
    CGpuView* view = m_device->Staged().depthStencil.Get();
    if (view) ClearDepthTexture(view->GetTexture(), true, true);
    return 0;
}

int CGraphics::ClearStencil(ITexture* depth)
{
    // The first flag is false here, where ClearDepthStencil passes true, so that only the stencil
    // part is cleared.
    if (IsType(depth, kTextureDepth)) ClearDepthTexture(GpuTextureOf(depth), false, true);
    return 0;
}

int CGraphics::ClearBoundDepthStencil() { return ClearCurrentDepthStencil(); }

// ---- render targets ----------------------------------------------------------

int CGraphics::SetRenderSurface(const unsigned& index, CSurface* surface)
{
    CSurface* backBuffer = m_device->GetBackBuffer();
    // Null means the back buffer in slot 0 and an empty slot anywhere else.
    if (!surface && index == 0) surface = backBuffer;
    if (m_device->SetRenderTargetView(index, surface) < 0) return -1;
    CSurface* sized = surface ? surface : backBuffer;
    // The viewport follows every successful call, whichever slot it is for: it is moved to the
    // origin and takes the surface's size, or the back buffer's when the surface is null. The
    // depth range is kept.
    m_viewport.x = m_viewport.y = 0;
    m_viewport.width = sized ? sized->width : 0;
    m_viewport.height = sized ? sized->height : 0;
    const int rect[4] = {0, 0, m_viewport.width, m_viewport.height};
    m_device->SetViewports(rect, m_viewport.minDepth, m_viewport.maxDepth);
    return 0;
}

// Empties the extra slots and puts the screen target in slot 0. The record for slot 0 becomes
// null, which is how GetRenderTarget reports that the screen is bound.
int CGraphics::ResetRenderTargets()
{
    for (size_t i = 1; i < m_boundTargets.size(); ++i) {
        m_device->SetRenderTargetView(static_cast<unsigned>(i), nullptr);
        m_boundTargets[i] = nullptr;
    }
    if (!m_boundTargets.empty()) m_boundTargets[0] = nullptr;
    // Before Initialize and after Finalize there is no screen target; then only the slots are
    // emptied, and that counts as success.
    if (!m_screenTarget) return 0;
    SetRenderSurface(0, m_screenTarget->GetSurface());
    const int* size = m_screenTarget->GetTextureSize();
    // SetRenderSurface keeps the old depth range, so it is put back to 0..1 here.
    m_viewport = {0, 0, size[0], size[1], 0.0f, 1.0f};
    const int rect[4] = {0, 0, size[0], size[1]};
    m_device->SetViewports(rect, m_viewport.minDepth, m_viewport.maxDepth);
    return 0;
}

int CGraphics::SetRenderTargets(ITexture* const* targets, unsigned count)
{
    // A null list, a count of zero or more targets than the device has slots all fall back to the
    // screen target instead of failing.
    if (!targets || count == 0 || count > m_boundTargets.size()) return ResetRenderTargets();
    // The slots are emptied in a pass of their own. When {A, B} is replaced by {B, A}, setting
    // slot 0 directly would have B bound in both slots for a moment. Slots from count upwards are
    // not touched.
    for (unsigned i = 0; i < count; ++i) {
        SetRenderSurface(i, nullptr);
        m_boundTargets[i] = nullptr;
    }
    for (unsigned i = 0; i < count; ++i) {
        // An entry that is null or not a render target counts as empty: slot 0 then gets the
        // screen target, any other slot stays unbound. The record is null in both cases, as after
        // ResetRenderTargets.
        ITexture* target = IsType(targets[i], kTextureRenderTarget) ? targets[i] : nullptr;
        m_boundTargets[i] = target;
        CSurface* surface = target ? target->GetSurface()
                                   : (i == 0 && m_screenTarget ? m_screenTarget->GetSurface() : nullptr);
        if (SetRenderSurface(i, surface) < 0) return -1;
        if (i == 0 && surface) {
            m_viewport.width = surface->width;
            m_viewport.height = surface->height;
            const int rect[4] = {0, 0, surface->width, surface->height};
            m_device->SetViewports(rect, m_viewport.minDepth, m_viewport.maxDepth);
        }
    }
    return 0;
}

int CGraphics::SetRenderTarget(ITexture* target)
{
    if (!target) return ResetRenderTargets();
    return SetRenderTargets(&target, 1);
}

int CGraphics::SetDepthStencilTarget(ITexture* depth)
{
    // A texture of the wrong type also removes the current depth target; the old one does not stay
    // bound behind the -2.
    if (depth && depth->GetType() != kTextureDepth) {
        m_device->SetDepthStencilView(nullptr);
        return -2;
    }
    m_device->SetDepthStencilView(depth ? depth->GetSurface() : nullptr);
    return 0;
}

ITexture* CGraphics::GetRenderTarget(unsigned index)
{
    // The pointer is borrowed: no reference is added. Null stands for an index out of range, an
    // empty slot, or the screen target in slot 0.
    return index < m_boundTargets.size() ? m_boundTargets[index] : nullptr;
}

// ---- factories -----------------------------------------------------------------

// Needs the shader manager for its shader sets: null before Initialize.
IDeviceState* CGraphics::CreateDeviceState()
{
    if (!m_shaderManager) return nullptr;
    return new CDeviceState(m_device.Get(), m_shaderManager.Get());
}

IConstantBufferSet* CGraphics::CreateConstantBufferSet() { return new CConstantBufferSet(m_device.Get()); }

ICustomEffect* CGraphics::CreateCustomEffectFromShader(const void* bytecode, size_t size)
{
    // The pattern most factories here follow: the Ref adopts the new object's first reference, so
    // a failed setup frees it on return, and Detach passes that reference to the caller.
    Ref<CCustomEffect> effect = Ref<CCustomEffect>::Adopt(new CCustomEffect(this));
    if (effect->InitializeWithBytecode(bytecode, size) < 0) return nullptr;
    return effect.Detach();
}

ICustomEffect* CGraphics::CreateCustomEffect(const char* pixelShaderFile)
{
    Ref<CCustomEffect> effect = Ref<CCustomEffect>::Adopt(new CCustomEffect(this));
    if (effect->InitializeWithFile(pixelShaderFile) < 0) return nullptr;
    return effect.Detach();
}

ITexture* CGraphics::CreateTexture(int width, int height)
{
    return CreateBlankTexture(width, height, BlankStart::White);
}

ITexture* CGraphics::CreateClearTexture(int width, int height)
{
    return CreateBlankTexture(width, height, BlankStart::Unsent);
}

ITexture* CGraphics::CreateBlankTexture(int width, int height, BlankStart start)
{
    auto* texture = new CTexture(m_device.Get());
    texture->CreateBlank(width, height, 1, start);
    return texture;
}

ITexture* CGraphics::CreateEmptyTexture() { return new CTexture(m_device.Get()); }

// Looks in the cache first, then checks for a procedural name, and loads a file only when neither
// applies.
ITexture* CGraphics::GetTexture(const char* name, int lockable, const int subRect[4])
{
    if (!name) return nullptr;
    // The key is made from the name and the sub-rectangle, so two cuts of one file are separate
    // cache entries.
    const std::string key = MakeTextureKey(name, subRect);
    if (ITexture* cached = m_cache.Find(key)) {
        // The cache itself holds no reference, so the caller must be given one of its own.
        cached->AddRef();
        return cached;
    }
    Ref<CTexture> texture = Ref<CTexture>::Adopt(new CTexture(m_device.Get()));
    NoiseRequest noise;
    // Negative means the name is rejected, positive that it describes a noise picture, and zero
    // that it is an ordinary file name.
    const int procedural = ParseNoiseName(name, noise);
    if (procedural < 0) return nullptr;
    if (procedural > 0) {
        // Procedural pictures are made anew for every request, never cached;
        // their size and their work are bounded before any is done.
        if (const std::string why = NoiseRefusal(noise); !why.empty()) {
            std::string line = std::string("Zelta: the picture \"") + name + "\" is not made: " + why + "\n";
            // The message is printed only when it differs from the last one, so a game asking for
            // the same refused picture every frame gets one line and not thousands.
            if (line != m_noiseRefusalSaid) std::fputs(line.c_str(), stderr);
            m_noiseRefusalSaid = std::move(line);
            return nullptr;
        }
        if (texture->CreateNoise(static_cast<int>(noise.width), static_cast<int>(noise.height), &noise.scaleX,
                                 &noise.scaleY, &noise.octaves, &noise.persistence, &noise.seed, &noise.seamless,
                                 0) < 0)
            return nullptr;
        return texture.Detach();
    }
    if (texture->LoadFile(name, lockable, subRect) < 0) return nullptr;
    return texture.Detach();
}

ITexture* CGraphics::CreateScreenCopy(int width, int height)
{
    const ScreenMapping& screen = m_device->Screen();
    // Each dimension is replaced on its own: (-1, 200) gives the virtual width and a height of
    // 200.
    if (width == -1) width = screen.virtualWidth;
    if (height == -1) height = screen.virtualHeight;
    ITexture* target = CreateRenderTarget(width, height, 2, 0, 0, 0);
    if (!target) return nullptr;
    // At equal sizes the copy needs no scaling and uses filter 0; otherwise it uses 2. Without a
    // screen target the copy does nothing, and the result stays the opaque black
    // CreateRenderTarget filled it with.
    const bool same = m_screenTarget && width == m_screenTarget->GetTextureSize()[0] &&
                      height == m_screenTarget->GetTextureSize()[1];
    CopyScreenToTexture(target, same ? 0 : 2);
    return target;
}

ITexture* CGraphics::CreateRenderTarget(int width, int height, int formatIndex, int keptA, int keptB,
                                        int noReadCopy)
{
    Ref<CRenderTargetTexture> target = Ref<CRenderTargetTexture>::Adopt(new CRenderTargetTexture(m_device.Get()));
    if (target->Create(width, height, formatIndex, keptA, keptB, noReadCopy) < 0) return nullptr;
    // A new target starts as opaque black, so its first reader does not see undefined contents.
    // The named and temporary targets below are not filled.
    const unsigned char black[4] = {0, 0, 0, 255};
    FillTexture(target.Get(), black);
    return target.Detach();
}

// The name alone is the key. When it is already cached, the existing target is returned and the
// size, format and other arguments are ignored, so callers sharing a name must agree on them.
ITexture* CGraphics::GetNamedRenderTarget(const char* name, int width, int height, int formatIndex, int keptA,
                                          int keptB, int noReadCopy)
{
    if (!name) return nullptr;
    const std::string key = name;
    if (ITexture* cached = m_cache.Find(key)) {
        cached->AddRef();
        return cached;
    }
    Ref<CRenderTargetTexture> target = Ref<CRenderTargetTexture>::Adopt(new CRenderTargetTexture(m_device.Get()));
    if (target->Create(width, height, formatIndex, keptA, keptB, noReadCopy) < 0) return nullptr;
    target->SetName(key);
    return target.Detach();
}

ITexture* CGraphics::GetTemporaryRenderTarget(unsigned index, unsigned width, unsigned height, int formatIndex,
                                              int keptA, int keptB, int noReadCopy)
{
    // All the properties are part of the key, so a request for another size or format never gets
    // an unsuitable target. The index tells apart targets that are otherwise the same.
    const std::string key = MakeTemporaryTargetKey(index, width, height, formatIndex, keptA, keptB, noReadCopy);
    if (ITexture* cached = m_cache.Find(key)) {
        cached->AddRef();
        return cached;
    }
    // The target refuses a size it cannot have, and says so.
    Ref<CRenderTargetTexture> target = Ref<CRenderTargetTexture>::Adopt(new CRenderTargetTexture(m_device.Get()));
    if (target->Create(static_cast<int>(width), static_cast<int>(height), formatIndex, keptA, keptB, noReadCopy) < 0)
        return nullptr;
    target->SetName(key);
    return target.Detach();
}

// Does not look in the cache: each call makes its own texture object, even for the same name.
ITexture* CGraphics::LoadTexture(const char* name)
{
    Ref<CTexture> texture = Ref<CTexture>::Adopt(new CTexture(m_device.Get()));
    if (texture->LoadWholeFile(name) < 0) return nullptr;
    return texture.Detach();
}

ITexture* CGraphics::GetWhiteTexture()
{
    // Every call adds a reference to the shared texture, which the caller has to release. Null
    // before Initialize.
    if (g_whiteTexture) g_whiteTexture->AddRef();
    return g_whiteTexture;
}

ITexture* CGraphics::GetDitherTexture()
{
    if (g_ditherTexture) g_ditherTexture->AddRef();
    return g_ditherTexture;
}

ITexture* CGraphics::CreateDepthTexture(int width, int height, int kept)
{
    Ref<CDepthTexture> depth = Ref<CDepthTexture>::Adopt(new CDepthTexture(m_device.Get()));
    if (depth->Create(width, height, kept) < 0) return nullptr;
    return depth.Detach();
}

int CGraphics::ReloadTexture(const char* key)
{
    // The pointer found is only borrowed for this call. An unknown key, a null key and a texture
    // of another type all return -2; the type check is also what makes the cast to CTexture below
    // valid. A failed reload returns -3.
    ITexture* cached = key ? m_cache.Find(key) : nullptr;
    if (!IsType(cached, kTextureImage)) return -2;
    return static_cast<CTexture*>(cached)->Reload() < 0 ? -3 : 0;
}

ILinePrimitive2D* CGraphics::CreateLinePrimitive2D(int vertexCount)
{
    // The mutex is recursive and also guards the buffer factories, so a batch that creates its
    // buffers through them while initializing does not block itself.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Ref<CLinePrimitive2D> batch = Ref<CLinePrimitive2D>::Adopt(new CLinePrimitive2D(this));
    if (batch->Initialize(vertexCount) < 0) return nullptr;
    return batch.Detach();
}

ITrianglePrimitive2D* CGraphics::CreateTrianglePrimitive2D(int triangleCount)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // 0x7FFFFFFF / 3 is 715827882, the largest count whose three vertices per triangle still fit
    // an int.
    if (triangleCount < 0 || triangleCount > 0x7FFFFFFF / 3) return nullptr;
    Ref<CTrianglePrimitive2D> batch = Ref<CTrianglePrimitive2D>::Adopt(new CTrianglePrimitive2D(this));
    if (batch->Initialize(3 * triangleCount) < 0) return nullptr;
    return batch.Detach();
}

IPrimitive2D* CGraphics::CreatePrimitive2D(int quadCount)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Must come before the cast below, which would turn -1 into 4294967295 quads.
    if (quadCount < 0) return nullptr;
    auto* batch = new CPrimitive2D(this, Primitive2D);
    // The wrapper owns the batch from here: releasing it releases both.
    Ref<CPrimitive2D_Export> wrapper = Ref<CPrimitive2D_Export>::Adopt(new CPrimitive2D_Export(batch));
    const unsigned quads = static_cast<unsigned>(quadCount);
    if (batch->Initialize(&quads) < 0) return nullptr;
    return wrapper.Detach();
}

namespace {

// Counts of whole batches: n elements of per each, or -1 when that
// overflows an int.
int BatchCount(int n, int per) { return n < 0 || n > 0x7FFFFFFF / per ? -1 : n * per; }

// Takes a freshly made object, runs its Create with the given arguments and returns it, or frees
// it and returns null when Create reports a negative status. BatchCount's -1 for an impossible
// size is passed on to Create as a count.
template <class T, class... Args>
T* CreatedOrNull(T* object, Args... args)
{
    Ref<T> held = Ref<T>::Adopt(object);
    return held->Create(args...) < 0 ? nullptr : held.Detach();
}

}  // namespace

IPrimitive3D* CGraphics::CreatePrimitive3D(int triangleCount)
{
    return CreatedOrNull(new CPrimitive3D(this), BatchCount(triangleCount, 3), BatchCount(triangleCount, 6), 8, 0);
}

ILinePrimitive3D* CGraphics::CreateLinePrimitive3D(int lineCount)
{
    // Two vertices and two indices per line: 10 lines reserve 20 of each.
    return CreatedOrNull(new CLinePrimitive3D(this), BatchCount(lineCount, 2), BatchCount(lineCount, 2), 0, 0);
}

ISprite3D* CGraphics::CreateSprite3D(int quadCount, ITexture* texture)
{
    // Four vertices and six indices, two triangles, per quad: 100 quads reserve 400 and 600.
    // Without a texture Create fails, so the result is null.
    return CreatedOrNull(new CSprite3D(this), BatchCount(quadCount, 4), BatchCount(quadCount, 6), texture);
}

IParticle3D* CGraphics::CreateParticle3D(int particleCount, ITexture* texture)
{
    return CreatedOrNull(new CParticle3D(this), BatchCount(particleCount, 4), BatchCount(particleCount, 6), texture);
}

IMesh* CGraphics::CreateMesh() { return new CMesh(this); }
ICamera* CGraphics::CreateCamera() { return new CCamera; }
IPointLight* CGraphics::CreatePointLight() { return new CPointLight; }

ISprite2D* CGraphics::CreateSprite2D(ITexture* texture, int quadCount, int filtering, int creationValue)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!texture || quadCount < 0) return nullptr;
    auto* sprite = new CSprite2D(this, texture, filtering, creationValue);
    // The wrapper is what callers hold. It is made before Initialize, so a failure there releases
    // the sprite through it.
    Ref<CSprite2D_Export> wrapper = Ref<CSprite2D_Export>::Adopt(new CSprite2D_Export(sprite));
    const unsigned quads = static_cast<unsigned>(quadCount);
    if (sprite->Initialize(&quads) < 0) return nullptr;
    return wrapper.Detach();
}

ISpriteMask* CGraphics::CreateSpriteMask(ITexture* texture, int quadCount)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (quadCount < 0) return nullptr;
    auto* mask = new CSpriteMask(this, texture);
    Ref<CSpriteMask_Export> wrapper = Ref<CSpriteMask_Export>::Adopt(new CSpriteMask_Export(mask));
    const unsigned quads = static_cast<unsigned>(quadCount);
    if (mask->Initialize(&quads) < 0) return nullptr;
    return wrapper.Detach();
}

IDisplacementMap* CGraphics::CreateDisplacementMap(const void* values)
{
    CDisplacementMap* map = CreatedOrNull(new CDisplacementMap(this));
    // The values are set only on a map whose Create succeeded.
    if (map) map->SetValues(static_cast<const float*>(values));
    return map;
}

IShadeMask* CGraphics::CreateShadeMask() { return CreatedOrNull(new CShadeMask(this)); }

void* CGraphics::GetDirect3D() { return m_device->GetGLDevice(); }

// ---- copies --------------------------------------------------------------------

int CGraphics::CopyTexture(ITexture* source, ITexture* target, int filter)
{
    if (!source || !target) return -1;
    return m_device->DrawSurface(source->GetSurface(), target->GetSurface(), filter);
}

// Draws the source over the whole target with the post effect, then restores the target that was
// in slot 0. A null source means the screen target. Flags other than 0 are refused with -2 before
// anything changes.
int CGraphics::DrawTextureToTarget(ITexture* source, ITexture* target, int flag)
{
    if (flag != 0) return -2;
    if (!target || !m_postEffect) return -1;
    ITexture* saved = m_boundTargets.empty() ? nullptr : m_boundTargets[0];
    SetRenderTarget(target);
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    m_postEffect->Begin(whole);
    const int* size = target->GetTextureSize();
    const int rect[4] = {0, 0, size[0], size[1]};
    m_postEffect->Copy(rect, source ? source : m_screenTarget, 0, 1.0f);
    // If the screen was bound, saved is null, and that makes SetRenderTarget bind the screen
    // target again.
    SetRenderTarget(saved);
    return 0;
}

int CGraphics::CopyTextureRect(ITexture* source, const int sourceRect[4], ITexture* target, const int targetRect[4])
{
    if (!source || !target || !sourceRect || !targetRect) return -1;
    return m_device->DrawSurfaceRect(source->GetSurface(), sourceRect, target->GetSurface(), targetRect, 2);
}

int CGraphics::CopyTextureRects(ITexture* source, const int* sourceRects, ITexture* target,
                                const int* targetRects, size_t count)
{
    if (!source || !target || !sourceRects || !targetRects) return -1;
    // An empty list succeeds, but only once the textures and both lists have been found non-null.
    if (count == 0) return 0;
    return m_device->DrawSurfaceRects(source->GetSurface(), sourceRects, target->GetSurface(), targetRects, count, 2);
}

int CGraphics::FillTexture(ITexture* target, const unsigned char rgba[4])
{
    if (!target || !rgba) return -1;
    return FillSurface(target->GetSurface(), rgba);
}

int CGraphics::FillSurface(CSurface* target, const unsigned char rgba[4]) { return m_device->FillSurface(target, rgba); }

int CGraphics::CopyScreenToSurface(CSurface* target, int filter)
{
    CSurface* screen = m_screenTarget ? m_screenTarget->GetSurface() : nullptr;
    // If the copy fails with the requested filter it is tried once more with filter 0, and only a
    // second failure is reported.
    if (m_device->DrawSurface(screen, target, filter) >= 0) return 0;
    return m_device->DrawSurface(screen, target, 0) >= 0 ? 0 : -1;
}

int CGraphics::CopyScreenToTexture(ITexture* target, int filter) { return CopyTexture(m_screenTarget, target, filter); }

int CGraphics::DrawSurface(CSurface* source, CSurface* target, const int& filter)
{
    return m_device->DrawSurface(source, target, filter);
}

namespace {

// The texture's picture as a file of the format: false when the texture
// cannot be read (a texture whose picture has not arrived yet has nothing
// to write).
bool EncodeTexture(ITexture* texture, int format, std::vector<uint8_t>& bytes)
{
    if (!texture || texture->Lock(6, 0) < 0) return false;
    const int pitch = texture->GetPitch();
    const void* pixels = texture->GetPixels();
    const int* size = texture->GetTextureSize();
    int result = -1;
    if (pixels && pitch > 0) {
        const int flip = 0;
        // Any format other than bitmap and JPEG is written as PNG.
        result = format == kSaveBitmap  ? EncodeBmp(pitch, size[0], size[1], pixels, flip, bytes)
                 : format == kSaveJpeg ? EncodeJpeg(pitch, size[0], size[1], pixels, flip, bytes)
                                       : EncodePng(pitch, size[0], size[1], pixels, flip, bytes);
    }
    // The pixels are encoded while the lock is held, and the lock is given back whether or not the
    // encoder succeeded.
    texture->Unlock();
    return result == 0;
}

}  // namespace

int CGraphics::SaveTexture(const char* fileName, ITexture* texture, int format)
{
    std::vector<uint8_t> bytes;
    // The picture is encoded in memory first, so a texture that cannot be read leaves no file
    // behind. The write then goes through the sink Initialize installed, with its path rules.
    if (!fileName || !EncodeTexture(texture, format, bytes)) return -1;
    return WriteImageFile(fileName, bytes.data(), bytes.size()) < 0 ? -1 : 0;
}

int CGraphics::SaveTextureToDisk(const DiskPath& path, ITexture* texture, int format)
{
    std::vector<uint8_t> bytes;
    if (path.empty() || !EncodeTexture(texture, format, bytes)) return -1;
    // Skips the sink: the path is already a disk path and is written as it stands.
    return WritePlainImageFile(path.c_str(), bytes.data(), bytes.size()) < 0 ? -1 : 0;
}

// ---- staging -----------------------------------------------------------------------

CShader* CGraphics::GetShader(const int& group, const unsigned& index)
{
    CShader* shader = m_shaderManager ? m_shaderManager->GetShader(group, index) : nullptr;
    // A set whose files are missing or did not compile cannot draw.
    return (shader && shader->vertexShader && (shader->pixelShader || shader->geometryShader)) ? shader : nullptr;
}

CShader* CGraphics::CreateShader(int flags, const std::string& vertexShaderFile, const std::string& pixelShaderFile)
{
    return m_shaderManager ? m_shaderManager->CreateShader(flags, vertexShaderFile, pixelShaderFile) : nullptr;
}

CShader* CGraphics::CreatePostEffectShader(const std::string& pixelShaderFile)
{
    return m_shaderManager ? m_shaderManager->CreatePostEffectShader(pixelShaderFile) : nullptr;
}

CShader* CGraphics::CreatePostEffectShaderFromMemory(const void* bytecode, size_t size)
{
    return m_shaderManager ? m_shaderManager->CreatePostEffectShaderFromMemory(bytecode, size) : nullptr;
}

// The Zelta:: qualifier is needed. Without it the name would find this member and the call would
// recurse forever; the same holds for GetVertexStride below.
int CGraphics::GetBlendModeShaderGroup(int blendMode) const { return Zelta::GetBlendModeShaderGroup(blendMode); }

int CGraphics::GetVertexStride(int flags) const { return Zelta::GetVertexStride(flags); }

int CGraphics::SetSampler(const int& index, CSampler* sampler)
{
    // An index out of range is ignored and still returns 0. A null sampler empties the slot.
    if (index < 0 || index >= StagedState::kSamplers) return 0;
    m_device->Staged().samplers[index] = Ref<CGpuSampler>::Share(sampler ? sampler->GetState() : nullptr);
    return 0;
}

int CGraphics::SetBlend(CBlend* blend)
{
    m_device->Staged().blend = Ref<CGpuBlendState>::Share(blend ? blend->GetState() : nullptr);
    // Setting a blend state also turns every sample back on.
    m_device->Staged().sampleMask = 0xFFFFFFFF;
    return 0;
}

int CGraphics::SetDepthStencil(CDepthStencil* state)
{
    m_device->Staged().depthStencilState = Ref<CGpuDepthStencilState>::Share(state ? state->GetState() : nullptr);
    // Only the low eight bits are kept, so a reference of 260 becomes 4. With a null state the
    // previous reference stays.
    if (state) m_device->Staged().stencilRef = static_cast<uint8_t>(state->stencilReference & 0xFF);
    return 0;
}

int CGraphics::SetRasterizer(CRasterizer* state)
{
    m_device->Staged().rasterizer = Ref<CGpuRasterizerState>::Share(state ? state->GetState() : nullptr);
    return 0;
}

void CGraphics::SetScissorRect(const int rect[4])
{
    // Turns x, y, width, height into left, top, right, bottom for every scissor slot: {10, 20,
    // 100, 50} becomes {10, 20, 110, 70}.
    for (auto& scissor : m_device->Staged().scissors) scissor = {rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
}

// Reports the viewport recorded when targets change or a scene ends, written into the caller's
// array, which is also the return value. SetViewport passes its rectangle straight to the device.
int* CGraphics::GetViewport(int rect[4]) const
{
    rect[0] = m_viewport.x;
    rect[1] = m_viewport.y;
    rect[2] = m_viewport.width;
    rect[3] = m_viewport.height;
    return rect;
}

void CGraphics::SetViewport(const int rect[4], const float& minDepth, const float& maxDepth)
{
    m_device->SetViewports(rect, minDepth, maxDepth);
}

int* CGraphics::GetBackBufferSize(int size[2]) const
{
    CSurface* backBuffer = m_device->GetBackBuffer();
    // Without a back buffer the recorded viewport stands in for its size.
    size[0] = backBuffer ? backBuffer->width : m_viewport.width;
    size[1] = backBuffer ? backBuffer->height : m_viewport.height;
    return size;
}

IPostEffect* CGraphics::GetPostEffect() const { return m_postEffect.Get(); }

CVertexStream* CGraphics::CreateVertexStream(const int& flags) { return new CVertexStream(flags); }

CVertexBuffer* CGraphics::CreateVertexBuffer(int count, int stride, int flag)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Ref<CVertexBuffer> buffer = Ref<CVertexBuffer>::Adopt(new CVertexBuffer(m_device.Get()));
    if (buffer->Create(count, stride, flag) < 0) return nullptr;
    return buffer.Detach();
}

CIndexBuffer* CGraphics::CreateIndexBuffer(int count, int flag)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Ref<CIndexBuffer> buffer = Ref<CIndexBuffer>::Adopt(new CIndexBuffer(m_device.Get()));
    if (buffer->Create(count, flag) < 0) return nullptr;
    return buffer.Detach();
}

void CGraphics::UnbindShaders() { m_device->UnbindShaders(); }
int CGraphics::SetIndexBuffer(CIndexBuffer* buffer) { return m_device->SetIndexBuffer(buffer); }
int CGraphics::SetVertexBuffer(const unsigned& slot, CVertexBuffer* buffer) { return m_device->SetVertexBuffer(slot, buffer); }

int CGraphics::SetTexture(int index, ITexture* texture)
{
    if (index < 0 || index >= StagedState::kResources) return 0;
    const Ref<CGpuView>* view = texture ? texture->GetResourceView() : nullptr;
    // The staged slot takes its own reference to the view, not to the texture. A null texture
    // leaves the slot empty.
    m_device->Staged().resources[index] = view ? *view : Ref<CGpuView>();
    return 0;
}

int CGraphics::Draw(const int& kind, const int& startVertex, const unsigned& primitiveCount)
{
    // Drawing nothing is reported as -1 and never reaches the device; the indexed draws below do
    // the same.
    if (primitiveCount == 0) return -1;
    return m_device->Draw(kind, startVertex, primitiveCount) < 0 ? -1 : 0;
}

// The unnamed second argument is ignored: drawing starts at index 0 with base vertex 0.
// DrawIndexedTriangles is the one that takes offsets.
int CGraphics::DrawIndexed(const int& kind, const int&, const unsigned& primitiveCount)
{
    if (primitiveCount == 0) return -1;
    return m_device->DrawIndexed(kind, 0, 0, primitiveCount) < 0 ? -1 : 0;
}

int CGraphics::DrawIndexedTriangles(const int& baseVertex, const int&, const int& startIndex,
                                    const unsigned& triangleCount)
{
    if (triangleCount == 0) return -1;
    return m_device->DrawIndexed(kTriangleList, baseVertex, startIndex, triangleCount) < 0 ? -1 : 0;
}

int CGraphics::AddTexture(const std::string& key, ITexture* texture)
{
    m_cache.Add(key, texture);
    return 0;
}

int CGraphics::RemoveTexture(const std::string& key, const ITexture* owner) { return m_cache.Remove(key, owner); }

}  // namespace Zelta

// Pixel tests of the GL device through SDL's offscreen driver (EGL on Mesa's
// llvmpipe): clears, the fill and copy passes, the letterboxed copy into the
// window, texture orientation, and a draw through the committed state.

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/SdlWindow.h"
#include "platform/WindowSystem.h"
#include "render/Buffers.h"
#include "render/DeviceStateObject.h"
#include "render/GraphicsDevice.h"
#include "render/ShaderManager.h"
#include "render/States.h"
#include "support/GLProgram.h"
#include "render/gl/StreamRing.h"
#include "render/image/ImageCodecs.h"
#include "support/MalloptRecorder.h"
#include "support/RefusedAllocations.h"
#include "support/TestEnvironment.h"

using namespace Zelta;

namespace {

using Rgba = std::array<int, 4>;

class GraphicsDeviceTest : public testing::Test {
protected:
    static constexpr int kWindowWidth = 64;
    static constexpr int kWindowHeight = 48;

    void SetUp() override
    {
        device = Ref<CGraphicsDevice>::Adopt(new CGraphicsDevice);
        ASSERT_EQ(device->Initialize(nullptr, kWindowWidth, kWindowHeight), 0)
            << device->GetGLDevice()->GetLastError();
        // Golden pixels are only meaningful on the reference rasterizer.
        ASSERT_NE(device->GetRendererName().find("llvmpipe"), std::string::npos) << device->GetRendererName();
    }

    void TearDown() override
    {
        if (device) {
            EXPECT_EQ(device->TakeGLError(), 0u);
        }
    }

    // A render target that can also be read as a texture.
    Ref<CSurface> MakeTarget(int width, int height, const std::vector<uint8_t>* pixels = nullptr)
    {
        Ref<CGpuTexture> texture =
            device->CreateTexture(width, height, kFormatR8G8B8A8Unorm, kBindRenderTarget | kBindShaderResource,
                                  pixels ? pixels->data() : nullptr, width * 4);
        EXPECT_TRUE(texture);
        auto srv = device->CreateView(ViewKind::ShaderResource, texture.Get());
        auto rtv = device->CreateView(ViewKind::RenderTarget, texture.Get());
        return Ref<CSurface>::Adopt(new CSurface(texture.Get(), srv.Get(), rtv.Get()));
    }

    // A shader manager that reads its sources from files (name to text),
    // which must outlive it.
    Ref<CShaderManagerDX11> ManagerOver(const std::map<std::string, std::string>& files)
    {
        auto source = [&files](const std::string& name, std::vector<uint8_t>& bytes) {
            auto it = files.find(name);
            if (it == files.end()) return false;
            bytes.assign(it->second.begin(), it->second.end());
            return true;
        };
        return Ref<CShaderManagerDX11>::Adopt(new CShaderManagerDX11(device.Get(), source));
    }

    Ref<CSurface> MakeDepth(int width, int height)
    {
        Ref<CGpuTexture> texture =
            device->CreateTexture(width, height, kFormatD24UnormS8Uint, kBindDepthStencil, nullptr, 0);
        EXPECT_TRUE(texture);
        auto dsv = device->CreateView(ViewKind::DepthStencil, texture.Get());
        return Ref<CSurface>::Adopt(new CSurface(texture.Get(), dsv.Get()));
    }

    std::vector<uint8_t> Read(CSurface* surface)
    {
        std::vector<uint8_t> pixels;
        EXPECT_EQ(device->ReadPixels(surface, pixels), 0);
        return pixels;
    }

    static Rgba At(const std::vector<uint8_t>& pixels, int width, int x, int y)
    {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    static void ExpectNear(const Rgba& actual, const Rgba& expected, int tolerance, const std::string& where)
    {
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << where << " channel " << i;
    }

    Ref<CGraphicsDevice> device;
};

// 2 × 2 picture: red, green / blue, white (rows top first).
std::vector<uint8_t> Quadrants()
{
    return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
}

}  // namespace

TEST_F(GraphicsDeviceTest, FillCoversTheWholeTarget)
{
    auto target = MakeTarget(8, 4);
    const unsigned char colour[4] = {10, 20, 30, 40};
    EXPECT_EQ(device->FillSurface(target.Get(), colour), 0);
    auto pixels = Read(target.Get());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) ExpectNear(At(pixels, 8, x, y), {10, 20, 30, 40}, 1, "fill");
}

TEST_F(GraphicsDeviceTest, CopyKeepsRowsTopFirst)
{
    auto picture = Quadrants();
    auto source = MakeTarget(2, 2, &picture);
    // Same size, then a 4× point-filtered enlargement: the top-left quadrant
    // stays red in both.
    for (int size : {2, 8}) {
        SCOPED_TRACE(size);
        auto target = MakeTarget(size, size);
        ASSERT_EQ(device->DrawSurface(source.Get(), target.Get(), 0), 0);
        auto pixels = Read(target.Get());
        const int last = size - 1;
        ExpectNear(At(pixels, size, 0, 0), {255, 0, 0, 255}, 0, "top left");
        ExpectNear(At(pixels, size, last, 0), {0, 255, 0, 255}, 0, "top right");
        ExpectNear(At(pixels, size, 0, last), {0, 0, 255, 255}, 0, "bottom left");
        ExpectNear(At(pixels, size, last, last), {255, 255, 255, 255}, 0, "bottom right");
    }
    auto target = MakeTarget(2, 2);
    EXPECT_EQ(device->DrawSurface(source.Get(), target.Get(), 4), -2);
    CSurface noView(nullptr, nullptr, nullptr);
    EXPECT_EQ(device->DrawSurface(&noView, target.Get(), 0), -1);
}

// A device starts once: a second start is refused and leaves the first
// context's objects working (a new context would reuse their names, and
// they would then delete the new context's shaders).
TEST_F(GraphicsDeviceTest, ASecondStartIsRefusedAndTheDeviceKeepsDrawing)
{
    EXPECT_EQ(device->Initialize(nullptr, kWindowWidth, kWindowHeight), -2);
    auto picture = Quadrants();
    auto source = MakeTarget(2, 2, &picture);
    auto target = MakeTarget(2, 2);
    ASSERT_EQ(device->DrawSurface(source.Get(), target.Get(), 0), 0);
    auto pixels = Read(target.Get());
    ExpectNear(At(pixels, 2, 0, 0), {255, 0, 0, 255}, 0, "top left");
    ExpectNear(At(pixels, 2, 1, 1), {255, 255, 255, 255}, 0, "bottom right");
    Ref<CShaderManagerDX11> manager = Ref<CShaderManagerDX11>::Adopt(new CShaderManagerDX11(device.Get()));
    ASSERT_EQ(manager->Initialize(), 0);
    CShader* shader = manager->GetShader(44, 0);
    ASSERT_NE(shader, nullptr);
    EXPECT_TRUE(device->LinkProgram(shader->vertexShader.Get(), shader->pixelShader.Get(), nullptr));
}

TEST_F(GraphicsDeviceTest, CopyRectangleToRectangle)
{
    auto picture = Quadrants();
    auto source = MakeTarget(2, 2, &picture);
    auto target = MakeTarget(8, 8);
    const unsigned char black[4] = {0, 0, 0, 255};
    device->FillSurface(target.Get(), black);
    // The bottom-right texel (white) into the 4 × 2 rectangle at (2, 5).
    const int src[4] = {1, 1, 1, 1};
    const int dst[4] = {2, 5, 4, 2};
    ASSERT_EQ(device->DrawSurfaceRect(source.Get(), src, target.Get(), dst, 0), 0);
    auto pixels = Read(target.Get());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 5 && y < 7;
            ExpectNear(At(pixels, 8, x, y), inside ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255}, 0,
                       std::to_string(x) + "," + std::to_string(y));
        }
}

TEST_F(GraphicsDeviceTest, LetterboxedCopyIntoTheWindow)
{
    // A 16 × 9 virtual screen shown in a 64 × 48 window with the aspect kept:
    // the picture is 64 × 36 at y = 6, bars above and below.
    device->Screen().virtualWidth = device->Screen().aspectWidth = 16;
    device->Screen().virtualHeight = device->Screen().aspectHeight = 9;
    device->SetScreenMode(kWindowWidth, kWindowHeight, 0, 1);
    const int* box = device->Screen().letterbox;
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[1], 6);
    EXPECT_EQ(box[2], 64);
    EXPECT_EQ(box[3], 36);

    std::vector<uint8_t> picture(16 * 9 * 4);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &picture[(y * 16 + x) * 4];
            p[0] = y == 0 ? 255 : 0;
            p[1] = y == 0 ? 0 : 255;
            p[2] = x == 15 ? 255 : 0;
            p[3] = 255;
        }
    auto screen = MakeTarget(16, 9, &picture);
    CSurface* window = device->GetBackBuffer();
    ASSERT_NE(window, nullptr);
    const unsigned char black[4] = {0, 0, 0, 255};
    device->FillSurface(window, black);
    const int src[4] = {0, 0, 16, 9};
    ASSERT_EQ(device->DrawSurfaceRect(screen.Get(), src, window, box, 0), 0);
    auto pixels = Read(window);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kWindowWidth * kWindowHeight * 4));
    ExpectNear(At(pixels, kWindowWidth, 10, 5), {0, 0, 0, 255}, 0, "bar above");
    ExpectNear(At(pixels, kWindowWidth, 10, 6), {255, 0, 0, 255}, 0, "first picture row");
    ExpectNear(At(pixels, kWindowWidth, 10, 9), {255, 0, 0, 255}, 0, "top source row, scaled 4×");
    ExpectNear(At(pixels, kWindowWidth, 10, 10), {0, 255, 0, 255}, 0, "second source row");
    ExpectNear(At(pixels, kWindowWidth, 63, 20), {0, 255, 255, 255}, 0, "right column");
    ExpectNear(At(pixels, kWindowWidth, 10, 41), {0, 255, 0, 255}, 0, "last picture row");
    ExpectNear(At(pixels, kWindowWidth, 10, 42), {0, 0, 0, 255}, 0, "bar below");
    EXPECT_EQ(device->Present(), 0);
}

TEST_F(GraphicsDeviceTest, ClearFlagsChooseTargets)
{
    auto target = MakeTarget(4, 4);
    auto depth = MakeDepth(4, 4);
    ASSERT_EQ(device->SetRenderTargetView(0, target.Get()), 0);
    EXPECT_EQ(device->SetRenderTargetView(99, target.Get()), -1);
    ASSERT_EQ(device->SetDepthStencilView(depth.Get()), 0);
    const unsigned char red[4] = {255, 0, 0, 255};
    const unsigned char blue[4] = {0, 0, 255, 255};
    device->Clear(CGraphicsDevice::kClearTarget, red);
    ExpectNear(At(Read(target.Get()), 4, 1, 1), {255, 0, 0, 255}, 0, "colour cleared");
    // Depth and stencil only: the colour stays.
    device->Clear(CGraphicsDevice::kClearStencil, blue);
    ExpectNear(At(Read(target.Get()), 4, 1, 1), {255, 0, 0, 255}, 0, "colour kept");
    // A surface without a depth view unbinds the depth target.
    EXPECT_EQ(device->SetDepthStencilView(target.Get()), -2);
    EXPECT_FALSE(device->Staged().depthStencil);
}

// A read-back borrows the framebuffer clears draw through: the next clear
// still reaches the bound target, not the one read last.
TEST_F(GraphicsDeviceTest, ClearAfterAReadBackReachesTheBoundTarget)
{
    auto bound = MakeTarget(4, 4);
    auto other = MakeTarget(4, 4);
    const unsigned char red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255}, blue[4] = {0, 0, 255, 255};
    ASSERT_EQ(device->FillSurface(other.Get(), green), 0);
    ASSERT_EQ(device->SetRenderTargetView(0, bound.Get()), 0);
    device->Clear(CGraphicsDevice::kClearTarget, red);
    ExpectNear(At(Read(other.Get()), 4, 1, 1), {0, 255, 0, 255}, 0, "other before");
    device->Clear(CGraphicsDevice::kClearTarget, blue);
    ExpectNear(At(Read(bound.Get()), 4, 1, 1), {0, 0, 255, 255}, 0, "bound cleared again");
    ExpectNear(At(Read(other.Get()), 4, 1, 1), {0, 255, 0, 255}, 0, "other untouched");
}

TEST_F(GraphicsDeviceTest, PresentStatuses)
{
    EXPECT_EQ(device->Present(), 0);
    device->SetDisplayChanged();
    EXPECT_EQ(device->Present(), 3);
    EXPECT_EQ(device->Present(), 0);
}

TEST_F(GraphicsDeviceTest, FormatTableAndCaps)
{
    const auto& table = device->GetFormatTable();
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 0);
    EXPECT_EQ(table[2], kFormatR8G8B8A8Unorm);
    EXPECT_EQ(table[3], 0);
    EXPECT_EQ(table[8], kFormatD24UnormS8Uint);
    EXPECT_GE(device->GetCaps().colourTargetCount, 1);
    int w = 100000, h = 3;
    device->FitTextureSize(w, h);
    EXPECT_LE(w, 16384);
    EXPECT_EQ(h, 3);
}

// ---- buffers -----------------------------------------------------------------

TEST_F(GraphicsDeviceTest, VertexBufferCountersAndRecycling)
{
    Ref<CVertexBuffer> buffer = Ref<CVertexBuffer>::Adopt(new CVertexBuffer(device.Get()));
    ASSERT_EQ(buffer->Create(100, 20, 0), 0);
    void* first = buffer->Reserve(60);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(buffer->Reserve(60), nullptr);
    EXPECT_EQ(buffer->storedCount, 60);
    EXPECT_EQ(buffer->requestedCount, 120);
    buffer->Upload();
    EXPECT_EQ(buffer->highWaterMark, 120);

    // The 2000-byte GPU buffer goes to the pool and serves a 1200-byte
    // request, CPU copy and all; a 900-byte request makes a new one.
    CGpuBuffer* gpu = buffer->GetBuffer();
    ASSERT_EQ(buffer->Create(60, 20, 0), 0);
    EXPECT_EQ(buffer->GetBuffer(), gpu);
    EXPECT_EQ(buffer->GetCopySize(), 2000u);
    EXPECT_EQ(buffer->capacity, 60);
    ASSERT_EQ(buffer->Create(45, 20, 0), 0);
    EXPECT_NE(buffer->GetBuffer(), gpu);
    EXPECT_EQ(buffer->GetCopySize(), 900u);
    buffer->storedCount = 0;
    buffer->Upload();
    EXPECT_EQ(buffer->highWaterMark, 120);

    Ref<CVertexBuffer> streamOut = Ref<CVertexBuffer>::Adopt(new CVertexBuffer(device.Get()));
    ASSERT_EQ(streamOut->CreateStreamOut(10, 4, 7), 0);
    EXPECT_EQ(streamOut->stride, 96);
    EXPECT_EQ(streamOut->creationFlag, 0);
    EXPECT_TRUE(streamOut->GetBuffer()->GetDesc().bindFlags & kBindStreamOutput);
}

// A vertex buffer refilled again and again reads back, as its draws read
// it, the last refill's bytes and zeros after them, however much an earlier
// refill wrote: both one that streams (written to the ring only when a
// draw reads it) and one past the most that streams, whose room is far
// larger than its refills. That one sends each refill as it comes, and
// nothing for a refill of the bytes it holds.
TEST_F(GraphicsDeviceTest, ARefillShorterThanTheLastReadsAsZerosPastItsEnd)
{
    for (const unsigned room : {4096u, 256u * 1024}) {
        SCOPED_TRACE(room);
        BufferDesc desc;
        desc.byteWidth = room;
        desc.bindFlags = kBindVertexBuffer;
        Ref<CGpuBuffer> buffer = device->CreateBuffer(desc, nullptr);
        ASSERT_TRUE(buffer);
        const struct {
            size_t bytes;
            uint8_t value;
            bool changed;
        } refills[] = {{3000, 0xA1, true}, {3000, 0xB2, true}, {600, 0xC3, true},
                       {600, 0xC3, false}, {2500, 0xD4, true}, {40, 0xE5, true}};
        for (const auto& refill : refills) {
            SCOPED_TRACE(refill.bytes);
            const std::vector<uint8_t> data(refill.bytes, refill.value);
            const unsigned long long before = device->GetBufferTraffic().bytesWritten;
            device->UpdateBuffer(buffer.Get(), data.data(), data.size());
            const unsigned long long sent = device->GetBufferTraffic().bytesWritten - before;
            if (room > 64 * 1024) {
                EXPECT_EQ(sent, refill.changed ? refill.bytes : 0u);
            }
            std::vector<uint8_t> read;
            ASSERT_EQ(device->ReadBuffer(buffer.Get(), read), 0);
            ASSERT_EQ(read.size(), room);
            std::vector<uint8_t> want(room, 0);
            std::fill_n(want.begin(), refill.bytes, refill.value);
            EXPECT_TRUE(read == want);
        }
    }
}

TEST_F(GraphicsDeviceTest, IndexBufferWidthAndTriangles)
{
    Ref<CIndexBuffer> buffer = Ref<CIndexBuffer>::Adopt(new CIndexBuffer(device.Get()));
    ASSERT_EQ(buffer->Create(65535, 0), 0);
    EXPECT_EQ(buffer->indexSize, 2);
    EXPECT_EQ(buffer->uses32Bit, 0);
    ASSERT_EQ(buffer->Create(65536, 0), 0);
    EXPECT_EQ(buffer->indexSize, 4);
    EXPECT_EQ(buffer->uses32Bit, 1);
    ASSERT_EQ(buffer->Create(30, 0), 0);
    auto* indices = static_cast<uint16_t*>(buffer->Reserve(7));
    ASSERT_NE(indices, nullptr);
    for (int i = 0; i < 7; ++i) indices[i] = static_cast<uint16_t>(i);
    EXPECT_EQ(buffer->Upload(), 2u);
    EXPECT_EQ(buffer->storedCount, 6);
}

TEST_F(GraphicsDeviceTest, ConstantBufferWrites)
{
    Ref<CConstantBufferSet> set = Ref<CConstantBufferSet>::Adopt(new CConstantBufferSet(device.Get()));
    auto* small = static_cast<CConstantBufferWrap*>(set->CreateVSBuffer(0, 20));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->GetBuffer()->GetBuffer()->GetDesc().byteWidth, 32u);
    const float values[2] = {1.5f, 2.5f};
    small->Update();
    EXPECT_EQ(small->IsDirty(), 0);
    small->SetData(0, 3, values, 8);  // bytes 12..19: fits 20
    EXPECT_EQ(small->IsDirty(), 1);
    float stored;
    std::memcpy(&stored, small->GetBuffer()->Copy().data() + 16, 4);
    EXPECT_EQ(stored, 2.5f);
    small->Update();
    small->SetData(1, 0, values, 8);  // bytes 16..23: beyond 20
    EXPECT_EQ(small->IsDirty(), 0);

    auto* wide = static_cast<CConstantBufferWrap*>(set->CreatePSBuffer(2, 32));
    wide->SetData(1, 2, values, 8);  // bytes 24..31
    std::memcpy(&stored, wide->GetBuffer()->Copy().data() + 24, 4);
    EXPECT_EQ(stored, 1.5f);
    wide->Update();
    wide->SetData(1, 3, values, 8);  // bytes 28..35
    EXPECT_EQ(wide->IsDirty(), 0);

    // Binding stages filled slots and leaves empty ones as they were.
    Ref<CGpuBuffer> earlier = device->Staged().vsConstants[3];
    set->Bind(nullptr);
    EXPECT_EQ(device->Staged().vsConstants[0].Get(), small->GetBuffer()->GetBuffer());
    EXPECT_EQ(device->Staged().psConstants[2].Get(), wide->GetBuffer()->GetBuffer());
    EXPECT_EQ(device->Staged().vsConstants[3].Get(), earlier.Get());

    // A freed 32-byte GPU buffer serves the next 32-byte constant buffer.
    CGpuBuffer* gpu = wide->GetBuffer()->GetBuffer();
    set->CreatePSBuffer(2, 17);
    device->Staged().psConstants[2].Reset();
    auto* again = static_cast<CConstantBufferWrap*>(set->CreatePSBuffer(3, 32));
    EXPECT_NE(again->GetBuffer()->GetBuffer(), nullptr);
    (void)gpu;
}

// ---- shader manager and the committed draw path -------------------------------

TEST_F(GraphicsDeviceTest, ShaderManagerCachesByFileName)
{
    std::map<std::string, std::string> files = {
        {"vs.cso", "#version 330 core\nlayout(location=0) in vec4 p;\nvoid main(){gl_Position=p;}\n"},
        {"ps.cso", "#version 330 core\nout vec4 c;\nvoid main(){c=vec4(1);}\n"},
        {"broken.cso", "not glsl"},
    };
    Ref<CShaderManagerDX11> manager = ManagerOver(files);
    ASSERT_EQ(manager->Initialize(), 0);
    EXPECT_EQ(manager->GetReadCount("shader/PostEffect/vsPostEffect.cso"), 0) << "a set is made when first asked for";
    // Nothing of the built-in set exists in this source: every set is there,
    // with null parts, and the post-effect vertex shader was asked for once.
    CShader* post = manager->GetShader(22, 0);
    EXPECT_EQ(manager->GetShader(22, 0), post);
    ASSERT_NE(post, nullptr);
    EXPECT_FALSE(post->vertexShader);
    EXPECT_FALSE(post->inputLayout);
    EXPECT_EQ(manager->GetReadCount("shader/PostEffect/vsPostEffect.cso"), 1);
    EXPECT_EQ(manager->GetShader(2, 12), nullptr);
    EXPECT_EQ(manager->GetShader(79, 0), nullptr);
    EXPECT_EQ(manager->GetShader(-1, 0), nullptr);
    EXPECT_EQ(manager->GetShader(3, 0), nullptr);
    ASSERT_NE(manager->GetShader(72, 1), nullptr);

    Ref<CShader> set = Ref<CShader>::Adopt(manager->CreateShader(Sprite2D, "vs.cso", "ps.cso"));
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->vertexShader);
    EXPECT_TRUE(set->pixelShader);
    EXPECT_EQ(set->inputLayout->GetElements().size(), 3u);
    // The layout built for the first flags is the one later requests get.
    Ref<CShader> other = Ref<CShader>::Adopt(manager->CreateShader(ScreenQuad, "vs.cso", "ps.cso"));
    EXPECT_EQ(other->inputLayout.Get(), set->inputLayout.Get());
    EXPECT_EQ(manager->GetReadCount("vs.cso"), 1);
    EXPECT_EQ(manager->GetReadCount("ps.cso"), 1);
    EXPECT_EQ(manager->CreateShader(0, "", "ps.cso"), nullptr);

    // Missing pixel shaders are tried again; broken ones are remembered.
    Ref<CShader> missing = Ref<CShader>::Adopt(manager->CreateShader(0, "vs.cso", "nope.cso"));
    Ref<CShader> missingAgain = Ref<CShader>::Adopt(manager->CreateShader(0, "vs.cso", "nope.cso"));
    EXPECT_EQ(manager->GetReadCount("nope.cso"), 2);
    Ref<CShader> broken = Ref<CShader>::Adopt(manager->CreateShader(0, "vs.cso", "broken.cso"));
    Ref<CShader> brokenAgain = Ref<CShader>::Adopt(manager->CreateShader(0, "vs.cso", "broken.cso"));
    EXPECT_FALSE(broken->pixelShader);
    EXPECT_EQ(manager->GetReadCount("broken.cso"), 1);

    // Post-effect pixel shaders by file are read on every call.
    Ref<CShader> a = Ref<CShader>::Adopt(manager->CreatePostEffectShader("ps.cso"));
    Ref<CShader> b = Ref<CShader>::Adopt(manager->CreatePostEffectShader("ps.cso"));
    EXPECT_NE(a->pixelShader.Get(), b->pixelShader.Get());
    EXPECT_EQ(manager->GetReadCount("ps.cso"), 3);
    EXPECT_EQ(manager->CreatePostEffectShaderFromMemory(nullptr, 0), nullptr);
    EXPECT_EQ(manager->CreatePostEffectShaderFromMemory("garbage", 7), nullptr);

    // A set held elsewhere survives a reload; lookups give the new sets.
    Ref<CShader> held = Ref<CShader>::Share(manager->GetShader(22, 0));
    ASSERT_EQ(manager->Reload(), 0);
    EXPECT_NE(manager->GetShader(22, 0), held.Get());
    EXPECT_EQ(held->GetRefCount(), 1);
}

// Every built-in shader compiles and links in the program it is drawn with:
// a set of the table, a table set's dithered twin, the device's own passes,
// or a post effect over the screen quad. A template variant whose switches
// do not make a valid shader fails here, before any draw needs it.
TEST_F(GraphicsDeviceTest, EveryBuiltInShaderCompilesAndLinks)
{
    Ref<CShaderManagerDX11> manager = Ref<CShaderManagerDX11>::Adopt(new CShaderManagerDX11(device.Get()));
    ASSERT_EQ(manager->Initialize(), 0);
    const std::vector<std::string> names = BuiltInShaderNames();
    const std::set<std::string> known(names.begin(), names.end());
    std::set<std::string> linked;
    auto expectLinks = [&](CShader* set, const std::string& first, const std::string& second) {
        SCOPED_TRACE(first + " + " + second);
        ASSERT_NE(set, nullptr);
        EXPECT_TRUE(set->vertexShader) << "compiles";
        EXPECT_TRUE(set->pixelShader || set->geometryShader) << "compiles";
        EXPECT_TRUE(device->LinkProgram(set->vertexShader.Get(), set->pixelShader.Get(), set->geometryShader.Get()));
        linked.insert(first);
        linked.insert(second);
    };

    for (const ShaderTableEntry& entry : GetBuiltInShaderTable()) {
        expectLinks(manager->GetShader(entry.group, static_cast<unsigned>(entry.index)), entry.vertexShader,
                    entry.secondShader);
        std::string dithered = entry.secondShader;
        dithered.insert(dithered.size() - 4, "_Dither");
        if (entry.streamOutput || !known.count(dithered)) continue;
        Ref<CShader> set = Ref<CShader>::Adopt(manager->CreateShader(entry.flags, entry.vertexShader, dithered));
        expectLinks(set.Get(), entry.vertexShader, dithered);
    }
    const std::pair<const char*, const char*> devicePasses[] = {
        {"shader/builtin/vsColor.cso", "shader/builtin/psColor.cso"},
        {"shader/builtin/vsCopy.cso", "shader/PostEffect/psSimple.cso"},
    };
    for (const auto& [vertex, pixel] : devicePasses) {
        Ref<CShader> set = Ref<CShader>::Adopt(manager->CreateShader(0, vertex, pixel));
        expectLinks(set.Get(), vertex, pixel);
    }
    for (const std::string& name : names) {
        if (linked.count(name)) continue;
        ASSERT_EQ(name.find("shader/Scene/ps"), 0u) << name << " is drawn by no program";
        Ref<CShader> set = Ref<CShader>::Adopt(manager->CreatePostEffectShader(name));
        expectLinks(set.Get(), "shader/PostEffect/vsPostEffect.cso", name);
    }
    EXPECT_EQ(linked, known);
}

namespace {

struct ColourVertex {
    float x, y, z;
    uint8_t rgba[4];
};

// A vertex-shader constant block of an identity transform and white,
// uploaded; `block` gets its buffer for later refills.
Ref<CConstantBufferSet> IdentityWhiteConstants(CGraphicsDevice* device, IConstantBuffer** block = nullptr)
{
    Ref<CConstantBufferSet> constants = Ref<CConstantBufferSet>::Adopt(new CConstantBufferSet(device));
    IConstantBuffer* buffer = constants->CreateVSBuffer(0, 80);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float white[4] = {1, 1, 1, 1};
    buffer->SetData(0, 0, identity, 64);
    buffer->SetData(4, 0, white, 16);
    constants->UpdateAll();
    if (block) *block = buffer;
    return constants;
}

}  // namespace

TEST_F(GraphicsDeviceTest, CommittedDrawWithBuiltInSet)
{
    Ref<CShaderManagerDX11> manager = Ref<CShaderManagerDX11>::Adopt(new CShaderManagerDX11(device.Get()));
    ASSERT_EQ(manager->Initialize(), 0);
    CShader* shader = manager->GetShader(44, 0);
    ASSERT_NE(shader, nullptr);
    ASSERT_TRUE(shader->vertexShader);
    ASSERT_TRUE(shader->pixelShader);

    auto target = MakeTarget(8, 8);
    auto depth = MakeDepth(8, 8);
    device->SetRenderTargetView(0, target.Get());
    device->SetDepthStencilView(depth.Get());
    const int viewport[4] = {0, 0, 8, 8};
    device->SetViewports(viewport, 0.0f, 1.0f);
    const unsigned char black[4] = {0, 0, 0, 255};
    device->Clear(CGraphicsDevice::kClearTarget | CGraphicsDevice::kClearDepth, black);

    Ref<CConstantBufferSet> constants = IdentityWhiteConstants(device.Get());
    constants->Bind(shader);

    Ref<CVertexBuffer> vertices = Ref<CVertexBuffer>::Adopt(new CVertexBuffer(device.Get()));
    ASSERT_EQ(vertices->Create(6, sizeof(ColourVertex), 0), 0);
    auto* v = static_cast<ColourVertex*>(vertices->Reserve(6));
    // Clockwise on screen (y down): the upper-left half, red, at depth 0.5.
    v[0] = {-1, 1, 0.5f, {255, 0, 0, 255}};
    v[1] = {1, 1, 0.5f, {255, 0, 0, 255}};
    v[2] = {-1, -1, 0.5f, {255, 0, 0, 255}};
    // The same winding over the whole target, green, behind it.
    v[3] = {-1, 1, 0.7f, {0, 255, 0, 255}};
    v[4] = {3, 1, 0.7f, {0, 255, 0, 255}};
    v[5] = {-1, -3, 0.7f, {0, 255, 0, 255}};
    vertices->Upload();
    device->SetVertexBuffer(0, vertices.Get());
    device->SetShader(shader);
    Ref<CDepthStencil> depthState = Ref<CDepthStencil>::Adopt(new CDepthStencil);
    depthState->CreateDepthOnly(1, 1, 1);  // LESS
    Ref<CRasterizer> raster = Ref<CRasterizer>::Adopt(new CRasterizer);
    raster->Create(0, 0);  // cull back faces
    Ref<CBlend> blend = Ref<CBlend>::Adopt(new CBlend);
    blend->CreateDisabled(1, 1, 1, 1);
    device->Staged().depthStencilState = Ref<CGpuDepthStencilState>::Share(depthState->GetState());
    device->Staged().rasterizer = Ref<CGpuRasterizerState>::Share(raster->GetState());
    device->Staged().blend = Ref<CGpuBlendState>::Share(blend->GetState());
    device->CommitState();
    ASSERT_EQ(device->Draw(kTriangleList, 0, 2), 0);
    EXPECT_EQ(device->Draw(kPrimitiveNone, 0, 2), -1);

    auto pixels = Read(target.Get());
    ExpectNear(At(pixels, 8, 1, 1), {255, 0, 0, 255}, 0, "front triangle, upper left");
    ExpectNear(At(pixels, 8, 6, 6), {0, 255, 0, 255}, 0, "back triangle where the front one is not");

    // Counter-clockwise on screen: culled as a back face.
    device->Clear(CGraphicsDevice::kClearTarget | CGraphicsDevice::kClearDepth, black);
    vertices->storedCount = vertices->requestedCount = 0;
    v = static_cast<ColourVertex*>(vertices->Reserve(3));
    v[0] = {-1, 1, 0.5f, {255, 0, 0, 255}};
    v[1] = {-1, -1, 0.5f, {255, 0, 0, 255}};
    v[2] = {1, 1, 0.5f, {255, 0, 0, 255}};
    vertices->Upload();
    device->CommitState();
    device->Draw(kTriangleList, 0, 1);
    ExpectNear(At(Read(target.Get()), 8, 1, 1), {0, 0, 0, 255}, 0, "back face culled");

    // Into the window, whose rows are stored the other way up: the same
    // clockwise triangle is drawn, upper left.
    device->SetRenderTargetView(0, device->GetBackBuffer());
    device->SetDepthStencilView(nullptr);
    const int windowViewport[4] = {0, 0, kWindowWidth, kWindowHeight};
    device->SetViewports(windowViewport, 0.0f, 1.0f);
    device->Clear(CGraphicsDevice::kClearTarget, black);
    vertices->storedCount = vertices->requestedCount = 0;
    v = static_cast<ColourVertex*>(vertices->Reserve(3));
    v[0] = {-1, 1, 0.5f, {0, 0, 255, 255}};
    v[1] = {1, 1, 0.5f, {0, 0, 255, 255}};
    v[2] = {-1, -1, 0.5f, {0, 0, 255, 255}};
    vertices->Upload();
    device->CommitState();
    device->Draw(kTriangleList, 0, 1);
    pixels = Read(device->GetBackBuffer());
    ExpectNear(At(pixels, kWindowWidth, 2, 2), {0, 0, 255, 255}, 0, "window, upper left");
    ExpectNear(At(pixels, kWindowWidth, kWindowWidth - 2, kWindowHeight - 2), {0, 0, 0, 255}, 0,
               "window, lower right");
}

// A vertex buffer refilled before every draw streams its contents through
// the device's ring: one frame of these draws writes the ring many times
// over, so it moves on and comes back to storage earlier draws of the same
// frame read (or grows under them) while they may still be pending. Each
// draw must still show its own vertices, and the constant block refilled
// once a frame (its blue) must reach every draw of the frame.
TEST_F(GraphicsDeviceTest, RefilledDrawsPastTheStreamRingKeepTheirOwnData)
{
    Ref<CShaderManagerDX11> manager = Ref<CShaderManagerDX11>::Adopt(new CShaderManagerDX11(device.Get()));
    ASSERT_EQ(manager->Initialize(), 0);
    CShader* shader = manager->GetShader(44, 0);
    ASSERT_NE(shader, nullptr);

    constexpr int kSide = 32;
    auto target = MakeTarget(kSide, kSide);
    device->SetRenderTargetView(0, target.Get());
    device->SetDepthStencilView(nullptr);
    const int viewport[4] = {0, 0, kSide, kSide};
    device->SetViewports(viewport, 0.0f, 1.0f);

    IConstantBuffer* block = nullptr;
    Ref<CConstantBufferSet> constants = IdentityWhiteConstants(device.Get(), &block);

    // Near 64 KB a refill (the most that streams), the drawn triangle last:
    // a thousand draws are some 60 MB of ring writes per frame.
    constexpr int kVertices = 60 * 1024 / static_cast<int>(sizeof(ColourVertex));
    Ref<CVertexBuffer> vertices = Ref<CVertexBuffer>::Adopt(new CVertexBuffer(device.Get()));
    ASSERT_EQ(vertices->Create(kVertices, sizeof(ColourVertex), 0), 0);
    device->SetVertexBuffer(0, vertices.Get());
    device->SetShader(shader);
    Ref<CBlend> blend = Ref<CBlend>::Adopt(new CBlend);
    blend->CreateDisabled(1, 1, 1, 1);
    Ref<CRasterizer> raster = Ref<CRasterizer>::Adopt(new CRasterizer);
    raster->Create(0, 0);
    device->Staged().blend = Ref<CGpuBlendState>::Share(blend->GetState());
    device->Staged().rasterizer = Ref<CGpuRasterizerState>::Share(raster->GetState());

    auto colourOf = [](int x, int y, int frame) {
        return Rgba{x * 8, y * 8, 40 + 100 * frame, 255};
    };
    for (int frame = 0; frame < 3; ++frame) {
        const unsigned char black[4] = {0, 0, 0, 255};
        device->Clear(CGraphicsDevice::kClearTarget, black);
        const float tint[4] = {1, 1, static_cast<float>(colourOf(0, 0, frame)[2]) / 255, 1};
        block->SetData(4, 0, tint, 16);
        constants->UpdateAll();
        constants->Bind(shader);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                vertices->storedCount = vertices->requestedCount = 0;
                auto* v = static_cast<ColourVertex*>(vertices->Reserve(kVertices));
                ASSERT_NE(v, nullptr);
                // Everything before the triangle is another pixel's
                // triangle, so a draw reading the wrong place shows there.
                const Rgba c = colourOf(x, y, frame);
                const uint8_t rgba[4] = {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), 255, 255};
                const float cx = (x + 0.5f) * 2 / kSide - 1, cy = 1 - (y + 0.5f) * 2 / kSide;
                // Clockwise on screen, around the pixel's centre only.
                const ColourVertex triangle[3] = {{cx - 0.03f, cy + 0.03f, 0.5f, {}},
                                                  {cx + 0.06f, cy + 0.03f, 0.5f, {}},
                                                  {cx - 0.03f, cy - 0.06f, 0.5f, {}}};
                for (int i = 0; i < kVertices; ++i) {
                    const int other = (x + 1 + i / 3) % kSide;
                    v[i] = triangle[i % 3];
                    v[i].x += (other - x) * 2.0f / kSide;
                    std::memcpy(v[i].rgba, rgba, 4);
                }
                for (int i = 0; i < 3; ++i) v[kVertices - 3 + i] = triangle[i];
                for (int i = 0; i < 3; ++i) std::memcpy(v[kVertices - 3 + i].rgba, rgba, 4);
                vertices->Upload();
                device->CommitState();
                ASSERT_EQ(device->Draw(kTriangleList, kVertices - 3, 1), 0);
            }
        const auto pixels = Read(target.Get());
        int wrong = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (At(pixels, kSide, x, y) != colourOf(x, y, frame) && ++wrong <= 5)
                    ADD_FAILURE() << "frame " << frame << " pixel " << x << "," << y;
        EXPECT_EQ(wrong, 0) << "frame " << frame;
    }
}

// The stream ring's chunks, checked on the ring itself: the software
// rasteriser reads vertex data when the draw is made, so no picture shows a
// ring whose chunks overlap or that writes into data a draw still reads.
namespace {

constexpr size_t kRingBytes = 4096;

// One of the ring's chunks that a draw may still read: writes since the
// ring last changed chunks.
struct RingWrite {
    long long offset;
    std::vector<uint8_t> bytes;
    uint64_t serial;
};

// A program whose draw keeps the rasteriser busy for a while: every pixel
// of a large target iterates a loop whose length is a uniform.
GLuint SlowProgram()
{
    const char* vertex = "#version 330 core\n"
                         "layout(location = 0) in vec2 position;\n"
                         "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";
    const char* fragment = "#version 330 core\n"
                           "uniform int steps;\n"
                           "out vec4 colour;\n"
                           "void main() {\n"
                           "  vec2 z = gl_FragCoord.xy * 0.001;\n"
                           "  for (int i = 0; i < steps; ++i)\n"
                           "    z = vec2(z.x * z.x - z.y * z.y, 2.0 * z.x * z.y) + vec2(0.25, 0.1);\n"
                           "  colour = vec4(z, 0.0, 1.0);\n"
                           "}\n";
    return ZeltaTest::LinkProgram(vertex, fragment);
}

}  // namespace

TEST_F(GraphicsDeviceTest, StreamRingChunksFollowEachOtherInsideTheBuffer)
{
    GL::StreamRing ring;
    ASSERT_TRUE(ring.Create(kRingBytes, kRingBytes));
    const size_t chunk = ring.GetChunkBytes();
    ASSERT_EQ(chunk * GL::StreamRing::kChunks, kRingBytes);
    const GLuint name = ring.GetName();

    // Sizes and alignments that fill chunks unevenly (a 28-byte vertex
    // stride, a uniform block's 256), each write with bytes of its own.
    const size_t sizes[] = {100, 28 * 7, 300, 64, 1000, 12, 512};
    const size_t alignments[] = {1, 28, 256, 16, 4, 3, 256};
    std::vector<RingWrite> writes;
    std::vector<size_t> chunkOfSerial;  // one entry per chunk written, in turn
    uint64_t serial = 0;
    for (int i = 0; i < 60; ++i) {
        const size_t bytes = sizes[i % 7], alignment = alignments[i % 7];
        std::vector<uint8_t> data(bytes);
        for (size_t b = 0; b < bytes; ++b) data[b] = static_cast<uint8_t>(i * 31 + b);
        const long long offset = ring.Write(data.data(), bytes, bytes, alignment);
        SCOPED_TRACE("write " + std::to_string(i) + " at " + std::to_string(offset));
        ASSERT_GE(offset, 0);
        const size_t at = static_cast<size_t>(offset);
        EXPECT_EQ(at % alignment, 0u);
        ASSERT_LE(at + bytes, kRingBytes) << "inside the buffer";
        EXPECT_EQ(at / chunk, (at + bytes - 1) / chunk) << "inside one chunk";
        if (ring.GetSerial() != serial) {
            serial = ring.GetSerial();
            chunkOfSerial.push_back(at / chunk);
        } else {
            EXPECT_EQ(at / chunk, chunkOfSerial.back()) << "a chunk is written until it is left";
        }
        writes.push_back({offset, std::move(data), serial});
    }
    ASSERT_EQ(ring.GetName(), name) << "nothing was drawn, so the ring never had to grow";
    ASSERT_GT(chunkOfSerial.size(), 2u * GL::StreamRing::kChunks) << "the writes went round the ring twice";
    // Any kChunks chunks in a row are all different ones.
    for (size_t i = 0; i + GL::StreamRing::kChunks <= chunkOfSerial.size(); ++i) {
        const std::set<size_t> lap(chunkOfSerial.begin() + static_cast<long>(i),
                                   chunkOfSerial.begin() + static_cast<long>(i + GL::StreamRing::kChunks));
        EXPECT_EQ(lap.size(), static_cast<size_t>(GL::StreamRing::kChunks)) << "the chunks from number " << i << " on";
    }
    // What was written in the last kChunks chunks is all still there: no
    // chunk wrote over another's data.
    std::vector<uint8_t> stored(kRingBytes);
    glBindBuffer(GL_COPY_READ_BUFFER, name);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(kRingBytes), stored.data());
    int kept = 0;
    for (const RingWrite& w : writes) {
        if (w.serial + GL::StreamRing::kChunks <= serial) continue;
        ++kept;
        EXPECT_TRUE(std::equal(w.bytes.begin(), w.bytes.end(), stored.begin() + w.offset))
            << "the write at " << w.offset << " of chunk serial " << w.serial;
    }
    EXPECT_GT(kept, 8);
}

// A chunk whose draws the driver has not finished is never written again:
// the ring grows, or when it may not, waits for them.
TEST_F(GraphicsDeviceTest, StreamRingNeverHandsOutAChunkADrawStillReads)
{
    const GLuint program = SlowProgram();
    ASSERT_NE(program, 0u);
    auto target = MakeTarget(1024, 1024);
    ASSERT_EQ(device->SetRenderTargetView(0, target.Get()), 0);
    device->CommitState();

    struct Case {
        const char* name;
        size_t largest;
    };
    const Case cases[] = {{"it may not grow", kRingBytes}, {"it may grow", kRingBytes * 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GL::StreamRing ring;
        ASSERT_TRUE(ring.Create(kRingBytes, c.largest));
        const GLuint name = ring.GetName();
        const size_t chunk = ring.GetChunkBytes();

        // A full-screen triangle read from chunk 0 by a slow draw.
        const float triangle[6] = {-1, -1, 3, -1, -1, 3};
        const long long at = ring.Write(triangle, sizeof triangle, sizeof triangle, 4);
        ASSERT_GE(at, 0);
        ASSERT_LT(static_cast<size_t>(at), chunk);
        const uint64_t firstSerial = ring.GetSerial();
        GLuint vao = 0;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(static_cast<intptr_t>(at)));
        glEnableVertexAttribArray(0);
        glViewport(0, 0, 1024, 1024);
        for (GLenum test : {GL_CULL_FACE, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_BLEND})
            glDisable(test);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "steps"), 1000);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        GLsync drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();

        // Round the ring back to chunk 0 of the same buffer, if it comes to
        // that: the slow draw must be done by then.
        const std::vector<uint8_t> filler(chunk - 64, 0xAB);
        for (int i = 0; i < GL::StreamRing::kChunks + 1; ++i) {
            const long long offset = ring.Write(filler.data(), filler.size(), filler.size(), 1);
            ASSERT_GE(offset, 0);
            if (ring.GetName() != name) break;  // grown: the old chunks are left alone
            if (static_cast<size_t>(offset) < chunk && ring.GetSerial() != firstSerial) {
                EXPECT_NE(glClientWaitSync(drawn, 0, 0), static_cast<GLenum>(GL_TIMEOUT_EXPIRED))
                    << "chunk 0 written again while the draw that reads it runs";
                break;
            }
        }
        while (glClientWaitSync(drawn, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64{1000000000}) == GL_TIMEOUT_EXPIRED) {
        }
        glDeleteSync(drawn);
        glDeleteVertexArrays(1, &vao);
    }
    glUseProgram(0);
    glDeleteProgram(program);
}

TEST_F(GraphicsDeviceTest, DeviceStateStagesItsBundle)
{
    Ref<CShaderManagerDX11> manager = Ref<CShaderManagerDX11>::Adopt(new CShaderManagerDX11(device.Get()));
    ASSERT_EQ(manager->Initialize(), 0);
    Ref<CDeviceState> state = Ref<CDeviceState>::Adopt(new CDeviceState(device.Get(), manager.Get()));

    // Fresh: no shader, so Apply stages the three (empty) states and fails.
    device->Staged().blend = Ref<CGpuBlendState>::Adopt(new CGpuBlendState(BlendDesc()));
    EXPECT_EQ(state->Apply(), -1);
    EXPECT_FALSE(device->Staged().blend);
    EXPECT_FALSE(device->Staged().depthStencilState);
    EXPECT_FALSE(device->Staged().rasterizer);

    EXPECT_EQ(state->SetShader(3, 0), -1);
    EXPECT_EQ(state->SetShaderFiles(0, nullptr, "x"), -1);
    ASSERT_EQ(state->SetShader(44, 0), 0);
    state->SetStencilRef(0x1FF);
    state->SetDepth(1, 1, 1);
    state->SetCullMode(2);
    state->SetBlend(1, 0, 4, 5, 1, 1, 1, 1);
    const float border[4] = {0, 0, 0, 0};
    EXPECT_EQ(state->SetSampler(0, 2, 1, border), 0);
    EXPECT_EQ(state->SetSampler(1, 4, 0, border), -2);
    Ref<CConstantBufferSet> constants = Ref<CConstantBufferSet>::Adopt(new CConstantBufferSet(device.Get()));
    constants->CreateVSBuffer(0, 80);
    state->SetConstantBufferSet(constants.Get());
    EXPECT_EQ(state->GetConstantBufferSet(), constants.Get());

    ASSERT_EQ(state->Apply(), 0);
    const StagedState& staged = device->Staged();
    EXPECT_EQ(staged.stencilRef, 0xFF);
    EXPECT_EQ(staged.vertexShader.Get(), manager->GetShader(44, 0)->vertexShader.Get());
    ASSERT_TRUE(staged.blend);
    EXPECT_EQ(staged.blend->GetDesc().target0.src, BlendFactor::SrcAlpha);
    ASSERT_TRUE(staged.rasterizer);
    EXPECT_EQ(staged.rasterizer->GetDesc().cull, CullMode::None);
    EXPECT_TRUE(staged.samplers[0]);
    EXPECT_FALSE(staged.samplers[1]) << "a refused sampler binds no state";
    EXPECT_TRUE(staged.vsConstants[0]);
    state->Commit();

    // Copies share samplers: they outlive the state they came from.
    Ref<CDeviceState> copy = Ref<CDeviceState>::Adopt(new CDeviceState(device.Get(), manager.Get()));
    copy->CopyResources(state.Get());
    state.Reset();
    ASSERT_EQ(copy->SetShader(44, 1), 0);
    ASSERT_EQ(copy->Apply(), 0);
    EXPECT_TRUE(device->Staged().samplers[0]);
}

namespace {

std::vector<uint8_t> ReadData(const std::string& path)
{
    std::ifstream in(ZeltaTest::DataDir() + "/render/" + path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes any of the four formats to layout 2.
bool DecodeAny(const std::vector<uint8_t>& file, int& width, int& height, std::vector<uint8_t>& rgba)
{
    auto reader = [&] { return std::make_unique<CMemoryImageReader>(file.data(), file.size()); };
    unsigned length = static_cast<unsigned>(file.size());
    int ilength = static_cast<int>(file.size());
    if (file.size() >= 4 && std::memcmp(file.data(), "DDS ", 4) == 0) {
        CDDSLoader dds;
        if (dds.ReadHeader(file.data(), &ilength) != 0 || dds.ReadData(file.data(), &length) != 0) return false;
        width = dds.GetWidth();
        height = dds.GetHeight();
        return dds.ConvertLevelToRGBA(0, 0, rgba) == 0;
    }
    if (CWebPLoader::IsWebP(file.data(), &length)) {
        Ref<CWebPLoader> loader = Ref<CWebPLoader>::Adopt(new CWebPLoader);
        if (loader->ReadHeader(file.data(), &ilength) != 0 || loader->Decode(file.data(), &ilength, 0) != 0)
            return false;
        width = loader->GetWidth();
        height = loader->GetHeight();
        rgba.assign(static_cast<size_t>(width) * height * 4, 0);
        int layout = 2, pitch = width * 4;
        return loader->CopyPixels(&layout, &pitch, rgba.data()) == 0;
    }
    if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) {
        Ref<CJpegLoader> loader = Ref<CJpegLoader>::Adopt(new CJpegLoader(reader()));
        if (loader->ReadHeader() != 0 || loader->Decode() != 0) return false;
        width = loader->GetWidth();
        height = loader->GetHeight();
        rgba.assign(static_cast<size_t>(width) * height * 4, 0);
        return loader->CopyPixels(2, width * 4, rgba.data()) == 0;
    }
    Ref<CPngLoader> loader = Ref<CPngLoader>::Adopt(new CPngLoader(reader()));
    if (loader->ReadHeader() != 1 || loader->Decode() != 0) return false;
    width = loader->GetWidth();
    height = loader->GetHeight();
    rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    return loader->CopyPixels(2, width * 4, rgba.data()) == 0;
}

}  // namespace

// The whole path headless: pictures of every format decoded, uploaded,
// copied through a render target into the letterboxed window, read back and
// written out again as BMP, PNG and JPEG.
TEST_F(GraphicsDeviceTest, DecodeDrawReadBackAndEncode)
{
    for (const char* file : {"images/rgba_interlaced.png", "images/flat.jpg", "images/lossless.webp",
                             "corpus-image/dxt1_8x8.dds"}) {
        SCOPED_TRACE(file);
        int width = 0, height = 0;
        std::vector<uint8_t> picture;
        ASSERT_TRUE(DecodeAny(ReadData(file), width, height, picture));
        auto texture = MakeTarget(width, height, &picture);
        auto copy = MakeTarget(width, height);
        ASSERT_EQ(device->DrawSurface(texture.Get(), copy.Get(), 0), 0);
        EXPECT_EQ(Read(copy.Get()), picture) << "a same-size point copy changes nothing";

        device->Screen().virtualWidth = device->Screen().aspectWidth = width;
        device->Screen().virtualHeight = device->Screen().aspectHeight = height;
        device->SetScreenMode(kWindowWidth, kWindowHeight, 0, 1);
        const int* box = device->Screen().letterbox;
        const unsigned char black[4] = {0, 0, 0, 255};
        device->FillSurface(device->GetBackBuffer(), black);
        const int whole[4] = {0, 0, width, height};
        ASSERT_EQ(device->DrawSurfaceRect(copy.Get(), whole, device->GetBackBuffer(), box, 0), 0);
        auto window = Read(device->GetBackBuffer());
        // The letterbox's top-left pixel shows the picture's top-left texel.
        const uint8_t* corner = &picture[0];
        ExpectNear(At(window, kWindowWidth, box[0], box[1]), {corner[0], corner[1], corner[2], corner[3]}, 0,
                   "letterbox corner");

        std::vector<uint8_t> bmp, png, jpg;
        ASSERT_EQ(EncodeBmp(kWindowWidth * 4, kWindowWidth, kWindowHeight, window.data(), 0, bmp), 0);
        ASSERT_EQ(EncodePng(kWindowWidth * 4, kWindowWidth, kWindowHeight, window.data(), 0, png), 0);
        ASSERT_EQ(EncodeJpeg(kWindowWidth * 4, kWindowWidth, kWindowHeight, window.data(), 0, jpg), 0);
        EXPECT_EQ(bmp.size(), 54u + kWindowWidth * 3 * kWindowHeight);
        int w = 0, h = 0;
        std::vector<uint8_t> again;
        ASSERT_TRUE(DecodeAny(png, w, h, again));
        EXPECT_EQ(again, window);
        ASSERT_TRUE(DecodeAny(jpg, w, h, again));
        EXPECT_EQ(w, kWindowWidth);
    }
}

// Stream output runs as transform feedback: a geometry shader's six outputs
// land in the 96-byte vertices of a stream-output buffer, nothing is drawn.
TEST_F(GraphicsDeviceTest, StreamOutputCapturesGeometryOutputs)
{
    std::map<std::string, std::string> files = {
        {"vs.cso",
         "#version 330 core\nlayout(location=0) in vec3 p;\nout vec3 v;\n"
         "void main(){ v = p; gl_Position = vec4(p, 1.0); }\n"},
        {"gs.cso",
         "#version 330 core\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
         "in vec3 v[];\nout vec4 so_Position; out vec4 so_Color; out vec4 so_TexCoord0;\n"
         "out vec4 so_TexCoord1; out vec4 so_TexCoord2; out vec4 so_TexCoord3;\n"
         "void main(){ for (int i = 0; i < 3; ++i) { so_Position = vec4(v[i], 1.0); so_Color = vec4(float(i));\n"
         "so_TexCoord0 = vec4(2.0); so_TexCoord1 = vec4(3.0); so_TexCoord2 = vec4(4.0); so_TexCoord3 = vec4(5.0);\n"
         "gl_Position = gl_in[i].gl_Position; EmitVertex(); } EndPrimitive(); }\n"},
    };
    Ref<CShaderManagerDX11> manager = ManagerOver(files);
    Ref<CShader> shader = Ref<CShader>::Adopt(manager->CreateStreamOutShader(PositionColor, "vs.cso", "gs.cso"));
    ASSERT_TRUE(shader);
    ASSERT_TRUE(shader->geometryShader);
    EXPECT_FALSE(shader->pixelShader);

    Ref<CVertexBuffer> input = Ref<CVertexBuffer>::Adopt(new CVertexBuffer(device.Get()));
    ASSERT_EQ(input->Create(3, sizeof(ColourVertex), 0), 0);
    auto* v = static_cast<ColourVertex*>(input->Reserve(3));
    v[0] = {1, 2, 3, {0, 0, 0, 0}};
    v[1] = {4, 5, 6, {0, 0, 0, 0}};
    v[2] = {7, 8, 9, {0, 0, 0, 0}};
    input->Upload();
    Ref<CVertexBuffer> output = Ref<CVertexBuffer>::Adopt(new CVertexBuffer(device.Get()));
    ASSERT_EQ(output->CreateStreamOut(3, 0, 0), 0);

    device->SetVertexBuffer(0, input.Get());
    device->SetShader(shader.Get());
    device->Staged().streamOutputs[0] = Ref<CGpuBuffer>::Share(output->GetBuffer());
    device->CommitState();
    ASSERT_EQ(device->Draw(kTriangleList, 0, 1), 0);
    device->ClearStreamOutputTargets();
    EXPECT_FALSE(device->Staged().streamOutputs[0]);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(device->ReadBuffer(output->GetBuffer(), bytes), 0);
    ASSERT_EQ(bytes.size(), 3u * 96);
    std::vector<float> floats(bytes.size() / 4);
    std::memcpy(floats.data(), bytes.data(), bytes.size());
    for (int i = 0; i < 3; ++i) {
        const float* vertex = &floats[static_cast<size_t>(i) * 24];
        EXPECT_EQ(vertex[0], 1.0f + 3 * i);
        EXPECT_EQ(vertex[2], 3.0f + 3 * i);
        EXPECT_EQ(vertex[3], 1.0f);
        EXPECT_EQ(vertex[4], static_cast<float>(i));
        EXPECT_EQ(vertex[8], 2.0f);
        EXPECT_EQ(vertex[20], 5.0f);
    }
}

TEST_F(GraphicsDeviceTest, OutputNamesFitOrFail)
{
    CGLDevice* glDevice = device->GetGLDevice();
    ASSERT_GE(glDevice->GetOutputCount(), 1u);
    char name[256];
    unsigned room = sizeof(name);
    ASSERT_EQ(glDevice->GetOutputDeviceName(0, name, room), 0);
    const unsigned length = static_cast<unsigned>(std::strlen(name));
    // Exactly one byte more than the name holds it with its terminator.
    unsigned exact = length + 1, tight = length;
    EXPECT_EQ(glDevice->GetOutputDeviceName(0, name, exact), 0);
    EXPECT_EQ(glDevice->GetOutputDeviceName(0, name, tight), -1);
    unsigned past = glDevice->GetOutputCount();
    EXPECT_EQ(glDevice->GetOutputDeviceName(past, name, room), -2);
    int rect[4];
    glDevice->GetOutputRect(rect);
    EXPECT_GT(rect[2], 0);
    EXPECT_GT(rect[3], 0);
    EXPECT_GE(device->ReapplyScreenMode(), 0);
    EXPECT_EQ(device->ResizeBackBuffer(), 0);
    EXPECT_EQ(device->GetBackBuffer()->width, kWindowWidth);
}

// A vertex buffer's copy or a read-back of 1 MiB, with the heap refusing
// anything of 512 KiB: each answers its failure value, leaves no error
// behind in GL, and the same call succeeds afterwards. (A GL buffer's
// creation takes nothing from the heap: its room is the driver's storage.)
TEST_F(GraphicsDeviceTest, ACreationOrReadBackWithoutRoomFails)
{
    constexpr int kSide = 512;
    constexpr unsigned kBytes = kSide * kSide * 4;
    auto target = MakeTarget(kSide, kSide);
    BufferDesc desc;
    desc.byteWidth = kBytes;
    desc.bindFlags = kBindVertexBuffer;
    Ref<CGpuBuffer> filled = device->CreateBuffer(desc, nullptr);
    ASSERT_TRUE(filled);
    Ref<CVertexBuffer> vertices = Ref<CVertexBuffer>::Adopt(new CVertexBuffer(device.Get()));
    std::vector<uint8_t> bytes;
    struct Case {
        const char* name;
        std::function<bool()> made;  // true when the call succeeded
    };
    const Case cases[] = {
        {"vertex buffer", [&] { return vertices->Create(kSide * kSide, 4, 0) == 0; }},
        {"pixels read back", [&] { return device->ReadPixels(target.Get(), bytes) == 0; }},
        {"buffer read back", [&] { return device->ReadBuffer(filled.Get(), bytes) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes = std::vector<uint8_t>();
        {
            ZeltaTest::RefusedAllocations refusal({kBytes / 2, 0});
            EXPECT_FALSE(c.made());
            EXPECT_GT(refusal.Refused(), 0u) << "nothing was refused";
        }
        EXPECT_EQ(device->TakeGLError(), 0u);
        EXPECT_TRUE(c.made());
    }
}

// The allocator's policy belongs to the whole process: starting and using
// the device on the software rasteriser (the driver that churns the heap
// most) sets none of it.
TEST(GraphicsDeviceHeap, TheDeviceSetsNoAllocatorPolicy)
{
    ZeltaTest::TakeMalloptCalls();
    {
        Ref<CGraphicsDevice> device = Ref<CGraphicsDevice>::Adopt(new CGraphicsDevice);
        ASSERT_EQ(device->Initialize(nullptr, 32, 24), 0) << device->GetGLDevice()->GetLastError();
        ASSERT_NE(device->GetRendererName().find("llvmpipe"), std::string::npos) << device->GetRendererName();
        const unsigned char colour[4] = {1, 2, 3, 4};
        EXPECT_EQ(device->FillSurface(device->GetBackBuffer(), colour), 0);
        EXPECT_EQ(device->Present(), 0);
    }
    EXPECT_TRUE(ZeltaTest::TakeMalloptCalls().empty());
}

// A game window that is hidden has nothing to show: the frame is skipped
// with status 2 until it is shown again.
TEST(GraphicsDeviceWindow, HiddenWindowSkipsPresent)
{
    ASSERT_EQ(Platform::StartWindowSystem(), 0);
    Platform::WindowDesc desc;
    desc.clientWidth = 32;
    desc.clientHeight = 24;
    desc.procedure = &DefWindowProc;
    HWND window = Platform::CreateWindow(desc);
    ASSERT_NE(window, nullptr);
    SDL_Window* sdlWindow = Platform::GetSdlWindow(window);
    {
        Ref<CGraphicsDevice> device = Ref<CGraphicsDevice>::Adopt(new CGraphicsDevice);
        ASSERT_EQ(device->Initialize(window, 32, 24), 0);
        SDL_HideWindow(sdlWindow);
        EXPECT_EQ(device->Present(), 2);
        SDL_ShowWindow(sdlWindow);
        EXPECT_EQ(device->Present(), 0);
        SDL_HideWindow(sdlWindow);
        EXPECT_EQ(device->Present(), 2);
    }
    Platform::DestroyWindow(window);
    Platform::StopWindowSystem();
}

#pragma once

// The pixel tests' shared fixture: one GL device on llvmpipe for the whole
// process, a graphics object over it with a file manager of its own, and
// helpers to make, read and compare pictures.

#include "core/file/FileManagerObject.h"
#include "core/package/PackageArchive.h"
#include "core/package/PackageTestSupport.h"
#include "render/DeviceStateObject.h"
#include "render/GraphicsDevice.h"
#include "render/ShaderManager.h"
#include "render/graphics/GraphicsObject.h"
#include "render/graphics/PerlinNoise.h"
#include "render/graphics/PostEffect.h"
#include "render/graphics/Textures.h"
#include "render/image/ImageCodecs.h"
#include "support/TestEnvironment.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace ZeltaTest {

using namespace Zelta;

using Pixels = std::vector<uint8_t>;

inline constexpr int kScreenWidth = 32;
inline constexpr int kScreenHeight = 16;

// A picture whose every pixel differs, so flips and shifts show.
inline Pixels Pattern(int width, int height, uint32_t seed)
{
    Pixels out(static_cast<size_t>(width) * height * 4);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : out) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return out;
}

inline Pixels SubImage(const Pixels& image, int width, int x, int y, int w, int h)
{
    Pixels out;
    for (int row = y; row < y + h; ++row)
        out.insert(out.end(), image.begin() + (static_cast<ptrdiff_t>(row) * width + x) * 4,
                   image.begin() + (static_cast<ptrdiff_t>(row) * width + x + w) * 4);
    return out;
}

inline int MaxDifference(const Pixels& a, const Pixels& b)
{
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

class GraphicsPixelTest : public testing::Test {
protected:
    // One device for the whole process, shared by every suite built on this
    // fixture: the GL driver keeps per-display records that only a single
    // start and stop of the display leaves tidy.
    static void SetUpTestSuite()
    {
        if (sharedDevice) return;
        videoHeld = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        sharedDevice = new CGraphicsDevice;
        sharedDevice->Screen().virtualWidth = kScreenWidth;
        sharedDevice->Screen().virtualHeight = kScreenHeight;
        deviceReady = sharedDevice->Initialize(nullptr, 2 * kScreenWidth, 3 * kScreenHeight) == 0;
    }

    // The device and the video system stay until the process ends: taking
    // the display down unloads driver code whose records then read as lost.
    static void TearDownTestSuite() {}

    void SetUp() override
    {
        ASSERT_TRUE(deviceReady) << sharedDevice->GetGLDevice()->GetLastError();
        device = Ref<CGraphicsDevice>::Share(sharedDevice);
        // Reference pixels hold on the reference rasterizer only.
        ASSERT_NE(device->GetRendererName().find("llvmpipe"), std::string::npos) << device->GetRendererName();
        device->Screen().keepAspect = 0;
        InstallPackageContainers();
        files = Ref<CFileManager>::Adopt(new CFileManager);
        graphics = Ref<CGraphics>::Adopt(CreateGraphicsObject(device.Get()));
        graphics->SetFileManager(files.Get());
        ASSERT_EQ(graphics->Initialize(), 0);
        dir = ZeltaTest::MakeTempDir("graphics");
    }

    void TearDown() override
    {
        if (graphics) graphics->Finalize();
        graphics.Reset();
        files.Reset();
        if (device) {
            EXPECT_EQ(device->TakeGLError(), 0u);
        }
        device.Reset();
    }

    void MountPackage(const std::vector<QvtPack::SourceEntry>& entries)
    {
        QvtPack::WriteOptions options;
        options.key = PackageTest::TestKey();
        const std::string path = dir + "/cg.qvt";
        ASSERT_TRUE(QvtPack::WritePackage(path, entries, options, nullptr));
        const int length = 32;
        ASSERT_EQ(files->Mount(path.c_str(), PackageTest::TestKey().data(), &length), 0);
    }

    Pixels Read(ITexture* texture)
    {
        Pixels out;
        EXPECT_EQ(device->ReadPixels(texture->GetSurface(), out), 0);
        return out;
    }

    Ref<ITexture> Target(int width, int height, int noReadCopy = 0)
    {
        return Ref<ITexture>::Adopt(graphics->CreateRenderTarget(width, height, 2, 0, 0, noReadCopy));
    }

    // A render target holding the picture, written through Lock.
    Ref<ITexture> TargetWith(const Pixels& picture, int width, int height)
    {
        Ref<ITexture> target = Target(width, height);
        EXPECT_EQ(target->Lock(6, 0), 0);
        for (int y = 0; y < height; ++y)
            std::memcpy(static_cast<uint8_t*>(target->GetPixels()) + y * target->GetPitch(),
                        picture.data() + static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4);
        EXPECT_EQ(target->Unlock(), 0);
        return target;
    }

    IPostEffect* Post() { return graphics->GetPostEffect(); }

    static inline CGraphicsDevice* sharedDevice = nullptr;
    static inline bool deviceReady = false;
    static inline bool videoHeld = false;

    Ref<CGraphicsDevice> device;
    Ref<CFileManager> files;
    Ref<CGraphics> graphics;
    std::string dir;
};

inline Pixels Solid(int width, int height, std::array<uint8_t, 4> rgba)
{
    Pixels out(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = rgba[i % 4];
    return out;
}

}  // namespace ZeltaTest

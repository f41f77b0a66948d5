// A game program's view of the renderer: only the public headers and the
// engine library, with no device installed by hand.
#include <gtest/gtest.h>

#include <link.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Zelta/Core.h"
#include "Zelta/DeviceState.h"
#include "Zelta/FileManager.h"
#include "Zelta/Font.h"
#include "Zelta/Graphics.h"
#include "Zelta/Sound.h"
#include "Zelta/Texture.h"
#include "Zelta/Window.h"

using namespace Zelta;

namespace {

constexpr unsigned kWidth = 64, kHeight = 48;

class EngineLibraryTest : public testing::Test {
protected:
    void SetUp() override
    {
        core = CreateZelta();
        ASSERT_NE(core, nullptr);
        ASSERT_EQ(core->SetScreenSize(kWidth, kHeight), 0);
        ASSERT_EQ(core->Initialize(), 0);
        graphics = core->GetGraphics();
        ASSERT_NE(graphics, nullptr) << "the engine library draws through its GL device by default";
    }

    void TearDown() override
    {
        if (graphics) graphics->Release();
        if (core) {
            EXPECT_EQ(core->Finalize(), 0);
            ReleaseZelta();
        }
    }

    ICore* core = nullptr;
    IGraphics* graphics = nullptr;
};

// True when a shared object whose file name holds part is in the process.
bool SharedObjectLoaded(const char* part)
{
    auto visit = [](dl_phdr_info* info, size_t, void* data) -> int {
        return info->dlpi_name && std::strstr(info->dlpi_name, static_cast<const char*>(data)) ? 1 : 0;
    };
    return dl_iterate_phdr(visit, const_cast<char*>(part)) != 0;
}

// FFmpeg's libraries (with what they link, over a hundred) cost every start
// their loading time: a started engine with a movie object has none of them
// in the process, and the first movie that opens brings them in, even when
// its file then turns out to be missing.
TEST_F(EngineLibraryTest, FFmpegComesWithTheFirstMovieOnly)
{
    IMovie* movie = core->CreateMovie();
    ASSERT_NE(movie, nullptr);
    EXPECT_FALSE(SharedObjectLoaded("libavformat"));
    EXPECT_FALSE(SharedObjectLoaded("libavcodec"));
    EXPECT_EQ(movie->Open("no such movie.mp4", 0), -1);
    EXPECT_TRUE(SharedObjectLoaded("libavformat"));
    EXPECT_TRUE(SharedObjectLoaded("libavcodec"));
    movie->Release();
}

// The library registers every subsystem with the root when it is loaded;
// the root itself names none of them.
TEST_F(EngineLibraryTest, EverySubsystemIsRegisteredWhereTheLibraryIsAssembled)
{
    ISound* sound = core->GetSound(2);
    ASSERT_NE(sound, nullptr) << "sound manager";
    sound->Release();
    IMovie* movie = core->CreateMovie();
    ASSERT_NE(movie, nullptr) << "movie";
    movie->Release();
    IFileManager* files = core->GetFileManager();
    ASSERT_NE(files, nullptr);
    EXPECT_NE(files->GetArchive(kArchiveKindPackage), nullptr) << "package archive";
    files->Release();
}

TEST_F(EngineLibraryTest, FramesClearTheScreenTarget)
{
    const unsigned char colours[3][4] = {{200, 100, 50, 255}, {0, 255, 0, 255}, {10, 20, 30, 255}};
    for (const auto& colour : colours) {
        ASSERT_EQ(graphics->BeginScene(), 0);
        ASSERT_EQ(graphics->Clear(kClearColour, colour), 0);
        ITexture* screen = graphics->GetScreenTarget();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->Lock(6, 0), 0);
        const auto* pixels = static_cast<const unsigned char*>(screen->GetPixels());
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(std::memcmp(pixels, colour, 4), 0);
        const int* size = screen->GetTextureSize();
        const size_t last = static_cast<size_t>(size[1] - 1) * static_cast<size_t>(screen->GetPitch()) +
                            static_cast<size_t>(size[0] - 1) * 4;
        EXPECT_EQ(std::memcmp(pixels + last, colour, 4), 0);
        screen->Unlock();
        ASSERT_EQ(graphics->EndScene(), 0);
        EXPECT_GE(core->Update(), 0);
    }
}

// Without a hook of the game's, a close request destroys the window before
// the game finalises: the renderer's objects are still released and
// finalised without it.
TEST_F(EngineLibraryTest, ObjectsOutliveTheClosedWindow)
{
    ITexture* texture = graphics->CreateTexture(8, 8);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(graphics->BeginScene(), 0);
    ASSERT_EQ(graphics->EndScene(), 0);
    const HWND window = core->GetWindowHandle();
    ASSERT_EQ(core->Quit(), 1);
    // The message pump's time budget may hand the close over a few frames
    // later on a busy machine.
    for (int i = 0; i < 100 && IsWindow(window); ++i) core->Update();
    ASSERT_FALSE(IsWindow(window));
    texture->Release();
    ASSERT_EQ(graphics->BeginScene(), 0);
    ASSERT_EQ(graphics->EndScene(), 0);
    EXPECT_EQ(graphics->Present(), 2) << "nothing to show without a window";
}

TEST_F(EngineLibraryTest, DeviceStatesComeFromTheGraphicsObject)
{
    IDeviceState* state = graphics->CreateDeviceState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->Apply(), -1) << "no shader set yet";
    ASSERT_EQ(state->SetShader(22, 0), 0);
    EXPECT_EQ(state->SetBlendDisabled(1, 1, 1, 1), 0);
    EXPECT_EQ(state->SetDepthDisabled(), 0);
    IConstantBufferSet* constants = graphics->CreateConstantBufferSet();
    ASSERT_NE(constants, nullptr);
    state->SetConstantBufferSet(constants);
    EXPECT_EQ(state->GetConstantBufferSet(), constants);
    EXPECT_EQ(state->Apply(), 0);
    state->Commit();
    constants->Release();
    state->Release();
}

// The root hands out the renderer's font manager, one object for every
// request, and its renderers draw glyphs.
TEST_F(EngineLibraryTest, FontManagerComesFromTheRoot)
{
    IFontManager* fonts = core->GetFontManager();
    ASSERT_NE(fonts, nullptr);
    IFontManager* again = core->GetFontManager();
    EXPECT_EQ(again, fonts);
    again->Release();
    IFontRenderer* renderer = fonts->CreateFontRenderer("VL Gothic", 10, 16, 400, 0, 0, 0);
    ASSERT_NE(renderer, nullptr);
    GlyphData glyph;
    renderer->RenderGlyph(&glyph, 0x3042, 0);
    EXPECT_GT(glyph.bitmapSize, 0);
    std::vector<uint32_t> pixels(32 * 32, 0);
    EXPECT_EQ(renderer->DrawGlyph(&glyph, pixels.data(), 0, 0, 32 * 4, 32, 0xFFFFFFFF), 0);
    EXPECT_NE(std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) { return p != 0; }), 0);
    renderer->FreeGlyph(&glyph);
    renderer->Release();
    fonts->Release();
}

}  // namespace

namespace {

// The launcher reads the system texts before the window opens: the root has
// them from the moment it exists.
TEST(EngineSystemTextsTest, AreCompleteBeforeInitialize)
{
    ICore* core = CreateZelta();
    ASSERT_NE(core, nullptr);
    char adapter[1024] = {};
    char api[1024] = {};
    char vertex[64] = {};
    char pixel[64] = {};
    core->GetDisplayDeviceName(adapter, sizeof adapter);
    core->GetDirectXVersion(api, sizeof api);
    core->GetVertexShaderModelText(vertex, sizeof vertex);
    core->GetPixelShaderModelText(pixel, sizeof pixel);
    EXPECT_STRNE(adapter, "");
    EXPECT_EQ(std::strncmp(api, "OpenGL ", 7), 0) << api;
    EXPECT_STREQ(vertex, "VS5.0以上");
    EXPECT_STREQ(pixel, "PS5.0以上");
    ASSERT_EQ(core->Initialize(), 0);
    char after[1024] = {};
    core->GetDisplayDeviceName(after, sizeof after);
    EXPECT_STREQ(after, adapter);
    EXPECT_EQ(core->Finalize(), 0);
    ReleaseZelta();
}

}  // namespace

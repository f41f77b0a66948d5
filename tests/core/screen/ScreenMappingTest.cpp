// The window-to-virtual-screen rule shared by the root's devices and the
// renderer's.
#include <gtest/gtest.h>

#include <vector>

#include "core/screen/ScreenMapping.h"

using namespace Zelta;

namespace {

// Each case sets one mode on a new object, so no earlier mode can affect it, then checks the
// letterbox before mapping the points.
TEST(ScreenMapping, LetterboxAndClientMapping)
{
    struct Point {
        int client[2];
        int virtualPoint[2];
    };
    struct Case {
        const char* name;
        int width, height, fullScreen, keepAspect;
        int output[4];
        // Left, top, width and height: {320, 0, 1920, 1080} ends at client x 2240, which the
        // ultra-wide case maps to 1280.
        int letterbox[4];
        std::vector<Point> points;
    };
    // The letterbox is the largest centred 16:9 area: in 1920 x 1200 it is 1920 * 720 / 1280 =
    // 1080 high, with (1200 - 1080) / 2 = 60 rows above. Client y 59 is one row above it and must
    // give -1, so the negative fraction may not be cut to 0. The stretched case expects the same
    // letterbox but maps over all 1200 rows. In the window cases an output of {0, 0, 1, 1} must
    // have no influence.
    const std::vector<Case> cases = {
        {"window at the virtual size", 1280, 720, 0, 0, {0, 0, 1920, 1080}, {0, 0, 1280, 720},
         {{{640, 360}, {640, 360}}, {{0, 0}, {0, 0}}, {{-220, -80}, {-220, -80}}}},
        {"full screen 16:10 keeping aspect", 1280, 720, 1, 1, {0, 0, 1920, 1200}, {0, 60, 1920, 1080},
         {{{960, 60}, {640, 0}}, {{0, 59}, {0, -1}}, {{1920, 1140}, {1280, 720}}}},
        {"full screen 16:10 stretched", 1280, 720, 1, 0, {0, 0, 1920, 1200}, {0, 60, 1920, 1080},
         {{{1920, 1200}, {1280, 720}}, {{960, 600}, {640, 360}}}},
        {"full screen 4:3", 1280, 720, 1, 1, {0, 0, 1600, 1200}, {0, 150, 1600, 900}, {{{800, 150}, {640, 0}}}},
        {"full screen ultra-wide", 1280, 720, 1, 1, {0, 0, 2560, 1080}, {320, 0, 1920, 1080},
         {{{320, 0}, {0, 0}}, {{2240, 1080}, {1280, 720}}}},
        {"window twice the size keeping aspect", 2560, 1440, 0, 1, {0, 0, 1, 1}, {0, 0, 2560, 1440},
         {{{1280, 720}, {640, 360}}}},
        {"tall window keeping aspect", 1280, 1024, 0, 1, {0, 0, 1, 1}, {0, 152, 1280, 720},
         {{{640, 152}, {640, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenMapping screen;
        screen.SetScreenMode(c.width, c.height, c.fullScreen, c.keepAspect, c.output);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(screen.letterbox[i], c.letterbox[i]) << i;
        for (const auto& point : c.points) {
            // The mapping overwrites its argument, so a copy keeps the client point for the
            // failure message.
            int p[2] = {point.client[0], point.client[1]};
            screen.ClientToVirtualScreen(p);
            EXPECT_EQ(p[0], point.virtualPoint[0]) << point.client[0] << "," << point.client[1];
            EXPECT_EQ(p[1], point.virtualPoint[1]) << point.client[0] << "," << point.client[1];
        }
    }
}

TEST(ScreenMapping, ModeSwitchResultAndReferenceSize)
{
    ScreenMapping screen;
    const int output[4] = {0, 0, 1920, 1080};
    // A new object counts as windowed. The result is 1 where the full-screen flag stays as it was
    // and 0 where it changes; the third call alters only keepAspect and gives 1.
    EXPECT_EQ(screen.SetScreenMode(1280, 720, 0, 0, output), 1);
    EXPECT_EQ(screen.SetScreenMode(1280, 720, 1, 0, output), 0);
    EXPECT_EQ(screen.SetScreenMode(1280, 720, 1, 1, output), 1);
    EXPECT_EQ(screen.SetScreenMode(1280, 720, 0, 1, output), 0);
    EXPECT_EQ(screen.bufferWidth, 1280);

    // A reference size other than the virtual size scales about the centre.
    ScreenMapping scaled;
    scaled.aspectWidth = 640;
    scaled.aspectHeight = 360;
    scaled.SetScreenMode(1280, 720, 0, 0, output);
    int p[2] = {960, 540};
    // Measured from the centre (640, 360): 640 + (960 - 640) * 1280 / 640 = 1280 and 360 + (540 -
    // 360) * 720 / 360 = 720.
    scaled.ClientToVirtualScreen(p);
    EXPECT_EQ(p[0], 1280);
    EXPECT_EQ(p[1], 720);
}

// A reference or window size of zero (a game that never set one, a window
// minimised to nothing) maps points one to one instead of dividing by zero.
TEST(ScreenMapping, ZeroSizesMapOneToOne)
{
    struct Case {
        const char* name;
        int window[2], reference[2];
    } cases[] = {
        {"no reference size", {1280, 720}, {0, 0}},
        {"no window size", {0, 0}, {1280, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenMapping screen;
        screen.aspectWidth = c.reference[0];
        screen.aspectHeight = c.reference[1];
        const int output[4] = {0, 0, 1920, 1080};
        screen.SetScreenMode(c.window[0], c.window[1], 0, 0, output);
        int p[2] = {100, 200};
        screen.ClientToVirtualScreen(p);
        EXPECT_EQ(p[0], 100);
        EXPECT_EQ(p[1], 200);
    }
}

}  // namespace

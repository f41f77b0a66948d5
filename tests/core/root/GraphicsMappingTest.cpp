/*
 * Checks how a graphics device maps client points to the virtual screen and what it answers when a
 * mode is set. The desktop size comes in through the overridden GetOutputRect, so the inherited
 * mapping itself is under test. Where points are converted, the virtual and reference sizes are
 * set first, then the mode.
 */
#include "core/root/GraphicsDeviceHooks.h"

#include <gtest/gtest.h>

namespace {

using namespace Zelta;

// A desktop of a chosen size, so full-screen modes can be checked anywhere.
class DesktopDevice : public DefaultGraphicsDevice {
public:
    DesktopDevice(int w, int h) : m_w(w), m_h(h) {}
    void GetOutputRect(int rect[4]) override
    {
        rect[0] = rect[1] = 0;
        rect[2] = m_w;
        rect[3] = m_h;
    }

private:
    int m_w, m_h;
};

struct MappingCase {
    const char* name;
    int desktopW, desktopH;
    int windowW, windowH, fullScreen, keepAspect;
    int box[4];
    int client[2];
    int expected[2];
};

TEST(GraphicsMapping, ClientPointsLandOnTheVirtualScreen)
{
    // Boxes are x, y, width, height. On 1920x1200, 1280x720 grows by 1.5 to 1920x1080, leaving
    // (1200 - 1080) / 2 = 60 rows above. Client row 59 then gives -1 * 720 / 1080 = -0.67 and must
    // become -1: cut towards zero, it would pass for the picture's top row. The stretched case
    // reports the same box, but its points scale over the whole desktop.
    const MappingCase cases[] = {
        {"same size", 1920, 1080, 1280, 720, 0, 0, {0, 0, 1280, 720}, {640, 360}, {640, 360}},
        {"half-size window", 1920, 1080, 640, 360, 0, 0, {0, 0, 640, 360}, {320, 180}, {640, 360}},
        {"tall desktop, bars", 1920, 1200, 1280, 720, 1, 1, {0, 60, 1920, 1080}, {960, 60}, {640, 0}},
        {"point in the bar", 1920, 1200, 1280, 720, 1, 1, {0, 60, 1920, 1080}, {0, 59}, {0, -1}},
        {"4:3 desktop", 1600, 1200, 1280, 720, 1, 1, {0, 150, 1600, 900}, {800, 600}, {640, 360}},
        {"wide desktop", 2560, 1080, 1280, 720, 1, 1, {320, 0, 1920, 1080}, {320, 0}, {0, 0}},
        {"stretched, no bars", 1920, 1200, 1280, 720, 1, 0, {0, 60, 1920, 1080}, {1920, 1200}, {1280, 720}},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopDevice device(c.desktopW, c.desktopH);
        device.SetVirtualScreenSize(1280, 720);
        device.SetReferenceSize(1280, 720);
        // A new device starts windowed, so a full-screen case answers 0 for the change and a
        // windowed one answers 1.
        EXPECT_EQ(c.fullScreen ? 0 : 1, device.SetScreenMode(c.windowW, c.windowH, c.fullScreen, c.keepAspect));
        int box[4];
        device.GetLetterbox(box);
        EXPECT_EQ(c.box[0], box[0]);
        EXPECT_EQ(c.box[1], box[1]);
        EXPECT_EQ(c.box[2], box[2]);
        EXPECT_EQ(c.box[3], box[3]);
        int p[2] = {c.client[0], c.client[1]};
        device.ClientToVirtualScreen(p);
        EXPECT_EQ(c.expected[0], p[0]);
        EXPECT_EQ(c.expected[1], p[1]);
    }
}

TEST(GraphicsMapping, ModeSwitchIsReportedOnlyWhenFullScreenChanges)
{
    DesktopDevice device(1920, 1080);
    EXPECT_EQ(1, device.SetScreenMode(1280, 720, 0, 0));
    EXPECT_EQ(0, device.SetScreenMode(1280, 720, 1, 0));
    // Already full screen: a new keepAspect alone is no switch.
    EXPECT_EQ(1, device.SetScreenMode(1280, 720, 1, 1));
    EXPECT_EQ(0, device.SetScreenMode(1280, 720, 0, 1));
}

// The root's device shares the renderer's rule, zero check included: a
// reference size never set maps client points one to one.
TEST(GraphicsMapping, ZeroReferenceSizeMapsOneToOne)
{
    DesktopDevice device(1920, 1080);
    device.SetVirtualScreenSize(1280, 720);
    device.SetReferenceSize(0, 0);
    device.SetScreenMode(1280, 720, 0, 0);
    int p[2] = {100, 200};
    device.ClientToVirtualScreen(p);
    EXPECT_EQ(p[0], 100);
    EXPECT_EQ(p[1], 200);
}

}  // namespace

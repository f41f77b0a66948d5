#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include "Zelta/Platform.h"

namespace {

using namespace Zelta::Platform;

TEST(SystemInfo, ReadsTheSystemFilesTexts)
{
    struct Case {
        std::string (*parse)(const std::string&);
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {ParseOsRelease, "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {ParseOsRelease, "NAME=Arch\n", "Arch"},
        {ParseOsRelease, "", ""},
        {ParseCpuInfo, "processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz\nflags\t\t: sse\n", "Example CPU @ 3.00GHz"},
        {ParseCpuInfo, "processor : 0\nModel : Board Rev 1.4\n", "Board Rev 1.4"},
        {ParseCpuInfo, "garbage without separators", ""},
        {ParseMemInfo, "MemTotal:       16314476 kB\nMemFree: 1 kB\n", "15932MB RAM"},
        {ParseMemInfo, "MemTotal: kB\n", ""},
        {ParseMemInfo, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.parse(c.text)) << c.text;
}

TEST(SystemInfo, DebugOutputPrintsNothing)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Zelta::CDebug debug("%s", "x");
    debug.Print("%d %s", 1, "two");
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(SystemInfo, MessageBoxWithoutAScreenGoesToStandardError)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    testing::internal::CaptureStderr();
    Zelta::ShowMessageBox("Application failed to initialize.", "Error", Zelta::MB_ICONERROR);
    EXPECT_EQ("Error: Application failed to initialize.\n", testing::internal::GetCapturedStderr());
}

}  // namespace

#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <string>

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

// Each style's buttons in reading order ("answer label", "*" for the one
// Enter chooses), and what the box answers when closed without a button:
// always one of its own, and never one that goes on or agrees.
TEST(SystemInfo, MessageBoxStyleChoosesItsButtonsAndAnswers)
{
    struct Case {
        unsigned style;
        const char* buttons;
        int closed;
    };
    using namespace Zelta;
    const Case cases[] = {
        {MB_OK, "1 OK*", IDOK},
        {MB_OKCANCEL, "1 OK*, 2 Cancel", IDCANCEL},
        {MB_ABORTRETRYIGNORE, "3 Abort*, 4 Retry, 5 Ignore", IDABORT},
        {MB_YESNOCANCEL, "6 Yes*, 7 No, 2 Cancel", IDCANCEL},
        {MB_YESNO, "6 Yes*, 7 No", IDNO},
        {MB_RETRYCANCEL, "4 Retry*, 2 Cancel", IDCANCEL},
        {MB_CANCELTRYCONTINUE, "2 Cancel*, 10 Try Again, 11 Continue", IDCANCEL},
        {MB_CANCELTRYCONTINUE | MB_ICONWARNING | MB_DEFBUTTON3, "2 Cancel, 10 Try Again, 11 Continue*", IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON4, "3 Abort*, 4 Retry, 5 Ignore", IDABORT},  // no fourth: the first
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, "6 Yes, 7 No*", IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, "6 Yes, 7 No, 2 Cancel*", IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON3, "1 OK*, 2 Cancel", IDCANCEL},  // no third button: the first
        {MB_ICONERROR, "1 OK*", IDOK},
        {0xE, "1 OK*", IDOK},  // a set this system does not know
    };
    for (const Case& c : cases) {
        std::string shown;
        int escapeAnswer = 0;
        for (const MessageBoxButton& b : MessageBoxButtons(c.style)) {
            shown += (shown.empty() ? "" : ", ") + std::to_string(b.answer) + " " + b.label + (b.chosenByEnter ? "*" : "");
            if (b.chosenByEscape) escapeAnswer = b.answer;
        }
        EXPECT_EQ(shown, c.buttons) << "style " << c.style;
        EXPECT_EQ(MessageBoxClosedAnswer(c.style), c.closed) << "style " << c.style;
        EXPECT_EQ(escapeAnswer, c.closed) << "Escape chooses the button a close answers, style " << c.style;
    }
}

// Without a screen no box can be shown: the text goes to standard error and
// the answer is 0, which none of the box's buttons gives; a box with a
// choice says there that none was made.
TEST(SystemInfo, MessageBoxWithoutAScreenGoesToStandardErrorAndAnswersZero)
{
    struct Case {
        unsigned style;
        int answer;
        const char* said;
    };
    using namespace Zelta;
    const Case cases[] = {
        {MB_ICONERROR, 0, ""},
        {MB_YESNO, 0, "Zelta: the box \"Error\" was not shown; no button was chosen (it answers 0)\n"},
        {MB_OKCANCEL | MB_ICONQUESTION, 0, "Zelta: the box \"Error\" was not shown; no button was chosen (it answers 0)\n"},
        {MB_CANCELTRYCONTINUE, 0, "Zelta: the box \"Error\" was not shown; no button was chosen (it answers 0)\n"},
    };
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Zelta::ShowMessageBox("Application failed to initialize.", "Error", c.style), c.answer) << c.style;
        EXPECT_EQ("Error: Application failed to initialize.\n" + std::string(c.said),
                  testing::internal::GetCapturedStderr());
    }
}

}  // namespace

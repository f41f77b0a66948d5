// Message boxes on a real display (Xvfb servers of their own), played
// with xdotool and read back from the X server: their Japanese text is drawn
// from a font that has it, every style shows its buttons and icon, the
// keyboard moves the focus as in a system dialog, and keys and close signals
// give the answers the player's box gives.

#include <SDL2/SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Zelta/Platform.h"
#include "support/TestTimeLimit.h"
#include "support/XDisplay.h"

namespace {

using ZeltaTest::WindowImage;

std::u32string Utf32(const std::string& utf8)
{
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(code);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// The font the system offers for Japanese text.
std::string JapaneseFontFile()
{
    std::string path;
    FcInit();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) path = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
}

// A glyph's ink: the pixels it covers at least half.
struct GlyphMask {
    int width = 0, height = 0;
    std::vector<bool> ink;
};

// The image's ink: pixels further from the background (its commonest shade)
// than half the way to the shade furthest from it, light on dark or dark on
// light alike.
struct InkMask {
    explicit InkMask(const WindowImage& image) : width(image.width), height(image.height)
    {
        size_t counts[256] = {};
        for (uint8_t value : image.luminance) ++counts[value];
        const int background = static_cast<int>(std::max_element(counts, counts + 256) - counts);
        int furthest = 0;
        for (uint8_t value : image.luminance) furthest = std::max(furthest, std::abs(value - background));
        for (uint8_t value : image.luminance) ink.push_back(2 * std::abs(value - background) > furthest);
    }
    bool at(int x, int y) const { return ink[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
    int width, height;
    std::vector<bool> ink;
};

// Whether the glyph's ink, with a blank pixel all round it, stands somewhere
// in the image (a few edge pixels may round the other way).
bool Shows(const InkMask& image, const GlyphMask& glyph)
{
    int inked = 0;
    for (bool on : glyph.ink) inked += on;
    const int allowed = std::max(2, inked / 10);
    for (int top = -1; top + glyph.height + 1 <= image.height; ++top) {
        for (int left = -1; left + glyph.width + 1 <= image.width; ++left) {
            int wrong = 0;
            for (int y = -1; y <= glyph.height && wrong <= allowed; ++y) {
                for (int x = -1; x <= glyph.width && wrong <= allowed; ++x) {
                    const int ix = left + x, iy = top + y;
                    if (ix < 0 || iy < 0) continue;
                    const bool want = x >= 0 && y >= 0 && x < glyph.width && y < glyph.height &&
                                      glyph.ink[static_cast<size_t>(y * glyph.width + x)];
                    wrong += want != image.at(ix, iy);
                }
            }
            if (wrong <= allowed) return true;
        }
    }
    return false;
}

// The characters of text that the image shows as the Japanese font draws
// them, at the size where it shows most of them. Fails the test when the
// font lacks any of them: the comparison needs real glyphs.
std::string CharactersShown(const WindowImage& picture, const std::string& text)
{
    const InkMask image(picture);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    const std::string file = JapaneseFontFile();
    EXPECT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0) << file;
    std::string best;
    const std::u32string codes = Utf32(text);
    for (char32_t code : codes) EXPECT_NE(FT_Get_Char_Index(face, code), 0u) << file << " lacks U+" << std::hex << static_cast<unsigned>(code);
    for (int pixels = 8; face && pixels <= 24; ++pixels) {
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
        std::string shown;
        std::set<char32_t> tried;
        for (char32_t code : codes) {
            if (!tried.insert(code).second || FT_Load_Char(face, code, FT_LOAD_RENDER) != 0) continue;
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            GlyphMask glyph{static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows), {}};
            for (unsigned y = 0; y < bitmap.rows; ++y)
                for (unsigned x = 0; x < bitmap.width; ++x)
                    glyph.ink.push_back(bitmap.buffer[y * static_cast<unsigned>(bitmap.pitch) + x] >= 128);
            if (Shows(image, glyph)) shown += std::to_string(code) + " ";
        }
        if (shown.size() > best.size()) best = shown;
    }
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return best;
}

// What the window shows once shows() holds for its picture, or its last
// picture after kAnswerBound. The X server tells no one when a window's
// pixels change: the picture is read again until it does.
WindowImage ImageOnceItShows(unsigned long window, const std::function<bool(const WindowImage&)>& shows)
{
    const auto deadline = std::chrono::steady_clock::now() + ZeltaTest::kAnswerBound;
    for (;;) {
        WindowImage image = ZeltaTest::GrabWindow(window);
        if (shows(image) || std::chrono::steady_clock::now() > deadline) return image;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// What the window shows once it has drawn anything (it is mapped, and all
// black, a moment before its first picture).
WindowImage DrawnWindow(unsigned long window)
{
    return ImageOnceItShows(window, [](const WindowImage& image) {
        return std::any_of(image.luminance.begin(), image.luminance.end(), [](uint8_t v) { return v > 64; });
    });
}

// Whether the image shows a solid square of the text's ink: the black squares
// that end the long texts, which no letter of them draws (nor the error
// icon, whose red is lighter).
bool ShowsASquare(const WindowImage& image)
{
    constexpr int kSide = 6;
    for (int y = 0; y + kSide <= image.height; ++y) {
        for (int x = 0; x + kSide <= image.width; ++x) {
            bool solid = true;
            for (int k = 0; k < kSide * kSide && solid; ++k) solid = image.at(x + k % kSide, y + k / kSide) < 50;
            if (solid) return true;
        }
    }
    return false;
}

// A scroll bar's thumb as the player sees it: a run of the thumb's shade as
// wide as a scroll bar (the buttons' frames have the shade too, in longer
// runs), the column of its middle, its top row and its length; column -1
// when none shows.
struct Thumb {
    int column = -1, top = -1, length = 0;
};
Thumb ShownThumb(const WindowImage& image)
{
    constexpr uint8_t kThumb = 160;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width;) {
            int end = x;
            while (end < image.width && image.at(end, y) == kThumb) ++end;
            if (end - x >= 10 && end - x <= 14) {
                Thumb thumb{(x + end) / 2, y, 0};
                while (y + thumb.length < image.height && image.at(thumb.column, y + thumb.length) == kThumb)
                    ++thumb.length;
                return thumb;
            }
            x = std::max(end, x + 1);
        }
    }
    return {};
}

// The buttons of a box as the player sees them: runs of the buttons' face
// along the lowest row where count of them show, their middles from left
// to right and that row; nothing when that many do not show.
struct ButtonRow {
    std::vector<int> middles;
    int y = -1;
};
ButtonRow ShownButtons(const WindowImage& image, size_t count)
{
    constexpr uint8_t kButtonFace = 225;
    constexpr int kNarrowest = 40;
    for (int y = image.height - 1; y >= 0; --y) {
        ButtonRow row{{}, y};
        for (int x = 0; x < image.width;) {
            int end = x;
            while (end < image.width && image.at(end, y) == kButtonFace) ++end;
            if (end - x >= kNarrowest) row.middles.push_back((x + end) / 2);
            x = std::max(end, x + 1);
        }
        if (row.middles.size() == count) return row;
    }
    return {};
}

// Gives the window the keyboard focus and presses the keys in turn (X key
// names; "shift+Tab" for a chord).
void PressKeys(unsigned long window, const std::vector<std::string>& keys)
{
    std::vector<std::string> args = {"windowfocus", "--sync", std::to_string(window), "key", "--delay", "20"};
    args.insert(args.end(), keys.begin(), keys.end());
    ZeltaTest::Xdotool(args);
}

// The x of the first dotted line the image shows: a run of pixels along a
// row, dark and light in turn, as the focus ring is drawn (no letter draws
// one that long); -1 when none shows.
int DottedLineAt(const WindowImage& image)
{
    constexpr int kLength = 16;
    // 0 dark, 1 light, -1 neither.
    const auto shade = [&](int x, int y) { return image.at(x, y) < 100 ? 0 : image.at(x, y) > 200 ? 1 : -1; };
    for (int y = 0; y < image.height; ++y) {
        int run = 0;
        for (int x = 1; x < image.width; ++x) {
            const int here = shade(x, y), left = shade(x - 1, y);
            run = here >= 0 && left >= 0 && here != left ? run + 1 : 0;
            if (run >= kLength) return x - run;
        }
    }
    return -1;
}

// Where the box lies when it is not all on the screen, the frame a window
// manager puts round it included; empty when it is.
std::string OffTheScreen(unsigned long window)
{
    int screen[2] = {}, place[4] = {}, frame[4] = {};
    if (!ZeltaTest::ScreenSize(screen) || !ZeltaTest::WindowPlace(window, place) ||
        !ZeltaTest::FramePlace(window, frame))
        return "the box's place is not known";
    if (frame[0] >= 0 && frame[1] >= 0 && frame[0] + frame[2] <= screen[0] && frame[1] + frame[3] <= screen[1])
        return "";
    return "the box is " + std::to_string(place[2]) + "x" + std::to_string(place[3]) + " at " +
           std::to_string(place[0]) + "," + std::to_string(place[1]) + ", its frame " + std::to_string(frame[2]) +
           "x" + std::to_string(frame[3]) + " at " + std::to_string(frame[0]) + "," + std::to_string(frame[1]) +
           " on a " + std::to_string(screen[0]) + "x" + std::to_string(screen[1]) + " screen";
}

// Shows the box on this thread while another plays the player once it is on
// screen. A box that does not answer within the bounds ends the program,
// named: nothing else could end the wait.
int ShowPlayed(const std::string& text, const std::string& title, unsigned style,
               const std::function<void(unsigned long)>& player)
{
    // Readable once the box has answered, shown or not.
    const int answered = eventfd(0, EFD_CLOEXEC);
    std::thread playing([&] {
        const unsigned long window = ZeltaTest::WaitForWindow(title, answered);
        ASSERT_NE(window, 0u) << "the box never showed";
        player(window);
        // Every player's last input closes the box; one that stays open
        // keeps this test's thread in the box for good.
        if (!ZeltaTest::WaitForWindowGone(title))
            ZeltaTest::EndWaitingTest("the box \"" + title + "\" to close after the player's input",
                                      ZeltaTest::kAnswerBound);
    });
    int answer = -1;
    {
        const ZeltaTest::Deadline deadline("the box \"" + title + "\" to answer",
                                           ZeltaTest::kShowBound + ZeltaTest::kAnswerBound);
        answer = Zelta::ShowMessageBox(text.c_str(), title.c_str(), style);
    }
    const uint64_t one = 1;
    EXPECT_EQ(write(answered, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    playing.join();
    close(answered);
    return answer;
}

// The buttons of each style and what each answers, in reading order.
struct ButtonStyle {
    unsigned buttons;
    std::vector<int> answers;
};
const ButtonStyle kButtonStyles[] = {
    {Zelta::MB_OK, {Zelta::IDOK}},
    {Zelta::MB_OKCANCEL, {Zelta::IDOK, Zelta::IDCANCEL}},
    {Zelta::MB_ABORTRETRYIGNORE, {Zelta::IDABORT, Zelta::IDRETRY, Zelta::IDIGNORE}},
    {Zelta::MB_YESNOCANCEL, {Zelta::IDYES, Zelta::IDNO, Zelta::IDCANCEL}},
    {Zelta::MB_YESNO, {Zelta::IDYES, Zelta::IDNO}},
    {Zelta::MB_RETRYCANCEL, {Zelta::IDRETRY, Zelta::IDCANCEL}},
    {Zelta::MB_CANCELTRYCONTINUE, {Zelta::IDCANCEL, Zelta::IDTRYAGAIN, Zelta::IDCONTINUE}},
};

class MessageBoxWindowTest : public testing::Test {
protected:
    // The video service stays up to the end of the process: stopping it
    // unloads the X libraries, and the leak check could no longer tell their
    // own allocations (which it ignores) from ours.
    static void SetUpTestSuite() { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
};

// Where no core font has Japanese (Xvfb, most desktops) the window system's
// own box writes these as JIS bytes in Latin letters.
TEST_F(MessageBoxWindowTest, JapaneseTextIsDrawnFromAFontThatHasIt)
{
    const std::string text = "エラーが発生しました\nXAudio2の初期化に失敗しました。";
    std::string shown;
    const int answer = ShowPlayed(text, "Legibility", Zelta::MB_ICONERROR, [&](unsigned long window) {
        shown = CharactersShown(DrawnWindow(window), "エラ発生初期化失敗");
        ZeltaTest::PressKey(window, "Return");
    });
    EXPECT_EQ(answer, Zelta::IDOK);
    std::string all;
    std::set<char32_t> distinct;
    for (char32_t code : Utf32("エラ発生初期化失敗"))
        if (distinct.insert(code).second) all += std::to_string(code) + " ";
    EXPECT_EQ(shown, all);
}

// The keys and close signals answer as the player's box does: Enter the
// default button, Escape and a signal what closing the box answers.
TEST_F(MessageBoxWindowTest, KeysAndCloseSignalsGiveTheBoxsAnswers)
{
    struct Case {
        const char* name;
        unsigned style;
        const char* key;  // null: a signal instead
        int signal;
        int answer;
    };
    using namespace Zelta;
    const Case cases[] = {
        {"Enter takes the default button", MB_YESNO | MB_DEFBUTTON2, "Return", 0, IDNO},
        {"Escape cancels", MB_YESNOCANCEL, "Escape", 0, IDCANCEL},
        {"Escape closes a box without a cancel button with one of its own", MB_YESNO, "Escape", 0, IDNO},
        {"a terminal's Ctrl+C closes the box", MB_OKCANCEL | MB_ICONQUESTION, nullptr, SIGINT, IDCANCEL},
        {"a TERM signal closes the box", MB_OK | MB_ICONERROR, nullptr, SIGTERM, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zelta::Platform::InstallCloseSignals();
        const int answer = ShowPlayed("問題が発生しました", "Answers", c.style, [&](unsigned long window) {
            if (c.key) ZeltaTest::PressKey(window, c.key);
            else kill(getpid(), c.signal);
        });
        EXPECT_EQ(answer, c.answer);
    }
    // The close request the signals left is cleared, and nothing is caught
    // any more.
    Zelta::Platform::InstallCloseSignals();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

// However long its text, a box lies inside the screen and its buttons show
// and answer a click; text that does not fit scrolls to its last line and
// back, and the page keys scroll it by a page. A script error's report with
// its call stack is the common long text.
TEST_F(MessageBoxWindowTest, ALongBoxFitsTheScreenAndItsButtonsAnswer)
{
    const auto numbered = [](int count) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + " of the report\n";
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        // Whether the scroll bar's thumb is as long as the share of the
        // text that shows, on every screen: the thumb then moves by about
        // its length for a page (a text so long that the thumb is at its
        // shortest moves it less).
        bool measuresPages;
    };
    const Case cases[] = {
        {"200 lines", numbered(200), true},
        {"2000 lines, taller than any window the window system makes", numbered(2000), false},
        {"one line of 30000 characters", std::string(30000, 'w'), false},
    };
    bool measuresPages = false;
    // What ends the text, drawn nowhere else.
    const std::string last = "■■■";
    // The player checks where the box is and what it shows, scrolls to the
    // text's end and back, and clicks the middle button (No: neither what
    // Enter nor what closing the box chooses).
    const auto play = [&](unsigned long window) {
        if (const std::string off = OffTheScreen(window); !off.empty()) {
            ADD_FAILURE() << off;
            ZeltaTest::PressKey(window, "Escape");
            return;
        }
        const WindowImage first = DrawnWindow(window);
        const ButtonRow buttons = ShownButtons(first, 3);
        EXPECT_EQ(buttons.middles.size(), 3u) << "the box's buttons do not all show";
        EXPECT_FALSE(ShowsASquare(first)) << "the text's end shows before it is scrolled to";
        ZeltaTest::PressKey(window, "End");
        const WindowImage end = ImageOnceItShows(window, ShowsASquare);
        EXPECT_TRUE(ShowsASquare(end)) << "End does not bring the text's end";
        const Thumb atEnd = ShownThumb(end);
        EXPECT_GE(atEnd.column, 0) << "the text shows no scroll bar";
        // On a screen so small that the thumb is at its shortest (6 px) for
        // any of them, neither does.
        if (atEnd.column >= 0 && measuresPages && atEnd.length > 6) {
            // A page is what shows less a line, which stays in sight: the
            // thumb goes up by its length less a line's share of it, and
            // Page Down brings the end back.
            ZeltaTest::PressKey(window, "Page_Up");
            const Thumb up = ShownThumb(ImageOnceItShows(
                window, [&](const WindowImage& image) { return ShownThumb(image).top != atEnd.top; }));
            const int moved = atEnd.top - up.top;
            EXPECT_GT(2 * moved, atEnd.length) << "Page Up moved the thumb " << moved << " px, its length is "
                                               << atEnd.length << " px: less than a page";
            EXPECT_LE(moved, atEnd.length + 1) << "Page Up moved the thumb " << moved << " px, its length is "
                                               << atEnd.length << " px: more than a page";
            ZeltaTest::PressKey(window, "Page_Down");
            EXPECT_TRUE(ShowsASquare(ImageOnceItShows(window, ShowsASquare)))
                << "Page Down after Page Up does not bring the text's end back";
        }
        // A click on the scroll bar near its top, above the thumb that End
        // took to the bottom, pages back.
        const int thumb = atEnd.column;
        if (thumb >= 0) {
            ZeltaTest::ClickInWindow(window, thumb, 20);
            const auto paged = [](const WindowImage& image) { return !ShowsASquare(image); };
            EXPECT_TRUE(paged(ImageOnceItShows(window, paged))) << "a click above the thumb does not page back";
        }
        if (buttons.middles.size() != 3) {
            ZeltaTest::PressKey(window, "Escape");
            return;
        }
        ZeltaTest::ClickInWindow(window, buttons.middles[1], buttons.y - 2);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        measuresPages = c.measuresPages;
        const int answer = ShowPlayed(c.text + last, "Long box", Zelta::MB_YESNOCANCEL | Zelta::MB_ICONERROR, play);
        EXPECT_EQ(answer, Zelta::IDNO) << "the box did not answer the click on its middle button";
    }
}

// A box of three buttons, its icon beside its text, lies on the screen
// whatever the screen's size, and each of its buttons shows and answers a
// click on it.
TEST_F(MessageBoxWindowTest, EveryButtonOfAThreeButtonBoxAnswersAClick)
{
    using namespace Zelta;
    for (const ButtonStyle& style : kButtonStyles) {
        if (style.answers.size() != 3) continue;
        for (size_t button = 0; button < style.answers.size(); ++button) {
            SCOPED_TRACE("style " + std::to_string(style.buttons) + ", button " + std::to_string(button + 1));
            const auto play = [&](unsigned long window) {
                // Escape does not close a box without a cancelling button.
                const std::string off = OffTheScreen(window);
                if (!off.empty()) {
                    ADD_FAILURE() << off;
                    ZeltaTest::PressKey(window, "Return");
                    return;
                }
                const ButtonRow row = ShownButtons(DrawnWindow(window), style.answers.size());
                if (row.middles.size() != style.answers.size()) {
                    ADD_FAILURE() << "the box's buttons do not all show";
                    ZeltaTest::PressKey(window, "Return");
                    return;
                }
                ZeltaTest::ClickInWindow(window, row.middles[button], row.y - 2);
            };
            const int answer = ShowPlayed("続けますか", "Three", style.buttons | MB_ICONQUESTION, play);
            EXPECT_EQ(answer, style.answers[button]) << "the click on the button did not answer it";
        }
    }
}

// Every button style shows its buttons, and Enter takes the one the style
// names as its default (the first where the box has no such button).
TEST_F(MessageBoxWindowTest, EveryStyleShowsItsButtonsAndEnterTakesItsDefault)
{
    for (const ButtonStyle& style : kButtonStyles) {
        for (unsigned byDefault = 0; byDefault < 4; ++byDefault) {
            SCOPED_TRACE("style " + std::to_string(style.buttons) + ", default button " + std::to_string(byDefault + 1));
            size_t shown = 0;
            const int answer = ShowPlayed("x", "Styles", style.buttons | byDefault << 8, [&](unsigned long window) {
                shown = ShownButtons(DrawnWindow(window), style.answers.size()).middles.size();
                ZeltaTest::PressKey(window, "Return");
            });
            EXPECT_EQ(shown, style.answers.size()) << "the box does not show its buttons";
            EXPECT_EQ(answer, style.answers[byDefault < style.answers.size() ? byDefault : 0]);
        }
    }
}

// Tab and Shift+Tab move the focus round the buttons from the default one;
// Space and Enter press the focused button.
TEST_F(MessageBoxWindowTest, KeysMoveTheFocusAndPressTheFocusedButton)
{
    using namespace Zelta;
    struct Case {
        const char* name;
        unsigned style;
        std::vector<std::string> keys;
        int answer;
    };
    const Case cases[] = {
        {"Tab, then Enter presses the focused button", MB_YESNOCANCEL, {"Tab", "Return"}, IDNO},
        {"Shift+Tab goes round to the last button; Space presses it", MB_YESNOCANCEL, {"shift+Tab", "space"}, IDCANCEL},
        {"Tab goes round to the first", MB_YESNOCANCEL, {"Tab", "Tab", "Tab", "space"}, IDYES},
        {"the focus starts on the default button", MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, {"Tab", "Return"}, IDCONTINUE},
        {"back from the default", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {"shift+Tab", "shift+Tab", "space"}, IDABORT},
        {"one button keeps the focus", MB_OK | MB_ICONINFORMATION, {"Tab", "space"}, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int answer =
            ShowPlayed("問題が発生しました", "Focus", c.style, [&](unsigned long window) { PressKeys(window, c.keys); });
        EXPECT_EQ(answer, c.answer);
    }
}

// The focus shows as a dotted ring that moves with Tab, and each icon style
// draws its own icon at the top left, where a box without one is blank.
TEST_F(MessageBoxWindowTest, TheFocusRingAndTheIconShow)
{
    using namespace Zelta;
    int before = -1, after = -1;
    const int answer = ShowPlayed("x", "Ring", MB_YESNO, [&](unsigned long window) {
        const WindowImage first = DrawnWindow(window);
        before = DottedLineAt(first);
        PressKeys(window, {"Tab"});
        after = DottedLineAt(
            ImageOnceItShows(window, [&](const WindowImage& image) { return image.luminance != first.luminance; }));
        PressKeys(window, {"Escape"});
    });
    EXPECT_EQ(answer, IDNO);
    EXPECT_GE(before, 0) << "no focus ring shows on the default button";
    EXPECT_GT(after, before) << "the focus ring does not move to the next button with Tab";

    // The icon's square, less its lowest rows, where the buttons of a box
    // without an icon begin.
    const auto iconSquare = [](const WindowImage& image) {
        std::vector<uint8_t> square;
        for (int y = 12; y < 37 && y < image.height; ++y)
            for (int x = 12; x < 44 && x < image.width; ++x) square.push_back(image.at(x, y));
        return square;
    };
    std::vector<std::vector<uint8_t>> squares;
    for (unsigned icon : {0u, MB_ICONERROR, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONINFORMATION}) {
        SCOPED_TRACE("icon style " + std::to_string(icon));
        std::vector<uint8_t> square;
        ShowPlayed("x", "Icon", MB_OK | icon, [&](unsigned long window) {
            square = iconSquare(DrawnWindow(window));
            ZeltaTest::PressKey(window, "Return");
        });
        const uint8_t face = 240;
        const auto drawn = std::count_if(square.begin(), square.end(), [&](uint8_t v) { return v != face; });
        if (icon == 0) EXPECT_LT(drawn, 100) << "the square of a box without an icon is not blank";
        else EXPECT_GT(drawn, 200) << "no icon shows";
        for (const std::vector<uint8_t>& other : squares) EXPECT_TRUE(square != other) << "two icons look the same";
        squares.push_back(square);
    }
}

}  // namespace

// The engine's modal dialog on a real display (scripts/test runs it under
// Xvfb), driven by window-system events and by xdotool: which command each
// key and click gives, the keyboard focus, radio groups, a disabled box, and
// the drop-down list.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Zelta/Dialog.h"
#include "support/TestTimeLimit.h"
#include "support/XDisplay.h"

namespace {

enum : int { kOk = 1, kCancel = 2, kFirstA = 10, kFirstB = 11, kSecondA = 20, kSecondB = 21, kBox = 30, kList = 40 };

const Zelta::DialogControl kControls[] = {
    {kOk, Zelta::DIALOG_DEFAULT_BUTTON, "OK", 150, 10, 50, 14, 0},
    {kCancel, Zelta::DIALOG_BUTTON, "取消", 150, 30, 50, 14, 0},
    {kFirstA, Zelta::DIALOG_RADIO, "一", 10, 10, 50, 10, 1},
    {kFirstB, Zelta::DIALOG_RADIO, "二", 10, 22, 50, 10, 0},
    {kSecondA, Zelta::DIALOG_RADIO, "三", 70, 10, 50, 10, 1},
    {kSecondB, Zelta::DIALOG_RADIO, "四", 70, 22, 50, 10, 0},
    {kBox, Zelta::DIALOG_CHECK_BOX, "箱", 10, 40, 60, 10, 0},
    {kList, Zelta::DIALOG_COMBO_BOX, "", 10, 60, 80, 50, 0},
    {-1, Zelta::DIALOG_TEXT_BOX, "text", 100, 60, 100, 40, 0},
};
const Zelta::DialogTemplate kTemplate = {"Dialog test", 210, 120, kControls, sizeof kControls / sizeof kControls[0]};

// One input of the player's.
struct Input {
    enum Kind { Click, Key, Close } kind;
    int value;      // the control clicked, or the key
    Uint16 mod = 0;  // the modifiers held with the key
};
Input click(int id) { return {Input::Click, id}; }
Input key(SDL_Keycode code, Uint16 mod = KMOD_NONE) { return {Input::Key, static_cast<int>(code), mod}; }
Input closeButton() { return {Input::Close, 0}; }

void push(const Input& input, Zelta::IDialog& dialog)
{
    if (input.kind == Input::Close) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = SDL_WINDOWEVENT_CLOSE;
        SDL_PushEvent(&event);
        return;
    }
    if (input.kind == Input::Key) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = input.value;
        event.key.keysym.mod = input.mod;
        SDL_PushEvent(&event);
        return;
    }
    int rect[4] = {};
    ASSERT_TRUE(dialog.GetControlRect(input.value, rect));
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event event{};
        event.type = type;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = rect[0] + rect[2] / 2;
        event.button.y = rect[1] + rect[3] / 2;
        SDL_PushEvent(&event);
    }
}

// Fills the dialog, plays the inputs, and ends it as a settings dialog
// would: 1 for OK, 0 for cancel, keeping what the controls held then.
class Procedure : public Zelta::IDialogProcedure {
public:
    explicit Procedure(std::vector<Input> inputs) : m_inputs(std::move(inputs)) {}
    void OnInitDialog(Zelta::IDialog& dialog) override
    {
        dialog.SetCheck(kFirstA, 1);
        dialog.SetCheck(kSecondA, 1);
        for (const char* item : {"小", "中", "大"}) dialog.AddItem(kList, item);
        dialog.SetSelection(kList, 0);
        dialog.EnableControl(kBox, 0);
        for (const Input& input : m_inputs) push(input, dialog);
    }
    int OnCommand(Zelta::IDialog& dialog, int id) override
    {
        commands.push_back(id);
        if (id != kOk && id != kCancel) return 0;
        for (int radio : {kFirstA, kFirstB, kSecondA, kSecondB, kBox}) checks[radio] = dialog.GetCheck(radio);
        selection = dialog.GetSelection(kList);
        dialog.End(id == kOk ? 1 : 0);
        return 1;
    }

    std::vector<int> commands;
    std::map<int, int> checks;
    int selection = -1;

private:
    std::vector<Input> m_inputs;
};

class DialogWindowTest : public testing::Test {
protected:
    // The video service stays up to the end of the process: stopping it
    // unloads the X libraries, and the leak check could no longer tell their
    // own allocations (which it ignores) from ours.
    static void SetUpTestSuite() { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
};

TEST_F(DialogWindowTest, InputsGiveTheirCommands)
{
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        int result;
        std::vector<int> commands;
        std::map<int, int> checks;  // those that matter to the case
        int selection;
    };
    const Case cases[] = {
        {"Enter presses the default button", {key(SDLK_RETURN)}, 1, {kOk}, {{kFirstA, 1}, {kSecondA, 1}}, 0},
        {"Escape cancels", {key(SDLK_ESCAPE)}, 0, {kCancel}, {}, 0},
        {"the close button cancels", {closeButton()}, 0, {kCancel}, {}, 0},
        {"a click on a button", {click(kCancel)}, 0, {kCancel}, {}, 0},
        {"radios exclude each other within their group only",
         {click(kSecondB), click(kFirstB), click(kOk)},
         1,
         {kSecondB, kFirstB, kOk},
         {{kFirstA, 0}, {kFirstB, 1}, {kSecondA, 0}, {kSecondB, 1}},
         0},
        {"a disabled box takes no click", {click(kBox), key(SDLK_RETURN)}, 1, {kOk}, {{kBox, 0}}, 0},
        {"the open list picks with the keys",
         {click(kList), key(SDLK_DOWN), key(SDLK_DOWN), key(SDLK_DOWN), key(SDLK_RETURN), key(SDLK_RETURN)},
         1,
         {kList, kOk},
         {},
         2},
        {"Escape closes the open list unchanged and leaves the dialog open",
         {click(kList), key(SDLK_DOWN), key(SDLK_ESCAPE), key(SDLK_RETURN)},
         1,
         {kOk},
         {},
         0},
        {"a click outside the open list closes it without a pick",
         {click(kList), key(SDLK_DOWN), click(kFirstB), click(kOk)},
         1,
         {kOk},
         {{kFirstB, 0}},
         0},
        {"Tab and Space press the focused button", {key(SDLK_TAB), key(SDLK_SPACE)}, 0, {kCancel}, {}, 0},
        {"the arrows check the next radio of the focused group, round it",
         {key(SDLK_TAB), key(SDLK_TAB), key(SDLK_DOWN), key(SDLK_RIGHT), key(SDLK_UP), key(SDLK_RETURN)},
         1,
         {kFirstB, kFirstA, kFirstB, kOk},
         {{kFirstA, 0}, {kFirstB, 1}, {kSecondA, 1}, {kSecondB, 0}},
         0},
        {"Tab stops at each group's checked radio and passes the disabled box; the list steps and opens",
         {key(SDLK_TAB), key(SDLK_TAB), key(SDLK_TAB), key(SDLK_TAB), key(SDLK_DOWN), key(SDLK_F4), key(SDLK_DOWN),
          key(SDLK_RETURN), key(SDLK_RETURN)},
         1,
         {kList, kList, kOk},
         {{kBox, 0}},
         2},
        // Space on the list is no key of a drop-down box: it neither opens
        // it nor steps it. Opened by Space, the Down and Alt+Down after it
        // would move the open list's highlight instead.
        {"Space leaves the focused list closed; Alt+Down opens it",
         {key(SDLK_TAB), key(SDLK_TAB), key(SDLK_TAB), key(SDLK_TAB), key(SDLK_SPACE), key(SDLK_DOWN),
          key(SDLK_DOWN, KMOD_LALT), key(SDLK_DOWN), key(SDLK_RETURN), key(SDLK_RETURN)},
         1,
         {kList, kList, kOk},
         {},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Procedure procedure(c.inputs);
        const ZeltaTest::Deadline deadline(std::string("the dialog to end (") + c.name + ")",
                                           ZeltaTest::kShowBound + ZeltaTest::kAnswerBound);
        EXPECT_EQ(Zelta::RunModalDialog(kTemplate, procedure), c.result);
        EXPECT_EQ(procedure.commands, c.commands);
        for (const auto& [id, checked] : c.checks) EXPECT_EQ(procedure.checks[id], checked) << id;
        EXPECT_EQ(procedure.selection, c.selection);
    }
}

// The open list shows every item inside the dialog: below the box where they
// fit, else above it, else as many rows as fit with a scroll bar that
// follows the highlighted row. The player clicks with the mouse, so a row
// drawn outside the dialog cannot be picked.
TEST_F(DialogWindowTest, EveryItemOfTheOpenListCanBeClicked)
{
    enum : int { kListOk = 1, kSizes = 5 };
    // 195 x 162 pixels; the box's rows are 20 pixels: 3 fit below it, 4 above.
    const Zelta::DialogControl controls[] = {
        {kListOk, Zelta::DIALOG_DEFAULT_BUTTON, "OK", 70, 5, 40, 14, 0},
        {kSizes, Zelta::DIALOG_COMBO_BOX, "", 10, 50, 80, 60, 0},
    };
    const Zelta::DialogTemplate layout = {"List test", 120, 100, controls, 2};
    struct Case {
        const char* name;
        int items;
        int downs;          // Down presses while the list is open
        bool pageDown;      // a click on the scroll bar below its thumb
        int picked;         // the item the bottom row shows when it is clicked
    };
    const Case cases[] = {
        {"below the box", 3, 0, false, 2},
        {"above the box", 4, 0, false, 3},
        {"with a scroll bar that follows the highlight", 9, 8, false, 8},
        {"with a scroll bar that pages", 9, 0, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Geometry {
            int box[4], list[4];
        };
        std::promise<Geometry> placed;
        class Player : public Zelta::IDialogProcedure {
        public:
            Player(int items, std::promise<Geometry>& placed) : m_items(items), m_placed(placed) {}
            void OnInitDialog(Zelta::IDialog& dialog) override
            {
                for (int i = 0; i < m_items; ++i) dialog.AddItem(kSizes, ("item " + std::to_string(i)).c_str());
                dialog.SetSelection(kSizes, 0);
                Geometry geometry{};
                EXPECT_TRUE(dialog.GetControlRect(kSizes, geometry.box));
                EXPECT_TRUE(dialog.GetDroppedControlRect(kSizes, geometry.list));
                m_placed.set_value(geometry);
            }
            int OnCommand(Zelta::IDialog& dialog, int id) override
            {
                if (id != kListOk && id != 2) return 0;
                selection = dialog.GetSelection(kSizes);
                dialog.End(id == kListOk ? 1 : 0);
                return 1;
            }
            int selection = -1;

        private:
            int m_items;
            std::promise<Geometry>& m_placed;
        } player(c.items, placed);

        std::thread playing([&] {
            std::future<Geometry> filled = placed.get_future();
            // The dialog fills itself before it shows; a dialog that never
            // shows never does.
            if (filled.wait_for(ZeltaTest::kShowBound) != std::future_status::ready) {
                ADD_FAILURE() << "the dialog was not filled within " << ZeltaTest::kShowBound.count() << " s";
                return;
            }
            const Geometry at = filled.get();
            const unsigned long window = ZeltaTest::WaitForWindow("List test");
            ASSERT_NE(window, 0u);
            const bool inside = ZeltaTest::InsideWindow(window, at.list);
            EXPECT_TRUE(inside) << "list rows from " << at.list[1] << " to " << at.list[1] + at.list[3];
            if (!inside) {
                ZeltaTest::PressKey(window, "Escape");
                return;
            }
            ZeltaTest::ClickInWindow(window, at.box[0] + at.box[2] / 2, at.box[1] + at.box[3] / 2);
            for (int i = 0; i < c.downs; ++i) ZeltaTest::PressKey(window, "Down");
            const int bottom = at.list[1] + at.list[3] - at.box[3] / 2;
            if (c.pageDown) ZeltaTest::ClickInWindow(window, at.list[0] + at.list[2] - 3, bottom);
            ZeltaTest::ClickInWindow(window, at.list[0] + at.list[2] / 3, bottom);
            ZeltaTest::PressKey(window, "Return");
        });
        {
            const ZeltaTest::Deadline deadline(std::string("the dialog to end (") + c.name + ")",
                                               ZeltaTest::kShowBound + ZeltaTest::kAnswerBound);
            EXPECT_EQ(Zelta::RunModalDialog(layout, player), 1);
        }
        playing.join();
        EXPECT_EQ(player.selection, c.picked);
    }
}

TEST(DialogIcons, ComeFromPngBytesOnly)
{
    // 1x1 opaque red pixel.
    const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
        0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xf7,
        0x03, 0x41, 0x43, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // Icons live for the whole process.
    static const Zelta::HICON icon = Zelta::CreateIconFromPng(png, sizeof png);
    EXPECT_NE(icon, nullptr);
    EXPECT_EQ(Zelta::CreateIconFromPng(png, 20), nullptr);
    EXPECT_EQ(Zelta::CreateIconFromPng("not a picture", 13), nullptr);
    EXPECT_EQ(Zelta::CreateIconFromPng(nullptr, 0), nullptr);
}

}  // namespace

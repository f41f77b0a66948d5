/*
 * Feeds key events straight into a CKeyboard made with a null constructor argument and checks what
 * its queries answer. The tests call Update between an event and the query that looks for it,
 * since the frame update is what moves a key from one state to the next. One test runs whole
 * scripts of events on a single key; the others check the level, release and left/right queries.
 */
#include "core/input/Keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Zelta::CKeyboard;

// A script of key events and frames for one key: 'D' key down, 'U' key up,
// 'C' clear input, 'F' a frame update; after every 'F' the key's state is
// compared with the next expected value.
struct KeyScript {
    const char* name;
    const char* steps;
    // Expected GetKeyState results, one per 'F' in steps: 1 on the first frame of a press, 2 while
    // held, 3 while the release is reported, 0 at rest. The vectors are compared whole, so a wrong
    // count fails too.
    std::vector<int> states;
    std::vector<int> edges;  // IsKeyDown(key, 1) after each frame; empty: not checked
};

TEST(Keyboard, EventQueuesAgeFrameByFrame)
{
    const KeyScript scripts[] = {
        {"pressed, held, released", "DFFFUFF", {1, 2, 2, 3, 0}, {1, 0, 0, 0, 0}},
        {"press and release in one pump", "DUFFFFF", {1, 2, 3, 3, 0}, {1, 0, 0, 0, 0}},
        {"repeat key-downs are ignored", "DFDFDFDF", {1, 2, 2, 2}, {1, 0, 0, 0}},
        {"press during the reported release is lost", "DFFUDFFDF", {1, 2, 3, 0, 1}, {}},
        {"release right after the first frame", "DFUFF", {1, 3, 0}, {1, 0, 0}},
        {"clear input releases a held key", "DFFCFF", {1, 2, 3, 0}, {}},
        {"up without down does nothing", "UFF", {0, 0}, {0, 0}},
    };
    constexpr int kKey = 60;
    for (const KeyScript& s : scripts) {
        SCOPED_TRACE(s.name);
        // A fresh keyboard per script, because some scripts, such as "DFDFDFDF", end with the key
        // still down.
        CKeyboard keyboard(nullptr);
        std::vector<int> states, edges;
        for (const char* c = s.steps; *c; ++c) {
            switch (*c) {
            case 'D': keyboard.OnKeyDown(kKey); break;
            case 'U': keyboard.OnKeyUp(kKey); break;
            case 'C': keyboard.ClearInput(); break;
            case 'F':
                keyboard.Update();
                states.push_back(keyboard.GetKeyState(kKey));
                // With 1 as second argument the query answers for the press frame alone: states 1,
                // 2, 2, 3, 0 go with edges 1, 0, 0, 0, 0.
                edges.push_back(keyboard.IsKeyDown(kKey, 1));
                break;
            }
        }
        EXPECT_EQ(s.states, states);
        if (!s.edges.empty()) {
            EXPECT_EQ(s.edges, edges);
        }
    }
}

TEST(Keyboard, LevelAndReleaseQueries)
{
    CKeyboard keyboard(nullptr);
    keyboard.OnKeyDown(30);
    keyboard.Update();
    keyboard.Update();
    // Three updates take the key past its press frame, so the level query (0) still answers 1
    // while the edge query (1) is back to 0.
    keyboard.Update();
    EXPECT_EQ(1, keyboard.IsKeyDown(30, 0));
    EXPECT_EQ(0, keyboard.IsKeyDown(30, 1));
    EXPECT_EQ(0, keyboard.IsKeyUp(30));
    keyboard.OnKeyUp(30);
    keyboard.Update();
    EXPECT_EQ(0, keyboard.IsKeyDown(30, 0));
    EXPECT_EQ(1, keyboard.IsKeyUp(30));
    EXPECT_EQ(0, keyboard.GetKeyState(31));  // never seen
    EXPECT_EQ(0, keyboard.Reserved7());
}

TEST(Keyboard, RightHandKeysAnswerForTheLeftHandCode)
{
    struct Case {
        int recorded;
        int asked;
        int down;
    };
    const Case cases[] = {
        {157, 29, 1}, {29, 157, 1}, {184, 56, 1}, {56, 184, 1}, {220, 219, 1}, {54, 42, 1}, {42, 54, 1},
        {157, 56, 0}, {30, 31, 0},
    };
    for (const Case& c : cases) {
        CKeyboard keyboard(nullptr);
        keyboard.OnKeyDown(c.recorded);
        keyboard.Update();
        EXPECT_EQ(c.down, keyboard.IsKeyDown(c.asked, 1)) << c.recorded << " asked as " << c.asked;
    }
    CKeyboard keyboard(nullptr);
    keyboard.OnKeyDown(184);
    keyboard.Update();
    EXPECT_EQ(0, keyboard.GetKeyState(56));  // the state query does not fold
}

}  // namespace

/*
 * Translates Windows virtual keys to engine key codes through a 256-entry table. The table is
 * built and range-checked at compile time, so a lookup is one bounds check and one array read.
 */
#include "core/input/KeyCodes.h"

#include <array>

#include "Zelta/Input.h"
#include "Zelta/Window.h"

namespace Zelta {
namespace {

// Engine key codes are the PC scan-code set 1 numbers, with 0x80 added for
// the extended keys. Both shift keys, both control keys and both alt keys
// arrive under one virtual key each.
constexpr std::array<int, 256> BuildTable()
{
    // Zero-filled first: an entry not set below stays 0, the code for an unknown key.
    std::array<int, 256> t{};
    t[VK_BACK] = 14;
    t[VK_TAB] = 15;
    t[VK_RETURN] = 28;
    t[VK_SHIFT] = 42;
    t[VK_CONTROL] = 29;
    // Either alt key is recorded as 184. CKeyboard's folded queries for 56 or 184 look under 56
    // first, then find it under its twin 184.
    t[VK_MENU] = 184;
    t[VK_PAUSE] = 197;
    t[VK_CAPITAL] = 58;
    t[VK_ESCAPE] = 1;
    t[VK_SPACE] = 57;
    t[VK_PRIOR] = 201;
    t[VK_NEXT] = 209;
    t[VK_END] = 207;
    t[VK_HOME] = 199;
    t[VK_LEFT] = 203;
    t[VK_UP] = 200;
    t[VK_RIGHT] = 205;
    t[VK_DOWN] = 208;
    t[VK_PRINT] = 183;
    t[VK_INSERT] = 210;
    t[VK_DELETE] = 211;
    t['0'] = 11;
    // '1' gets 2 and '9' gets 10; '0' follows them with 11, so it is set apart.
    for (int i = 1; i <= 9; ++i) t['0' + i] = 1 + i;
    constexpr int letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (int i = 0; i < 26; ++i) t['A' + i] = letters[i];
    t[VK_LWIN] = 219;
    t[VK_RWIN] = 220;
    constexpr int numpad[10] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
    for (int i = 0; i < 10; ++i) t[VK_NUMPAD0 + i] = numpad[i];
    t[VK_MULTIPLY] = 55;
    t[VK_ADD] = 78;
    t[VK_SEPARATOR] = 156;
    t[VK_SUBTRACT] = 74;
    t[VK_DECIMAL] = 83;
    t[VK_DIVIDE] = 181;
    // F1 to F10 get 59 to 68. F11 and F12 cannot continue the run, as 69 and 70 belong to Num Lock
    // and Scroll Lock.
    for (int i = 0; i < 10; ++i) t[VK_F1 + i] = 59 + i;
    t[VK_F11] = 87;
    t[VK_F12] = 88;
    t[VK_NUMLOCK] = 69;
    t[VK_SCROLL] = 70;
    return t;
}

constexpr std::array<int, 256> kTable = BuildTable();

constexpr bool AllCodesInRange()
{
    for (int code : kTable)
        if (code < 0 || code >= kKeyCodeCount) return false;
    return true;
}
static_assert(AllCodesInRange(), "the keyboard's users size their key tables by kKeyCodeCount");

}  // namespace

int EngineKeyFromVirtualKey(unsigned virtualKey)
{
    return virtualKey < kTable.size() ? kTable[virtualKey] : 0;
}

}  // namespace Zelta

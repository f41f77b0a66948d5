#pragma once

// Tools for tests on a real X display (scripts/test runs them under Xvfb):
// xdotool moves the pointer, clicks and types as a player does, and a
// window's pixels are read back from the X server.

#include <cstdint>
#include <string>
#include <vector>

namespace ZeltaTest {

// Runs xdotool with the arguments; its standard output. A command that has
// not ended in a few minutes (a window that never comes) is stopped, so the
// test fails instead of hanging.
std::string Xdotool(const std::vector<std::string>& args);

// The window's name as the window system shows it (UTF-8); empty when it
// has none.
std::string WindowName(unsigned long window);

// The windows shown now whose name is exactly name.
std::vector<unsigned long> ShownWindows(const std::string& name);

// Waits until count windows of that name are shown; their ids, empty when
// they did not come in a few minutes.
std::vector<unsigned long> WaitForWindows(const std::string& name, size_t count);

// The first window of that name once it is shown; 0 when none came.
unsigned long WaitForWindow(const std::string& name);

// Waits until no window of that name is shown; false when one still is
// after a few minutes.
bool WaitForWindowGone(const std::string& name);

// Whether the rectangle {x, y, width, height} of the window's pixels lies
// inside it, where a click reaches it.
bool InsideWindow(unsigned long window, const int rect[4]);

// Moves the pointer to (x, y) of the window and clicks the left button.
void ClickInWindow(unsigned long window, int x, int y);

// Gives the window the keyboard focus and presses a key (an X key name:
// "Return", "Escape", "Down").
void PressKey(unsigned long window, const std::string& key);

struct WindowImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luminance;  // one byte a pixel, rows top to bottom
    uint8_t at(int x, int y) const { return luminance[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

// What the window shows now; empty when it cannot be read.
WindowImage GrabWindow(unsigned long window);

}  // namespace ZeltaTest

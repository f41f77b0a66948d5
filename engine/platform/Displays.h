#pragma once

// The display outputs: the one place the engine asks how many screens there
// are, where they sit on the desktop, what they are called and which modes
// they offer. Usable whether or not the window system has started (the
// video service is held for the length of each call).

#include <string>
#include <vector>

namespace Zelta::Platform {

struct DisplayMode {
    int width = 0;
    int height = 0;
    int refreshRate = 0;
};

// 0 when there is no video service.
int GetDisplayCount();
// Desktop rectangle {left, top, width, height}; false (and rect untouched)
// for an index with no display.
bool GetDisplayRect(int index, int rect[4]);
bool GetDisplayName(int index, std::string& name);
bool GetDisplayModes(int index, std::vector<DisplayMode>& modes);

}  // namespace Zelta::Platform

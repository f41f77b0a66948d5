#pragma once

// The sizes that relate the window to the virtual screen: the back buffer,
// the letterbox rectangle that keeps the reference aspect inside it, and the
// factors that turn window-client points into virtual-screen points. Pure
// arithmetic, the one copy of the rule for the root's devices and the
// renderer's.

namespace Zelta {

struct ScreenMapping {
    int fullScreen = 0;
    int windowWidth = 1280, windowHeight = 720;    // W × H
    int virtualWidth = 1280, virtualHeight = 720;  // RW × RH
    int aspectWidth = 1280, aspectHeight = 720;    // AW × AH, the reference size
    int bufferWidth = 0, bufferHeight = 0;         // BW × BH
    float fullScale[2] = {1.0f, 1.0f};
    float windowScale[2] = {1.0f, 1.0f};
    int keepAspect = 0;
    int letterbox[4] = {0, 0, 0, 0};

    // outputRect is the desktop rectangle {left, top, width, height} of the
    // display holding the window, used in full-screen mode. Returns 1 when
    // the full-screen flag did not change, 0 when it did. A zero size (of
    // the window, the reference or the letterbox) leaves its factor at 1.
    int SetScreenMode(int width, int height, int fullScreenMode, int keepAspectMode, const int outputRect[4]);
    // The back buffer as the window really holds it: the letterbox and the
    // factors follow, so that what is drawn and where the pointer maps agree
    // with the window whatever size it was given.
    void SetBufferSize(int width, int height);
    void ClientToVirtualScreen(int point[2]) const;
    // How many virtual-screen pixels one window-client pixel is along each
    // axis: the factor a distance is converted by, with no edge or offset.
    void ClientToVirtualScale(float scale[2]) const;
};

}  // namespace Zelta

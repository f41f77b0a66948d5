#include "core/screen/ScreenMapping.h"

#include <cmath>

#include "Zelta/NumberCast.h"

namespace Zelta {

namespace {

// a / b, or 1 when b is zero.
float Ratio(int a, int b)
{
    return b ? static_cast<float>(a) / static_cast<float>(b) : 1.0f;
}

}  // namespace

int ScreenMapping::SetScreenMode(int width, int height, int fullScreenMode, int keepAspectMode,
                                 const int outputRect[4])
{
    windowWidth = width;
    windowHeight = height;
    const int result = (fullScreenMode != 0) == (fullScreen != 0) ? 1 : 0;
    fullScreen = fullScreenMode;
    keepAspect = keepAspectMode;
    if (fullScreenMode && outputRect) SetBufferSize(outputRect[2], outputRect[3]);
    else SetBufferSize(width, height);
    return result;
}

void ScreenMapping::SetBufferSize(int width, int height)
{
    bufferWidth = width;
    bufferHeight = height;
    // Windowed, the window is the buffer; in full screen the pair keeps the
    // requested size unless the letterbox sets it below.
    windowScale[0] = Ratio(virtualWidth, fullScreen ? windowWidth : bufferWidth);
    windowScale[1] = Ratio(virtualHeight, fullScreen ? windowHeight : bufferHeight);

    // The letterbox keeps the reference aspect inside the back buffer.
    const float rx = Ratio(bufferWidth, aspectWidth);
    const float ry = Ratio(bufferHeight, aspectHeight);
    if (ry > rx) {
        letterbox[0] = 0;
        letterbox[2] = bufferWidth;
        letterbox[3] = Zelta::SaturatingCast<int>(static_cast<float>(aspectHeight) * rx);
        letterbox[1] = bufferHeight / 2 - letterbox[3] / 2;
    } else {
        letterbox[1] = 0;
        letterbox[3] = bufferHeight;
        letterbox[2] = Zelta::SaturatingCast<int>(static_cast<float>(aspectWidth) * ry);
        letterbox[0] = bufferWidth / 2 - letterbox[2] / 2;
    }

    if (fullScreen) {
        if (keepAspect) {
            fullScale[0] = windowScale[0] = Ratio(virtualWidth, letterbox[2]);
            fullScale[1] = windowScale[1] = Ratio(virtualHeight, letterbox[3]);
        } else {
            fullScale[0] = Ratio(virtualWidth, bufferWidth);
            fullScale[1] = Ratio(virtualHeight, bufferHeight);
        }
    } else if (keepAspect) {
        windowScale[0] = Ratio(virtualWidth, letterbox[2]);
        windowScale[1] = Ratio(virtualHeight, letterbox[3]);
    }
}

void ScreenMapping::ClientToVirtualScreen(int point[2]) const
{
    const float* k = fullScreen ? fullScale : windowScale;
    // Rounded to the nearest pixel left of and above the window too: a
    // pointer there that is read and put back stays where it is.
    int x = Zelta::SaturatingCast<int>(std::floor(static_cast<float>(point[0]) * k[0] + 0.5f));
    int y = Zelta::SaturatingCast<int>(std::floor(static_cast<float>(point[1]) * k[1] + 0.5f));
    if (keepAspect) {
        x -= Zelta::SaturatingCast<int>(static_cast<float>(letterbox[0]) * windowScale[0]);
        y -= Zelta::SaturatingCast<int>(static_cast<float>(letterbox[1]) * windowScale[1]);
    }
    x -= virtualWidth / 2;
    y -= virtualHeight / 2;
    // Scale about the centre when the reference size differs from the
    // virtual screen.
    const float sx = Ratio(virtualWidth, aspectWidth);
    const float sy = Ratio(virtualHeight, aspectHeight);
    point[0] = Zelta::SaturatingCast<int>(static_cast<float>(x) * sx + static_cast<float>(virtualWidth / 2));
    point[1] = Zelta::SaturatingCast<int>(static_cast<float>(y) * sy + static_cast<float>(virtualHeight / 2));
}

void ScreenMapping::ClientToVirtualScale(float scale[2]) const
{
    const float* k = fullScreen ? fullScale : windowScale;
    scale[0] = k[0] * Ratio(virtualWidth, aspectWidth);
    scale[1] = k[1] * Ratio(virtualHeight, aspectHeight);
}

}  // namespace Zelta

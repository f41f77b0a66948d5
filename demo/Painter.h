#pragma once

#include <map>
#include <string>

#include "Zelta/Interface.h"

namespace Zelta {
class ICore;
class IGraphics;
class ITexture;
}  // namespace Zelta

namespace Demo {

// Draws the script's frame on the virtual screen through the renderer's
// graphics interface; the engine letterboxes it into the window at the end
// of the scene. Pictures come from the mounted packages by entry name and
// are kept for the whole run.
class Painter {
public:
    // Null when the renderer cannot start (then the demo runs without
    // drawing).
    static Painter* Create(Zelta::ICore* core);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    bool BeginFrame();
    bool EndFrame();
    void Clear(int red, int green, int blue);
    // rect: x, y, width, height on the virtual screen; a width or height of
    // 0 takes the picture's own. False while the picture is still decoding
    // or when no package holds a picture of that name.
    bool Draw(const char* name, const int rect[4]);
    // Writes the virtual screen as it was last drawn to a PNG file.
    bool SaveScreenshot(const char* path);

private:
    explicit Painter(Zelta::IGraphics* graphics);
    Zelta::ITexture* Find(const char* name);

    Zelta::Ref<Zelta::IGraphics> m_graphics;
    // A missing picture is remembered as null so it is looked up once.
    std::map<std::string, Zelta::Ref<Zelta::ITexture>> m_pictures;
    bool m_sceneOpen = false;
};

}  // namespace Demo

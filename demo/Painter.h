#pragma once

#include <map>
#include <string>

#include "Zelta/Interface.h"

namespace Zelta {
class ICore;
class IGraphics;
class ITexture;
class IPrimitive2D;
class IFontManager;
class IFontRenderer;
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
    // A rectangle of one colour (0..255 each, alpha included) laid over the
    // screen with a 2D blend mode (0..20); a full-screen black one with
    // rising alpha is a fade.
    bool Fill(const int rect[4], const int rgba[4], int blendMode);
    // A caption: the UTF-8 text in glyphs of the given pixel size on a dark
    // band at (x, y). False when the engine has no font manager.
    bool Text(const char* text, int x, int y, int size);
    // Writes the virtual screen as it was last drawn to a PNG file.
    bool SaveScreenshot(const char* path);

private:
    Painter(Zelta::IGraphics* graphics, Zelta::IFontManager* fonts);
    Zelta::ITexture* Find(const char* name);
    Zelta::IFontRenderer* Font(int size);

    Zelta::Ref<Zelta::IGraphics> m_graphics;
    // A missing picture is remembered as null so it is looked up once.
    std::map<std::string, Zelta::Ref<Zelta::ITexture>> m_pictures;
    bool m_sceneOpen = false;
    Zelta::Ref<Zelta::IPrimitive2D> m_quads;
    Zelta::Ref<Zelta::IFontManager> m_fonts;
    std::map<int, Zelta::Ref<Zelta::IFontRenderer>> m_renderers;
    // The caption band, redrawn only when its text changes.
    Zelta::Ref<Zelta::ITexture> m_caption;
    std::string m_captionText;
};

}  // namespace Demo

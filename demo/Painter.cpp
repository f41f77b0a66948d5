/*
 * Draws the script's frame by turning pixel rectangles, colours and text into calls on the
 * engine's graphics interface. BeginFrame opens a scene and EndFrame closes it; pictures, fills
 * and captions are refused outside that pair, while clearing and saving a screenshot do not check
 * for it. Pictures are kept by name and font renderers by size from first use until the painter is
 * destroyed.
 */
#include "Painter.h"

#include <cmath>

#include "Zelta/Core.h"
#include "Zelta/Font.h"
#include "Zelta/Graphics.h"
#include "Zelta/Primitive2D.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"

#include <cstring>
#include <vector>

namespace Demo {

using Zelta::IGraphics;
using Zelta::ITexture;
using Zelta::Ref;

Painter* Painter::Create(Zelta::ICore* core)
{
    IGraphics* graphics = core ? core->GetGraphics() : nullptr;
    // The caller owns the new painter. A null font manager is accepted: pictures and fills still
    // work, and only Text fails.
    return graphics ? new Painter(graphics, core->GetFontManager()) : nullptr;
}

Painter::Painter(IGraphics* graphics, Zelta::IFontManager* fonts)
    : m_graphics(Ref<IGraphics>::Adopt(graphics)), m_fonts(Ref<Zelta::IFontManager>::Adopt(fonts))
{
    m_quads = Ref<Zelta::IPrimitive2D>::Adopt(m_graphics->CreatePrimitive2D(4));
}

Painter::~Painter()
{
    // Closes a scene that EndFrame never reached. m_graphics is not reset here: it is the first
    // member declared, so it is destroyed last, after the objects made from it.
    if (m_sceneOpen) m_graphics->EndScene();
    // Pictures go before the graphics object that made them.
    m_pictures.clear();
    m_caption.Reset();
    m_quads.Reset();
    m_renderers.clear();
}

bool Painter::BeginFrame()
{
    m_sceneOpen = m_graphics->BeginScene() == 0;
    return m_sceneOpen;
}

bool Painter::EndFrame()
{
    if (!m_sceneOpen) return false;
    // Cleared before the call, so a scene whose EndScene fails is not ended again by the
    // destructor.
    m_sceneOpen = false;
    return m_graphics->EndScene() == 0;
}

void Painter::Clear(int red, int green, int blue)
{
    // A plain cast would wrap 300 to 44; the clamp gives 255.
    auto channel = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    const unsigned char rgba[4] = {channel(red), channel(green), channel(blue), 255};
    m_graphics->Clear(Zelta::kClearColour, rgba);
}

ITexture* Painter::Find(const char* name)
{
    auto found = m_pictures.find(name);
    if (found != m_pictures.end()) return found->second.Get();
    Ref<ITexture> picture = Ref<ITexture>::Adopt(m_graphics->GetTexture(name, 0, nullptr));
    ITexture* result = picture.Get();
    m_pictures.emplace(name, std::move(picture));
    return result;
}

bool Painter::Draw(const char* name, const int rect[4])
{
    if (!m_sceneOpen || !name) return false;
    ITexture* picture = Find(name);
    if (!picture || picture->IsEmpty()) return false;
    float texel[2] = {0.0f, 0.0f};
    picture->GetSize(texel);
    if (texel[0] <= 0.0f || texel[1] <= 0.0f) return false;
    // GetSize gives one texel's share of the picture, so the inverse is the pixel count: 0.0015625
    // gives 640. Rounding is needed because the float inverse can land just below the whole
    // number, which a cast would cut to 639.
    const int width = static_cast<int>(std::lround(1.0f / texel[0]));
    const int height = static_cast<int>(std::lround(1.0f / texel[1]));
    const int source[4] = {0, 0, width, height};
    // Width and height fall back separately: for a 640x480 picture, {10, 20, 0, 50} draws 640x50
    // at (10, 20).
    const int target[4] = {rect[0], rect[1], rect[2] > 0 ? rect[2] : width, rect[3] > 0 ? rect[3] : height};
    return m_graphics->CopyTextureRect(picture, source, m_graphics->GetScreenTarget(), target) >= 0;
}

bool Painter::Fill(const int rect[4], const int rgba[4], int blendMode)
{
    ITexture* screen = m_graphics->GetScreenTarget();
    if (!m_sceneOpen || !m_quads || !screen) return false;
    const int* size = screen->GetTextureSize();
    const float w = static_cast<float>(size[0]), h = static_cast<float>(size[1]);
    // Pixels become clip coordinates, with y turned over because rows count downwards: on a
    // 1280x720 screen, pixel (320, 180) becomes (-0.5, 0.5).
    auto x = [w](int px) { return 2.0f * static_cast<float>(px) / w - 1.0f; };
    auto y = [h](int py) { return 1.0f - 2.0f * static_cast<float>(py) / h; };
    const Zelta::Vector4D corners[4] = {Zelta::Vector4D(x(rect[0]), y(rect[1]), 0, 1),
                                        Zelta::Vector4D(x(rect[0] + rect[2]), y(rect[1]), 0, 1),
                                        Zelta::Vector4D(x(rect[0]), y(rect[1] + rect[3]), 0, 1),
                                        Zelta::Vector4D(x(rect[0] + rect[2]), y(rect[1] + rect[3]), 0, 1)};
    auto channel = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    // Red is the lowest byte, so {255, 0, 0, 128} packs to 0x800000FF. The channels are unsigned
    // so that shifting alpha by 24 cannot overflow a signed int.
    const uint32_t colour = channel(rgba[0]) | channel(rgba[1]) << 8 | channel(rgba[2]) << 16 | channel(rgba[3]) << 24;
    const uint32_t colours[4] = {colour, colour, colour, colour};
    m_quads->SetBlendMode(blendMode);
    m_quads->ClearVertices();
    m_quads->AddQuad(corners, colours);
    m_quads->UploadVertices();
    return m_quads->Draw(nullptr, nullptr, nullptr) == 0;
}

Zelta::IFontRenderer* Painter::Font(int size)
{
    auto found = m_renderers.find(size);
    if (found != m_renderers.end()) return found->second.Get();
    if (!m_fonts) return nullptr;
    // Japanese glyphs come from this face (fonts-vlgothic); another face
    // stands in where it is missing.
    Ref<Zelta::IFontRenderer> renderer =
        Ref<Zelta::IFontRenderer>::Adopt(m_fonts->CreateFontRenderer("VL Gothic", 10, size, 400, 0, 0, 0));
    Zelta::IFontRenderer* result = renderer.Get();
    // A null renderer is stored too, so a size that failed is not tried again.
    m_renderers.emplace(size, std::move(renderer));
    return result;
}

namespace {

// The next code point of UTF-8 text; malformed bytes read as U+FFFD.
unsigned NextCode(const unsigned char*& p)
{
    // The caller must not pass the terminating zero, since this byte is consumed unchecked. For E3
    // 81 82 the lead's mask is 0x0F, and the code grows from 3 to 0xC1 to 0x3042.
    const unsigned lead = *p++;
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0) return 0xFFFD;
    unsigned code = lead & (0x3Fu >> extra);
    for (int i = 0; i < extra; ++i) {
        // The byte that breaks the sequence is left for the next call. The terminating zero fails
        // this test too, so text cut off inside a character never moves p past its end.
        if ((*p & 0xC0) != 0x80) return 0xFFFD;
        code = code << 6 | (*p++ & 0x3Fu);
    }
    return code;
}

}  // namespace

bool Painter::Text(const char* text, int x, int y, int size)
{
    ITexture* screen = m_graphics->GetScreenTarget();
    Zelta::IFontRenderer* font = Font(size);
    if (!m_sceneOpen || !text || !font || !screen) return false;
    int cell[2];
    font->GetMetrics(cell);
    // The extra 16 rows leave 8 above the glyphs, which are drawn from row 8, and 8 below.
    const int width = 1200, height = cell[1] + 16;
    if (!m_caption || m_captionText != text) {
        m_caption = Ref<ITexture>::Adopt(m_graphics->CreateTexture(width, height));
        if (!m_caption || m_caption->Lock(6, 0) != 0) return false;
        auto* pixels = static_cast<uint32_t*>(m_caption->GetPixels());
        const int pitch = m_caption->GetPitch();
        const int rows = m_caption->GetTextureSize()[1];
        // Pixels are bytes R, G, B, A (words 0xAABBGGRR): a dark blue band,
        // then the glyphs in pale yellow.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < pitch / 4; ++c) pixels[static_cast<size_t>(r) * (pitch / 4) + c] = 0xFF301010u;
        int pen = 12;
        // Stops once less than a full cell is left before the right edge; longer text is cut off,
        // not wrapped.
        for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p && pen < width - cell[0];) {
            const unsigned code = NextCode(p);
            Zelta::GlyphData glyph;
            font->RenderGlyph(&glyph, code, 0);
            font->DrawGlyph(&glyph, pixels, pen, 8, static_cast<unsigned>(pitch), rows, 0xFFB0F0FFu);
            pen += glyph.cellWidth + glyph.overhang;
            font->FreeGlyph(&glyph);
        }
        m_caption->Unlock();
        m_captionText = text;
    }
    const int source[4] = {0, 0, width, height};
    const int target[4] = {x, y, width, height};
    return m_graphics->CopyTextureRect(m_caption.Get(), source, screen, target) >= 0;
}

bool Painter::SaveScreenshot(const char* path)
{
    ITexture* screen = m_graphics->GetScreenTarget();
    return path && screen && m_graphics->SaveTexture(path, screen, Zelta::kSavePng) == 0;
}

}  // namespace Demo

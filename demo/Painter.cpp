#include "Painter.h"

#include <cmath>

#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"

namespace Demo {

using Zelta::IGraphics;
using Zelta::ITexture;
using Zelta::Ref;

Painter* Painter::Create(Zelta::ICore* core)
{
    IGraphics* graphics = core ? core->GetGraphics() : nullptr;
    return graphics ? new Painter(graphics) : nullptr;
}

Painter::Painter(IGraphics* graphics) : m_graphics(Ref<IGraphics>::Adopt(graphics)) {}

Painter::~Painter()
{
    if (m_sceneOpen) m_graphics->EndScene();
    // Pictures go before the graphics object that made them.
    m_pictures.clear();
}

bool Painter::BeginFrame()
{
    m_sceneOpen = m_graphics->BeginScene() == 0;
    return m_sceneOpen;
}

bool Painter::EndFrame()
{
    if (!m_sceneOpen) return false;
    m_sceneOpen = false;
    return m_graphics->EndScene() == 0;
}

void Painter::Clear(int red, int green, int blue)
{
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
    const int width = static_cast<int>(std::lround(1.0f / texel[0]));
    const int height = static_cast<int>(std::lround(1.0f / texel[1]));
    const int source[4] = {0, 0, width, height};
    const int target[4] = {rect[0], rect[1], rect[2] > 0 ? rect[2] : width, rect[3] > 0 ? rect[3] : height};
    return m_graphics->CopyTextureRect(picture, source, m_graphics->GetScreenTarget(), target) >= 0;
}

bool Painter::SaveScreenshot(const char* path)
{
    ITexture* screen = m_graphics->GetScreenTarget();
    return path && screen && m_graphics->SaveTexture(path, screen, Zelta::kSavePng) == 0;
}

}  // namespace Demo

// The task's sprite factories: the script classes ask a task for their
// framework objects, and the factory fetches the engine resource the object
// needs. The objects of the text, sound and particle modules get their
// factories with those modules.

#include <string>

#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "Zelta/Sound.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "app/AppServices.h"
#include "app/Task.h"
#include "sprite/Sprite.h"
#include "sprite/SpriteMask.h"
#include "sprite/SpriteRenderTarget.h"

namespace Ostrel {

namespace {

// x < 0 asks for the whole texture as allocated; any other rectangle is
// used as it is, without clipping. False when the whole of a missing
// texture is asked for.
bool resolveSourceRect(Zelta::ITexture* texture, const int sourceRect[4], int out[4])
{
    if (sourceRect[0] >= 0) {
        for (int i = 0; i < 4; ++i) out[i] = sourceRect[i];
        return true;
    }
    if (!texture) return false;
    const int* size = texture->GetTextureSize();
    out[0] = 0;
    out[1] = 0;
    out[2] = size ? size[0] : 0;
    out[3] = size ? size[1] : 0;
    return true;
}

// The caches first (task, then application), else the graphics device;
// one reference for the caller, or null.
Zelta::ITexture* lookUpTexture(CTask& task, const std::string& name)
{
    if (Zelta::ITexture* cached = task.findTexture(name)) {
        cached->AddRef();
        return cached;
    }
    Zelta::IGraphics* device = appGraphics();
    return device ? device->GetTexture(name.c_str(), 1, nullptr) : nullptr;
}

// A sprite of the given class over the movie opened with the flag, created;
// null when the movie cannot be made or opened, or its picture has no room.
template <class Sprite>
Sprite* makeMovieSprite(const std::string& name, int flag, const Zelta::Vector2D& origin)
{
    Zelta::ICore* core = appCore();
    auto movie = Zelta::Ref<Zelta::IMovie>::Adopt(core ? core->CreateMovie() : nullptr);
    if (!movie.Get() || movie->Open(name.c_str(), flag) < 0) return nullptr;
    auto* sprite = new Sprite(movie.Get(), origin);
    if (!sprite->getTexture()) {
        sprite->release();
        return nullptr;
    }
    sprite->create();
    return sprite;
}

}  // namespace

CSprite* CTask::createSpriteFromTexture(Zelta::ITexture* texture, const int sourceRect[4])
{
    int rect[4];
    // A whole-texture rectangle of no texture has no size to take.
    if (!resolveSourceRect(texture, sourceRect, rect)) return nullptr;
    auto* sprite = new CSprite(texture, rect);
    sprite->create();
    return sprite;
}

CSprite* CTask::createSprite(const std::string& textureName, const int sourceRect[4])
{
    Zelta::ITexture* texture = lookUpTexture(*this, textureName);
    if (!texture) return nullptr;
    CSprite* sprite = createSpriteFromTexture(texture, sourceRect);
    texture->Release();
    return sprite;
}

CSprite* CTask::createSubresourceSprite(const std::string& textureName, const int* parameterBlock)
{
    Zelta::IGraphics* device = appGraphics();
    Zelta::ITexture* texture = device ? device->GetTexture(textureName.c_str(), 1, parameterBlock) : nullptr;
    if (!texture) return nullptr;
    const int whole[4] = {-1, 0, 0, 0};
    CSprite* sprite = createSpriteFromTexture(texture, whole);
    texture->Release();
    return sprite;
}

CSpriteRenderTarget* CTask::createRenderTargetSprite(int creationValue, const std::string& name, int width,
                                                     int height)
{
    Zelta::IGraphics* device = appGraphics();
    if (!device) return nullptr;
    // A named target is shared: the device hands out one texture per name.
    Zelta::ITexture* texture =
        name.empty() ? device->CreateRenderTarget(width, height, 2, 0, creationValue, 0)
                     : device->GetNamedRenderTarget(("suf://" + name).c_str(), width, height, 2, 0, creationValue, 0);
    if (!texture) return nullptr;
    auto* target = new CSpriteRenderTarget(texture);
    target->create();
    texture->Release();
    return target;
}

CSprite* CTask::createColorSprite(float r, float g, float b, float a, int width, int height,
                                  const Zelta::Vector2D& origin)
{
    const int rect[4] = {0, 0, width, height};
    auto* sprite = new CSprite(origin, rect);
    sprite->createColor(r, g, b, a);
    return sprite;
}

CSprite* CTask::createMovieSprite(const std::string& name, int flag, const Zelta::Vector2D& origin)
{
    return makeMovieSprite<CSprite>(name, flag, origin);
}

CSpriteMask* CTask::createSpriteMask(const std::string& textureName, const int sourceRect[4])
{
    Zelta::ITexture* texture = lookUpTexture(*this, textureName);
    if (!texture) return nullptr;
    int rect[4];
    resolveSourceRect(texture, sourceRect, rect);
    auto* mask = new CSpriteMask(texture, rect);
    texture->Release();
    mask->create();
    return mask;
}

CSpriteMask* CTask::createColorSpriteMask(int width, int height)
{
    auto* mask = new CSpriteMask(width, height);
    mask->create();
    return mask;
}

CSpriteMask* CTask::createMovieSpriteMask(const std::string& name, int flag, const Zelta::Vector2D& origin)
{
    return makeMovieSprite<CSpriteMask>(name, flag, origin);
}

}  // namespace Ostrel

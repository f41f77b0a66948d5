/*
 * Carries out the font, text texture and particle requests of the script methods on the
 * application's own objects. The font functions look up the pool on each call and report failure
 * when there is no application or no pool. Text goes through a typesetter made for the one call:
 * it is set up from the parameters, lays the text out and then makes the texture. The particle
 * functions turn a null name into an empty one and pass the lookup on.
 */
#include "SQAppSeams.h"

#include "program/App.h"
#include "particle/ParticleCache.h"
#include "text/Font.h"
#include "text/TextTypesetter.h"

namespace Ostrel::Squirrel::Seam {

namespace {

CFontPool* fontPool() { return CApp::instance ? CApp::instance->fontPool : nullptr; }

}  // namespace

int loadBitmapFont(const char* name, const char* directory)
{
    CFontPool* pool = fontPool();
    if (!pool || !name) return -1;
    // A null directory becomes an empty one, while a null name has already been refused.
    return pool->loadBitmapFont(name, directory ? directory : "", 0);
}

int loadSystemFont(const SystemFontParams& params)
{
    CFontPool* pool = fontPool();
    if (!pool) return -1;
    SSystemFontDesc desc;
    desc.size = params.size;
    desc.weight = params.weight;
    desc.charset = params.charset;
    desc.vertical = params.vertical;
    desc.noAA = params.noAA;
    desc.bias = static_cast<int32_t>(params.bias);
    // The one field set here that doesn't come from the script's table.
    desc.autoRelease = 0;
    desc.name = params.name;
    desc.system_font_name = params.faceName;
    return pool->loadSystemFont(desc);
}

bool clearFontCache(const char* name)
{
    CFontPool* pool = fontPool();
    CFont* font = pool && name ? pool->find(name) : nullptr;
    if (!font) return false;
    // Only the font's cache is emptied; the font stays in the pool and can still be found by name.
    font->clearCache();
    return true;
}

bool unloadFont(const char* name)
{
    CFontPool* pool = fontPool();
    return pool && name && pool->unloadFont(name);
}

Zelta::ITexture* typesetText(const TextTextureParams& params, const char* face)
{
    CApp* app = CApp::instance;
    if (!app || !app->graphics) return nullptr;
    CTextTyping typing;
    typing.initialize(params.typingType, params.width, params.height, params.area);
    typing.rowSpace = params.rowSpace;
    typing.pitchFull = params.pitchFull;
    typing.pitchHalf = params.pitchHalf;
    typing.rubyOffset = params.rubyOffset;
    typing.rubyMarginRate = params.rubyMarginRate;
    // Colours keep their low 24 bits, and the shadow's alpha is moved to the top byte: an alpha of
    // 0x80 becomes 0x80000000.
    typing.fontColor = params.fontColor & 0xFFFFFFu;
    typing.shadowColor = params.shadowColor & 0xFFFFFFu;
    typing.shadowAlpha = params.shadowAlpha << 24;
    typing.shadowType = params.shadowType;
    typing.charset = params.charset;
    // Turns the shadow type's bits into signed offsets. With an offset of 2, type 10 (bits 2 and
    // 8) gives (2, 2) and type 5 gives (-2, -2); type 15 is a case of its own and gives (2, 0).
    params.shadowDelta(typing.shadowOffsetX, typing.shadowOffsetY);
    typing.resetPen();
    // A failed typesetting still makes a texture with what was laid out.
    typing.typeset(app->fontManager.Get(), params.textSize, params.rubySize, params.weight,
                   static_cast<int>(params.alphaBias), face ? face : "", params.text);
    // The caller has to release this reference; loadTextTexture does so once it has offered the
    // texture to the task's cache.
    return typing.createTexture(app->graphics.Get());
}

std::vector<std::string> particleNameList(const char* name)
{
    std::vector<std::string> list;
    getParticleNameList(name ? name : "", list);
    return list;
}

std::vector<std::string> particleFileList()
{
    std::vector<std::string> list;
    getParticleFileList(list);
    return list;
}

SquirrelObject particleParameterTable(const char* name)
{
    return makeParticleParameterTable(findParticleParameter(name ? name : ""));
}

}  // namespace Ostrel::Squirrel::Seam

#include "SQAppSeams.h"

#include "app/App.h"
#include "text/Font.h"

namespace Ostrel::Squirrel::Seam {

namespace {

CFontPool* fontPool() { return CApp::instance ? CApp::instance->fontPool : nullptr; }

}  // namespace

int loadBitmapFont(const char* name, const char* directory)
{
    CFontPool* pool = fontPool();
    if (!pool || !name) return -1;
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
    font->clearCache();
    return true;
}

bool unloadFont(const char* name)
{
    CFontPool* pool = fontPool();
    return pool && name && pool->unloadFont(name);
}

Zelta::ITexture* typesetText(const TextTextureParams&, const char*) { return nullptr; }

std::vector<std::string> particleNameList(const char*) { return {}; }
std::vector<std::string> particleFileList() { return {}; }
SquirrelObject particleParameterTable(const char*) { return SquirrelContext::CreateTable(); }

}  // namespace Ostrel::Squirrel::Seam

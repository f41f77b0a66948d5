#include "render/graphics/TextureCache.h"

namespace Zelta {

std::string MakeTextureKey(const char* name, const int subRect[4])
{
    std::string key = name ? name : "";
    if (subRect) {
        key += ':';
        for (int i = 0; i < 4; ++i) {
            if (i) key += '_';
            key += std::to_string(subRect[i]);
        }
    }
    return key;
}

std::string MakeTemporaryTargetKey(unsigned index, unsigned width, unsigned height, int formatIndex, int keptA,
                                   int keptB, int noReadCopy)
{
    return "*Temp*:" + std::to_string(index) + "_" + std::to_string(width) + "_" + std::to_string(height) + "_" +
           std::to_string(formatIndex) + "_" + std::to_string(keptA) + "_" + std::to_string(keptB) + "_" +
           std::to_string(noReadCopy);
}

ITexture* TextureNameCache::Find(const std::string& key) const
{
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second;
}

void TextureNameCache::Add(const std::string& key, ITexture* texture)
{
    if (texture) m_entries.emplace(key, texture);
}

int TextureNameCache::Remove(const std::string& key, const ITexture* owner)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end() || (owner && it->second != owner)) return -2;
    m_entries.erase(it);
    return 0;
}

std::vector<ITexture*> TextureNameCache::TakeAll()
{
    std::vector<ITexture*> all;
    all.reserve(m_entries.size());
    for (auto& [key, texture] : m_entries) all.push_back(texture);
    m_entries.clear();
    return all;
}

}  // namespace Zelta

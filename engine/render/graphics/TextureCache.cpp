/*
 * Builds the string keys textures are registered under, reads the parameters out of noise names,
 * and keeps the map from key to texture. The key builders and the map meet only through the key
 * text, so a lookup succeeds only if it spells the key exactly as the registration did. The map
 * stores bare pointers, so an owner must remove its entry before the texture goes away.
 */
#include "render/graphics/TextureCache.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace Zelta {

std::string MakeTextureKey(const char* name, const int subRect[4])
{
    // A null name and an empty one give the same key.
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

// Index 1, 640 by 480, format 2 and three zeros give "*Temp*:1_640_480_2_0_0_0". The index lets
// two targets of equal size and format exist at once.
std::string MakeTemporaryTargetKey(unsigned index, unsigned width, unsigned height, int formatIndex, int keptA,
                                   int keptB, int noReadCopy)
{
    return "*Temp*:" + std::to_string(index) + "_" + std::to_string(width) + "_" + std::to_string(height) + "_" +
           std::to_string(formatIndex) + "_" + std::to_string(keptA) + "_" + std::to_string(keptB) + "_" +
           std::to_string(noReadCopy);
}

namespace {

bool ParseUnsigned(const std::string& text, unsigned& out)
{
    // strtoul accepts a leading minus and wraps the value, so such a field is refused first.
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // Trailing text such as "64px" leaves end short of the terminator. The range test matters
    // where long has 64 bits.
    if (errno || *end || value > 0xFFFFFFFFul) return false;
    out = static_cast<unsigned>(value);
    return true;
}

bool ParseFloat(const std::string& text, float& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text.c_str(), &end);
    if (errno || *end) return false;
    out = value;
    return true;
}

}  // namespace

int ParseNoiseName(const char* name, NoiseRequest& out)
{
    if (!name) return 0;
    std::string rest = name;
    // "snoise://" first: it contains "noise://".
    if (rest.find("snoise://") != std::string::npos) {
        out.seamless = 1;
        rest.erase(0, std::min<size_t>(rest.size(), 9));
    } else if (rest.find("noise://") != std::string::npos) {
        out.seamless = 0;
        rest.erase(0, std::min<size_t>(rest.size(), 8));
    } else {
        return 0;
    }
    std::vector<std::string> fields;
    size_t start = 0;
    // Empty fields are kept: "64//1" yields three, and the parsers then refuse the empty one.
    for (;;) {
        const size_t slash = rest.find('/', start);
        fields.push_back(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (fields.size() < 6) return -1;
    out.seed = 0;
    const bool ok = ParseUnsigned(fields[0], out.width) && ParseUnsigned(fields[1], out.height) &&
                    ParseFloat(fields[2], out.scaleX) && ParseFloat(fields[3], out.scaleY) &&
                    ParseUnsigned(fields[4], out.octaves) && ParseFloat(fields[5], out.persistence) &&
                    (fields.size() < 7 || ParseUnsigned(fields[6], out.seed));
    return ok ? 1 : -1;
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
    // An entry that belongs to another owner is reported just like a missing one.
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

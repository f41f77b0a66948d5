#pragma once

// Keys of the graphics object's name cache and the cache itself. The cache
// maps a key to a texture without holding a reference: textures enter when
// they register and leave when they are destroyed. One map serves file
// textures, named render targets and temporary targets; the first texture
// registered under a key keeps it.

#include <string>
#include <unordered_map>
#include <vector>

namespace Zelta {

class ITexture;

// The name, or for a sub-rectangle the name followed by ":x_y_w_h".
std::string MakeTextureKey(const char* name, const int subRect[4]);

// "*Temp*:" followed by the creation values joined by "_".
std::string MakeTemporaryTargetKey(unsigned index, unsigned width, unsigned height, int formatIndex, int keptA,
                                   int keptB, int noReadCopy);

// The fields of a "noise://" or "snoise://" texture name.
struct NoiseRequest {
    unsigned width = 0, height = 0;
    float scaleX = 0, scaleY = 0;
    unsigned octaves = 0;
    float persistence = 0;
    unsigned seed = 0;
    int seamless = 0;
};

// 1 for a procedural name whose fields parse (filled into out), 0 for a
// name that is not procedural, -1 for a procedural name with fewer than six
// fields or a field that is not a number.
int ParseNoiseName(const char* name, NoiseRequest& out);

class TextureNameCache {
public:
    // Null when nothing is registered under the key.
    ITexture* Find(const std::string& key) const;
    // An entry already under the key stays as it was.
    void Add(const std::string& key, ITexture* texture);
    // 0, or -2 when there was no entry. With an owner given, only that
    // texture's own entry goes: a texture that never won a key cannot evict
    // the one that did.
    int Remove(const std::string& key, const ITexture* owner = nullptr);
    // Empties the cache and returns what it held.
    std::vector<ITexture*> TakeAll();
    size_t Size() const { return m_entries.size(); }

private:
    std::unordered_map<std::string, ITexture*> m_entries;
};

}  // namespace Zelta

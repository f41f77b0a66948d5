#include "particle/ParticleCache.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "Zelta/Allocation.h"
#include "app/AppServices.h"
#include "app/File.h"

namespace Ostrel {

namespace {

std::map<std::string, SParticleDefinition>& parameterCache()
{
    static std::map<std::string, SParticleDefinition> cache;
    return cache;
}

// Nothing fills it: no file format lists several definitions.
std::map<std::string, std::vector<std::string>>& fileMap()
{
    static std::map<std::string, std::vector<std::string>> files;
    return files;
}

// Handed out for every name that has nothing to load; cleared each time, so
// what a caller wrote into it never reaches the next caller.
SParticleDefinition& emptyDefinition()
{
    static SParticleDefinition empty;
    empty.parameter = SParticleParameter{};
    empty.textures.clear();
    return empty;
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    CFile file;
    if (file.open(path.c_str(), 0, 0, 0) < 0 || !file.isOpened()) return false;
    const unsigned size = file.getFileSize();
    if (!Zelta::TryAllocate([&] { out.assign(size, 0); })) return false;
    if (size && file.read(out.data(), size) != size) return false;
    return true;
}

SParticleDefinition& findParticleParameter(const std::string& name)
{
    if (name.empty()) return emptyDefinition();
    auto& cache = parameterCache();
    if (auto it = cache.find(name); it != cache.end()) return it->second;

    std::vector<uint8_t> bytes;
    SParticleDefinition loaded;
    const std::string path = "media/particle/" + name + ".particle";
    // A missing file still answers (an empty definition), so it is said.
    if (!readWholeFile(path, bytes)) {
        sayIfNotFound(-1, "particle definition", path);
        return emptyDefinition();
    }
    // A refused file answers as a missing one does, and is said with why.
    if (std::string why; !parseParticleFile(bytes.data(), bytes.size(), loaded, &why)) {
        std::fprintf(stderr, "quillmere_Trial: the particle definition \"%s\" cannot be read: %s\n", path.c_str(),
                     why.c_str());
        return emptyDefinition();
    }
    // Filed under the name the file carries; an entry already there wins.
    const std::string stored = particleText(loaded.parameter.particle_name);
    cache.emplace(stored, std::move(loaded));
    // A file that calls itself otherwise leaves a zero entry under the asked
    // name, so it is not read again for that name: a file copied under a new
    // name plays nothing, which is said the one time it is read.
    if (stored != name)
        std::fprintf(stderr,
                     "quillmere_Trial: the particle definition \"%s\" holds the definition named \"%s\": it is "
                     "found by that name, and \"%s\" is an empty definition\n",
                     path.c_str(), stored.c_str(), name.c_str());
    return cache[name];
}

void getParticleNameList(const std::string& name, std::vector<std::string>& list)
{
    list.clear();
    if (name.empty()) {
        for (const auto& entry : parameterCache()) list.push_back(entry.first);
        return;
    }
    auto it = fileMap().find(name);
    if (it != fileMap().end()) list = it->second;
}

void getParticleFileList(std::vector<std::string>& list)
{
    list.clear();
    for (const auto& entry : fileMap()) list.push_back(entry.first);
}

void clearParticleCaches()
{
    parameterCache().clear();
    fileMap().clear();
}

}  // namespace Ostrel

#include "sprite/TextureWacher.h"

namespace Ostrel {

CTextureWacher::~CTextureWacher()
{
    for (auto& entry : m_names) {
        for (ICallback*& slot : entry.second) releaseAndClear(slot);
    }
}

void CTextureWacher::addTexture(const std::string& name)
{
    if (name.empty()) return;
    m_names.try_emplace(name);
}

void CTextureWacher::deleteTexture(const std::string& name)
{
    if (name.empty() || isDeleting(name)) return;
    auto found = m_names.find(name);
    if (found == m_names.end()) return;
    const std::string key = found->first;
    m_deleting.push_back(key);
    // By index and re-reading the slot each time: a callback may empty
    // slots (its own or others') through removeCallback, or watch and
    // delete other names, while we walk. The list itself stays put: map
    // elements keep their address across rehashing.
    std::vector<ICallback*>& slots = found->second;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i]) slots[i]->onTextureDeleted();
        if (slots[i]) releaseAndClear(slots[i]);
    }
    m_deleting.pop_back();
    m_names.erase(key);
}

bool CTextureWacher::addCallback(const std::string& name, ICallback* callback)
{
    if (!callback || name.empty()) return false;
    // A name that is being torn down takes no new callbacks: they would be
    // dropped with the name without ever being told.
    if (isDeleting(name)) return false;
    auto found = m_names.find(name);
    if (found == m_names.end()) return false;
    std::vector<ICallback*>& slots = found->second;
    size_t i = 0;
    while (i < slots.size() && slots[i]) ++i;
    if (i == slots.size()) slots.push_back(nullptr);
    slots[i] = callback;
    callback->addRef();
    return true;
}

void CTextureWacher::removeCallback(ICallback* callback)
{
    if (!callback) return;
    for (auto& entry : m_names) {
        for (ICallback*& slot : entry.second) {
            if (slot == callback) releaseAndClear(slot);
        }
    }
}

bool CTextureWacher::isDeleting(const std::string& name) const
{
    for (const std::string& deleting : m_deleting) {
        if (deleting == name) return true;
    }
    return false;
}

size_t CTextureWacher::slotCount(const std::string& name) const
{
    auto found = m_names.find(name);
    return found == m_names.end() ? 0 : found->second.size();
}

}  // namespace Ostrel

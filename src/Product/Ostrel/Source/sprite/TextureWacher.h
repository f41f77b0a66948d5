#pragma once

// The application's registry of named render-target surfaces. Owners of a
// surface register its name; users of the surface register callbacks under
// that name; destroying the surface notifies each callback once.

#include <string>
#include <unordered_map>
#include <vector>

#include "app/Object.h"

namespace Ostrel {

class CTextureWacher {
public:
    // Told once when the surface it was registered under is destroyed.
    class ICallback : public CObject {
    public:
        virtual void onTextureDeleted() = 0;
    };

    CTextureWacher() = default;
    CTextureWacher(const CTextureWacher&) = delete;
    CTextureWacher& operator=(const CTextureWacher&) = delete;
    // Releases every registration without notifying.
    virtual ~CTextureWacher();

    // Starts watching the name; a watched name keeps its callbacks.
    void addTexture(const std::string& name);
    // Notifies and releases the name's callbacks, then forgets the name.
    void deleteTexture(const std::string& name);
    // False for a null callback or an unwatched name; otherwise the callback
    // takes the first empty slot (or a new one) and gains a reference.
    bool addCallback(const std::string& name, ICallback* callback);
    // Empties and releases every slot of every name holding the callback.
    void removeCallback(ICallback* callback);

    bool isWatched(const std::string& name) const { return m_names.count(name) != 0; }
    // Slots of a name, empty ones included (0 for an unwatched name).
    size_t slotCount(const std::string& name) const;

private:
    bool isDeleting(const std::string& name) const;

    std::unordered_map<std::string, std::vector<ICallback*>> m_names;
    // Names whose callbacks are being told right now (innermost last): their
    // slots may be emptied but not filled, and they are not deleted twice.
    std::vector<std::string> m_deleting;
};

}  // namespace Ostrel

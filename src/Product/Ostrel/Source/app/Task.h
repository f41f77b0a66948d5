#pragma once

// A task: one scene of the application. It lists the objects the scripts
// create, keeps the priority-ordered list of what it draws and the render
// targets it draws into, caches named textures, keeps the input repeat
// guard, and owns the back buffer it renders into.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Zelta/Window.h"
#include "app/Object.h"

namespace Zelta {
class ITexture;
class IMouse;
class ITouch;
class IKeyboard;
class IGamepad;
}  // namespace Zelta

namespace Ostrel {

class CParticle;
class CSound;
class CSound3D;
struct SParticleDefinition;
class CSprite;
class CSpriteMask;
class CSpriteRenderTarget;
class CText;
class IRenderTarget;

// A script function called when the window is asked to close.
class ITaskCallback : public CObject {
public:
    virtual void call() = 0;
};

class CTask : public CFrame {
public:
    static constexpr int kKeyCount = 220;
    static constexpr int kButtonCount = 12;
    static constexpr int kNoPriority = 2147483647;
    // The stamp a release leaves: the next press is accepted at once.
    static constexpr uint32_t kReleasedStamp = 2147483647u;

    // Ordered by priority, then creation time, then when the entry was made
    // (sequence, counted per task): no two entries compare equal.
    struct RenderEntry {
        uint32_t creationTime;
        int priority;
        CRenderingTaskObject* object;
        uint64_t sequence;
    };
    struct RenderItem {
        int priority;
        CRenderingTaskObject* object;
    };
    struct KeyState {
        int pressed = 0;
        uint32_t lastPressTime = 0;
    };
    struct ButtonState {
        uint32_t mask = 0;
        int pressed = 0;
        uint32_t lastPressTime = 0;
    };

    CTask();
    ~CTask() override;

    virtual int releaseObjects();
    virtual int addRenderTarget(IRenderTarget* target);
    virtual int addRenderObject(CRenderingTaskObject* object, int priority);
    virtual int addObject(CTaskObject* object);
    virtual int removeRenderTarget(IRenderTarget* target);
    virtual int removeRenderObject(CRenderingTaskObject* object);
    virtual int removeObject(CTaskObject* object);
    // Sound objects for this task (defined with the sound objects): a fresh
    // engine handle, opened at volume 1, in memory with 10 voices for the
    // load forms; null when the file cannot be opened.
    CSound* createSound(const std::string& file);
    CSound* loadSound(const std::string& file);
    CSound3D* createSound3D(const std::string& file);
    CSound3D* loadSound3D(const std::string& file);
    // A text object (defined with the text objects): no name nor font, the
    // screen's size as its field, listed nowhere; never null.
    CText* createText(int type);
    virtual int setPriority(CRenderingTaskObject* object, int priority);
    virtual int getPriority(CRenderingTaskObject* object);
    // The first listed object of the name it was listed with; null when
    // none. A lookup, not a walk of the list: a script that links tens of
    // thousands of objects by name finds each at once.
    virtual CTaskObject* findObject(const std::string& name);
    // The framework object of kind T that the object of this name drives
    // (its frame); null for an empty or unknown name or an object of
    // another kind.
    template <class T>
    T* findDriven(const char* name)
    {
        CTaskObject* found = name && *name ? findObject(name) : nullptr;
        return found ? dynamic_cast<T*>(found->getFrame()) : nullptr;
    }
    virtual const std::vector<CTaskObject*>& getObjects() { return m_objects.items(); }
    virtual const std::vector<RenderEntry>& getRenderObjects();
    virtual Zelta::IMouse* getMouse(bool force);
    virtual Zelta::ITouch* getTouch(bool force);
    virtual Zelta::IKeyboard* getKeyboard(bool force);
    virtual Zelta::IGamepad* getGamepad(bool force);
    virtual int isKeyDown(int key, bool trigger, unsigned delayMs);
    virtual int isKeyUp(int key);
    virtual int isButtonDown(int pad, unsigned mask, bool trigger, unsigned delayMs);
    virtual int isButtonUp(int pad, unsigned mask);
    virtual void reserved21() {}
    virtual void reserved22() {}
    virtual void reserved23() {}
    // Formats and discards: there is no log output.
    virtual int printLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual Zelta::LRESULT windowProc(Zelta::HWND window, Zelta::UINT message, Zelta::WPARAM wParam,
                                      Zelta::LPARAM lParam);
    virtual int updateInput();
    virtual int buildRenderLists();
    virtual void updateObjects();
    virtual IRenderTarget* getBackBuffer() { return m_backBuffer; }
    virtual int terminateObjects();
    virtual int reset();
    virtual void setCloseCallback(ITaskCallback* callback);
    virtual int begin();
    virtual int end();
    virtual int step() = 0;
    virtual int render() = 0;

    // Texture cache.
    int addTexture(const std::string& name, Zelta::ITexture* texture);
    // Loads the named texture through the graphics device into the cache
    // (a null texture is cached as well); -1 when the name is cached.
    int preloadTexture(const std::string& name);
    // Releases one cached texture and forgets its name; false when the name
    // is not cached.
    bool unloadTexture(const std::string& name);
    Zelta::ITexture* findTexture(const std::string& name);
    void clearTextureCache();

    // Factories. Each answers a new object (reference count 1, for the
    // caller) or null when its resource cannot be had; none lists the
    // object. A source rectangle with x < 0 means the whole texture.
    CSprite* createSprite(const std::string& textureName, const int sourceRect[4]);
    CSprite* createSubresourceSprite(const std::string& textureName, const int* parameterBlock);
    CSprite* createSpriteFromTexture(Zelta::ITexture* texture, const int sourceRect[4]);
    CSpriteRenderTarget* createRenderTargetSprite(int creationValue, const std::string& name, int width, int height);
    // A texture-less sprite of that size at the origin, coloured.
    CSprite* createColorSprite(float r, float g, float b, float a, int width, int height,
                               const Zelta::Vector2D& origin);
    // A sprite showing the movie; null when it cannot be opened with the
    // flag (1: alpha in the lower half of each frame).
    CSprite* createMovieSprite(const std::string& name, int flag, const Zelta::Vector2D& origin);
    CSpriteMask* createSpriteMask(const std::string& textureName, const int sourceRect[4]);
    CSpriteMask* createColorSpriteMask(int width, int height);
    CSpriteMask* createMovieSpriteMask(const std::string& name, int flag, const Zelta::Vector2D& origin);
    // A particle system carrying the name, built from the definition and
    // created; null (and nothing kept) when its create fails. The source
    // names the definition in a refusal (empty: its file).
    CParticle* createParticle(const std::string& name, const SParticleDefinition& definition,
                              const std::string& source = std::string());

    bool isTop() const;
    bool endRequested() const { return m_endRequested != 0; }
    void requestEnd() { m_endRequested = 1; }
    ITaskCallback* getCloseCallback() const { return m_closeCallback; }
    const std::vector<IRenderTarget*>& getRenderTargets() const { return m_renderTargets; }
    const std::vector<std::vector<RenderItem>>& getRenderItems() const { return m_renderItems; }
    const KeyState& keyState(int key) const { return m_keys[key]; }
    const ButtonState& buttonState(int index) const { return m_buttons[index]; }

protected:
    // Walks the owned objects, calling fn on each; an object that changes
    // the list during its call is found again, and one that leaves ends the
    // walk for this frame.
    template <class Fn>
    void walkObjects(Fn fn);

    std::vector<IRenderTarget*> m_renderTargets;
    std::vector<std::vector<RenderItem>> m_renderItems;
    IRenderTarget* m_backBuffer = nullptr;

private:
    std::vector<RenderEntry>::iterator findEntry(CRenderingTaskObject* object);
    void insertEntry(CRenderingTaskObject* object, uint32_t creationTime, int priority);
    // A removed entry stays as a hole (a null object) that keeps its place
    // in the order, so the object next to it is found by the same search;
    // holes are squeezed out once they outnumber the entries.
    void removeEntry(std::vector<RenderEntry>::iterator entry);
    void squeezeEntries();

    int m_endRequested = 0;
    SlotList<CTaskObject, &CTaskObject::m_objectSlot> m_objects;
    // The listed objects by name, each name's in the order of their listing
    // (that of m_objects).
    std::unordered_map<std::string, std::map<uint64_t, CTaskObject*>> m_objectsByName;
    uint64_t m_listings = 0;
    std::vector<RenderEntry> m_renderEntries;
    size_t m_renderHoles = 0;
    uint64_t m_renderSequence = 0;
    std::map<std::string, Zelta::ITexture*> m_textures;
    KeyState m_keys[kKeyCount];
    ButtonState m_buttons[kButtonCount];
    ITaskCallback* m_closeCallback = nullptr;
};

// A script's link of a frame to an object of the task by name: the frame
// hangs below that object's frame, or below its own home (homeFrame) when
// the name is empty, no object of the task bears it or its object has no
// frame yet. One rule for every class that links. setParent's answer: -1,
// the old parent kept, for a link that would close a loop.
int linkFrame(CFrame& frame, CTask* owner, const char* name);

// A drawing object's place in its owner task's render list. An object with
// no owner task has no entry either, so it answers kNoPriority like one its
// task does not list, and setting its priority does nothing.
int renderPriority(CRenderingTaskObject& object);
void setRenderPriority(CRenderingTaskObject& object, int priority);

}  // namespace Ostrel

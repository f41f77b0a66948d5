/*
 * Implements the task that owns script-made objects and readies them for update, input and
 * drawing. begin() gets the back buffer, and objects then enter either the plain object list,
 * which updateObjects() walks, or the sorted render entries, from which buildRenderLists() makes
 * one draw list for each render target. Key and button queries only mark a press; updateInput()
 * later turns the marks into the time stamps that the repeat delay is measured from. Removal
 * leaves holes in both lists, so callbacks may take objects out while a list is being walked by
 * index. releaseObjects() empties the lists and gives up the task's references, and the destructor
 * and reset() both go through it.
 */
#include "app/Task.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "Zelta/Input.h"
#include "Zelta/Texture.h"
#include "app/AppServices.h"
#include "app/RenderTarget.h"

namespace Ostrel {
namespace {

// isButtonDown() compares a caller's mask for equality with these, so a combination such as 0x3
// matches no button and is never reported as down.
constexpr uint32_t kButtonMasks[CTask::kButtonCount] = {0x1,   0x2,   0x4,    0x8,    0x10,   0x20,
                                                        0x100, 0x200, 0x1000, 0x2000, 0x4000, 0x8000};

// Without a core the time is 0, so differences between stamps still compute.
uint32_t frameTimeNow()
{
    Zelta::ICore* core = appCore();
    return core ? core->GetFrameTime() : 0;
}

// The sequence number differs for each insertion, so no two entries compare equal. The binary
// searches in findEntry() and insertEntry() depend on the list staying sorted by this.
bool entryLess(const CTask::RenderEntry& a, const CTask::RenderEntry& b)
{
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.creationTime != b.creationTime) return a.creationTime < b.creationTime;
    return a.sequence < b.sequence;
}

}  // namespace

CTask::CTask()
{
    for (int i = 0; i < kButtonCount; ++i) m_buttons[i].mask = kButtonMasks[i];
}

CTask::~CTask()
{
    releaseAndClear(m_closeCallback);
    releaseObjects();
    clearTextureCache();
}

int CTask::releaseObjects()
{
    // A script makes graphs: its objects hold each other (targets drawn
    // into each other, a map drawn into the target that reads it), so one
    // object's release may free another this list names. Each listed
    // object is held here while all of them let go of each other; only
    // then are the task's own references given up and the holds let go,
    // and an object is freed when nothing holds it any more, in any order.
    std::vector<CTaskObject*> listed;
    // An object may be a target, a listed object and a render entry at once. The set lets it into
    // the list once, so it is held and let go exactly once.
    std::set<CTaskObject*> seen;
    auto collect = [&](CTaskObject* object) {
        if (object && seen.insert(object).second) listed.push_back(object);
    };
    for (IRenderTarget* target : m_renderTargets) collect(target->drawingObject());
    // The objects of the lists were made for the task: each gives up the
    // one reference it was listed with, even when it stands in both lists.
    // A render target belongs to whoever made it (the back buffer to the
    // task, through m_backBuffer) and is only named here.
    std::vector<CTaskObject*> owned;
    // Targets were collected first, so this count splits the list: with 2 targets among 5
    // collected objects, the last 3 are owned. An object that is also a render target falls in the
    // first part and loses only its temporary hold.
    const size_t targets = listed.size();
    for (CTaskObject* object : m_objects.withHoles()) collect(object);
    for (const RenderEntry& entry : m_renderEntries) collect(entry.object);
    owned.assign(listed.begin() + static_cast<std::ptrdiff_t>(targets), listed.end());
    for (CTaskObject* object : listed) object->addRef();
    for (CTaskObject* object : listed) object->dropRelations();
    // The lists are emptied before any of the task's references go, so a lookup made while an
    // object is being freed finds nothing. A walkObjects() in progress sees size 0 and stops.
    m_objects.clear();
    m_objectsByName.clear();
    m_renderEntries.clear();
    m_renderHoles = 0;
    m_renderTargets.clear();
    releaseAndClear(m_backBuffer);
    for (CTaskObject* object : owned) object->release();
    for (CTaskObject* object : listed) object->release();
    return 0;
}

int CTask::addRenderTarget(IRenderTarget* target)
{
    if (std::find(m_renderTargets.begin(), m_renderTargets.end(), target) == m_renderTargets.end())
        m_renderTargets.push_back(target);
    return 0;
}

void CTask::insertEntry(CRenderingTaskObject* object, uint32_t creationTime, int priority)
{
    // The newest entry comes last among equal priorities and creation times.
    const RenderEntry entry{creationTime, priority, object, ++m_renderSequence};
    // Entries with priorities 1, 3, 5 take a new 3 with a later creation time between the 3 and
    // the 5.
    m_renderEntries.insert(std::upper_bound(m_renderEntries.begin(), m_renderEntries.end(), entry, entryLess),
                           entry);
    // findEntry() searches by this key, so it must be renewed with each insertion.
    object->m_renderKey = {priority, creationTime, entry.sequence};
}

std::vector<CTask::RenderEntry>::iterator CTask::findEntry(CRenderingTaskObject* object)
{
    // The object remembers the key of the entry it was last given, here or
    // in a list since cleared: the entry found under that key must be its own.
    const CRenderingTaskObject::RenderKey& key = object->m_renderKey;
    const RenderEntry wanted{key.creationTime, key.priority, object, key.sequence};
    auto it = std::lower_bound(m_renderEntries.begin(), m_renderEntries.end(), wanted, entryLess);
    // A hole fails the object test because its pointer is null, and a key left over from a cleared
    // list fails one of the three tests.
    if (it == m_renderEntries.end() || it->object != object || it->sequence != key.sequence)
        return m_renderEntries.end();
    return it;
}

void CTask::removeEntry(std::vector<RenderEntry>::iterator entry)
{
    // Only the pointer is cleared. Priority, creation time and sequence stay, so the list remains
    // sorted and can still be searched with holes in it.
    entry->object = nullptr;
    // With 5 entries, the second hole gives 4 and stays; the third gives 6, which is over 5, and
    // the list is squeezed. That invalidates iterators, so callers must not use theirs afterwards.
    if (++m_renderHoles * 2 > m_renderEntries.size()) squeezeEntries();
}

void CTask::squeezeEntries()
{
    std::erase_if(m_renderEntries, [](const RenderEntry& entry) { return entry.object == nullptr; });
    m_renderHoles = 0;
}

const std::vector<CTask::RenderEntry>& CTask::getRenderObjects()
{
    if (m_renderHoles) squeezeEntries();
    return m_renderEntries;
}

// The object starts out drawing into the back buffer; a different target has to be set after this
// call.
int CTask::addRenderObject(CRenderingTaskObject* object, int priority)
{
    object->setRenderTarget(m_backBuffer);
    insertEntry(object, object->getCreationTime(), priority);
    object->setParent(this);
    return 0;
}

int CTask::addObject(CTaskObject* object)
{
    // An object is listed once: its place in the list is its own.
    if (m_objects.contains(object)) return 0;
    m_objects.add(object);
    object->m_listing = ++m_listings;
    // The name is copied as it was at listing time. removeObject() needs that copy to find the
    // right bucket even if the object's name has changed since, and findObject() goes by it too.
    object->m_listedName = object->getName();
    m_objectsByName[object->m_listedName].emplace(object->m_listing, object);
    return 0;
}

// Compares and forgets the pointer without releasing it. The result is -1 for a target off the
// list, even when the back buffer pointer was cleared.
int CTask::removeRenderTarget(IRenderTarget* target)
{
    // A back buffer that goes away stops being ours even when a reset had
    // already taken it off the list: the pointer must not outlive it.
    if (target == m_backBuffer) m_backBuffer = nullptr;
    auto it = std::find(m_renderTargets.begin(), m_renderTargets.end(), target);
    if (it == m_renderTargets.end()) return -1;
    m_renderTargets.erase(it);
    return 0;
}

int CTask::removeRenderObject(CRenderingTaskObject* object)
{
    auto it = findEntry(object);
    if (it == m_renderEntries.end()) return -1;
    removeEntry(it);
    return 0;
}

// No reference is released here. The parent is cleared only if it is still this task, so a link to
// another parent survives.
int CTask::removeObject(CTaskObject* object)
{
    if (!m_objects.remove(object)) return -1;
    if (auto named = m_objectsByName.find(object->m_listedName); named != m_objectsByName.end()) {
        named->second.erase(object->m_listing);
        // Empty buckets are dropped at once; findObject() takes the first element of a bucket
        // without checking that there is one.
        if (named->second.empty()) m_objectsByName.erase(named);
    }
    if (object->getParent() == this) object->setParent(nullptr);
    return 0;
}

int CTask::setPriority(CRenderingTaskObject* object, int priority)
{
    auto it = findEntry(object);
    if (it == m_renderEntries.end()) return -1;
    // An unchanged priority returns early, so the object keeps its place among its equals. A real
    // change gives it a new sequence number.
    if (it->priority == priority) return 0;
    // Read before removeEntry(), which may squeeze the list and leave the iterator invalid.
    const uint32_t creationTime = it->creationTime;
    removeEntry(it);
    insertEntry(object, creationTime, priority);
    return 0;
}

int CTask::getPriority(CRenderingTaskObject* object)
{
    auto it = findEntry(object);
    return it == m_renderEntries.end() ? kNoPriority : it->priority;
}

CTaskObject* CTask::findObject(const std::string& name)
{
    const auto named = m_objectsByName.find(name);
    return named == m_objectsByName.end() ? nullptr : named->second.begin()->second;
}

bool CTask::isTop() const
{
    return appServices() && appTopTask() == this;
}

// The four device getters work alike: they pass on whether the task is on top or the caller forces
// access, and give null when there are no services.
Zelta::IMouse* CTask::getMouse(bool force)
{
    IAppServices* services = appServices();
    return services ? services->inputDevices(force || isTop()).mouse : nullptr;
}

Zelta::ITouch* CTask::getTouch(bool force)
{
    IAppServices* services = appServices();
    return services ? services->inputDevices(force || isTop()).touch : nullptr;
}

Zelta::IKeyboard* CTask::getKeyboard(bool force)
{
    IAppServices* services = appServices();
    return services ? services->inputDevices(force || isTop()).keyboard : nullptr;
}

Zelta::IGamepad* CTask::getGamepad(bool force)
{
    IAppServices* services = appServices();
    return services ? services->inputDevices(force || isTop()).gamepad : nullptr;
}

int CTask::isKeyDown(int key, bool trigger, unsigned delayMs)
{
    // Codes outside the table have no record to guard or stamp.
    if (key < 0 || key >= kKeyCount) return 0;
    // The delay limits repeats and does not apply to trigger queries. With a last press at 1000
    // and a delay of 200, a query at 1150 is refused and one at 1200 goes on to the keyboard.
    if (!trigger && frameTimeNow() - m_keys[key].lastPressTime < delayMs) return 0;
    Zelta::IKeyboard* keyboard = getKeyboard(false);
    if (!keyboard || keyboard->IsKeyDown(key, trigger ? 1 : 0) == 0) return 0;
    // Only marked here; updateInput() stamps the time. Further queries before then are still
    // measured against the old stamp and get the same answer.
    m_keys[key].pressed = 1;
    return 1;
}

int CTask::isKeyUp(int key)
{
    if (key < 0 || key >= kKeyCount) return 0;
    Zelta::IKeyboard* keyboard = getKeyboard(false);
    return keyboard && keyboard->IsKeyUp(key) == 1 ? 1 : 0;
}

int CTask::isButtonDown(int pad, unsigned mask, bool trigger, unsigned delayMs)
{
    Zelta::IGamepad* gamepad = getGamepad(false);
    if (!gamepad) return 0;
    ButtonState* accepted = nullptr;
    for (ButtonState& button : m_buttons) {
        // The stamp belongs to the button and not to the pad, so a press accepted on one pad also
        // delays the same button on the others.
        if (button.mask != mask) continue;
        if (!trigger && frameTimeNow() - button.lastPressTime < delayMs) continue;
        const int state = gamepad->GetButtonState(static_cast<unsigned>(pad), mask);
        if (state == 1 || state == 2) accepted = &button;
    }
    if (!accepted) return 0;
    // State 1 or 2 is enough for an ordinary query, but a trigger query accepts state 1 alone.
    if (trigger && gamepad->GetButtonState(static_cast<unsigned>(pad), mask) != 1) return 0;
    accepted->pressed = 1;
    return 1;
}

int CTask::isButtonUp(int pad, unsigned mask)
{
    Zelta::IGamepad* gamepad = getGamepad(false);
    return gamepad && gamepad->GetButtonState(static_cast<unsigned>(pad), mask) == 3 ? 1 : 0;
}

int CTask::printLog(const char* format, ...)
{
    std::vector<char> buffer(65536, '\0');
    va_list args;
    va_start(args, format);
    // The result is the length of the whole formatted text, which can be larger than the buffer,
    // or negative on an encoding error.
    const int result = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return result;
}

Zelta::LRESULT CTask::windowProc(Zelta::HWND window, Zelta::UINT message, Zelta::WPARAM wParam, Zelta::LPARAM lParam)
{
    if (message == Zelta::WM_CLOSE) {
        if (m_closeCallback) m_closeCallback->call();
        else Zelta::PostQuitMessage(0);
        // The default handler would destroy the window, so it is bypassed. With a callback set,
        // closing is left to the callback and no quit message is posted here.
        return 0;
    }
    return Zelta::DefWindowProc(window, message, wParam, lParam);
}

int CTask::updateInput()
{
    if (m_backBuffer) m_backBuffer->update();
    const uint32_t now = frameTimeNow();
    for (int key = 0; key < kKeyCount; ++key) {
        KeyState& state = m_keys[key];
        // The press is stamped first and the release checked after it, so a key released in this
        // frame ends with the release stamp.
        if (state.pressed) state.lastPressTime = now;
        state.pressed = 0;
        if (isKeyUp(key) == 1) state.lastPressTime = kReleasedStamp;
    }
    for (ButtonState& button : m_buttons) {
        if (button.pressed) button.lastPressTime = now;
        button.pressed = 0;
        // A release on any one of pads 0 to 3 is enough to reset the button's shared stamp.
        for (int pad = 0; pad < 4; ++pad) {
            if (isButtonUp(pad, button.mask) == 1) {
                button.lastPressTime = kReleasedStamp;
                break;
            }
        }
    }
    return 0;
}

int CTask::buildRenderLists()
{
    if (m_backBuffer) m_backBuffer->prepareDraw();
    // Walked by index with the size read each time, so the loop stays valid if prepareDraw() adds
    // or removes entries.
    for (size_t i = 0; i < m_renderEntries.size(); ++i)
        if (CRenderingTaskObject* object = m_renderEntries[i].object) object->prepareDraw();

    // Cleared before resizing so that the inner vectors kept from the last frame reuse their
    // memory. Item list t belongs to render target t.
    for (auto& items : m_renderItems) items.clear();
    m_renderItems.resize(m_renderTargets.size());

    std::vector<void*> cameras;
    for (CTaskObject* object : m_objects.items()) {
        if (!object->isCamera()) continue;
        if (void* camera = object->getCamera()) cameras.push_back(camera);
    }

    for (size_t t = m_renderTargets.size(); t-- > 0;) {
        IRenderTarget* target = m_renderTargets[t];
        std::vector<RenderItem>& items = m_renderItems[t];
        for (const RenderEntry& entry : m_renderEntries) {
            CRenderingTaskObject* object = entry.object;
            if (!object) continue;
            // A capturing object is listed for its own target and for the back buffer as well.
            if (object->getRenderTarget() == target || (target == m_backBuffer && object->isCapturing()))
                items.push_back(RenderItem{entry.priority, object});
        }
        // Objects on a camera are sorted by depth, larger first, among the positions they already
        // hold, while the rest stay put. With A at depth 2, H off the camera and B at depth 9, the
        // order A, H, B becomes B, H, A. Among these objects depth outranks priority.
        for (void* camera : cameras) {
            std::vector<size_t> positions;
            std::vector<RenderItem> taken;
            for (size_t i = 0; i < items.size(); ++i) {
                if (items[i].object->isOnCamera(camera)) {
                    positions.push_back(i);
                    taken.push_back(items[i]);
                }
            }
            // A stable sort keeps the priority order for objects of equal depth.
            std::stable_sort(taken.begin(), taken.end(), [camera](const RenderItem& a, const RenderItem& b) {
                return a.object->getCameraDepth(camera) > b.object->getCameraDepth(camera);
            });
            for (size_t k = 0; k < positions.size(); ++k) items[positions[k]] = taken[k];
        }
    }
    return 0;
}

template <class Fn>
void CTask::walkObjects(Fn fn)
{
    // A reference to the live list, not a copy: objects added during the walk are reached too.
    // items() is avoided because it could squeeze the list and shift the indices.
    const std::vector<CTaskObject*>& objects = m_objects.withHoles();
    for (size_t i = 0; i < objects.size(); ++i) {
        CTaskObject* object = objects[i];
        if (!object) continue;
        fn(object);
        if (i < objects.size() && objects[i] == object) continue;
        // It left (and may be gone: compared, never read), or the holes
        // before it were squeezed out and it moved up.
        const auto searched = objects.begin() + static_cast<std::ptrdiff_t>(std::min(i, objects.size()));
        // Squeezing only moves elements towards the front, so searching below i is enough. An
        // object that moved from 6 to 3 lets the walk go on at 4.
        const auto it = std::find(objects.begin(), searched, object);
        if (it == searched) break;
        i = static_cast<size_t>(it - objects.begin());
    }
}

void CTask::updateObjects()
{
    walkObjects([](CTaskObject* object) { object->update(); });
}

int CTask::terminateObjects()
{
    // The callback goes first, so a close message arriving while objects terminate no longer
    // reaches it. The objects stay listed; releaseObjects() is what lets them go.
    setCloseCallback(nullptr);
    walkObjects([](CTaskObject* object) { object->onTerminate(); });
    clearTextureCache();
    return 0;
}

// The back buffer is given up along with the objects, so begin() must run again to get a new one.
// The close callback is kept.
int CTask::reset()
{
    releaseObjects();
    clearTextureCache();
    return 0;
}

void CTask::setCloseCallback(ITaskCallback* callback)
{
    releaseAndClear(m_closeCallback);
    m_closeCallback = callback;
    if (m_closeCallback) m_closeCallback->addRef();
}

int CTask::begin()
{
    // A second begin() keeps the back buffer it has. Without services there is none, which is why
    // its users test for null.
    if (!m_backBuffer)
        if (IAppServices* services = appServices()) m_backBuffer = services->createBackBuffer();
    m_endRequested = 0;
    return 0;
}

int CTask::end()
{
    releaseAndClear(m_backBuffer);
    return 0;
}

int CTask::addTexture(const std::string& name, Zelta::ITexture* texture)
{
    // A name already taken is refused before any reference is added, so the caller has nothing to
    // undo.
    if (m_textures.count(name)) return -1;
    if (texture) texture->AddRef();
    m_textures[name] = texture;
    return 0;
}

int CTask::preloadTexture(const std::string& name)
{
    if (m_textures.count(name)) return -1;
    Zelta::IGraphics* graphics = appGraphics();
    Zelta::ITexture* texture = graphics ? graphics->GetTexture(name.c_str(), 1, nullptr) : nullptr;
    // A texture that could not be loaded is stored as null. The name then counts as taken, and
    // findTexture() returns that null without asking the shared textures.
    const int result = addTexture(name, texture);
    // addTexture() took its own reference, so the one from loading is given back and the cache is
    // left holding one.
    if (texture) texture->Release();
    return result;
}

bool CTask::unloadTexture(const std::string& name)
{
    auto it = m_textures.find(name);
    if (it == m_textures.end()) return false;
    if (it->second) it->second->Release();
    m_textures.erase(it);
    return true;
}

Zelta::ITexture* CTask::findTexture(const std::string& name)
{
    auto own = m_textures.find(name);
    // The task's own texture hides a shared one of the same name. It is returned without an added
    // reference, so unloadTexture() may end its life.
    if (own != m_textures.end()) return own->second;
    IAppServices* services = appServices();
    return services ? services->sharedTexture(name.c_str()) : nullptr;
}

int renderPriority(CRenderingTaskObject& object)
{
    CTask* owner = object.getOwnerTask();
    return owner ? owner->getPriority(&object) : CTask::kNoPriority;
}

void setRenderPriority(CRenderingTaskObject& object, int priority)
{
    // Does nothing for an object without an owner task or without a render entry.
    if (CTask* owner = object.getOwnerTask()) owner->setPriority(&object, priority);
}

void CTask::clearTextureCache()
{
    std::map<std::string, Zelta::ITexture*> textures;
    // The cache is emptied before the first release, so nothing can find a texture in it that is
    // already being let go.
    textures.swap(m_textures);
    for (auto& [name, texture] : textures)
        if (texture) texture->Release();
}

// Falls back to the frame's home frame when the owner is null, the name is null or empty, no
// object has that name, or the object found has no frame.
int linkFrame(CFrame& frame, CTask* owner, const char* name)
{
    CTaskObject* found = owner && name && *name ? owner->findObject(name) : nullptr;
    CFrame* named = found ? found->getFrame() : nullptr;
    return frame.setParent(named ? named : frame.homeFrame());
}

}  // namespace Ostrel

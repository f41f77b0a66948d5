#pragma once

// The framework's base classes: named counted objects, transform frames,
// objects that belong to a task, drawable task objects, and the two bases of
// the script classes. Other modules derive their classes from these; the
// order of the virtual operations is part of the framework's contract.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"
#include "app/SlotList.h"

namespace Ostrel {

class CFile;
class CTask;
class CScene;
class IRenderTarget;

// A named object with an intrusive, non-atomic reference count.
class CObject {
public:
    CObject() = default;
    explicit CObject(const std::string& name) : m_name(name) {}
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    virtual ~CObject() = default;
    virtual void setName(const std::string& name);
    virtual const std::string& getName() const { return m_name; }
    virtual int addRef() { return ++m_refCount; }
    virtual int getRefCount() { return m_refCount; }
    // Destroys the object when the count was 1; returns the new count.
    virtual int release();

private:
    int m_refCount = 1;
    std::string m_name;
};

// Gives up the reference a plain member holds and clears the member.
template <class T>
void releaseAndClear(T*& object)
{
    if (object) {
        T* held = object;
        object = nullptr;
        held->release();
    }
}

// A node of the transform tree. Frames never own their parent or children.
class CFrame : public CObject {
public:
    explicit CFrame(const std::string& name = std::string(), CFrame* parent = nullptr);
    ~CFrame() override;

    // Brings the world matrices of this frame and of every frame below it
    // up to date, each parent before its children. The tree is walked with
    // a list of its own, not the call stack: a script links nodes into
    // chains as long as it likes.
    int updateTransform();
    // The surface the object spans: the application's screen here.
    virtual void getSize(Zelta::Vector2D& out);
    virtual void getParentSize(Zelta::Vector2D& out);
    virtual Zelta::Vector3D getScale() { return Zelta::Vector3D(1.0f, 1.0f, 1.0f); }

    // -1, the old parent kept, when the new one is this frame or hangs below
    // it: the tree would become a loop that every transform update walks
    // until the stack runs out. 0 otherwise. The frames below take their
    // new place at the next walk (updateTransform), so a parent set costs
    // what holds() looks at, whichever end a chain is built from.
    int setParent(CFrame* parent);
    // Whether `frame` is this frame or hangs below it. The chain above
    // `frame` and the subtree below this frame are looked at in turns, one
    // frame of each, until either ends: the answer costs twice the smaller
    // of the two, not the length of a chain. `looked`, when given, gets how
    // many frames were looked at.
    bool holds(const CFrame* frame, size_t* looked = nullptr) const;
    Zelta::Matrix4x4 getParentWorldMatrix() const;

    CFrame* getParent() const { return m_parent; }
    const std::vector<CFrame*>& getChildren() const { return m_children.items(); }
    // Where this frame hangs when it is linked to nothing, and where it is
    // hung back when the frame it hangs below goes away: a frame never keeps
    // its parent alive, and one left without a parent is reached by no walk
    // and stops being placed. Null for a plain frame, which is then left
    // without a parent.
    virtual CFrame* homeFrame() { return nullptr; }

    Zelta::Matrix4x4 localMatrix;
    Zelta::Matrix4x4 worldMatrix;

protected:
    // The application's screen size, (0, 0) without an application.
    static Zelta::Vector2D screenSize();

    // This frame's own matrices, from its parent's (the walk has brought
    // those up to date); false when the walk is not to go on to its children.
    virtual bool transformSelf();
    // Whether the walk goes on to this child of the frame.
    virtual bool walksInto(const CFrame* /*child*/) const { return true; }

    // A frame without a scale of its own (a script node, a model, a line
    // point) passes its parent's on: such a frame answers true here, and
    // takes inheritedScale() as its scale at each of its transforms.
    virtual bool passesScale() const { return false; }
    // The parent's scale, read one link up: a parent that passes its
    // parent's on answers the one it took at its last transform (before
    // this frame's, in a walk), so a chain of such frames is not walked to
    // its top by every frame of it.
    Zelta::Vector3D inheritedScale();
    Zelta::Vector3D takeInheritedScale() { return m_passedScale = inheritedScale(); }

private:
    // A frame is listed under its parent exactly while it names that parent:
    // both change together here, so no other code edits the child list.
    void leaveParent();
    // The frame after `frame` in a walk of the subtree below this frame,
    // each frame before its children; null after the last.
    const CFrame* nextBelow(const CFrame* frame) const;

    CFrame* m_parent = nullptr;
    Zelta::Vector3D m_passedScale{1.0f, 1.0f, 1.0f};
    size_t m_slotInParent = 0;
    SlotList<CFrame, &CFrame::m_slotInParent> m_children;
};

// A frame that belongs to the task on top when it was made.
class CTaskObject : public CFrame {
public:
    CTaskObject();
    explicit CTaskObject(const std::string& name);

    virtual bool isCamera() { return false; }
    virtual void* getCamera() { return nullptr; }
    virtual CFrame* getFrame() { return this; }
    virtual void onTerminate() {}
    virtual int update() { return 0; }
    // Lets go of the objects this one holds (what it draws into, its mask,
    // its map). A script makes graphs, not trees: the task's release has
    // every object it lists let go first, so objects that hold each other
    // in a loop are all freed, and none while another still holds it.
    virtual void dropRelations() {}
    virtual void setOwnerTask(CTask* task) { m_ownerTask = task; }
    // The owner task.
    CFrame* homeFrame() override;

    uint32_t getCreationTime() const { return m_creationTime; }
    CTask* getOwnerTask() const { return m_ownerTask; }

protected:
    // For tests and classes that restore a saved object.
    void setCreationTime(uint32_t time) { m_creationTime = time; }

private:
    friend class CTask;

    uint32_t m_creationTime = 0;
    CTask* m_ownerTask = nullptr;
    // The owner task's bookkeeping: the index in its object list, and the
    // name and order it was listed with, by which its lookup finds it.
    size_t m_objectSlot = 0;
    uint64_t m_listing = 0;
    std::string m_listedName;
};

// A task object that can be drawn; the render pass calls its hooks.
class CRenderingTaskObject : public CTaskObject {
public:
    CRenderingTaskObject() = default;
    explicit CRenderingTaskObject(const std::string& name) : CTaskObject(name) {}
    ~CRenderingTaskObject() override;

    void getSize(Zelta::Vector2D& out) override;
    void getParentSize(Zelta::Vector2D& out) override;

    virtual int isSceneObject() { return 0; }
    virtual int prepareScene(CScene* /*scene*/) { return 0; }
    virtual int addToScene(CScene* /*scene*/) { return 0; }
    virtual void setRenderTarget(IRenderTarget* target);
    virtual IRenderTarget* getRenderTarget();
    void dropRelations() override { setRenderTarget(nullptr); }
    virtual int draw() { return 0; }
    virtual int prepareDraw() { return 0; }
    virtual int beginBatch(std::vector<uint8_t>& /*context*/) { return 0; }
    virtual int addToBatch(std::vector<uint8_t>& /*context*/) { return 0; }
    virtual int flushBatch(std::vector<uint8_t>& /*context*/) { return 0; }
    virtual bool isOnCamera(void* /*camera*/) { return false; }
    virtual float getCameraDepth(void* /*camera*/) { return 0.0f; }
    virtual int isBatchable() { return 0; }
    virtual std::string getBatchKey() { return std::string(); }
    virtual int isCapturing() { return 0; }
    virtual int capture() { return 0; }

protected:
    // The render target set on this object: null while it draws into its
    // task's back buffer (getRenderTarget then answers the back buffer).
    IRenderTarget* heldRenderTarget() const { return m_renderTarget; }

private:
    friend class CTask;

    // The texture size of the held render target, when it has a texture.
    bool targetTextureSize(Zelta::Vector2D& out);

    IRenderTarget* m_renderTarget = nullptr;
    // The owner task's bookkeeping: the sort key of this object's entry in
    // its render list, by which the entry is found again.
    struct RenderKey {
        int priority = 0;
        uint32_t creationTime = 0;
        uint64_t sequence = 0;
    };
    RenderKey m_renderKey;
};

namespace Squirrel {

// The stream of the owner's script file object of that name; null without
// one, or when the object of that name is of another class.
CFile* findStream(CTask* owner, const char* name);

// Base of the script classes that are not drawn: listed with the owner task
// for as long as they live.
class SQObject : public CTaskObject {
public:
    explicit SQObject(const std::string& name);
    ~SQObject() override;
};

// Base of the script drawing classes: listed and drawn by the owner task.
class SQRenderingObject : public CRenderingTaskObject {
public:
    explicit SQRenderingObject(const std::string& name);
    ~SQRenderingObject() override;

    virtual void setErase(int erase) { m_erase = erase; }
    virtual int getErase() { return m_erase; }
    // Write or read this object's state in the stream of the script file
    // object of that name: 1 done, 0 without such an object or stream.
    virtual int serialize(const char* fileObjectName);
    virtual int deserialize(const char* fileObjectName);

protected:
    // The stream of the owner task's script file object of that name; null
    // without one (or for an object of another class under that name).
    CFile* findSaveStream(const char* fileObjectName);
    // A save block whose first word holds its own stream position, then the
    // payload's bytes: 1 when the payload answered non-zero, 0 without the
    // stream, on a foreign block or a failed payload. Reading always leaves
    // the stream at the block's end.
    int writeTaggedState(const char* fileObjectName, const std::function<int(CFile&)>& payload);
    int readTaggedState(const char* fileObjectName, const std::function<int(CFile&)>& payload);

private:
    int m_erase = 0;
};

}  // namespace Squirrel
}  // namespace Ostrel

#include "app/Object.h"

#include <algorithm>

#include "Zelta/Core.h"
#include "Zelta/Texture.h"
#include "app/AppServices.h"
#include "app/File.h"
#include "app/RenderTarget.h"
#include "app/Task.h"

namespace Ostrel {

void CObject::setName(const std::string& name)
{
    if (&name != &m_name) m_name = name;
}

int CObject::release()
{
    const int count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

CFrame::CFrame(const std::string& name, CFrame* parent) : CObject(name)
{
    setParent(parent);
}

CFrame::~CFrame()
{
    leaveParent();
    const std::vector<CFrame*> children = m_children.items();
    m_children.clear();
    for (CFrame* child : children) child->m_parent = nullptr;
    // Each in its old order; a home that is this very frame (a task's own
    // objects as the task goes) leaves the child without a parent.
    for (CFrame* child : children)
        if (CFrame* home = child->homeFrame(); home && home != this) child->setParent(home);
}

int CFrame::updateTransform()
{
    // Each frame on the list with the index of its next child and its
    // child count when the walk reached it. A frame's transform may take
    // children out of a list: walked by index, holes skipped, children
    // added meanwhile left for the next walk.
    struct Step {
        CFrame* frame;
        size_t next;
        size_t count;
    };
    if (!transformSelf()) return 0;
    std::vector<Step> steps{{this, 0, m_children.withHoles().size()}};
    while (!steps.empty()) {
        Step& step = steps.back();
        const std::vector<CFrame*>& children = step.frame->m_children.withHoles();
        if (step.next >= std::min(step.count, children.size())) {
            steps.pop_back();
            continue;
        }
        CFrame* child = children[step.next++];
        if (!child || !step.frame->walksInto(child) || !child->transformSelf()) continue;
        steps.push_back({child, 0, child->m_children.withHoles().size()});
    }
    return 0;
}

bool CFrame::transformSelf()
{
    worldMatrix = m_parent ? localMatrix * m_parent->worldMatrix : localMatrix;
    return true;
}

Zelta::Vector3D CFrame::inheritedScale()
{
    if (!m_parent) return Zelta::Vector3D(1.0f, 1.0f, 1.0f);
    return m_parent->passesScale() ? m_parent->m_passedScale : m_parent->getScale();
}

Zelta::Vector2D CFrame::screenSize()
{
    if (!appServices()) return Zelta::Vector2D();
    return Zelta::Vector2D(static_cast<float>(appScreenWidth()), static_cast<float>(appScreenHeight()));
}

void CFrame::getSize(Zelta::Vector2D& out)
{
    out = screenSize();
}

void CFrame::getParentSize(Zelta::Vector2D& out)
{
    if (m_parent) m_parent->getSize(out);
    else out = screenSize();
}

int CFrame::setParent(CFrame* parent)
{
    if (parent && holds(parent)) return -1;
    // Setting the same parent again moves the frame to the end of its
    // parent's children.
    leaveParent();
    m_parent = parent;
    if (parent) parent->m_children.add(this);
    return 0;
}

bool CFrame::holds(const CFrame* frame, size_t* looked) const
{
    // A loop closes only when `frame` is in this frame's subtree: climbing
    // from `frame` meets this frame, walking the subtree meets `frame`.
    // Either search alone may cost a whole chain (a chain built from its
    // near end climbs all of it at each link, one built from its far end
    // walks all of it); in turns, the shorter one answers.
    const CFrame* up = frame;
    const CFrame* down = this;
    size_t count = 0;
    bool found = false;
    while (up && down) {
        count += 2;
        if (up == this || down == frame) {
            found = true;
            break;
        }
        up = up->m_parent;
        down = nextBelow(down);
    }
    if (looked) *looked = count;
    return found;
}

const CFrame* CFrame::nextBelow(const CFrame* frame) const
{
    for (const CFrame* child : frame->m_children.withHoles())
        if (child) return child;
    // No children: the next sibling of the nearest frame on the way up that
    // has one, without leaving this frame's subtree.
    for (; frame != this && frame->m_parent; frame = frame->m_parent) {
        const std::vector<CFrame*>& siblings = frame->m_parent->m_children.withHoles();
        for (size_t i = frame->m_slotInParent + 1; i < siblings.size(); ++i)
            if (siblings[i]) return siblings[i];
    }
    return nullptr;
}

void CFrame::leaveParent()
{
    if (m_parent) m_parent->m_children.remove(this);
    m_parent = nullptr;
}

Zelta::Matrix4x4 CFrame::getParentWorldMatrix() const
{
    return m_parent ? m_parent->worldMatrix : Zelta::Matrix4x4();
}

CTaskObject::CTaskObject()
{
    if (appServices()) {
        m_creationTime = appTime();
        m_ownerTask = appTopTask();
    }
}

CTaskObject::CTaskObject(const std::string& name) : CFrame(name)
{
    if (appServices()) {
        m_creationTime = appTime();
        m_ownerTask = appTopTask();
    }
}

CFrame* CTaskObject::homeFrame() { return m_ownerTask; }

CRenderingTaskObject::~CRenderingTaskObject()
{
    releaseAndClear(m_renderTarget);
}

bool CRenderingTaskObject::targetTextureSize(Zelta::Vector2D& out)
{
    if (!m_renderTarget || !m_renderTarget->getTexture()) return false;
    const int* size = m_renderTarget->getTexture()->GetTextureSize();
    if (!size) return false;
    out = Zelta::Vector2D(static_cast<float>(size[0]), static_cast<float>(size[1]));
    return true;
}

void CRenderingTaskObject::getSize(Zelta::Vector2D& out)
{
    if (!targetTextureSize(out)) out = screenSize();
}

void CRenderingTaskObject::getParentSize(Zelta::Vector2D& out)
{
    CFrame* parent = getParent();
    if (!parent) out = screenSize();
    else if (parent->getParent()) parent->getSize(out);
    else if (!targetTextureSize(out)) out = screenSize();
}

void CRenderingTaskObject::setRenderTarget(IRenderTarget* target)
{
    if (target == m_renderTarget) return;
    if (target) target->addRef();
    releaseAndClear(m_renderTarget);
    m_renderTarget = target;
}

IRenderTarget* CRenderingTaskObject::getRenderTarget()
{
    if (m_renderTarget) return m_renderTarget;
    return getOwnerTask() ? getOwnerTask()->getBackBuffer() : nullptr;
}

namespace Squirrel {

SQObject::SQObject(const std::string& name) : CTaskObject(name)
{
    if (CTask* owner = getOwnerTask()) owner->addObject(this);
}

SQObject::~SQObject()
{
    if (CTask* owner = getOwnerTask()) owner->removeObject(this);
}

SQRenderingObject::SQRenderingObject(const std::string& name) : CRenderingTaskObject(name)
{
    if (CTask* owner = getOwnerTask()) {
        owner->addObject(this);
        owner->addRenderObject(this, 0);
    }
}

SQRenderingObject::~SQRenderingObject()
{
    if (CTask* owner = getOwnerTask()) {
        owner->removeRenderObject(this);
        owner->removeObject(this);
    }
    setRenderTarget(nullptr);
}

CFile* findStream(CTask* owner, const char* name)
{
    if (!owner || !name) return nullptr;
    auto* holder = dynamic_cast<IStreamHolder*>(owner->findObject(name));
    return holder ? holder->getStream() : nullptr;
}

CFile* SQRenderingObject::findSaveStream(const char* fileObjectName)
{
    return findStream(getOwnerTask(), fileObjectName);
}

int SQRenderingObject::writeTaggedState(const char* fileObjectName, const std::function<int(CFile&)>& payload)
{
    CFile* stream = findSaveStream(fileObjectName);
    if (!stream) return 0;
    SaveBlockWriter block(*stream);
    const uint32_t tag = stream->getFilePosition();
    if (!stream->write32(&tag)) return 0;
    return payload(*stream) ? 1 : 0;
}

int SQRenderingObject::readTaggedState(const char* fileObjectName, const std::function<int(CFile&)>& payload)
{
    CFile* stream = findSaveStream(fileObjectName);
    if (!stream) return 0;
    SaveBlockReader block(*stream);
    const bool ok = block.ok() && block.readTag() && block.require(payload(*stream) != 0);
    return block.finish() && ok ? 1 : 0;
}

int SQRenderingObject::serialize(const char* fileObjectName)
{
    CFile* stream = findSaveStream(fileObjectName);
    if (!stream) return 0;
    SaveBlockWriter block(*stream);
    return 1;
}

int SQRenderingObject::deserialize(const char* fileObjectName)
{
    CFile* stream = findSaveStream(fileObjectName);
    if (!stream) return 0;
    // A stream that has not even the block's end word left is not a saved
    // object: the classes built on this one stop their load here.
    SaveBlockReader block(*stream);
    return block.finish() ? 1 : 0;
}

}  // namespace Squirrel
}  // namespace Ostrel

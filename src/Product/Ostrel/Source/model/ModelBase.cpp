/*
 * Places a model in the world and owns its bones, meshes and motions. updatePlacement steps the
 * animated values and raises transformChanged when one of them moved; transformSelf then rebuilds
 * the local matrix if that flag is up, combines it with the parent's and moves the bones. Code
 * that changes the position, the shake or the spline point outside updatePlacement has to raise
 * the flag itself, or the old matrix stays in use. The mesh and subset lookups return pointers
 * into vectors, so they hold only until those vectors change.
 */
#include "model/ModelBase.h"

#include <algorithm>

#include "app/AppServices.h"
#include "model/Physics.h"

namespace Ostrel {

CModelBase::CModelBase(Zelta::IGraphics* graphics)
{
    if (!graphics) graphics = appGraphics();
    m_graphics = Zelta::Ref<Zelta::IGraphics>::Share(graphics);
    scale.setAction(Zelta::Vector3D(1.0f, 1.0f, 1.0f), Zelta::Vector3D(1.0f, 1.0f, 1.0f), 0, 0);
}

CModelBase::~CModelBase()
{
    // Bodies go before the bones, because each entry also points at the bone its body hangs on.
    for (auto& [name, entry] : physicsObjects) entry.second->release();
    physicsObjects.clear();
    meshes.clear();
    releaseAndClear(shakeEffect);
    // Children first: a bone's destructor touches its parent's child list.
    for (auto it = bones.rbegin(); it != bones.rend(); ++it) {
        CModelFrame* bone = *it;
        // Release gives up only the model's own reference, so a bone still held elsewhere is first
        // cut loose from a parent that may be about to go.
        bone->setParent(nullptr);
        bone->release();
    }
    bones.clear();
    for (auto& [name, motion] : motions) motion->release();
    motions.clear();
}

CModelFrame* CModelBase::findFrame(const std::string& name) const
{
    for (CModelFrame* bone : bones) {
        if (bone->getName() == name) return bone;
    }
    return nullptr;
}

// When several models have a mesh of this name, the earliest in the vector wins; findMesh tells
// them apart by model name.
SModelMesh* CModelBase::findMeshByName(const std::string& name)
{
    for (SModelMesh& mesh : meshes) {
        if (mesh.name == name) return &mesh;
    }
    return nullptr;
}

SModelMesh* CModelBase::findMesh(const std::string& modelName, const std::string& meshName)
{
    for (SModelMesh& mesh : meshes) {
        if (mesh.modelName == modelName && mesh.name == meshName) return &mesh;
    }
    return nullptr;
}

int CModelBase::countMeshes(const std::string& modelName) const
{
    return static_cast<int>(std::count_if(meshes.begin(), meshes.end(),
                                          [&](const SModelMesh& mesh) { return mesh.modelName == modelName; }));
}

// Expects the meshes of one model to lie side by side: index counts on from the model's first
// mesh. With meshes A, A, B, index 1 of A gives the second entry, while index 2 lands on B and
// gives null.
SModelMesh* CModelBase::getMeshOfModel(const std::string& modelName, int index)
{
    auto first = std::find_if(meshes.begin(), meshes.end(),
                              [&](const SModelMesh& mesh) { return mesh.modelName == modelName; });
    if (first == meshes.end() || index < 0) return nullptr;
    const size_t at = static_cast<size_t>(first - meshes.begin()) + static_cast<size_t>(index);
    if (at >= meshes.size() || meshes[at].modelName != modelName) return nullptr;
    return &meshes[at];
}

// Later meshes slide down into the gaps, so mesh and subset pointers obtained earlier must be
// looked up again.
void CModelBase::eraseMeshes(const std::string& modelName)
{
    meshes.erase(std::remove_if(meshes.begin(), meshes.end(),
                                [&](const SModelMesh& mesh) { return mesh.modelName == modelName; }),
                 meshes.end());
}

SModelSubset* CModelBase::findSubset(const std::string& meshName, const std::string& materialName)
{
    SModelMesh* mesh = findMeshByName(meshName);
    if (!mesh) return nullptr;
    for (SModelSubset& subset : mesh->subsets) {
        if (subset.name == materialName) return &subset;
    }
    return nullptr;
}

SModelSubset* CModelBase::findSubset(const std::string& modelName, const std::string& meshName,
                                     const std::string& materialName)
{
    SModelMesh* mesh = findMesh(modelName, meshName);
    if (!mesh) return nullptr;
    for (SModelSubset& subset : mesh->subsets) {
        if (subset.name == materialName) return &subset;
    }
    return nullptr;
}

// The spline is dropped first, since a running one would overwrite the position in
// updatePlacement. The move starts from nowNoPower, the value before the power factor, so that
// power is not multiplied in twice.
void CModelBase::move(float x, float y, float z, unsigned frames, int tempo)
{
    resetSpline();
    transformChanged = 1;
    position.setAction(position.nowNoPower, Zelta::Vector3D(x, y, z), frames, tempo);
}

// Takes over the reference that came with the new effect; a shake already running is released, not
// blended with.
void CModelBase::startShake(CEffectShake* effect, const Zelta::Vector3D& from, const Zelta::Vector3D& to,
                            unsigned period, int flag, unsigned frames, int tempo, int swingTempo)
{
    releaseAndClear(shakeEffect);
    shakeEffect = effect;
    shakeEffect->start(&from, &to, period, flag, frames, tempo, swingTempo);
    shakeEffect->setTimeScale(timeScale);
    transformChanged = 1;
}

void CModelBase::shake(const Zelta::Vector3D& from, const Zelta::Vector3D& to, unsigned period, int flag,
                       unsigned frames, int tempo, int swingTempo)
{
    startShake(new CEffectShake(), from, to, period, flag, frames, tempo, swingTempo);
}

void CModelBase::randomShake(const Zelta::Vector3D& from, const Zelta::Vector3D& to, unsigned period, int flag,
                             unsigned frames, int tempo, int swingTempo)
{
    startShake(new CEffectRandomShake(), from, to, period, flag, frames, tempo, swingTempo);
}

void CModelBase::resetSpline() { spline.reset(); }

// Keeps both forms of the position in step: nowNoPower is the raw spline point and now is that
// point times power. With a power of 0.5, the point (4, 0, 2) gives a now of (2, 0, 1).
void CModelBase::takeSplinePosition()
{
    position.nowNoPower = spline.current;
    position.now = spline.current * position.power;
    transformChanged = 1;
}

void CModelBase::beginSpline(unsigned frames, int tempo)
{
    spline.begin(frames, tempo);
    position.finish();
    takeSplinePosition();
}

// Does nothing without keys. Otherwise t is held within the timeline: with an actionTime of 500,
// 800 becomes 500 and -5 becomes 0. The inner max keeps the upper bound from falling below zero,
// which std::clamp does not allow.
void CModelBase::setSplineTimer(float t)
{
    if (spline.keys.empty()) return;
    spline.setTimer(std::clamp(t, 0.0f, std::max(0.0f, spline.timeline.actionTime)));
    takeSplinePosition();
}

// Each bone keeps its present local matrix as the pose to fade from, so call this before the new
// motion changes the bones. now is filled in at once, which lets a transformSelf before the next
// update already use the full weight. A weight of 0 leaves the fade inactive.
void CModelBase::startCrossFade(float weight)
{
    for (CModelFrame* bone : bones) bone->blendSource = bone->localMatrix;
    crossFade.actionTime = 300.0f;
    crossFade.timer = 0.0f;
    crossFade.stamp = 0;
    crossFade.src = weight;
    crossFade.dst = 0.0f;
    crossFade.now = weight * crossFade.power;
    crossFade.nowNoPower = weight;
    crossFade.tempo = 0;
    crossFade.active = weight != 0.0f ? 1 : 0;
}

void CModelBase::updateLocalMatrix()
{
    if (!transformChanged) return;
    Zelta::Vector3D place = position.now;
    // The offset goes onto a copy; added to position itself, it would pile up from frame to frame.
    if (shakeEffect && shakeEffect->isActive()) place += shakeEffect->getOffset();
    Zelta::Matrix4x4 scaling, turnZ, turnX, turnY, translation;
    scaling.Scaling(scale.now);
    turnZ.RotationZ(rotation.now.z);
    turnX.RotationX(rotation.now.x);
    turnY.RotationY(rotation.now.y);
    translation.Translation(place);
    // The order matters: scale, then the turns about z, x and y, then the translation. Moving the
    // translation forward would turn and scale the position as well.
    localMatrix = scaling * turnZ * turnX * turnY * translation;
    transformChanged = 0;
}

bool CModelBase::transformSelf()
{
    takeInheritedScale();
    updateLocalMatrix();
    // Computed even when the local matrix is unchanged, because the parent may have moved. It must
    // come before the bones, since the first one follows this matrix.
    worldMatrix = localMatrix * getParentWorldMatrix();
    const float weight = crossFade.now;
    for (CModelFrame* bone : bones) bone->updateBone(weight);
    return true;
}

// The first bone hangs under the model only to follow its world matrix; it
// was moved with the others in transformSelf.
bool CModelBase::walksInto(const CFrame* child) const
{
    return std::find(bones.begin(), bones.end(), child) == bones.end();
}

// The map holds its own reference to the motion, and null is ignored. The new reference is taken
// before the old one is released, so registering the same motion again under its name cannot
// destroy it in between.
void CModelBase::registerMotion(const std::string& name, CModelAnimation* motion)
{
    if (!motion) return;
    motion->addRef();
    auto it = motions.find(name);
    if (it != motions.end()) {
        it->second->release();
        it->second = motion;
    } else {
        motions.emplace(name, motion);
    }
}

// Returns 0 whether or not the name was registered.
int CModelBase::eraseMotion(const std::string& name)
{
    auto it = motions.find(name);
    if (it != motions.end()) {
        it->second->release();
        motions.erase(it);
    }
    return 0;
}

void CModelBase::setTimeScale(float t)
{
    timeScale = t;
    position.timeScale = t;
    rotation.timeScale = t;
    scale.timeScale = t;
    // A shake started later gets its scale from timeScale in startShake.
    if (shakeEffect) shakeEffect->setTimeScale(t);
    spline.timeline.timeScale = t;
}

void CModelBase::updatePlacement()
{
    crossFade.update();
    // The three results are stored before they are combined: calling the updates inside the ||
    // below would skip the later ones as soon as one reported a change.
    const int scaled = scale.update();
    const int turned = rotation.update();
    const int moved = position.update();
    bool changed = false;
    // A running spline overrides whatever the position action has just computed.
    if (spline.update()) {
        position.nowNoPower = spline.current;
        position.now = spline.current * position.power;
        changed = true;
    } else {
        changed = scaled || turned || moved;
    }
    // Activity is tested before the step, so the frame in which a shake ends still raises the flag
    // and the matrix is rebuilt once without the offset.
    if (shakeEffect && shakeEffect->isActive()) {
        shakeEffect->update();
        changed = true;
    }
    if (changed) transformChanged = 1;
}

}  // namespace Ostrel

#pragma once

// The in-memory records of a 3D model: bones, meshes, their materials with
// render states, culling shapes and pass flags, and morph targets. The model
// readers build them, the model object owns them, moves the bones and queues
// the materials into the 3D scene.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Zelta/DeviceState.h"
#include "Zelta/Interface.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Scene3D.h"
#include "Zelta/Vector.h"
#include "app/Object.h"
#include "scene/Scene.h"

namespace Ostrel {

// One bone. Bones hang under each other through parentBone; the CFrame child
// list holds objects other parts attach to the bone.
class CModelFrame : public CFrame {
public:
    CModelFrame(const std::string& name, CModelFrame* parent);
    ~CModelFrame() override;

    // Bones move only through updateBone.
    bool transformSelf() override { return false; }

    void setParentBone(CModelFrame* bone);
    void removeChildBone(CModelFrame* bone);
    // The per-frame transform with the model's cross-fade weight.
    void updateBone(float weight);
    // The matrix read from the file goes to the rest pose, the blend source
    // and the current local matrix alike.
    void setRestMatrix(const Zelta::Matrix4x4& matrix);

    Zelta::Matrix4x4 restLocal;
    Zelta::Matrix4x4 blendSource;
    Zelta::Matrix4x4 offsetMatrix;
    Zelta::Matrix4x4 skinMatrix;
    Zelta::Matrix4x4 poseWorld;
    Zelta::Matrix4x4 poseWorldSecond;
    float lastWeight = 0.0f;
    Zelta::Matrix4x4 physicsMatrix;
    int physicsValues[3] = {0, 0, 0};
    CModelFrame* parentBone = nullptr;
    std::vector<CModelFrame*> childBones;
};

// The cross-fade of one bone's matrix from b (t = 0) to a (t = 1).
Zelta::Matrix4x4 blendMatrix(const Zelta::Matrix4x4& a, float t, const Zelta::Matrix4x4& b);

// The pass flags a material gives each of its scene entries, 17 words.
using SModelPassFlags = CScene::SPassFlags;
// The derived shadow switches of a material record, rewritten by the
// material set-ups.
enum ModelShadowSwitch { kSelfShadowCast = 0, kSelfShadowReceive = 1, kDropShadowCast = 2, kDropShadowReceive = 3 };
// A record as a material starts it: opaque, kind 0, drop shadow only, no
// culling, outside every frustum until the first frame says otherwise.
SModelPassFlags subsetPassFlags();

// One bounding volume of a material, placed by a bone's skin matrix.
struct SModelCullShape {
    enum Kind { kSphere = 0, kSixValues = 1, kOrientedBox = 2 };
    int32_t fileValues[2] = {0, 0};
    CModelFrame* bone = nullptr;
    int32_t kind = 0;
    float values[15] = {};
};

// One material: a range of the mesh's index buffer drawn with one set of
// render states.
struct SModelSubset {
    int visible = 1;
    int firstIndex = 0;
    int faceCount = 0;
    std::string name;

    Zelta::Ref<Zelta::IDeviceState> geometryBufferState;
    Zelta::Ref<Zelta::IDeviceState> mainState;
    Zelta::Ref<Zelta::IDeviceState> backFaceState;
    Zelta::Ref<Zelta::IDeviceState> selfShadowMapState;
    Zelta::Ref<Zelta::IDeviceState> selfShadowState;
    Zelta::Ref<Zelta::IDeviceState> dropShadowMapState;
    Zelta::Ref<Zelta::IDeviceState> dropShadowMapSecondState;
    Zelta::Ref<Zelta::IDeviceState> dropShadowState;
    Zelta::Ref<Zelta::IConstantBufferSet> constants;

    SModelPassFlags material = subsetPassFlags();
    SModelPassFlags geometryBufferFlags = subsetPassFlags();
    SModelPassFlags selfShadowMapFlags = subsetPassFlags();
    SModelPassFlags selfShadowFlags = subsetPassFlags();
    SModelPassFlags dropShadowMapFlags = subsetPassFlags();
    SModelPassFlags dropShadowFlags = subsetPassFlags();

    std::vector<SModelCullShape> cullShapes;
};

// One vertex of a morph target.
struct SModelMorphVertex {
    float position[3] = {0.0f, 0.0f, 0.0f};
    float normal[3] = {0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(SModelMorphVertex) == 24);

// A target that gives neither positions nor normals of its own holds no
// vertices: each of its vertexCount vertices is then at zero, with the
// normal of baseNormals (shared by the targets of one mesh; zero without
// them). Memory stays in proportion to what the file gives.
struct SModelMorphTarget {
    std::vector<SModelMorphVertex> vertices;
    int vertexCount = 0;
    std::shared_ptr<const std::vector<float>> baseNormals;

    // Every vertex of the target: those it holds, or the ones it stands for
    // written into scratch.
    std::span<const SModelMorphVertex> allVertices(std::vector<SModelMorphVertex>& scratch) const;
};

struct SModelMesh {
    std::string modelName;
    std::string name;
    Zelta::Ref<Zelta::IMesh> mesh;
    CModelFrame* attachBone = nullptr;
    Zelta::Ref<Zelta::IDeviceState> skinningState;
    Zelta::Ref<Zelta::IConstantBufferSet> skinningConstants;
    Zelta::Ref<Zelta::IConstantBuffer> transformBuffer;
    Zelta::Ref<Zelta::IConstantBuffer> boneBuffer;
    Zelta::Ref<Zelta::IConstantBuffer> morphBuffer;
    int skinned = 0;
    int boneParameter = 0;
    unsigned boneCount = 0;
    // The skin's offset matrices by bone name, as the file gave them.
    std::map<std::string, Zelta::Matrix4x4> skinOffsets;
    std::vector<std::string> skinBoneNames;
    std::vector<const Zelta::Matrix4x4*> boneMatrices;
    std::unordered_map<std::string, SModelMorphTarget> morphTargets;
    int vertexCount = 0;
    std::vector<SModelSubset> subsets;
    int visible = 1;
    // The constants the last upload wrote (uploadMeshConstants), and whether
    // the skin was changed since by what they do not hold (a morph's
    // vertices or weight): unchanged, the skin made last stands.
    std::vector<float> uploaded;
    bool skinChanged = true;
};

}  // namespace Ostrel

// The render states of model materials, built per material kind, and the
// model's part of the scene's frame: culling, constants, skinning and the
// render entries.

#include "model/ModelRender.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Zelta/Graphics.h"
#include "model/Model.h"
#include "app/MathConstants.h"

namespace Ostrel {

namespace {

// The engine's blend numbering: factors 0 ZERO, 1 ONE, 4 SRC_ALPHA,
// 5 INV_SRC_ALPHA, 8 DEST_COLOR; operations 0 ADD, 2 REV_SUBTRACT.
enum { kZero = 0, kOne = 1, kSrcAlpha = 4, kInvSrcAlpha = 5, kDestColor = 8 };
enum { kAdd = 0, kRevSubtract = 2 };

int kindGroup(int kind)
{
    switch (kind) {
    case 1: return 45;
    case 2: return 46;
    case 3: return 47;
    default: return 50;
    }
}

void setBlend(Zelta::IDeviceState* state, int blendMode)
{
    switch (blendMode) {
    case 0: state->SetBlendSeparate(0, kAdd, kOne, kZero, kAdd, kOne, kOne, 1, 1, 1, 1); break;
    case 1: state->SetBlendSeparate(1, kAdd, kSrcAlpha, kInvSrcAlpha, kAdd, kOne, kOne, 1, 1, 1, 1); break;
    case 2: state->SetBlendSeparate(1, kAdd, kSrcAlpha, kOne, kAdd, kOne, kOne, 1, 1, 1, 1); break;
    case 3: state->SetBlendSeparate(1, kRevSubtract, kSrcAlpha, kOne, kAdd, kOne, kOne, 1, 1, 1, 1); break;
    default: break;
    }
}

// Depth test and write on; every drawn pixel carries the material kind in
// the stencil buffer.
void setStencilWrite(Zelta::IDeviceState* state, int kind)
{
    state->SetStencilRef(kind);
    state->SetDepthStencil(1, 1, 3, 1, 255, 0, 7, 2, 0);
}

// A new state sharing the material's constants; null without a device.
Zelta::Ref<Zelta::IDeviceState> newState(Zelta::IGraphics* graphics, SModelSubset& subset, int group,
                                         unsigned variant, int cullMode)
{
    auto state = Zelta::Ref<Zelta::IDeviceState>::Adopt(graphics ? graphics->CreateDeviceState() : nullptr);
    if (!state) return state;
    state->SetShader(group, variant);
    state->SetConstantBufferSet(subset.constants.Get());
    state->SetCullMode(cullMode);
    return state;
}

// The record of one draw kind: the material record with only that selector.
SModelPassFlags onlySelector(const SModelPassFlags& material, int32_t SModelPassFlags::*selector)
{
    SModelPassFlags flags = material;
    flags.geometryBuffer = flags.forward = 0;
    flags.selfShadowCaster = flags.selfShadowReceiver = 0;
    flags.dropShadowCaster = flags.dropShadowReceiver = 0;
    flags.*selector = 1;
    return flags;
}

void setupShadowStates(Zelta::IGraphics* graphics, SModelSubset& subset)
{
    SModelPassFlags& material = subset.material;
    const int a = material.shadowAttribute;
    const int cull = material.cullMode;
    int32_t* derived = material.derivedShadow;
    derived[kSelfShadowCast] = derived[kSelfShadowReceive] = a == 1 ? 1 : 0;
    derived[kDropShadowCast] = a != 0 ? 1 : 0;
    derived[kDropShadowReceive] = 1;

    if (subset.constants) {
        const float switches[4] = {a != 1 ? 1.0f : 0.0f, a != 2 ? 1.0f : 0.0f, a == 1 ? 0.0f : 1.0f, 1.0f};
        if (Zelta::IConstantBuffer* buffer = subset.constants->GetPSBuffer(0)) {
            buffer->SetData(8, 0, switches, sizeof switches);
        }
    }

    subset.selfShadowMapState.Reset();
    if (derived[kSelfShadowCast]) {
        subset.selfShadowMapFlags = onlySelector(material, &SModelPassFlags::selfShadowCaster);
        subset.selfShadowMapState = newState(graphics, subset, 48, 2, cull);
        if (subset.selfShadowMapState) {
            subset.selfShadowMapState->SetBlendDisabled(1, 1, 1, 1);
            subset.selfShadowMapState->SetDepth(1, 1, 3);
        }
    }
    subset.selfShadowState.Reset();
    if (derived[kSelfShadowReceive]) {
        subset.selfShadowFlags = onlySelector(material, &SModelPassFlags::selfShadowReceiver);
        subset.selfShadowState = newState(graphics, subset, 56, 2, cull);
        if (subset.selfShadowState) {
            subset.selfShadowState->SetBlendDisabled(1, 1, 1, 1);
            subset.selfShadowState->SetDepth(1, 0, 2);
        }
    }
    subset.dropShadowMapState.Reset();
    subset.dropShadowMapSecondState.Reset();
    if (derived[kDropShadowCast]) {
        subset.dropShadowMapFlags = onlySelector(material, &SModelPassFlags::dropShadowCaster);
        subset.dropShadowMapState = newState(graphics, subset, 49, 0, cull);
        if (subset.dropShadowMapState) {
            subset.dropShadowMapState->SetBlendDisabled(0, a == 1, a == 2, 0);
            subset.dropShadowMapState->SetDepthDisabled();
        }
        subset.dropShadowMapSecondState = newState(graphics, subset, 49, 0, cull);
        if (subset.dropShadowMapSecondState) {
            subset.dropShadowMapSecondState->SetBlendDisabled(1, 0, 0, 1);
            subset.dropShadowMapSecondState->SetDepth(1, 1, 3);
        }
    }
    subset.dropShadowState.Reset();
    if (derived[kDropShadowReceive]) {
        subset.dropShadowFlags = onlySelector(material, &SModelPassFlags::dropShadowReceiver);
        subset.dropShadowState = newState(graphics, subset, 57, 0, cull);
        if (subset.dropShadowState) {
            subset.dropShadowState->SetBlend(1, kAdd, kDestColor, kZero, 1, 1, 1, 1);
            subset.dropShadowState->SetDepth(1, 0, 2);
        }
    }
}

void setupSubset(int kind, SModelSubset& subset, Zelta::IGraphics* graphics)
{
    const int group = kindGroup(kind);
    if (subset.constants) subset.constants->CreatePSBuffer(0, 256);
    setupShadowStates(graphics, subset);

    SModelPassFlags& material = subset.material;
    material.geometryBuffer = 0;
    material.forward = 1;
    material.selfShadowCaster = material.selfShadowReceiver = 0;
    material.dropShadowCaster = material.dropShadowReceiver = 0;
    // Kind 3 is always translucent.
    if (kind == 3 && material.blendMode == 0) material.blendMode = 1;

    if (subset.mainState) {
        subset.mainState->SetShader(group, 0);
        setStencilWrite(subset.mainState.Get(), kind);
        setBlend(subset.mainState.Get(), material.blendMode);
    }
    subset.backFaceState.Reset();
    if (material.blendMode != 0 && material.cullMode == 2) {
        // Translucent two-sided materials draw their back faces apart, so
        // the far side blends under the near one.
        if (subset.mainState) subset.mainState->SetCullMode(1);
        subset.backFaceState = newState(graphics, subset, group, 0, 0);
        if (subset.backFaceState) {
            setBlend(subset.backFaceState.Get(), material.blendMode);
            setStencilWrite(subset.backFaceState.Get(), kind);
        }
    } else if (subset.mainState) {
        subset.mainState->SetCullMode(material.cullMode);
    }

    if (kind != 3) {
        subset.geometryBufferState.Reset();
        if (material.blendMode == 0) {
            SModelPassFlags flags = material;
            flags.geometryBuffer = 1;
            flags.forward = 0;
            flags.selfShadowCaster = flags.selfShadowReceiver = 0;
            subset.geometryBufferFlags = flags;
            subset.geometryBufferState = newState(graphics, subset, group, 1, material.cullMode);
            if (subset.geometryBufferState) {
                setStencilWrite(subset.geometryBufferState.Get(), kind);
                subset.geometryBufferState->SetBlendDisabled(1, 1, 1, 1);
            }
        }
    }
}

}  // namespace

std::unordered_map<int, ModelSubsetSetup>& modelSubsetSetupTable()
{
    static std::unordered_map<int, ModelSubsetSetup> table;
    return table;
}

void initModelSubsetSetupTable()
{
    auto& table = modelSubsetSetupTable();
    table.clear();
    for (int kind = 1; kind <= 4; ++kind) {
        table[kind] = [kind](SModelSubset& subset, Zelta::IGraphics* graphics) { setupSubset(kind, subset, graphics); };
    }
}

ModelFrustum cameraFrustum(Zelta::ICamera& camera)
{
    ModelFrustum frustum;
    Zelta::CPlane* p = frustum.planes;
    const float nearZ = *camera.GetNear(), farZ = *camera.GetFar();
    p[0].FromNormal(Zelta::Vector3D(0, 0, nearZ), Zelta::Vector3D(0, 0, 1));
    p[1].FromNormal(Zelta::Vector3D(0, 0, farZ), Zelta::Vector3D(0, 0, -1));
    const Zelta::Vector3D origin(0, 0, 0);
    if (camera.IsOrthographic()) {
        const float w = *camera.GetOrthoWidth() * 0.5f, h = *camera.GetOrthoHeight() * 0.5f;
        p[2].FromNormal(Zelta::Vector3D(-w, 0, 0), Zelta::Vector3D(1, 0, 0));
        p[3].FromNormal(Zelta::Vector3D(w, 0, 0), Zelta::Vector3D(-1, 0, 0));
        p[4].FromNormal(Zelta::Vector3D(0, -h, 0), Zelta::Vector3D(0, 1, 0));
        p[5].FromNormal(Zelta::Vector3D(0, h, 0), Zelta::Vector3D(0, -1, 0));
    } else {
        const float c = 1.0f / std::tan(camera.GetFovDegrees() * kRadiansPerDegree * 0.5f);
        const float aspect = *camera.GetAspect();
        p[2].FromNormal(origin, Zelta::Vector3D(c, 0, aspect));
        p[3].FromNormal(origin, Zelta::Vector3D(-c, 0, aspect));
        p[4].FromNormal(origin, Zelta::Vector3D(0, c, 1));
        p[5].FromNormal(origin, Zelta::Vector3D(0, -c, 1));
    }
    return frustum;
}

namespace {

float signedDistance(const Zelta::CPlane& plane, const Zelta::Vector3D& p) { return plane.normal.Dot(p) + plane.d; }

// The shape's placement in view space, or false when a scale vanishes.
bool placeShape(const SModelCullShape& shape, const Zelta::Matrix4x4& view, Zelta::Matrix4x4& placed,
                Zelta::Vector3D& scale)
{
    placed = shape.bone->skinMatrix * view;
    placed.Dissolution(nullptr, &scale, nullptr);
    return !(scale.x < FLT_MIN || scale.y < FLT_MIN || scale.z < FLT_MIN);
}

}  // namespace

int isMaterialOutside(const SModelSubset& subset, const Zelta::Matrix4x4& view, const ModelFrustum& frustum)
{
    if (subset.cullShapes.empty()) return 0;
    Zelta::Vector3D centre;
    float radius = 0.0f;
    bool counted = false;
    for (const SModelCullShape& shape : subset.cullShapes) {
        if (!shape.bone) return 0;
        Zelta::Matrix4x4 placed;
        Zelta::Vector3D scale;
        if (shape.kind == SModelCullShape::kSphere) {
            if (!placeShape(shape, view, placed, scale)) continue;
            Zelta::Vector3D c;
            c.TransformCoord(Zelta::Vector3D(shape.values[0], shape.values[1], shape.values[2]), placed);
            const float r = shape.values[3] * std::max({scale.x, scale.y, scale.z});
            if (!counted) {
                centre = c;
                radius = r;
                counted = true;
                continue;
            }
            // The running sphere grows to hold both.
            const float d2 = (centre - c).LengthSq();
            if (d2 <= (radius - r) * (radius - r)) {
                if (r > radius) {
                    centre = c;
                    radius = r;
                }
            } else {
                const float d = std::sqrt(d2);
                const float grown = (d + r + radius) * 0.5f;
                centre = d > 1e-8f ? c + (centre - c) * ((grown - r) / d) : c;
                radius = grown;
            }
        } else if (shape.kind == SModelCullShape::kOrientedBox) {
            if (!placeShape(shape, view, placed, scale)) continue;
            Zelta::Vector3D c;
            c.TransformCoord(Zelta::Vector3D(shape.values[0], shape.values[1], shape.values[2]), placed);
            Zelta::Vector3D edges[3];
            for (int i = 0; i < 3; ++i) {
                const Zelta::Vector3D axis(shape.values[3 + 3 * i], shape.values[4 + 3 * i], shape.values[5 + 3 * i]);
                edges[i].TransformNormal(axis, placed);
                edges[i] = edges[i] * (shape.values[12 + i] * 2.0f);
            }
            bool outside = false;
            for (const Zelta::CPlane& plane : frustum.planes) {
                const float reach = (std::fabs(edges[0].Dot(plane.normal)) + std::fabs(edges[1].Dot(plane.normal)) +
                                     std::fabs(edges[2].Dot(plane.normal))) *
                                    0.5f;
                if (signedDistance(plane, c) < -reach) {
                    outside = true;
                    break;
                }
            }
            if (!outside) return 0;
        } else {
            return 0;
        }
    }
    if (radius > 0.0f) {
        for (const Zelta::CPlane& plane : frustum.planes) {
            if (signedDistance(plane, centre) < -radius) return 1;
        }
        return 0;
    }
    return 1;
}

bool uploadMeshConstants(SModelMesh& mesh, const Zelta::Matrix4x4& world, const Zelta::Matrix4x4& view,
                         const Zelta::Matrix4x4& projection)
{
    // The bone buffer holds 256 matrices; a skin never names more bones.
    const bool withBones = mesh.skinned && mesh.boneBuffer;
    const size_t bones = withBones ? std::min<size_t>({mesh.boneCount, mesh.boneMatrices.size(), 256}) : 0;
    std::vector<float> inputs;
    inputs.reserve(16 * (3 + bones) + 1);
    const auto keep = [&inputs](const Zelta::Matrix4x4& m) {
        inputs.insert(inputs.end(), &m.m[0][0], &m.m[0][0] + 16);
    };
    keep(world);
    keep(view);
    keep(projection);
    for (size_t i = 0; i < bones; ++i) keep(*mesh.boneMatrices[i]);
    float parameter;
    std::memcpy(&parameter, &mesh.boneParameter, sizeof parameter);
    inputs.push_back(parameter);
    // Compared bit for bit: a matrix of the same bits gives the same skin.
    if (!mesh.skinChanged && inputs.size() == mesh.uploaded.size() &&
        std::memcmp(inputs.data(), mesh.uploaded.data(), inputs.size() * sizeof(float)) == 0)
        return false;
    mesh.uploaded = std::move(inputs);
    mesh.skinChanged = false;

    const auto upload = [](Zelta::IConstantBuffer* buffer, int reg, const Zelta::Matrix4x4& m) {
        Zelta::Matrix4x4 transposed;
        transposed.Transpose(m);
        buffer->SetData(reg, 0, transposed.m, 64);
    };
    if (Zelta::IConstantBuffer* transforms = mesh.transformBuffer.Get()) {
        const Zelta::Matrix4x4 texture =
            Zelta::Matrix4x4::GetScaling(0.5f, -0.5f, 1.0f) * Zelta::Matrix4x4::GetTranslation(0.5f, 0.5f, 0.0f);
        upload(transforms, 0, world);
        upload(transforms, 4, view);
        upload(transforms, 8, projection);
        upload(transforms, 12, projection);
        upload(transforms, 16, texture);
    }
    if (withBones) {
        for (size_t i = 0; i < bones; ++i) upload(mesh.boneBuffer.Get(), static_cast<int>(4 * i), *mesh.boneMatrices[i]);
        const int32_t boneParameter = mesh.boneParameter;
        mesh.boneBuffer->SetData(1024, 0, &boneParameter, 4);
    }
    return true;
}

void runSkinningPass(SModelMesh& mesh)
{
    if (!mesh.mesh || !mesh.skinningState) return;
    if (mesh.skinningConstants) mesh.skinningConstants->UpdateAll();
    mesh.mesh->SetStreamOutputTarget();
    mesh.skinningState->Apply();
    mesh.mesh->DrawToStreamOutput(0, mesh.vertexCount);
}

namespace {

ModelFrustum shadowFrustum(const CParallelLightShadow& shadow)
{
    ModelFrustum frustum;
    std::copy(shadow.getPlanes(), shadow.getPlanes() + 6, frustum.planes);
    return frustum;
}

// A culling shape as the shadows take casters.
CParallelLightShadow::SShape shadowShape(const SModelCullShape& shape)
{
    CParallelLightShadow::SShape out;
    out.kind = shape.kind;
    out.world = shape.bone->skinMatrix;
    out.centre = Zelta::Vector3D(shape.values[0], shape.values[1], shape.values[2]);
    if (shape.kind == SModelCullShape::kSphere) {
        out.radius = shape.values[3];
    } else if (shape.kind == SModelCullShape::kOrientedBox) {
        for (int i = 0; i < 3; ++i) {
            out.axes[i] = Zelta::Vector3D(shape.values[3 + 3 * i], shape.values[4 + 3 * i], shape.values[5 + 3 * i]);
            out.halfLengths[i] = shape.values[12 + i];
        }
    }
    return out;
}

// A subset's entries, one per state, in the passes' order.
struct SubsetEntry {
    Zelta::IDeviceState* state;
    const SModelPassFlags* flags;
    bool drawsColour;
};

std::array<SubsetEntry, 8> subsetEntries(SModelSubset& subset)
{
    return {{{subset.dropShadowMapState.Get(), &subset.dropShadowMapFlags, false},
             {subset.dropShadowMapSecondState.Get(), &subset.dropShadowMapFlags, false},
             {subset.dropShadowState.Get(), &subset.dropShadowFlags, false},
             {subset.selfShadowMapState.Get(), &subset.selfShadowMapFlags, false},
             {subset.selfShadowState.Get(), &subset.selfShadowFlags, false},
             {subset.geometryBufferState.Get(), &subset.geometryBufferFlags, false},
             {subset.mainState.Get(), &subset.material, true},
             {subset.backFaceState.Get(), &subset.material, true}}};
}

void queueEntry(CScene& scene, SModelMesh& mesh, SModelSubset& subset, Zelta::IDeviceState* state,
                const SModelPassFlags& flags, bool drawsColour)
{
    if (!state) return;
    Zelta::IMesh* engineMesh = mesh.mesh.Get();
    const int kind = subset.material.materialKind;
    const int first = subset.firstIndex, faces = subset.faceCount;
    CScene::SetUpState setUp;
    if (drawsColour) {
        setUp = [kind](CScene& s, Zelta::IDeviceState* target) {
            if (!target) return;
            if (kind == 3) target->SetTexture(2, s.getRenderTarget(3));
            target->SetTexture(7, s.getRenderTarget(8));
        };
    }
    scene.addRenderEntry(
        engineMesh, state, subset.constants.Get(),
        [](CScene&, Zelta::IConstantBufferSet* set) {
            if (set) set->UpdateAll();
        },
        std::move(setUp), [engineMesh, first, faces](CScene&) { engineMesh->DrawFromStreamOutput(first, faces); },
        &flags);
}

}  // namespace

int CModel::prepareScene(CScene* scene)
{
    Zelta::ICamera* camera = scene ? scene->getCamera() : nullptr;
    if (!camera) return 0;
    const ModelFrustum frustum = cameraFrustum(*camera);
    const Zelta::Matrix4x4 view = *camera->GetViewMatrix();
    for (SModelMesh& mesh : meshes) {
        if (!mesh.visible) continue;
        for (SModelSubset& subset : mesh.subsets) {
            if (!subset.visible) continue;
            const int culled = isMaterialOutside(subset, view, frustum);
            for (SModelPassFlags* flags :
                 {&subset.material, &subset.geometryBufferFlags, &subset.selfShadowFlags, &subset.dropShadowFlags}) {
                flags->hidden = culled;
            }
            const int32_t* derived = subset.material.derivedShadow;
            for (const SModelCullShape& shape : subset.cullShapes) {
                if (!shape.bone) continue;
                const CParallelLightShadow::SShape caster = shadowShape(shape);
                scene->selfShadow().addCaster(caster, view, derived[kSelfShadowReceive], derived[kSelfShadowCast],
                                              culled ? 0 : 1);
                scene->dropShadow().addCaster(caster, view, derived[kDropShadowReceive], derived[kDropShadowCast],
                                              culled ? 0 : 1);
            }
            if (subset.selfShadowState) subset.selfShadowState->SetTexture(1, scene->getRenderTarget(9));
            if (subset.dropShadowState) {
                for (int stage = 1; stage <= 4; ++stage) {
                    subset.dropShadowState->SetTexture(stage, scene->getRenderTarget(9 + stage));
                }
            }
        }
    }
    return 0;
}

int CModel::addToScene(CScene* scene)
{
    Zelta::ICamera* camera = scene ? scene->getCamera() : nullptr;
    if (!camera) return 0;
    const Zelta::Matrix4x4 view = *camera->GetViewMatrix();
    const Zelta::Matrix4x4 projection = *camera->GetProjectionMatrix();
    const ModelFrustum selfFrustum = shadowFrustum(scene->selfShadow());
    const ModelFrustum dropFrustum = shadowFrustum(scene->dropShadow());
    for (SModelMesh& mesh : meshes) {
        if (!mesh.visible || !mesh.mesh) continue;
        bool drawn = false;
        for (SModelSubset& subset : mesh.subsets) {
            if (!subset.visible) continue;
            subset.selfShadowMapFlags.outsideSelfShadow =
                isMaterialOutside(subset, scene->selfShadow().getLightView(), selfFrustum);
            subset.dropShadowMapFlags.outsideDropShadow =
                isMaterialOutside(subset, scene->dropShadow().getLightView(), dropFrustum);
            for (const SubsetEntry& entry : subsetEntries(subset))
                drawn = drawn || (entry.state && scene->drawsModelEntry(*entry.flags));
        }
        // What no pass of the scene draws is neither skinned nor sent; a
        // mesh whose constants did not change keeps the skin made last.
        if (!drawn) continue;
        if (uploadMeshConstants(mesh, mesh.attachBone ? mesh.attachBone->skinMatrix : worldMatrix, view, projection))
            runSkinningPass(mesh);
        for (SModelSubset& subset : mesh.subsets) {
            if (!subset.visible) continue;
            for (const SubsetEntry& entry : subsetEntries(subset))
                queueEntry(*scene, mesh, subset, entry.state, *entry.flags, entry.drawsColour);
        }
    }
    return 0;
}

}  // namespace Ostrel

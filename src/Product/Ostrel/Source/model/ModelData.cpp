/*
 * Links bones into a tree, turns each bone's local matrix into pose, world and skin matrices, and
 * supplies the vertices of morph targets that store none. setRestMatrix seeds the matrices that
 * updateBone later reads. updateBone takes its parent's finished matrices and does not descend
 * into childBones, so the caller must update parents before children. blendMatrix does the
 * cross-fade between the blend source and the current local matrix.
 */
#include "model/ModelData.h"

#include <algorithm>
#include <cmath>

#include "app/MathConstants.h"

namespace Ostrel {

SModelPassFlags subsetPassFlags()
{
    SModelPassFlags flags;
    flags.shadowAttribute = 2;
    flags.cullMode = 2;
    flags.hidden = 1;
    flags.outsideSelfShadow = 1;
    flags.outsideDropShadow = 1;
    return flags;
}

std::span<const SModelMorphVertex> SModelMorphTarget::allVertices(std::vector<SModelMorphVertex>& scratch) const
{
    // The result views either this target's own storage or scratch, so it holds only while that
    // vector stays unchanged.
    if (!vertices.empty() || vertexCount <= 0) return vertices;
    scratch.assign(static_cast<size_t>(vertexCount), {});
    if (baseNormals) {
        // Normals may be fewer than the vertices: 7 floats give two whole normals, and the
        // remaining vertices keep zero.
        const size_t n = std::min(scratch.size(), baseNormals->size() / 3);
        for (size_t i = 0; i < n; ++i) std::copy_n(baseNormals->data() + 3 * i, 3, scratch[i].normal);
    }
    return scratch;
}

CModelFrame::CModelFrame(const std::string& name, CModelFrame* parent) : CFrame(name, nullptr)
{
    // The base gets a null parent, so the bone link lives in parentBone alone and the bone stays
    // out of the CFrame child list.
    setParentBone(parent);
}

CModelFrame::~CModelFrame()
{
    if (parentBone) parentBone->removeChildBone(this);
    parentBone = nullptr;
    // Child bones are not deleted. They become roots, with no pointer left to this bone.
    for (CModelFrame* child : childBones) child->parentBone = nullptr;
    childBones.clear();
}

void CModelFrame::setParentBone(CModelFrame* bone)
{
    if (parentBone) parentBone->removeChildBone(this);
    parentBone = bone;
    if (bone && std::find(bone->childBones.begin(), bone->childBones.end(), this) == bone->childBones.end()) {
        bone->childBones.push_back(this);
    }
}

void CModelFrame::removeChildBone(CModelFrame* bone)
{
    childBones.erase(std::remove(childBones.begin(), childBones.end(), bone), childBones.end());
}

void CModelFrame::setRestMatrix(const Zelta::Matrix4x4& matrix)
{
    restLocal = matrix;
    blendSource = matrix;
    localMatrix = matrix;
}

void CModelFrame::updateBone(float weight)
{
    const Zelta::Matrix4x4 parentPose = parentBone ? parentBone->poseWorld : getParentWorldMatrix();
    const Zelta::Matrix4x4 parentSecond = parentBone ? parentBone->poseWorldSecond : getParentWorldMatrix();
    poseWorld = localMatrix * parentPose;
    poseWorldSecond = localMatrix * parentSecond;
    if (weight > 0.0f) {
        const Zelta::Matrix4x4 parentWorld = parentBone ? parentBone->worldMatrix : getParentWorldMatrix();
        worldMatrix = blendMatrix(blendSource, weight, localMatrix) * parentWorld;
    } else {
        // poseWorld never holds the cross-fade; only worldMatrix does, and without a weight the
        // two are equal.
        worldMatrix = poseWorld;
    }
    lastWeight = weight;
    skinMatrix = offsetMatrix * worldMatrix;
    // Objects attached to the bone follow last, once its worldMatrix is final.
    for (CFrame* child : getChildren()) child->updateTransform();
}

Zelta::Matrix4x4 blendMatrix(const Zelta::Matrix4x4& a, float t, const Zelta::Matrix4x4& b)
{
    if (t >= 1.0f) return a;
    if (t <= 0.0f) return b;
    const Zelta::Vector3D positionA = a.GetPosition();
    const Zelta::Vector3D positionB = b.GetPosition();
    const Zelta::Vector3D position = positionB + (positionA - positionB) * t;
    Zelta::Vector3D scaleA, scaleB;
    Zelta::Matrix4x4 rotationA, rotationB;
    a.Dissolution(nullptr, &scaleA, &rotationA);
    b.Dissolution(nullptr, &scaleB, &rotationB);
    const Zelta::Vector3D scale = scaleB + (scaleA - scaleB) * t;

    // Each basis row turns from b's towards a's about their common normal;
    // the rows are not re-orthogonalised afterwards.
    Zelta::Vector3D rows[3];
    for (int r = 0; r < 3; ++r) {
        const Zelta::Vector3D alpha(rotationA.m[r][0], rotationA.m[r][1], rotationA.m[r][2]);
        const Zelta::Vector3D beta(rotationB.m[r][0], rotationB.m[r][1], rotationB.m[r][2]);
        Zelta::Vector3D normal;
        normal.Cross(beta, alpha);
        // Rows that are nearly parallel or opposite give no usable axis to normalise, so a's row
        // is taken whole.
        if (normal.LengthSq() >= 1e-6f) {
            normal.Normalize();
            // Rounding can push the dot product just past 1, where acos gives NaN. Rows 90 degrees
            // apart with t = 0.25 turn 22.5 degrees away from b.
            const float cosine = std::clamp(alpha.Dot(beta), -1.0f, 1.0f);
            const float degrees = std::acos(cosine) * kDegreesPerRadian * t;
            Zelta::Matrix4x4 turn;
            turn.RotationAxis(degrees, normal);
            Zelta::Vector3D turned;
            turned.TransformNormal(beta, turn);
            rows[r] = turned;
        } else {
            rows[r] = alpha;
        }
    }
    Zelta::Matrix4x4 basis(rows[0].x, rows[0].y, rows[0].z, 0.0f, rows[1].x, rows[1].y, rows[1].z, 0.0f,
                           rows[2].x, rows[2].y, rows[2].z, 0.0f, position.x, position.y, position.z, 1.0f);
    Zelta::Matrix4x4 scaling;
    scaling.Scaling(scale);
    // Scaling stands on the left, so it acts before the rotation and leaves the position row
    // unscaled.
    return scaling * basis;
}

}  // namespace Ostrel

#pragma once

// The pieces of model drawing that do not depend on the scene's passes: the
// view frustum of a camera, the culling test of a material against it, the
// per-frame constants of a mesh and its skinning pass.

#include "Zelta/Geometry.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Scene3D.h"
#include "model/ModelData.h"

namespace Ostrel {

struct ModelFrustum {
    // Near, far, left, right, bottom, top; in view space.
    Zelta::CPlane planes[6];
};

// The frustum of the camera's projection, in the camera's view space.
ModelFrustum cameraFrustum(Zelta::ICamera& camera);

// 1 when the material's culling shapes put it outside the frustum (seen
// through view), else 0; a material without shapes is never outside.
int isMaterialOutside(const SModelSubset& subset, const Zelta::Matrix4x4& view, const ModelFrustum& frustum);

// Uploads the mesh's transform registers (world, view, projection twice and
// the shadow texture matrix) and, for a skinned mesh, its bone matrices and
// bone parameter; every matrix transposed. Writes nothing and answers false
// when they are what the last upload wrote and nothing else changed the
// skin since: the skin made from them stands.
bool uploadMeshConstants(SModelMesh& mesh, const Zelta::Matrix4x4& world, const Zelta::Matrix4x4& view,
                         const Zelta::Matrix4x4& projection);

// Transforms the mesh's vertices into its stream-output buffer.
void runSkinningPass(SModelMesh& mesh);

}  // namespace Ostrel

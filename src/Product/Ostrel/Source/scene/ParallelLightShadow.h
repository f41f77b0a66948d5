#pragma once

// The light-space matrices of one directional-light shadow of a scene: the
// self shadow (one orthographic map fitted to its casters) and the drop
// shadow (cascaded maps over the camera's view, fitted orthographically when
// the light runs nearly along the view and with a light-space perspective
// warp otherwise). Casters accumulate during a frame and are forgotten by
// the scene after it renders.

#include <vector>

#include "Zelta/Geometry.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"

namespace Zelta {
class ICamera;
}

namespace Ostrel {

class CParallelLightShadow {
public:
    enum Type { kSelfShadow = 1, kDropShadow = 2 };

    // What update reads of the light, as one block.
    struct SLightSetting {
        int type = 0;
        Zelta::Vector3D up;
        // Unit length, from the light into the scene.
        Zelta::Vector3D direction;
    };

    // A culling shape of a drawn model: kind 0 sphere (centre, radius) or 2
    // oriented box (centre, three axes, three half lengths), placed by its
    // world matrix. Other kinds cast nothing.
    struct SShape {
        int kind = 0;
        Zelta::Matrix4x4 world;
        Zelta::Vector3D centre;
        float radius = 0.0f;
        Zelta::Vector3D axes[3];
        float halfLengths[3] = {0.0f, 0.0f, 0.0f};
    };

    struct SCaster {
        Zelta::Vector3D corners[8];
        int considered = 0;
        int visible = 0;
        int caster = 0;
        int receiver = 0;
    };

    struct SMapSize {
        int width = 0;
        int height = 0;
    };

    explicit CParallelLightShadow(int type);
    virtual ~CParallelLightShadow() = default;

    void setShadowMapSize(int width, int height, int count);
    // Aims the light from one point at another; the up vector follows.
    void setLight(const Zelta::Vector3D& from, const Zelta::Vector3D& to);
    void addCaster(const SShape& shape, const Zelta::Matrix4x4& view, int receiver, int caster, int visible);
    // 0 when matrices were computed, -1 when no caster qualified.
    int update(const SLightSetting& light, Zelta::ICamera* camera);
    // Empties the depth range and the caster list.
    void forgetCasters();

    // The practical split scheme: n, the blended splits, f (count + 1
    // values; just n and f for a count below 2).
    static std::vector<float> computeSplits(float nearZ, float farZ, int count, float blend);
    // Eight corners of a slice of a view frustum (near four, then far four,
    // each left-bottom, left-top, right-top, right-bottom), pushed out from
    // their centroid by 5 percent.
    static void frustumSliceCorners(float fovDegrees, const Zelta::Vector3D& eye, const Zelta::Matrix4x4& view,
                                    float aspect, float nearZ, float farZ, Zelta::Vector3D out[8]);
    static void warpedFrustumSliceCorners(const Zelta::Vector3D& eye, const Zelta::Matrix4x4& basis, float aspect,
                                          float nearZ, float farZ, Zelta::Vector3D out[8]);

    int getType() const { return m_light.type; }
    SLightSetting& lightSetting() { return m_light; }
    const Zelta::Matrix4x4& getLightView() const { return m_lightView; }
    const Zelta::Matrix4x4& getLightProjection() const { return m_lightProjection; }
    int getUsedCascadeCount() const { return m_usedCascades; }
    int getCascadeCount() const { return m_cascadeCount; }
    const std::vector<Zelta::Matrix4x4>& getCascadeMatrices() const { return m_cascadeMatrices; }
    const std::vector<SMapSize>& getCascadeSizes() const { return m_cascadeSizes; }
    int getMapWidth() const { return m_mapWidth; }
    int getMapHeight() const { return m_mapHeight; }
    const Zelta::CPlane* getPlanes() const { return m_planes; }
    const Zelta::CBoxAABB& getDepthRange() const { return m_depthRange; }
    const std::vector<SCaster>& getCasters() const { return m_casters; }

private:
    int fitOrthographic(const SLightSetting& light, Zelta::ICamera* camera, float nearZ, float farZ);
    int fitPerspective(const SLightSetting& light, Zelta::ICamera* camera, float cosGamma, float nearZ,
                       float farZ);

    std::vector<SCaster> m_casters;
    Zelta::CBoxAABB m_depthRange;
    Zelta::Matrix4x4 m_lightView;
    Zelta::Matrix4x4 m_lightProjection;
    int m_usedCascades = 0;
    int m_cascadeCount = 0;
    float m_splitBlend = 0.8f;
    float m_cascadeOverlap = 10.0f;
    std::vector<Zelta::Matrix4x4> m_cascadeMatrices;
    std::vector<SMapSize> m_cascadeSizes;
    int m_mapWidth = 1024;
    int m_mapHeight = 1024;
    Zelta::CPlane m_planes[6];
    SLightSetting m_light;
};

}  // namespace Ostrel

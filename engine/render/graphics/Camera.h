/*
 * Declares the camera and point light as counted objects that hand out their state mainly through
 * pointers to their own members. A pointer taken once keeps showing later changes and is valid as
 * long as the object lives. The camera's derived matrices are caches: its matrix getters return
 * them as last derived, without checking whether the lens or look-at vectors have changed since.
 */
#pragma once

// Camera, point light: small value holders of the 3D scene.

#include "Zelta/Scene3D.h"

namespace Zelta {

class CCamera : public CBaseObject, public ICamera {
public:
    CCamera();
    ZELTA_FORWARD_REFCOUNT()

    void SetPerspective(float fov, float nearZ, float farZ) override;
    void SetPerspectiveAspect(float fov, float aspect, float nearZ, float farZ) override;
    void SetOrthographic(float width, float height, float nearZ, float farZ) override;
    void SetLookAtVectors(const Vector3D* eye, const Vector3D* target, const Vector3D* up) override;
    void SetLookAt(const Vector3D* eye, const Vector3D* target, const Vector3D* up) override;
    void GetLookAt(Vector3D* eye, Vector3D* target, Vector3D* up) override;
    Vector3D* GetDirection(Vector3D* out) override;
    void Update() override;
    void ResetMatrices() override;
    const Matrix4x4* GetViewMatrix() override { return &m_view; }
    const Matrix4x4* GetViewProjectionMatrix() override { return &m_viewProjection; }
    const Matrix4x4* GetInverseViewMatrix() override { return &m_inverseView; }
    const Matrix4x4* GetInverseViewProjectionMatrix() override { return &m_inverseViewProjection; }
    const Matrix4x4* GetProjectionMatrix() override { return &m_projection; }
    const Vector3D* GetLookAtVectors() override { return m_lookAt; }
    const float* GetNear() override { return &m_near; }
    const float* GetFar() override { return &m_far; }
    // 57.29578 is 180 / pi: a stored 1.5708 radians returns about 90.
    float GetFovDegrees() override { return m_fov * 57.29578f; }
    const float* GetAspect() override { return &m_aspect; }
    const float* GetOrthoWidth() override { return &m_orthoWidth; }
    const float* GetOrthoHeight() override { return &m_orthoHeight; }
    int IsOrthographic() override { return m_orthographic; }
    void SetViewMatrix(const Matrix4x4* view) override;
    void SetProjectionMatrix(const Matrix4x4* projection) override;

    // The field of view in radians, as set.
    float GetFov() const { return m_fov; }
    const Matrix4x4& GetInverseProjection() const { return m_inverseProjection; }

private:
    void DeriveFromView();
    void DeriveViewProjection();

    // Write m_view through a path that ends in DeriveFromView, or the inverse view and the
    // view-projection pair fall behind it.
    Matrix4x4 m_view, m_inverseView, m_projection, m_viewProjection, m_inverseViewProjection;
    Matrix4x4 m_inverseProjection;
    // eye, target, up: contiguous, as GetLookAtVectors hands them out.
    Vector3D m_lookAt[3];
    float m_fov = 0.0f, m_aspect = 0.0f, m_near = 0.0f, m_far = 0.0f;
    int m_orthographic = 0;
    // Kept apart from the perspective values: SetOrthographic does not touch m_fov or m_aspect,
    // but near and far are shared.
    float m_orthoWidth = 0.0f, m_orthoHeight = 0.0f;
};

// Stores values without interpreting them. The four parameters are raw 32-bit words, numbered from
// 1 in the methods and from 0 in the array, so SetParam3 writes m_params[2].
class CPointLight : public CBaseObject, public IPointLight {
public:
    ZELTA_FORWARD_REFCOUNT()

    int Set(const Vector3D* position, const uint32_t* p1, const ColorF* colour, const uint32_t* p2,
            const uint32_t* p3, const uint32_t* p4) override;
    // Set does not touch this flag, so moving or recolouring a light keeps it on or off.
    void SetEnable(const int* enable) override { m_enable = *enable; }
    void SetPosition(const Vector3D* position) override;
    void SetParam1(const uint32_t* value) override { m_params[0] = *value; }
    void SetColor(const ColorF* colour) override { m_colour = *colour; }
    void SetParam2(const uint32_t* value) override { m_params[1] = *value; }
    void SetParam3(const uint32_t* value) override { m_params[2] = *value; }
    void SetParam4(const uint32_t* value) override { m_params[3] = *value; }
    const int* GetEnable() override { return &m_enable; }
    const float* GetPosition() override { return m_position; }
    const uint32_t* GetParam1() override { return &m_params[0]; }
    const ColorF* GetColor() override { return &m_colour; }
    const uint32_t* GetParam2() override { return &m_params[1]; }
    const uint32_t* GetParam3() override { return &m_params[2]; }
    const uint32_t* GetParam4() override { return &m_params[3]; }

private:
    int m_enable = 1;
    // Four floats so that a homogeneous w follows xyz; it is 0 here and becomes 1 with the first
    // SetPosition.
    float m_position[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    ColorF m_colour;
    uint32_t m_params[4] = {0, 0, 0, 0};
};

}  // namespace Zelta

/*
 * Keeps a camera's view and projection matrices with their inverses and product, and fills the
 * scene's point light and state description. Look-at vectors are merely stored until Update turns
 * them into a view matrix; lens setters rebuild the projection and its inverse at once but leave
 * the combined matrices alone. Update, SetViewMatrix or SetProjectionMatrix brings those up to
 * date, so a lens change is followed by one of them before the view-projection is read.
 */
#include "render/graphics/Camera.h"

#include <cstring>

namespace Zelta {

// Starts at the origin looking along +Z with Y up, but the matrices stay identity until the first
// Update.
CCamera::CCamera() : m_lookAt{Vector3D(0.0f, 0.0f, 0.0f), Vector3D(0.0f, 0.0f, 1.0f), Vector3D(0.0f, 1.0f, 0.0f)}
{
    ResetMatrices();
    m_projection.Identity();
    m_inverseProjection.Identity();
}

void CCamera::SetPerspective(float fov, float nearZ, float farZ)
{
    m_orthographic = 0;
    // Reuses the aspect last set, which is 0 at first, so SetPerspectiveAspect has to come before
    // this.
    SetPerspectiveAspect(fov, m_aspect, nearZ, farZ);
}

void CCamera::SetPerspectiveAspect(float fov, float aspect, float nearZ, float farZ)
{
    m_fov = fov;
    m_aspect = aspect;
    m_near = nearZ;
    m_far = farZ;
    m_projection.Perspective(fov, nearZ, farZ, aspect);
    m_inverseProjection.Inverse(m_projection);
}

void CCamera::SetOrthographic(float width, float height, float nearZ, float farZ)
{
    m_orthoWidth = width;
    m_orthoHeight = height;
    m_near = nearZ;
    m_far = farZ;
    m_orthographic = 1;
    m_projection.Ortho(width, height, nearZ, farZ);
    m_inverseProjection.Inverse(m_projection);
}

void CCamera::SetLookAtVectors(const Vector3D* eye, const Vector3D* target, const Vector3D* up)
{
    SetLookAt(eye, target, up);
}

void CCamera::SetLookAt(const Vector3D* eye, const Vector3D* target, const Vector3D* up)
{
    m_lookAt[0] = *eye;
    m_lookAt[1] = *target;
    m_lookAt[2] = *up;
}

void CCamera::GetLookAt(Vector3D* eye, Vector3D* target, Vector3D* up)
{
    *eye = m_lookAt[0];
    *target = m_lookAt[1];
    *up = m_lookAt[2];
}

// Points from the target back to the eye and is not normalised: eye (0,0,5) and target (0,0,0)
// give (0,0,5).
Vector3D* CCamera::GetDirection(Vector3D* out)
{
    *out = Vector3D(m_lookAt[0].x - m_lookAt[1].x, m_lookAt[0].y - m_lookAt[1].y, m_lookAt[0].z - m_lookAt[1].z);
    return out;
}

void CCamera::Update()
{
    m_view.LookAt(m_lookAt[0], m_lookAt[1], m_lookAt[2]);
    DeriveFromView();
}

void CCamera::ResetMatrices()
{
    m_view.Identity();
    m_inverseView.Identity();
    m_viewProjection.Identity();
    m_inverseViewProjection.Identity();
}

void CCamera::SetViewMatrix(const Matrix4x4* view)
{
    m_view = *view;
    DeriveFromView();
}

void CCamera::SetProjectionMatrix(const Matrix4x4* projection)
{
    m_projection = *projection;
    DeriveViewProjection();
}

void CCamera::DeriveFromView()
{
    m_inverseView.Inverse(m_view);
    DeriveViewProjection();
}

void CCamera::DeriveViewProjection()
{
    // View comes first in the product, projection second; swapping them would give a different
    // matrix.
    m_viewProjection.Multiply(m_view, m_projection);
    m_inverseViewProjection.Inverse(m_viewProjection);
}

int CPointLight::Set(const Vector3D* position, const uint32_t* p1, const ColorF* colour, const uint32_t* p2,
                     const uint32_t* p3, const uint32_t* p4)
{
    SetPosition(position);
    m_params[0] = *p1;
    m_colour = *colour;
    m_params[1] = *p2;
    m_params[2] = *p3;
    m_params[3] = *p4;
    return 0;
}

void CPointLight::SetPosition(const Vector3D* position)
{
    m_position[0] = position->x;
    m_position[1] = position->y;
    m_position[2] = position->z;
    m_position[3] = 1.0f;
}

CSceneStateDesc::CSceneStateDesc()
{
    // The words without a stated default are zero-filled rather than left
    // as the memory held them.
    std::memset(words, 0, sizeof(words));
    const float one = 1.0f;
    // Copied as bytes, so word 37 holds the bit pattern of 1.0f rather than a converted number.
    std::memcpy(&words[37], &one, sizeof(one));
}

CSceneStateDesc::CSceneStateDesc(const CSceneStateDesc& other) { std::memcpy(words, other.words, sizeof(words)); }

CSceneStateDesc& CSceneStateDesc::operator=(const CSceneStateDesc& other)
{
    // memmove permits overlap, so assigning an object to itself is defined.
    std::memmove(words, other.words, sizeof(words));
    return *this;
}

CSceneStateDesc::~CSceneStateDesc() = default;

}  // namespace Zelta

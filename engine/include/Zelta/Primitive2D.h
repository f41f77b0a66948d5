#pragma once

// Two-dimensional batches: quads, lines and triangles in clip space, filled
// by the caller every frame, uploaded once and drawn with one call. The
// operations are called by position: their order is fixed.

#include <cstddef>
#include <cstdint>

#include "Zelta/Interface.h"

namespace Zelta {

class ITexture;
class Vector2D;
class Vector3D;
class Vector4D;
class Matrix4x4;

// Blend modes of 2D drawing (also of sprites, masks and particle batches).
enum PrimitiveBlendMode : int {
    Opaque = 0,
    Alpha = 1,
    Add = 2,
    Subtract = 3,
    Mul = 4,
    Screen = 5,
    Overlay = 6,
    ColorDodge = 7,
    LinearDodge = 8,
    ColorBurn = 9,
    LinearBurn = 10,
    SoftLight = 11,
    HardLight = 12,
    VividLight = 13,
    LinearLight = 14,
    PinLight = 15,
    HardMix = 16,
    Darken = 17,
    Lighten = 18,
    Difference = 19,
    Exclusion = 20,
};

class IPrimitive2D : public IInterface {
public:
    virtual int GetVertexCount() = 0;
    virtual int GetMaxVertexCount() = 0;
    virtual void ClearVertices() = 0;
    // Colours are R in the lowest byte; null colours make opaque white.
    virtual void AddQuad(const Vector4D positions[4], const uint32_t colours[4]) = 0;
    virtual void AddQuadTransformed(const Matrix4x4* matrix, const Vector4D positions[4],
                                    const uint32_t colours[4]) = 0;
    virtual void UploadVertices() = 0;
    // offset in pixels; colour (or null) overrides the vertex colours with
    // alpha multiplied by *alpha.
    virtual int Draw(const Vector2D* offset, const float colour[4], const float* alpha) = 0;
    virtual int SetBlendMode(int mode) = 0;
    virtual void SetMask(IInterface* mask) = 0;
    virtual int SetTransitionTexture(ITexture* texture) = 0;
    virtual int SetTransition(float a, float b, float c, float d) = 0;
    virtual void SetCamera(IInterface* camera) = 0;
    virtual void SetUserData(intptr_t data) = 0;
    virtual int SetQuadCapacity(const unsigned* quads) = 0;
    virtual void SetDither(ITexture* texture, const Vector2D* offset) = 0;

protected:
    ~IPrimitive2D() = default;
};

class ILinePrimitive2D : public IInterface {
public:
    virtual int AddLine3D(const Matrix4x4* matrix, const Vector3D* p0, const uint32_t* colour0, const Vector3D* p1,
                          const uint32_t* colour1) = 0;
    virtual int AddLine(const Matrix4x4* matrix, const Vector2D* p0, const Vector2D* p1, const uint32_t* colour) = 0;
    virtual int GetVertexCount() = 0;
    virtual int GetMaxVertexCount() = 0;
    virtual void ClearVertices() = 0;
    virtual void UploadVertices() = 0;
    virtual int Draw() = 0;
    virtual int SetBlendMode(int mode) = 0;

protected:
    ~ILinePrimitive2D() = default;
};

class ITrianglePrimitive2D : public IInterface {
public:
    // Adds nothing: -1.
    virtual int AddTriangle(const void* vertices, const void* colours) = 0;
    virtual int GetVertexCount() = 0;
    virtual int GetMaxVertexCount() = 0;
    virtual void ClearVertices() = 0;
    virtual void UploadVertices() = 0;
    virtual int Draw() = 0;
    virtual int SetBlendMode(int mode) = 0;

protected:
    ~ITrianglePrimitive2D() = default;
};

}  // namespace Zelta

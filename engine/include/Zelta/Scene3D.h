#pragma once

// The 3D scene's renderer objects: camera, point light, the scene-state
// record, coloured triangle and line lists, textured 3D quads, meshes with a
// vertex stream per attribute, and particle batches. The operations are
// called by position: their order is fixed. None of the geometry objects
// binds textures, shaders or constants except the particle batch; callers
// set those through a device state before Draw.

#include <cstdint>

#include "Zelta/Color.h"
#include "Zelta/Export.h"
#include "Zelta/Interface.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"

namespace Zelta {

class ITexture;

// The most indices a buffer of 16-bit indices holds. 3D primitives refuse
// larger sizes; 3D sprites and particle batches take 32-bit indices above it
// (their GetIndexSize answers 4); model readers split or refuse meshes above
// it.
constexpr int kMaxShortIndexCount = 65535;

// Left-handed camera. Getters that return pointers point into the camera and
// stay valid while it lives. The projection setters change the projection
// only: the derived matrices follow at the next Update, SetViewMatrix or
// SetProjectionMatrix.
class ICamera : public IInterface {
public:
    // fov in radians; keeps the stored aspect; clears the orthographic flag.
    virtual void SetPerspective(float fov, float nearZ, float farZ) = 0;
    // Leaves the orthographic flag as it is.
    virtual void SetPerspectiveAspect(float fov, float aspect, float nearZ, float farZ) = 0;
    virtual void SetOrthographic(float width, float height, float nearZ, float farZ) = 0;
    virtual void SetLookAtVectors(const Vector3D* eye, const Vector3D* target, const Vector3D* up) = 0;
    virtual void SetLookAt(const Vector3D* eye, const Vector3D* target, const Vector3D* up) = 0;
    virtual void GetLookAt(Vector3D* eye, Vector3D* target, Vector3D* up) = 0;
    // eye - target, not normalised.
    virtual Vector3D* GetDirection(Vector3D* out) = 0;
    // view, its inverse, view x projection and its inverse.
    virtual void Update() = 0;
    // Every matrix but the projection back to identity.
    virtual void ResetMatrices() = 0;
    virtual const Matrix4x4* GetViewMatrix() = 0;
    virtual const Matrix4x4* GetViewProjectionMatrix() = 0;
    virtual const Matrix4x4* GetInverseViewMatrix() = 0;
    virtual const Matrix4x4* GetInverseViewProjectionMatrix() = 0;
    virtual const Matrix4x4* GetProjectionMatrix() = 0;
    // eye, followed by target and up.
    virtual const Vector3D* GetLookAtVectors() = 0;
    virtual const float* GetNear() = 0;
    virtual const float* GetFar() = 0;
    virtual float GetFovDegrees() = 0;
    virtual const float* GetAspect() = 0;
    virtual const float* GetOrthoWidth() = 0;
    virtual const float* GetOrthoHeight() = 0;
    virtual int IsOrthographic() = 0;
    virtual void SetViewMatrix(const Matrix4x4* view) = 0;
    // The stored fov, aspect, near, far and orthographic flag stay.
    virtual void SetProjectionMatrix(const Matrix4x4* projection) = 0;

protected:
    ~ICamera() = default;
};

// Enable flag, position (w always 1 once set), colour and four values the
// light keeps for its creator.
class IPointLight : public IInterface {
public:
    virtual int Set(const Vector3D* position, const uint32_t* p1, const ColorF* colour, const uint32_t* p2,
                    const uint32_t* p3, const uint32_t* p4) = 0;
    virtual void SetEnable(const int* enable) = 0;
    virtual void SetPosition(const Vector3D* position) = 0;
    virtual void SetParam1(const uint32_t* value) = 0;
    virtual void SetColor(const ColorF* colour) = 0;
    virtual void SetParam2(const uint32_t* value) = 0;
    virtual void SetParam3(const uint32_t* value) = 0;
    virtual void SetParam4(const uint32_t* value) = 0;
    virtual const int* GetEnable() = 0;
    // x, y, z, w.
    virtual const float* GetPosition() = 0;
    virtual const uint32_t* GetParam1() = 0;
    virtual const ColorF* GetColor() = 0;
    virtual const uint32_t* GetParam2() = 0;
    virtual const uint32_t* GetParam3() = 0;
    virtual const uint32_t* GetParam4() = 0;

protected:
    ~IPointLight() = default;
};

// A plain record of 43 words. The default constructor sets words 0 and 34 to
// 36 to 0 and word 37 to 1.0f and zero-fills the rest.
class ZELTA_API CSceneStateDesc {
public:
    CSceneStateDesc();
    CSceneStateDesc(const CSceneStateDesc& other);
    CSceneStateDesc& operator=(const CSceneStateDesc& other);
    ~CSceneStateDesc();

    uint32_t words[43];
};

// Coloured triangle list (IPrimitive3D) or line list (ILinePrimitive3D): one
// vertex stream of {x, y, z, colour} and 16-bit indices. Adds count every
// request in the running count even when it does not fit; draws use only
// what was stored.
class IPrimitive3D : public IInterface {
public:
    // Every vertex gets *colour; always 0.
    virtual int AddColoredVertices(const float* xyz, unsigned count, const uint32_t* colour) = 0;
    virtual int AddVertices(const void* data, unsigned count) = 0;
    virtual int AddIndices(const void* data, unsigned count) = 0;
    virtual void Advance(unsigned vertexCount, unsigned indexCount) = 0;
    virtual int GetVertexCount() = 0;
    virtual int GetIndexCount() = 0;
    virtual void Begin(int vertices, int indices) = 0;
    virtual void End() = 0;
    virtual int Draw() = 0;

protected:
    ~IPrimitive3D() = default;
};

class ILinePrimitive3D : public IPrimitive3D {
protected:
    ~ILinePrimitive3D() = default;
};

// Textured quads placed by a world matrix: stream 0 positions and colours,
// stream 1 texture coordinates, indices of GetIndexSize bytes each.
class ISprite3D : public IInterface {
public:
    virtual void Begin(const int& vertices, const int& indices) = 0;
    virtual void End() = 0;
    // rect: x, y, width, height in texels; colour R, G, B, A.
    virtual int AddQuad(const Matrix4x4* world, const float size[2], const uint8_t colour[4],
                        const float rect[4]) = 0;
    virtual int AddVertices(const void* positions, const void* texCoords, unsigned count) = 0;
    virtual int AddIndices(const void* data, unsigned count) = 0;
    virtual void Advance(unsigned vertexCount, unsigned indexCount) = 0;
    virtual int Draw() = 0;
    virtual int GetVertexCount() = 0;
    virtual int GetIndexCount() = 0;
    virtual int GetIndexSize() = 0;
    virtual void SetUserValue1(const int& value) = 0;
    virtual void SetUserValue2(const int& value) = 0;
    virtual void SetUserObject(IInterface* object, const int pair[2]) = 0;

protected:
    ~ISprite3D() = default;
};

// A mesh with one vertex stream per attribute. Setters replace a stream's
// contents from element 0. Skinned and morphed meshes are transformed into
// the stream-output buffer (96 bytes per vertex) and drawn from there.
class IMesh : public IInterface {
public:
    virtual int Create(int vertexCount) = 0;
    virtual int CreateIndexBuffer(int indexCount) = 0;
    virtual int GetVertexCount() = 0;
    virtual int GetIndexCount() = 0;
    // 24 bytes: position x, y, z and normal x, y, z of the morph target.
    virtual int SetMorphData(const void* data, unsigned count) = 0;
    // 20 bytes: four float weights, four byte bone indices (255 empty).
    virtual int SetSkinData(const void* data, unsigned count) = 0;
    // 24 bytes: tangent and binormal.
    virtual int SetTangents(const void* data, unsigned count) = 0;
    virtual int SetNormals(const void* data, unsigned count) = 0;
    virtual int SetTexCoords(const void* data, unsigned count) = 0;
    // 16 bytes: x, y, z and a word of the caller's.
    virtual int SetPositions(const void* data, unsigned count) = 0;
    virtual int SetIndices(const void* data, unsigned count) = 0;
    virtual int CreateSkinStream() = 0;
    virtual int HasSkinStream() = 0;
    virtual int GetBonesPerVertex() = 0;
    virtual int GetMaxBoneIndex() = 0;
    virtual int CreateMorphStream() = 0;
    virtual int HasMorphStream() = 0;
    // count elements of six floats; -1 when count exceeds the vertex count.
    virtual int SetPositionsAndNormals(const float* data, unsigned count) = 0;
    virtual int CreateInputLayout() = 0;
    virtual int DrawFromStreamOutput(int startIndex, int triangles) = 0;
    virtual int SetStreamOutputTarget() = 0;
    virtual int DrawToStreamOutput(int startVertex, int count) = 0;
    virtual void* GetPositionData() = 0;
    virtual void* GetNormalData() = 0;
    virtual int Bind() = 0;

protected:
    ~IMesh() = default;
};

// Particle batch: the caller writes textured quads (or free geometry) every
// frame and draws them once with one of the 21 blend modes and a colour
// blend mode (3 subtract, 4 multiply, others add). Free geometry's indices
// are GetIndexSize bytes each.
class IParticle3D : public IInterface {
public:
    virtual void Begin(const int* vertices, const int* indices) = 0;
    virtual void End() = 0;
    virtual int AddQuad(const Matrix4x4* world, const float size[2], const uint8_t colour[4],
                        const float rect[4]) = 0;
    virtual int AddIndices(const void* indices, unsigned count) = 0;
    virtual int AddVertices(const void* positions, const void* texCoords, unsigned count) = 0;
    virtual void Advance(unsigned vertexCount, unsigned indexCount) = 0;
    virtual int GetVertexCount() = 0;
    virtual int GetIndexCount() = 0;
    virtual int GetIndexSize() = 0;
    virtual void SetBlendMode(const int* mode) = 0;
    // 0 cull back faces, 1 front faces, 2 none.
    virtual int SetCullMode(const int* cull) = 0;
    virtual void SetDither(ITexture* texture, const float offset[2]) = 0;
    virtual int Draw(const Matrix4x4* viewProjection) = 0;
    virtual int DrawGeometry() = 0;
    virtual void SetColorBlendMode(const int* mode) = 0;

protected:
    ~IParticle3D() = default;
};

}  // namespace Zelta

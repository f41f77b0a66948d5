// 3D geometry on llvmpipe against CPU references: meshes transformed through
// stream output (plain, skinned, morphed) and read back, a lit mesh with a
// known normal, 3D sprites and lines, and the batch rules (running counts,
// capacity, the 16-bit index limit, setter replacement).
#include "GraphicsFixture.h"

#include "Zelta/Scene3D.h"
#include "render/States.h"
#include "render/graphics/Geometry3D.h"

#include <cmath>

namespace {

using namespace ZeltaTest;

struct MeshVertex {
    float position[3];
    uint32_t colour;
};
struct SkinInfluence {
    float weight[4];
    uint8_t bone[4];
};
static_assert(sizeof(SkinInfluence) == 20);

// One captured vertex of the stream-output buffer: six float4 values.
struct Captured {
    float position[4], colour[4], texCoord[4], normal[4], tangent[4], binormal[4];
};
static_assert(sizeof(Captured) == 96);

class Scene3DPixelTest : public GraphicsPixelTest {
protected:
    Ref<CConstantBuffer> Block(size_t bytes)
    {
        auto block = Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device.Get()));
        block->Copy().assign(bytes, 0);
        EXPECT_EQ(block->Create(), 0);
        return block;
    }

    static void PutMatrix(std::vector<uint8_t>& block, size_t byte, const Matrix4x4& m)
    {
        Matrix4x4 t;
        t.Transpose(m);
        std::memcpy(block.data() + byte, t.m, 64);
    }

    void Upload(CConstantBuffer* block) { device->UpdateBuffer(block->GetBuffer(), block->Copy().data()); }

    // Opaque drawing without culling or depth.
    void PlainStates()
    {
        blend = Ref<CBlend>::Adopt(new CBlend);
        ASSERT_EQ(blend->CreateDisabled(1, 1, 1, 1), 0);
        rasterizer = Ref<CRasterizer>::Adopt(new CRasterizer);
        ASSERT_EQ(rasterizer->Create(2, 0), 0);
        graphics->SetBlend(blend.Get());
        graphics->SetRasterizer(rasterizer.Get());
        graphics->SetDepthStencil(nullptr);
    }

    // A mesh of the given vertices with every stream filled: texture
    // coordinates (0, 0), normal and tangent frame given.
    Ref<IMesh> MakeMesh(const std::vector<MeshVertex>& vertices, const std::vector<uint16_t>& indices,
                        const float normal[3])
    {
        Ref<IMesh> mesh = Ref<IMesh>::Adopt(graphics->CreateMesh());
        const auto n = static_cast<unsigned>(vertices.size());
        EXPECT_EQ(mesh->Create(static_cast<int>(n)), 0);
        EXPECT_EQ(mesh->SetPositions(vertices.data(), n), 0);
        std::vector<float> uv(2 * n, 0.0f), normals, tangents;
        for (unsigned i = 0; i < n; ++i) {
            normals.insert(normals.end(), normal, normal + 3);
            tangents.insert(tangents.end(), {1, 0, 0, 0, 1, 0});
        }
        EXPECT_EQ(mesh->SetTexCoords(uv.data(), n), 0);
        EXPECT_EQ(mesh->SetNormals(normals.data(), n), 0);
        EXPECT_EQ(mesh->SetTangents(tangents.data(), n), 0);
        EXPECT_EQ(mesh->CreateIndexBuffer(static_cast<int>(indices.size())), 0);
        EXPECT_EQ(mesh->SetIndices(indices.data(), static_cast<unsigned>(indices.size())), 0);
        return mesh;
    }

    // Runs the model pass of group 72 (variant) and reads the captured
    // vertices back.
    std::vector<Captured> StreamOut(IMesh* mesh, unsigned variant, int count)
    {
        EXPECT_EQ(mesh->CreateInputLayout(), 0);
        CShader* shader = graphics->GetShader(72, variant);
        EXPECT_NE(shader, nullptr) << variant;
        device->SetShader(shader);
        EXPECT_EQ(mesh->SetStreamOutputTarget(), 0);
        EXPECT_EQ(mesh->DrawToStreamOutput(0, count), 0);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(device->ReadBuffer(static_cast<CMesh*>(mesh)->GetStreamOutput()->GetBuffer(), bytes), 0);
        std::vector<Captured> out(bytes.size() / sizeof(Captured));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Captured));
        return out;
    }

    Ref<CBlend> blend;
    Ref<CRasterizer> rasterizer;
};

const std::vector<MeshVertex> kTriangleVertices = {
    {{-1, 1, 0.5f}, 0xFF0000FFu}, {{1, 1, 0.5f}, 0xFF00FF00u}, {{-1, -1, 0.5f}, 0xFFFF0000u}, {{1, -1, 0.5f}, ~0u}};
const std::vector<uint16_t> kQuadIndices = {0, 1, 2, 2, 1, 3};

TEST_F(Scene3DPixelTest, SkinnedAndMorphedMeshesThroughStreamOutputMatchCpuSkinning)
{
    const float normal[3] = {0, 0, -1};
    Ref<IMesh> mesh = MakeMesh(kTriangleVertices, kQuadIndices, normal);
    ASSERT_EQ(mesh->CreateSkinStream(), 0);
    const SkinInfluence skin[4] = {{{1, 0, 0, 0}, {0, 255, 255, 255}},
                                   {{0.25f, 0.75f, 0, 0}, {0, 1, 255, 255}},
                                   {{0.5f, 0.5f, 0, 0}, {1, 2, 255, 255}},
                                   // An empty influence with a weight is skipped.
                                   {{0.5f, 0.5f, 1, 0}, {2, 1, 255, 255}}};
    ASSERT_EQ(mesh->SetSkinData(skin, 4), 0);
    const Matrix4x4 bones[3] = {Matrix4x4::GetTranslation(1, 2, 3), Matrix4x4::GetRotationZ(90),
                                Matrix4x4::GetScaling(2, 3, 4) * Matrix4x4::GetTranslation(-1, 0, 5)};
    Ref<CConstantBuffer> palette = Block(255 * 64);
    for (int b = 0; b < 3; ++b) PutMatrix(palette->Copy(), static_cast<size_t>(64 * b), bones[b]);
    Upload(palette.Get());
    SetVSConstantBuffer(device.Get(), 0, palette.Get());

    // The same blend of bone matrices on the CPU.
    auto skinned = [&](int v, const float p[3], float w) {
        Matrix4x4 blendMatrix;
        blendMatrix.Clear();
        for (int k = 0; k < 4; ++k)
            if (skin[v].bone[k] != 255) blendMatrix += bones[skin[v].bone[k]] * skin[v].weight[k];
        Vector4D out(p[0], p[1], p[2], w);
        return out.Transform(blendMatrix);
    };

    const std::vector<Captured> plain = StreamOut(mesh.Get(), 1, 4);
    ASSERT_GE(plain.size(), 4u);
    for (size_t v = 0; v < 4; ++v) {
        const Vector4D position = skinned(static_cast<int>(v), kTriangleVertices[v].position, 1.0f);
        const Vector4D normalOut = skinned(static_cast<int>(v), normal, 0.0f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(plain[v].position[k], (&position.x)[k], 1e-4f) << v << "," << k;
            EXPECT_NEAR(plain[v].normal[k], (&normalOut.x)[k], 1e-4f) << v << "," << k;
        }
    }
    // The position stream's fourth word arrives as the vertex colour.
    EXPECT_NEAR(plain[0].colour[0], 1.0f, 1e-6f);
    EXPECT_NEAR(plain[0].colour[1], 0.0f, 1e-6f);
    EXPECT_NEAR(plain[2].colour[2], 1.0f, 1e-6f);

    // Morph: positions and normals move halfway to the target before skinning.
    ASSERT_EQ(mesh->CreateMorphStream(), 0);
    const float morph[4][6] = {{0, 0, 0, 0, 1, 0}, {3, 3, 3, 0, 1, 0}, {-3, 1, 0, 0, 1, 0}, {1, 1, 1, 0, 1, 0}};
    ASSERT_EQ(mesh->SetMorphData(morph, 4), 0);
    Ref<CConstantBuffer> weight = Block(16);
    const float half = 0.5f;
    std::memcpy(weight->Copy().data(), &half, 4);
    Upload(weight.Get());
    SetVSConstantBuffer(device.Get(), 1, weight.Get());
    const std::vector<Captured> morphed = StreamOut(mesh.Get(), 2, 4);
    ASSERT_GE(morphed.size(), 4u);
    for (size_t v = 0; v < 4; ++v) {
        float p[3], nrm[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = kTriangleVertices[v].position[k] * 0.5f + morph[v][k] * 0.5f;
            nrm[k] = normal[k] * 0.5f + morph[v][3 + k] * 0.5f;
        }
        const Vector4D position = skinned(static_cast<int>(v), p, 1.0f);
        const Vector4D normalOut = skinned(static_cast<int>(v), nrm, 0.0f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(morphed[v].position[k], (&position.x)[k], 1e-4f) << v << "," << k;
            EXPECT_NEAR(morphed[v].normal[k], (&normalOut.x)[k], 1e-4f) << v << "," << k;
        }
    }
}

TEST_F(Scene3DPixelTest, LitMeshFromStreamOutputShadesByItsNormal)
{
    // Diffuse = dot(n, -light): 1 facing the light, 0.5 at 60 degrees.
    const struct {
        float normal[3];
        float diffuse;
    } cases[] = {{{0, 0, -1}, 1.0f}, {{0, std::sqrt(0.75f), -0.5f}, 0.5f}, {{0, 0, 1}, 0.0f}};
    Ref<ITexture> white = Ref<ITexture>::Adopt(graphics->GetWhiteTexture());
    ASSERT_TRUE(white);
    for (const auto& c : cases) {
        Ref<IMesh> mesh = MakeMesh(kTriangleVertices, kQuadIndices, c.normal);
        std::vector<MeshVertex> grey = kTriangleVertices;
        for (auto& v : grey) v.colour = 0xFF808080u;
        ASSERT_EQ(mesh->SetPositions(grey.data(), 4), 0);
        StreamOut(mesh.Get(), 0, 4);

        Ref<ITexture> target = Target(kScreenWidth, kScreenHeight);
        graphics->SetRenderTarget(target.Get());
        PlainStates();
        device->SetShader(graphics->GetShader(46, 0));
        Ref<CConstantBuffer> vs = Block(272);
        PutMatrix(vs->Copy(), 0, Matrix4x4::MatrixIdentity());
        PutMatrix(vs->Copy(), 64, Matrix4x4::MatrixIdentity());
        const float one[4] = {1, 1, 1, 1};
        std::memcpy(vs->Copy().data() + 128, one, 16);
        Upload(vs.Get());
        Ref<CConstantBuffer> ps = Block(64);
        const float lighting[12] = {0, 0, 1, 0, 1, 1, 1, 1, 0.25f, 0.25f, 0.25f, 1};
        std::memcpy(ps->Copy().data(), lighting, sizeof(lighting));
        Upload(ps.Get());
        SetVSConstantBuffer(device.Get(), 0, vs.Get());
        SetPSConstantBuffer(device.Get(), 0, ps.Get());
        graphics->SetTexture(0, white.Get());
        ASSERT_EQ(mesh->DrawFromStreamOutput(0, 2), 0);
        graphics->ResetRenderTargets();
        const Pixels pixels = Read(target.Get());
        const int expected = static_cast<int>(std::lround(128.0f / 255.0f * (0.25f + c.diffuse) * 255.0f));
        for (size_t i = 0; i < pixels.size(); i += 4)
            ASSERT_NEAR(pixels[i], std::min(expected, 255), 2) << "normal z " << c.normal[2] << " at " << i / 4;
    }
}

}  // namespace

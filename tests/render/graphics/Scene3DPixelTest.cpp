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

// Sixteen bytes: three floats, then a colour packed with red in the lowest byte. The tests cast
// GetPositionData() to this type, so its layout must match the mesh's position stream.
struct MeshVertex {
    float position[3];
    uint32_t colour;
};
// Four weighted bone slots for one vertex. Bone 255 marks an empty slot, which is skipped whatever
// its weight, so the weights need not add up to 1.
struct SkinInfluence {
    float weight[4];
    uint8_t bone[4];
};
// SetSkinData gets a bare pointer and a count, so padding here would shift the data of each vertex
// after the first.
static_assert(sizeof(SkinInfluence) == 20);

// One captured vertex of the stream-output buffer: six float4 values.
struct Captured {
    float position[4], colour[4], texCoord[4], normal[4], tangent[4], binormal[4];
};
// StreamOut divides the raw buffer by this size. A wrong size would misplace each vertex after the
// first.
static_assert(sizeof(Captured) == 96);

class Scene3DPixelTest : public GraphicsPixelTest {
protected:
    // Gives the CPU copy its size before Create, zero filled, so bytes a test leaves alone are
    // known to be 0. Callers write into Copy() and then call Upload.
    Ref<CConstantBuffer> Block(size_t bytes)
    {
        auto block = Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device.Get()));
        block->Copy().assign(bytes, 0);
        EXPECT_EQ(block->Create(), 0);
        return block;
    }

    // Stores the transpose of m, the order the shaders read, while the CPU references use the
    // matrix untransposed. Writes 64 bytes at the given offset without a check, so the block must
    // hold at least byte + 64.
    static void PutMatrix(std::vector<uint8_t>& block, size_t byte, const Matrix4x4& m)
    {
        Matrix4x4 t;
        t.Transpose(m);
        std::memcpy(block.data() + byte, t.m, 64);
    }

    // Sends the whole CPU copy to the GPU buffer. Changes made to Copy() afterwards stay on the
    // CPU until the next call.
    void Upload(CConstantBuffer* block) { device->UpdateBuffer(block->GetBuffer(), block->Copy().data()); }

    // Opaque drawing without culling or depth.
    void PlainStates()
    {
        // The state objects go into members so that they live on after this helper returns,
        // through the draw in the calling test.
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
        // Create comes first because it fixes the vertex capacity: a setter called before it
        // returns -1.
        Ref<IMesh> mesh = Ref<IMesh>::Adopt(graphics->CreateMesh());
        const auto n = static_cast<unsigned>(vertices.size());
        EXPECT_EQ(mesh->Create(static_cast<int>(n)), 0);
        EXPECT_EQ(mesh->SetPositions(vertices.data(), n), 0);
        std::vector<float> uv(2 * n, 0.0f), normals, tangents;
        for (unsigned i = 0; i < n; ++i) {
            normals.insert(normals.end(), normal, normal + 3);
            // Six floats for each vertex, the tangent (1, 0, 0) followed by the binormal (0, 1,
            // 0).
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
        // Made anew on each call, since a test may add a stream between two calls, as the skinning
        // test does with its morph stream.
        EXPECT_EQ(mesh->CreateInputLayout(), 0);
        CShader* shader = graphics->GetShader(72, variant);
        EXPECT_NE(shader, nullptr) << variant;
        device->SetShader(shader);
        // The output buffer has to be bound before the draw. It stays with the mesh, so
        // DrawFromStreamOutput can use the captured vertices later.
        EXPECT_EQ(mesh->SetStreamOutputTarget(), 0);
        EXPECT_EQ(mesh->DrawToStreamOutput(0, count), 0);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(device->ReadBuffer(static_cast<CMesh*>(mesh)->GetStreamOutput()->GetBuffer(), bytes), 0);
        // The whole buffer is read, not just count vertices, so the result may be longer than
        // count. Callers therefore check for at least the size they need.
        std::vector<Captured> out(bytes.size() / sizeof(Captured));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Captured));
        return out;
    }

    // Group 44 (coloured or textured 3D primitives) with an identity
    // world-view-projection and a white colour multiplier, into a fresh
    // target.
    Ref<ITexture> BeginSimple(unsigned variant, ITexture* texture)
    {
        // Sets up all that a draw needs except the geometry: target, states, shader, constants,
        // texture and sampler. The caller then draws, resets the render targets and reads the
        // returned texture.
        Ref<ITexture> target = Target(kScreenWidth, kScreenHeight);
        graphics->SetRenderTarget(target.Get());
        // Alpha is cleared to 0 as well, so a pixel that no primitive touched reads back as four
        // zeros.
        const unsigned char black[4] = {0, 0, 0, 0};
        graphics->FillTexture(target.Get(), black);
        PlainStates();
        device->SetShader(graphics->GetShader(44, variant));
        // 64 bytes of matrix followed by 16 bytes of colour multiplier. With the identity matrix,
        // vertex positions are already clip-space coordinates.
        simpleBlock = Block(80);
        PutMatrix(simpleBlock->Copy(), 0, Matrix4x4::MatrixIdentity());
        // Multiplying by one leaves vertex colours and texels unchanged, so tests can compare
        // exact values.
        const float one[4] = {1, 1, 1, 1};
        std::memcpy(simpleBlock->Copy().data() + 64, one, 16);
        Upload(simpleBlock.Get());
        SetVSConstantBuffer(device.Get(), 0, simpleBlock.Get());
        pointClamp = Ref<CSampler>::Adopt(new CSampler(device.Get()));
        const float border[4] = {0, 0, 0, 0};
        pointClamp->Create(1, 1, border);
        graphics->SetTexture(0, texture);
        graphics->SetSampler(0, pointClamp.Get());
        return target;
    }

    // The pixel (x, y) of a picture of the screen's size.
    static std::array<uint8_t, 4> At(const Pixels& pixels, int x, int y)
    {
        // Four bytes a pixel, rows from the top. There is no range check, so x and y must lie
        // inside the screen.
        const size_t i = (static_cast<size_t>(y) * kScreenWidth + static_cast<size_t>(x)) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }

    // These members keep the objects bound by PlainStates and BeginSimple alive until the draw. A
    // second call in the same test replaces them.
    Ref<CBlend> blend;
    Ref<CRasterizer> rasterizer;
    Ref<CConstantBuffer> simpleBlock;
    Ref<CSampler> pointClamp;
};

// The corners top-left, top-right, bottom-left and bottom-right of clip space, in red, green, blue
// and white. With kQuadIndices they form two triangles that cover the whole target, which the lit
// test relies on when it checks every pixel.
const std::vector<MeshVertex> kTriangleVertices = {
    {{-1, 1, 0.5f}, 0xFF0000FFu}, {{1, 1, 0.5f}, 0xFF00FF00u}, {{-1, -1, 0.5f}, 0xFFFF0000u}, {{1, -1, 0.5f}, ~0u}};
const std::vector<uint16_t> kQuadIndices = {0, 1, 2, 2, 1, 3};

TEST_F(Scene3DPixelTest, SkinnedAndMorphedMeshesThroughStreamOutputMatchCpuSkinning)
{
    const float normal[3] = {0, 0, -1};
    Ref<IMesh> mesh = MakeMesh(kTriangleVertices, kQuadIndices, normal);
    ASSERT_EQ(mesh->CreateSkinStream(), 0);
    // Vertex 0 follows bone 0 alone: (-1, 1, 0.5) moved by (1, 2, 3) gives (0, 3, 3.5). The other
    // vertices blend two bones each, so both weights and indices matter.
    const SkinInfluence skin[4] = {{{1, 0, 0, 0}, {0, 255, 255, 255}},
                                   {{0.25f, 0.75f, 0, 0}, {0, 1, 255, 255}},
                                   {{0.5f, 0.5f, 0, 0}, {1, 2, 255, 255}},
                                   // An empty influence with a weight is skipped.
                                   {{0.5f, 0.5f, 1, 0}, {2, 1, 255, 255}}};
    ASSERT_EQ(mesh->SetSkinData(skin, 4), 0);
    const Matrix4x4 bones[3] = {Matrix4x4::GetTranslation(1, 2, 3), Matrix4x4::GetRotationZ(90),
                                Matrix4x4::GetScaling(2, 3, 4) * Matrix4x4::GetTranslation(-1, 0, 5)};
    // Room for bones 0 to 254, as 255 means an empty slot. Only the first three matrices are
    // filled and the rest stay zero.
    Ref<CConstantBuffer> palette = Block(255 * 64);
    for (int b = 0; b < 3; ++b) PutMatrix(palette->Copy(), static_cast<size_t>(64 * b), bones[b]);
    Upload(palette.Get());
    SetVSConstantBuffer(device.Get(), 0, palette.Get());

    // The same blend of bone matrices on the CPU.
    auto skinned = [&](int v, const float p[3], float w) {
        Matrix4x4 blendMatrix;
        // The sum below needs a zero matrix to start from; an identity would add the unskinned
        // position to each result.
        blendMatrix.Clear();
        for (int k = 0; k < 4; ++k)
            if (skin[v].bone[k] != 255) blendMatrix += bones[skin[v].bone[k]] * skin[v].weight[k];
        // w is 1 for positions and 0 for normals, which keeps the bones' translations out of the
        // normals.
        Vector4D out(p[0], p[1], p[2], w);
        return out.Transform(blendMatrix);
    };

    // The draw takes the four vertices in stream order, without the indices, so plain[v] belongs
    // to kTriangleVertices[v].
    const std::vector<Captured> plain = StreamOut(mesh.Get(), 1, 4);
    ASSERT_GE(plain.size(), 4u);
    for (size_t v = 0; v < 4; ++v) {
        const Vector4D position = skinned(static_cast<int>(v), kTriangleVertices[v].position, 1.0f);
        // The normal goes through the same blended matrix and is compared without normalising. For
        // vertex 3, half of the scaling bone and half of the rotation give z = 0.5 * -4 + 0.5 * -1
        // = -2.5.
        const Vector4D normalOut = skinned(static_cast<int>(v), normal, 0.0f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(plain[v].position[k], (&position.x)[k], 1e-4f) << v << "," << k;
            EXPECT_NEAR(plain[v].normal[k], (&normalOut.x)[k], 1e-4f) << v << "," << k;
        }
    }
    // The position stream's fourth word arrives as the vertex colour.
    EXPECT_NEAR(plain[0].colour[0], 1.0f, 1e-6f);
    // Vertex 0 is 0xFF0000FF, so red is 1 and green 0. Vertex 2 is 0xFFFF0000, whose third byte
    // makes blue 1.
    EXPECT_NEAR(plain[0].colour[1], 0.0f, 1e-6f);
    EXPECT_NEAR(plain[2].colour[2], 1.0f, 1e-6f);

    // Morph: positions and normals move halfway to the target before skinning.
    ASSERT_EQ(mesh->CreateMorphStream(), 0);
    // Each row holds a target position and then a target normal. These are full targets to blend
    // towards, not offsets.
    const float morph[4][6] = {{0, 0, 0, 0, 1, 0}, {3, 3, 3, 0, 1, 0}, {-3, 1, 0, 0, 1, 0}, {1, 1, 1, 0, 1, 0}};
    ASSERT_EQ(mesh->SetMorphData(morph, 4), 0);
    // The weight is the first float of a 16-byte block in slot 1. The bone palette stays bound in
    // slot 0, as the morph variant needs both.
    Ref<CConstantBuffer> weight = Block(16);
    const float half = 0.5f;
    std::memcpy(weight->Copy().data(), &half, 4);
    Upload(weight.Get());
    SetVSConstantBuffer(device.Get(), 1, weight.Get());
    const std::vector<Captured> morphed = StreamOut(mesh.Get(), 2, 4);
    ASSERT_GE(morphed.size(), 4u);
    for (size_t v = 0; v < 4; ++v) {
        // Vertex 1 blends (1, 1, 0.5) with (3, 3, 3) to (2, 2, 1.75), and its normal becomes (0,
        // 0.5, -0.5). Only then does skinning apply.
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
    // The last case asks for more triangles than the mesh stores: only the
    // stored ones are drawn.
    const struct {
        // Unit length in each case: 0.75 + 0.25 = 1 for the tilted one. The light points along +z,
        // so diffuse is -z of the normal, and the normal facing away gives 0 instead of -1.
        float normal[3];
        float diffuse;
        int triangles;
    } cases[] = {{{0, 0, -1}, 1.0f, 2}, {{0, std::sqrt(0.75f), -0.5f}, 0.5f, 2}, {{0, 0, 1}, 0.0f, 2},
                 {{0, 0, -1}, 1.0f, 1000}};
    Ref<ITexture> white = Ref<ITexture>::Adopt(graphics->GetWhiteTexture());
    ASSERT_TRUE(white);
    for (const auto& c : cases) {
        Ref<IMesh> mesh = MakeMesh(kTriangleVertices, kQuadIndices, c.normal);
        // Mid grey leaves headroom: light and ambient add up to 1.25, which would clip a white
        // mesh at 255 and hide errors. This second SetPositions replaces the colours set by
        // MakeMesh.
        std::vector<MeshVertex> grey = kTriangleVertices;
        for (auto& v : grey) v.colour = 0xFF808080u;
        ASSERT_EQ(mesh->SetPositions(grey.data(), 4), 0);
        // The returned vertices are not needed here. The call fills the mesh's output buffer,
        // which DrawFromStreamOutput reads below.
        StreamOut(mesh.Get(), 0, 4);

        Ref<ITexture> target = Target(kScreenWidth, kScreenHeight);
        graphics->SetRenderTarget(target.Get());
        PlainStates();
        device->SetShader(graphics->GetShader(46, 0));
        // Identity matrices at bytes 0 and 64 and a vector of ones at 128; the 128 bytes from 144
        // on stay zero.
        Ref<CConstantBuffer> vs = Block(272);
        PutMatrix(vs->Copy(), 0, Matrix4x4::MatrixIdentity());
        PutMatrix(vs->Copy(), 64, Matrix4x4::MatrixIdentity());
        const float one[4] = {1, 1, 1, 1};
        std::memcpy(vs->Copy().data() + 128, one, 16);
        Upload(vs.Get());
        Ref<CConstantBuffer> ps = Block(64);
        // Three float4 values: the light direction (0, 0, 1), the light colour 1 and the ambient
        // 0.25. The last 16 bytes of the block stay zero.
        const float lighting[12] = {0, 0, 1, 0, 1, 1, 1, 1, 0.25f, 0.25f, 0.25f, 1};
        std::memcpy(ps->Copy().data(), lighting, sizeof(lighting));
        Upload(ps.Get());
        SetVSConstantBuffer(device.Get(), 0, vs.Get());
        SetPSConstantBuffer(device.Get(), 0, ps.Get());
        graphics->SetTexture(0, white.Get());
        ASSERT_EQ(mesh->DrawFromStreamOutput(0, c.triangles), 0);
        graphics->ResetRenderTargets();
        const Pixels pixels = Read(target.Get());
        // Grey 128 times ambient plus diffuse: 160 for diffuse 1, 96 for 0.5 and 32 for 0.
        const int expected = static_cast<int>(std::lround(128.0f / 255.0f * (0.25f + c.diffuse) * 255.0f));
        // Only the red byte of each pixel is compared. The tolerance of 2 absorbs rounding in the
        // shader and in the 8-bit target.
        for (size_t i = 0; i < pixels.size(); i += 4)
            ASSERT_NEAR(pixels[i], std::min(expected, 255), 2) << "normal z " << c.normal[2] << " at " << i / 4;
    }
}

TEST_F(Scene3DPixelTest, SpriteQuadPlacedByWorldMatrixSamplesItsRectangle)
{
    // Texels: red, green, blue, white across.
    const Pixels picture = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    Ref<ITexture> texture = TargetWith(picture, 4, 1);
    Ref<ISprite3D> sprite = Ref<ISprite3D>::Adopt(graphics->CreateSprite3D(1, texture.Get()));
    ASSERT_TRUE(sprite);
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    // Begin's first flag opens the vertices for writing and its second the indices. Here only the
    // indices are written; the vertices follow in a batch of their own.
    sprite->Begin(0, 1);
    ASSERT_EQ(sprite->AddIndices(indices, 6), 0);
    sprite->End();
    // A 1 × 2 quad centred at x = 0.5: the right half of the screen, the
    // middle two texels (green, blue) across it.
    const Matrix4x4 world = Matrix4x4::GetTranslation(0.5f, 0, 0.5f);
    const float size[2] = {1, 2};
    const uint8_t colour[4] = {255, 255, 255, 255};
    // Left, top, width and height in texels, so this covers texels 1 and 2.
    const float rect[4] = {1, 0, 2, 1};
    sprite->Begin(1, 0);
    ASSERT_EQ(sprite->AddQuad(&world, size, colour, rect), 0);
    sprite->End();
    // Still the six from the first batch: with the index flag off, AddQuad added none and Begin
    // left the count alone.
    EXPECT_EQ(sprite->GetIndexCount(), 6);

    Ref<ITexture> target = BeginSimple(1, texture.Get());
    ASSERT_EQ(sprite->Draw(), 0);
    graphics->ResetRenderTargets();
    const Pixels pixels = Read(target.Get());
    // The half-texel inset makes the quad run from texel 1.5 to 2.5 over columns 16 to 31. Column
    // 23 samples 1.5 + 7.5 / 16 = 1.97, still green, and column 25 samples 2.09, blue. Column 15
    // lies just left of the quad.
    const struct {
        int x, y;
        std::array<uint8_t, 4> rgba;
    } cases[] = {{4, 8, {0, 0, 0, 0}}, {15, 3, {0, 0, 0, 0}}, {17, 2, {0, 255, 0, 255}}, {23, 14, {0, 255, 0, 255}},
                 {25, 1, {0, 0, 255, 255}}, {31, 15, {0, 0, 255, 255}}};
    for (const auto& c : cases) EXPECT_EQ(At(pixels, c.x, c.y), c.rgba) << c.x << "," << c.y;
}

TEST_F(Scene3DPixelTest, QuadTexelInsetAndTransparentQuadIndices)
{
    // Nothing is drawn in this test; the texture only supplies the size by which texel coordinates
    // are divided.
    Ref<ITexture> texture = Target(64, 64);
    Ref<ISprite3D> sprite = Ref<ISprite3D>::Adopt(graphics->CreateSprite3D(2, texture.Get()));
    ASSERT_TRUE(sprite);
    const Matrix4x4 world = Matrix4x4::GetTranslation(10, 20, 30);
    const float size[2] = {4, 2};
    const float rect[4] = {0, 0, 64, 64};
    // The two colours differ only in alpha, and alpha 0 is what makes a quad transparent to
    // AddQuad.
    const uint8_t clear[4] = {1, 2, 3, 0}, solid[4] = {1, 2, 3, 4};
    sprite->Begin(1, 1);
    ASSERT_EQ(sprite->AddQuad(&world, size, clear, rect), 0);
    ASSERT_EQ(sprite->AddQuad(&world, size, solid, rect), 0);
    // The vertex and index copies are reachable only through the concrete class. They are read
    // here before End, straight from CPU memory.
    auto* quads = static_cast<CSprite3D*>(sprite.Get());
    const auto* positions = static_cast<const float*>(quads->GetQuads().GetPositions()->CopyData());
    const auto* uv = static_cast<const float*>(quads->GetQuads().GetTexCoords()->CopyData());
    const auto* indices = static_cast<const uint16_t*>(quads->GetQuads().GetIndices()->CopyData());
    // Corners top-left, top-right, bottom-left, bottom-right, moved by world.
    const float corners[4][3] = {{8, 21, 30}, {12, 21, 30}, {8, 19, 30}, {12, 19, 30}};
    for (int v = 0; v < 4; ++v)
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(positions[4 * v + k], corners[v][k]) << v;
    uint32_t packed;
    // The fourth word of each position holds colour bits, not a number, so it is copied out as
    // bytes. Bytes 1, 2, 3, 0 read as 0x00030201 in little-endian order.
    std::memcpy(&packed, &positions[3], 4);
    EXPECT_EQ(packed, 0x00030201u);
    // Texture coordinates stop half a texel inside the rectangle, at the centres of its outer
    // texels: 0.5 and 63.5 of 64.
    const float lo = 0.5f / 64, hi = 63.5f / 64;
    const float expectedUv[8] = {lo, lo, hi, lo, lo, hi, hi, hi};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(uv[i], expectedUv[i]) << i;
    // The transparent quad: six zero indices, yet four vertices; the next
    // quad's indices start at its own vertices.
    const uint16_t expectedIndices[12] = {0, 0, 0, 0, 0, 0, 4, 5, 6, 6, 5, 7};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(indices[i], expectedIndices[i]) << i;
    EXPECT_EQ(sprite->GetVertexCount(), 8);
    // Past capacity: -1, nothing written, yet the running count grows.
    EXPECT_EQ(sprite->AddQuad(&world, size, solid, rect), -1);
    // 12 stored indices plus the 6 refused. The vertex count does not grow with them and stays at
    // 8.
    EXPECT_EQ(sprite->GetIndexCount(), 18);
    EXPECT_EQ(sprite->GetVertexCount(), 8);
    EXPECT_EQ(sprite->GetIndexSize(), 2);
    // After End the write flags are clear: adds do nothing.
    sprite->End();
    // A return of 0 therefore does not prove that a quad was stored; the unchanged vertex count
    // shows that it was not.
    EXPECT_EQ(sprite->AddQuad(&world, size, solid, rect), 0);
    EXPECT_EQ(sprite->GetVertexCount(), 8);
}

TEST_F(Scene3DPixelTest, LinesAndTrianglesDrawOnlyWhatWasStored)
{
    Ref<ILinePrimitive3D> lines = Ref<ILinePrimitive3D>::Adopt(graphics->CreateLinePrimitive3D(3));
    ASSERT_TRUE(lines);
    // Horizontal lines through rows 4 and 11; five indices make two lines.
    const float xyz[12] = {-1, 0.4375f, 0.5f, 1, 0.4375f, 0.5f, -1, -0.4375f, 0.5f, 1, -0.4375f, 0.5f};
    // A single colour, passed by pointer, serves all vertices of the call.
    const uint32_t red = 0xFF0000FFu;
    // The fifth index has no partner, so it is counted but draws nothing.
    const uint16_t indices[5] = {0, 1, 2, 3, 0};
    lines->Begin(1, 1);
    EXPECT_EQ(lines->AddColoredVertices(xyz, 4, &red), 0);
    EXPECT_EQ(lines->AddIndices(indices, 5), 0);
    lines->End();
    EXPECT_EQ(lines->GetVertexCount(), 4);
    EXPECT_EQ(lines->GetIndexCount(), 5);

    Ref<ITexture> target = BeginSimple(0, nullptr);
    ASSERT_EQ(lines->Draw(), 0);
    graphics->ResetRenderTargets();
    Pixels pixels = Read(target.Get());
    int redRows = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
        int count = 0;
        for (int x = 0; x < kScreenWidth; ++x) count += At(pixels, x, y)[0] == 255 ? 1 : 0;
        // A rasterised line may leave out its end pixel, so a row may be one pixel short. Anything
        // between that and an empty row is an error.
        EXPECT_TRUE(count == 0 || count >= kScreenWidth - 1) << y << ": " << count;
        redRows += count > 0 ? 1 : 0;
    }
    EXPECT_EQ(redRows, 2);

    // Triangles: a request past capacity grows the count but the draw uses
    // the stored indices only (one triangle covering the upper-left half).
    Ref<IPrimitive3D> triangles = Ref<IPrimitive3D>::Adopt(graphics->CreatePrimitive3D(1));
    ASSERT_TRUE(triangles);
    const float corners[9] = {-1, 1, 0.5f, 1, 1, 0.5f, -1, -1, 0.5f};
    const uint16_t triangle[3] = {0, 1, 2};
    triangles->Begin(1, 1);
    EXPECT_EQ(triangles->AddColoredVertices(corners, 3, &red), 0);
    EXPECT_EQ(triangles->AddIndices(triangle, 3), 0);
    // The same triangle again fills the six indices that a capacity of 1 allows. Drawing it twice
    // changes nothing, because blending is off.
    EXPECT_EQ(triangles->AddIndices(triangle, 3), 0);
    const uint16_t many[4] = {0, 1, 2, 0};
    EXPECT_EQ(triangles->AddIndices(many, 4), -1);
    EXPECT_EQ(triangles->AddVertices(corners, 4), -1);
    // 3 + 3 + 4 = 10 indices and 3 + 4 = 7 vertices: refused requests count in both totals here,
    // whereas a refused AddQuad leaves the vertex count alone.
    EXPECT_EQ(triangles->GetIndexCount(), 10);
    EXPECT_EQ(triangles->GetVertexCount(), 7);
    triangles->End();
    target = BeginSimple(0, nullptr);
    ASSERT_EQ(triangles->Draw(), 0);
    graphics->ResetRenderTargets();
    pixels = Read(target.Get());
    // One pixel on each side of the diagonal from the top-right to the bottom-left corner.
    EXPECT_EQ(At(pixels, 2, 2)[0], 255);
    EXPECT_EQ(At(pixels, 29, 13)[0], 0);
}

TEST_F(Scene3DPixelTest, BatchSizesPastTheSixteenBitIndexLimit)
{
    Ref<ITexture> texture = Target(4, 4);
    // 6n indices: 10922 quads fit in 65,532 16-bit indices, 10923 do not.
    // Sprites then take 32-bit indices; coloured lists, whose callers write
    // 16-bit indices, refuse.
    const struct {
        // The number of indices decides, not the number of vertices: 16383 quads have only 65,532
        // vertices, yet their 98,298 indices need the wide format. Zero is a valid size; a
        // negative one, or one whose 6n overflows an int, yields no object.
        int n;
        int spriteIndexSize;  // 0: not made
        bool primitiveMade;
    } cases[] = {{0, 2, true},      {1, 2, true},      {10922, 2, true}, {10923, 4, false},
                 {16383, 4, false}, {-1, 0, false}, {0x7FFFFFFF, 0, false}};
    for (const auto& c : cases) {
        Ref<ISprite3D> sprite = Ref<ISprite3D>::Adopt(graphics->CreateSprite3D(c.n, texture.Get()));
        EXPECT_EQ(sprite ? sprite->GetIndexSize() : 0, c.spriteIndexSize) << c.n;
        Ref<IPrimitive3D> primitive = Ref<IPrimitive3D>::Adopt(graphics->CreatePrimitive3D(c.n));
        EXPECT_EQ(static_cast<bool>(primitive), c.primitiveMade) << c.n;
    }
    // Two indices a line: 32767 lines need 65,534, while 32768 need 65,536 and are refused.
    EXPECT_TRUE(Ref<ILinePrimitive3D>::Adopt(graphics->CreateLinePrimitive3D(32767)));
    EXPECT_FALSE(Ref<ILinePrimitive3D>::Adopt(graphics->CreateLinePrimitive3D(32768)));
    // A sprite batch cannot be made without a texture.
    EXPECT_FALSE(Ref<ISprite3D>::Adopt(graphics->CreateSprite3D(1, nullptr)));
}

TEST_F(Scene3DPixelTest, MeshSettersReplaceAndRefuseWhatDoesNotFit)
{
    Ref<IMesh> mesh = Ref<IMesh>::Adopt(graphics->CreateMesh());
    // Before Create there is no position data, and setters refuse.
    EXPECT_EQ(mesh->GetPositionData(), nullptr);
    EXPECT_EQ(mesh->SetPositions(kTriangleVertices.data(), 4), -1);
    ASSERT_EQ(mesh->Create(4), 0);
    EXPECT_EQ(mesh->SetPositions(kTriangleVertices.data(), 4), 0);
    // Each call writes from element 0 and sets the count to its own size; it does not append.
    // Element 0 now holds source vertex 2.
    EXPECT_EQ(mesh->SetPositions(kTriangleVertices.data() + 2, 1), 0);
    EXPECT_EQ(mesh->GetVertexCount(), 1);
    const auto* positions = static_cast<const MeshVertex*>(mesh->GetPositionData());
    EXPECT_EQ(positions[0].colour, kTriangleVertices[2].colour);
    EXPECT_EQ(positions[1].colour, kTriangleVertices[1].colour);  // later elements stay
    EXPECT_EQ(mesh->SetPositions(kTriangleVertices.data(), 5), -1);
    EXPECT_EQ(mesh->SetSkinData(nullptr, 0), -1);  // no skin stream yet
    EXPECT_EQ(mesh->HasSkinStream(), 0);
    EXPECT_EQ(mesh->CreateSkinStream(), 0);
    // Asking again for a stream that exists succeeds.
    EXPECT_EQ(mesh->CreateSkinStream(), 0);
    EXPECT_EQ(mesh->HasSkinStream(), 1);
    EXPECT_EQ(mesh->GetBonesPerVertex(), 4);
    EXPECT_EQ(mesh->GetMaxBoneIndex(), 255);
    EXPECT_EQ(static_cast<CMesh*>(mesh.Get())->GetStreamFlags(), 0xF8u);

    // The CPU morph result: refused without a morph stream and for more
    // elements than the mesh has vertices.
    const float morph[5][6] = {{1, 2, 3, 0, 1, 0}, {4, 5, 6, 1, 0, 0}, {}, {}, {}};
    EXPECT_EQ(mesh->SetPositionsAndNormals(&morph[0][0], 2), -1);
    ASSERT_EQ(mesh->CreateMorphStream(), 0);
    // The array has five rows so that even this refused request points at valid memory. Its size
    // fails because the mesh was created for four vertices.
    EXPECT_EQ(mesh->SetPositionsAndNormals(&morph[0][0], 5), -1);
    ASSERT_EQ(mesh->SetPositionsAndNormals(&morph[0][0], 2), 0);
    // The pointer is fetched again after the write rather than reusing the earlier one.
    positions = static_cast<const MeshVertex*>(mesh->GetPositionData());
    const auto* normals = static_cast<const float*>(mesh->GetNormalData());
    EXPECT_EQ(positions[1].position[2], 6.0f);
    EXPECT_EQ(positions[1].colour, kTriangleVertices[1].colour);  // the fourth word stays
    // Normals take three floats each, so element 3 is the x of the second normal, from the row {4,
    // 5, 6, 1, 0, 0}.
    EXPECT_EQ(normals[3], 1.0f);
    // Four although only two elements were passed, unlike SetPositions, which sets the count to
    // the number given.
    EXPECT_EQ(mesh->GetVertexCount(), 4);  // the whole stream is reserved

    // Indices above 65,535 take 32 bits.
    ASSERT_EQ(mesh->CreateIndexBuffer(70000), 0);
    // The source elements must be as wide as the index buffer, so this array is 32-bit. A 16-bit
    // one of the same length would be read past its end.
    std::vector<uint32_t> wide(70000, 3);
    EXPECT_EQ(mesh->SetIndices(wide.data(), 70000), 0);
    EXPECT_EQ(mesh->GetIndexCount(), 70000);
}

}  // namespace

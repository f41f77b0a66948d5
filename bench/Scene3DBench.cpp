// 3D scene work per frame into a 1280 × 720 target:
// - particles: 20,000 particles as two batches of 10,000 (a batch of 16-bit
//   indices holds at most 10,922), each placed by its own world matrix,
//   uploaded and drawn with alpha blending; counter frame_ms.
// - skinning: a 50,000-vertex mesh with four influences per vertex over 64
//   bones, skinned through stream output and drawn from it, side by side
//   with the same skinning on the CPU into the same 96-byte vertices,
//   uploaded to the same buffer and drawn the same way. Counters gpu_ms and
//   cpu_ms per frame, ratio = gpu / cpu.
// Every frame ends by waiting for the GPU, so its work is counted.
#include "Zelta/Primitive2D.h"
#include "Zelta/Scene3D.h"
#include "OffscreenGraphics.h"
#include "render/GraphicsDevice.h"
#include "render/States.h"
#include "render/graphics/Geometry3D.h"
#include "render/graphics/GraphicsObject.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Zelta;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kParticlesPerBatch = 10000, kBatches = 2;
constexpr int kGridX = 250, kGridY = 200;  // 50,000 vertices
constexpr int kBones = 64;

// The mesh build hands this array to SetSkinData as raw memory, so the layout is part of the
// contract: four float weights first, then four bone indices of one byte each from byte 16, 20
// bytes in all.
struct SkinInfluence {
    float weight[4];
    uint8_t bone[4];
};

// Holds the device, the resources and the CPU-side arrays both benchmarks draw with. ready turns
// true only at the end of a complete setup, so a benchmark must test it before calling a frame
// method.
struct Fixture {
    Ref<CGraphicsDevice> device;
    Ref<CGraphics> graphics;
    Ref<ITexture> target;
    Ref<ITexture> texture;
    Ref<IParticle3D> batches[kBatches];
    Ref<IMesh> mesh;
    Ref<CConstantBuffer> bones, sceneVertex, scenePixel;
    Ref<CBlend> opaque;
    Ref<CRasterizer> noCull;
    // Rest positions kept on the CPU, because CpuSkinningFrame starts from them again each frame.
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<SkinInfluence> skin;
    std::vector<uint8_t> cpuVertices;
    // Filled by Animate and read by both skinning paths, so the two work on the same pose.
    Matrix4x4 palette[kBones];
    bool ready = false;

    Fixture()
    {
        if (!ZeltaBench::StartOffscreenGraphics(kWidth, kHeight, device, graphics)) return;
        target = Ref<ITexture>::Adopt(graphics->CreateRenderTarget(kWidth, kHeight, 2, 0, 0, 0));
        texture = Ref<ITexture>::Adopt(graphics->GetWhiteTexture());
        for (auto& batch : batches) {
            batch = Ref<IParticle3D>::Adopt(graphics->CreateParticle3D(kParticlesPerBatch, texture.Get()));
            if (!batch) return;
            const int alpha = Alpha;
            batch->SetBlendMode(&alpha);
        }
        ready = target && texture && BuildMesh();
    }

    ~Fixture()
    {
        for (auto& batch : batches) batch.Reset();
        mesh.Reset();
        target.Reset();
        texture.Reset();
        if (graphics) graphics->Finalize();
        graphics.Reset();
        device.Reset();
    }

    // Builds a flat 250 by 200 grid and everything the skinning frames need. The mesh calls report
    // failure as non-zero, and any failure returns false, which keeps ready false.
    bool BuildMesh()
    {
        const int n = kGridX * kGridY;
        mesh = Ref<IMesh>::Adopt(graphics->CreateMesh());
        if (mesh->Create(n) != 0 || mesh->CreateSkinStream() != 0) return false;
        // stream holds four floats per vertex: x, y, z and a packed colour. uv is never written,
        // so every vertex keeps the texture coordinate 0, 0.
        std::vector<float> stream(4 * static_cast<size_t>(n)), uv(2 * static_cast<size_t>(n)), normals, tangents;
        skin.resize(static_cast<size_t>(n));
        for (int y = 0; y < kGridY; ++y)
            for (int x = 0; x < kGridX; ++x) {
                const size_t v = static_cast<size_t>(y) * kGridX + static_cast<size_t>(x);
                // 1.8f * x is computed first, so the division is done in floats: x = 0 gives -0.9
                // and x = 249 gives 0.9.
                const float p[3] = {-0.9f + 1.8f * x / (kGridX - 1), -0.9f + 1.8f * y / (kGridY - 1), 0.5f};
                positions.insert(positions.end(), p, p + 3);
                std::memcpy(&stream[4 * v], p, 12);
                // The colour travels as raw bits in the fourth float. Assigning the integer
                // instead would convert its value and change the bits, hence the memcpy.
                const uint32_t white = 0xFFFFFFFFu;
                std::memcpy(&stream[4 * v + 3], &white, 4);
                normals.insert(normals.end(), {0, 0, -1});
                tangents.insert(tangents.end(), {1, 0, 0, 0, 1, 0});
                for (int k = 0; k < 4; ++k) {
                    // Blocks of 8 by 8 vertices share their bones. For x = 20, y = 17 the sum is 2
                    // + 14 + k * 13, which gives bones 16, 29, 42 and 55. The steps of 13 keep the
                    // four bones of a vertex distinct.
                    skin[v].bone[k] = static_cast<uint8_t>((x / 8 + y / 8 * 7 + k * 13) % kBones);
                    // 0.4 and three times 0.2 add up to 1, so blending the matrices does not scale
                    // the vertex.
                    skin[v].weight[k] = k == 0 ? 0.4f : 0.2f;
                }
            }
        std::vector<uint32_t> indices;
        for (int y = 0; y + 1 < kGridY; ++y)
            for (int x = 0; x + 1 < kGridX; ++x) {
                // Two triangles per cell with the same winding. The first cell gives 0, 1, 250 and
                // 250, 1, 251.
                const uint32_t a = static_cast<uint32_t>(y * kGridX + x), b = a + 1, c = a + kGridX, d = c + 1;
                indices.insert(indices.end(), {a, b, c, c, b, d});
            }
        const auto count = static_cast<unsigned>(n);
        if (mesh->SetPositions(stream.data(), count) || mesh->SetTexCoords(uv.data(), count) ||
            mesh->SetNormals(normals.data(), count) || mesh->SetTangents(tangents.data(), count) ||
            mesh->SetSkinData(skin.data(), count) || mesh->CreateIndexBuffer(static_cast<int>(indices.size())) ||
            mesh->SetIndices(indices.data(), static_cast<unsigned>(indices.size())) || mesh->CreateInputLayout())
            return false;
        // Room for 255 matrices, one for each byte index from 0 to 254; the index 255 is the one
        // CpuSkinningFrame skips. Only the first 64 are ever filled.
        bones = Block(255 * 64);
        sceneVertex = Block(272);
        scenePixel = Block(64);
        Matrix4x4 identity = Matrix4x4::MatrixIdentity();
        Put(sceneVertex.Get(), 0, identity);
        Put(sceneVertex.Get(), 64, identity);
        const float white[4] = {1, 1, 1, 1};
        std::memcpy(sceneVertex->Copy().data() + 128, white, 16);
        const float light[12] = {0, 0, 1, 0, 1, 1, 1, 1, 0.2f, 0.2f, 0.2f, 1};
        std::memcpy(scenePixel->Copy().data(), light, sizeof(light));
        // Until here only the CPU copies were written. Neither block changes later, so one upload
        // serves all frames.
        device->UpdateBuffer(sceneVertex->GetBuffer(), sceneVertex->Copy().data());
        device->UpdateBuffer(scenePixel->GetBuffer(), scenePixel->Copy().data());
        opaque = Ref<CBlend>::Adopt(new CBlend);
        opaque->CreateDisabled(1, 1, 1, 1);
        noCull = Ref<CRasterizer>::Adopt(new CRasterizer);
        noCull->Create(2, 0);
        // CpuSkinningFrame writes only some floats of each 96-byte vertex; the others keep these
        // zeros.
        cpuVertices.assign(96 * static_cast<size_t>(n), 0);
        // Asks for both shaders the skinning frames use, so a missing one shows up here and not in
        // the middle of a measurement.
        return graphics->GetShader(72, 1) && graphics->GetShader(46, 0);
    }

    // The copy starts as zeros, so bytes a caller leaves alone are uploaded as zeros.
    Ref<CConstantBuffer> Block(size_t bytes)
    {
        auto block = Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device.Get()));
        block->Copy().assign(bytes, 0);
        block->Create();
        return block;
    }

    // Writes the transposed matrix into the CPU copy only; the caller must follow with
    // UpdateBuffer. The block needs 64 bytes from the given offset.
    static void Put(CConstantBuffer* block, size_t byte, const Matrix4x4& m)
    {
        Matrix4x4 t;
        t.Transpose(m);
        std::memcpy(block->Copy().data() + byte, t.m, 64);
    }

    void ParticleFrame(int frame)
    {
        graphics->SetRenderTarget(target.Get());
        const int on = 1;
        const float size[2] = {0.02f, 0.02f};
        const float rect[4] = {0, 0, 4, 1};
        // Runs on across the batches, so the second one continues at 10,000 and does not repeat
        // the first.
        int i = 0;
        for (auto& batch : batches) {
            batch->Begin(&on, &on);
            for (int p = 0; p < kParticlesPerBatch; ++p, ++i) {
                // Index and frame are added, so each frame a particle moves to the place its
                // successor had. With i + frame = 100 the angle is 0.1 and the position about
                // 0.69, 0.43.
                const float angle = 0.001f * static_cast<float>(i + frame);
                const Matrix4x4 world = Matrix4x4::GetRotationZ(static_cast<float>(i % 360)) *
                                        Matrix4x4::GetTranslation(0.9f * std::cos(angle * 7), 0.9f * std::sin(angle * 5), 0.5f);
                const uint8_t colour[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 3), 200, 160};
                batch->AddQuad(&world, size, colour, rect);
            }
            batch->End();
            const Matrix4x4 identity = Matrix4x4::MatrixIdentity();
            batch->Draw(&identity);
        }
        graphics->ResetRenderTargets();
        // Blocks until the GPU is done; without it the timer would see little more than the
        // submission.
        glFinish();
    }

    // Depends only on the frame number, so both paths get equal palettes for the same frame. For
    // frame 28 and bone 7, 35 % 30 = 5 gives a rotation argument of 1.0 and a shift of 0.002.
    void Animate(int frame)
    {
        for (int b = 0; b < kBones; ++b)
            palette[b] = Matrix4x4::GetRotationZ(static_cast<float>((frame + b) % 30) * 0.2f) *
                         Matrix4x4::GetTranslation(0.001f * static_cast<float>(b % 5), 0, 0);
    }

    // The half both paths share. The stream output buffer must already hold this frame's skinned
    // vertices.
    void DrawSkinned()
    {
        graphics->SetRenderTarget(target.Get());
        graphics->SetBlend(opaque.Get());
        graphics->SetRasterizer(noCull.Get());
        device->SetShader(graphics->GetShader(46, 0));
        // GpuSkinningFrame leaves the bones in slot 0, so the scene block has to be bound again
        // before this draw.
        SetVSConstantBuffer(device.Get(), 0, sceneVertex.Get());
        SetPSConstantBuffer(device.Get(), 0, scenePixel.Get());
        graphics->SetTexture(0, texture.Get());
        // 249 * 199 cells with two triangles each make 99,102.
        mesh->DrawFromStreamOutput(0, (kGridX - 1) * (kGridY - 1) * 2);
        graphics->ResetRenderTargets();
        glFinish();
    }

    void GpuSkinningFrame(int frame)
    {
        Animate(frame);
        // All matrices go into the copy first, so the palette costs one upload.
        for (int b = 0; b < kBones; ++b) Put(bones.Get(), static_cast<size_t>(64 * b), palette[b]);
        device->UpdateBuffer(bones->GetBuffer(), bones->Copy().data());
        SetVSConstantBuffer(device.Get(), 0, bones.Get());
        device->SetShader(graphics->GetShader(72, 1));
        mesh->SetStreamOutputTarget();
        // Runs over the 50,000 vertices and not over the indices, so each is skinned once, as in
        // the CPU loop.
        mesh->DrawToStreamOutput(0, kGridX * kGridY);
        DrawSkinned();
    }

    void CpuSkinningFrame(int frame)
    {
        Animate(frame);
        const size_t n = static_cast<size_t>(kGridX) * kGridY;
        for (size_t v = 0; v < n; ++v) {
            Matrix4x4 blend;
            // The weighted matrices are added up below, so the sum must start from zero.
            blend.Clear();
            for (int k = 0; k < 4; ++k)
                if (skin[v].bone[k] != 255) blend += palette[skin[v].bone[k]] * skin[v].weight[k];
            Vector4D p(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2], 1.0f);
            // With w = 0 the bones' translation does not reach the normal.
            Vector4D normal(0, 0, -1, 0);
            p.Transform(blend);
            normal.Transform(blend);
            // A vertex is 24 floats: position in 0 to 3, ones in 4 to 7, normal in 12 to 14.
            auto* out = reinterpret_cast<float*>(cpuVertices.data() + 96 * v);
            out[0] = p.x, out[1] = p.y, out[2] = p.z, out[3] = 1.0f;
            out[4] = out[5] = out[6] = out[7] = 1.0f;
            out[12] = normal.x, out[13] = normal.y, out[14] = normal.z;
        }
        CMesh* inner = static_cast<CMesh*>(mesh.Get());
        // UpdateBuffer is given no size, so cpuVertices must be at least as large as the stream
        // output buffer.
        device->UpdateBuffer(inner->GetStreamOutput()->GetBuffer(), cpuVertices.data());
        DrawSkinned();
    }
};

Fixture& Shared()
{
    // Built on the first call, which both benchmarks make before their loops, so setup stays out
    // of the timings.
    static Fixture fixture;
    return fixture;
}

void BM_Particles(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    double total = 0;
    int frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // frames drives the animation and is also the divisor of the average.
        f.ParticleFrame(frames);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++frames;
    }
    state.counters["frame_ms"] = total * 1000.0 / frames;
}
// Real time, because waiting for the GPU may use hardly any CPU time.
BENCHMARK(BM_Particles)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_SkinningStreamOutputAgainstCpu(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    double gpu = 0, cpu = 0;
    int frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        f.GpuSkinningFrame(frames);
        // Ends the GPU side and starts the CPU side. The benchmark's own time covers both, so only
        // the counters tell them apart.
        const auto middle = std::chrono::steady_clock::now();
        f.CpuSkinningFrame(frames);
        const auto end = std::chrono::steady_clock::now();
        gpu += std::chrono::duration<double>(middle - start).count();
        cpu += std::chrono::duration<double>(end - middle).count();
        ++frames;
    }
    state.counters["gpu_ms"] = gpu * 1000.0 / frames;
    state.counters["cpu_ms"] = cpu * 1000.0 / frames;
    // Below 1 the GPU path is faster: 2 s against 8 s gives 0.25.
    state.counters["ratio"] = gpu / cpu;
}
BENCHMARK(BM_SkinningStreamOutputAgainstCpu)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

/*
 * Notes what a particle system asks of the graphics device, so that a test can read it back
 * afterwards. ParticleGraphics makes the batches, states and constant sets, keeps them in its own
 * lists and gives the system plain pointers to them. A batch gathers geometry from Begin on and
 * notes each Draw, a state keeps the latest value of the settings it records, and a constant
 * buffer keeps raw bytes that are read by offset. The objects live as long as the graphics object,
 * so it has to outlast the system that uses them. simpleDefinition supplies a small input for such
 * a system.
 */
#pragma once

// Engine stand-ins for particle systems: a graphics device that hands out
// recording particle batches, device states and constant buffers, and a
// definition of a small system.

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeEngine.h"
#include "Zelta/DeviceState.h"
#include "Zelta/Scene3D.h"
#include "particle/ParticleParameter.h"

namespace OstrelTest {


class FakeBatch : public Counted<Zelta::IParticle3D> {
public:
    explicit FakeBatch(int capacity, Zelta::ITexture* texture) : capacity(capacity), texture(texture) {}
    // Holds copies of what the pointers led to, so the caller may reuse its matrix and arrays for
    // the next quad.
    struct Quad {
        Zelta::Matrix4x4 world;
        float size[2];
        uint8_t colour[4];
        float rect[4];
    };
    // The two flags empty the vertices and the indices separately, so a batch can keep its indices
    // while its quads are written anew. The comma puts both the count and the quads under the
    // first condition. The texture coordinates and draws are not emptied here and gather over the
    // batch's life.
    void Begin(const int* v, const int* i) override
    {
        ++begins;
        if (*v) vertices = 0, quads.clear();
        if (*i) indices.clear();
    }
    void End() override { ++ends; }
    int AddQuad(const Zelta::Matrix4x4* world, const float size[2], const uint8_t colour[4],
                const float rect[4]) override
    {
        Quad q{*world, {size[0], size[1]}, {colour[0], colour[1], colour[2], colour[3]},
               {rect[0], rect[1], rect[2], rect[3]}};
        quads.push_back(q);
        // A quad counts as four vertices but adds no indices: those come only through AddIndices.
        vertices += 4;
        return 0;
    }
    // The data has no type of its own, so the caller must have written it in the width that
    // GetIndexSize reports. Both widths are stored as 32 bits, and tests need not care which was
    // used.
    int AddIndices(const void* data, unsigned count) override
    {
        if (GetIndexSize() == 4) {
            const auto* p = static_cast<const uint32_t*>(data);
            indices.insert(indices.end(), p, p + count);
        } else {
            const auto* p = static_cast<const uint16_t*>(data);
            indices.insert(indices.end(), p, p + count);
        }
        return 0;
    }
    int AddVertices(const void*, const void* uv, unsigned count) override
    {
        // Two floats per vertex: vertex 2 is read from t[4] and t[5]. The positions are not
        // recorded, only counted.
        const auto* t = static_cast<const float*>(uv);
        for (unsigned k = 0; k < count; ++k) texCoords.push_back({t[2 * k], t[2 * k + 1]});
        vertices += static_cast<int>(count);
        return 0;
    }
    void Advance(unsigned, unsigned) override {}
    int GetVertexCount() override { return vertices; }
    int GetIndexCount() override { return static_cast<int>(indices.size()); }
    // The engine's width: 32-bit indices once 6 per quad pass 16 bits.
    int GetIndexSize() override { return 6 * capacity > Zelta::kMaxShortIndexCount ? 4 : 2; }
    void SetBlendMode(const int* mode) override { blendMode = *mode; }
    int SetCullMode(const int* cull) override
    {
        cullMode = *cull;
        return 0;
    }
    void SetDither(Zelta::ITexture* t, const float offset[2]) override
    {
        dither = t;
        ditherSize[0] = offset[0];
        ditherSize[1] = offset[1];
    }
    int Draw(const Zelta::Matrix4x4* m) override
    {
        // Copies the matrix, so the length of the list is the number of Draw calls. DrawGeometry
        // leaves no trace.
        draws.push_back(*m);
        return 0;
    }
    int DrawGeometry() override { return 0; }
    void SetColorBlendMode(const int* mode) override { colourMode = *mode; }

    int capacity;
    Zelta::ITexture* texture;
    int begins = 0, ends = 0, vertices = 0;
    std::vector<Quad> quads;
    std::vector<uint32_t> indices;
    std::vector<std::array<float, 2>> texCoords;
    // -1 stands for never set, which keeps it apart from a mode of 0.
    int blendMode = -1, cullMode = -1, colourMode = -1;
    Zelta::ITexture* dither = nullptr;
    float ditherSize[2] = {0, 0};
    std::vector<Zelta::Matrix4x4> draws;
};

class RecordingConstantBuffer : public Counted<Zelta::IConstantBuffer> {
public:
    explicit RecordingConstantBuffer(int size) : bytes(static_cast<size_t>(size), 0) {}
    void SetData(int reg, int offset, const void* source, int count) override
    {
        // A register is four values of 4 bytes and the offset counts values, while count is in
        // bytes. Register 2 with offset 1 starts at (2 x 4 + 1) x 4 = byte 36.
        const size_t at = static_cast<size_t>(reg * 4 + offset) * 4;
        // A write that would pass the end is left out whole and not cut: in a 64-byte buffer 8
        // bytes at 56 are stored, but 12 bytes there change nothing.
        if (at + static_cast<size_t>(count) <= bytes.size()) std::memcpy(bytes.data() + at, source, count);
    }
    int Update() override { return 0; }
    // Reads by byte position, not by register. Copying the bytes works at any alignment, but T
    // must be a plain type and must end within the buffer, which is not checked.
    template <class T>
    T at(size_t byte) const
    {
        T v;
        std::memcpy(&v, bytes.data() + byte, sizeof v);
        return v;
    }
    std::vector<uint8_t> bytes;
};

class FakeConstantSet : public Counted<Zelta::IConstantBufferSet> {
public:
    Zelta::IConstantBuffer* CreateVSBuffer(int index, int size) override
    {
        // Making a buffer again at the same index destroys the one before it, and pointers to that
        // one are then no longer valid. The index must be below 16.
        vs[index] = std::make_unique<RecordingConstantBuffer>(size);
        return vs[index].get();
    }
    Zelta::IConstantBuffer* CreatePSBuffer(int index, int size) override
    {
        ps[index] = std::make_unique<RecordingConstantBuffer>(size);
        return ps[index].get();
    }
    void SetVSBuffer(int, Zelta::IConstantBuffer*) override {}
    void SetPSBuffer(int, Zelta::IConstantBuffer*) override {}
    // Gives null for an index where no buffer was made.
    Zelta::IConstantBuffer* GetVSBuffer(int index) override { return vs[index].get(); }
    Zelta::IConstantBuffer* GetPSBuffer(int index) override { return ps[index].get(); }
    // Counts the call and, through the comma, still returns 0.
    int UpdateAll() override { return ++updates, 0; }
    int Bind(Zelta::CShader*) override { return 0; }
    std::unique_ptr<RecordingConstantBuffer> vs[16], ps[16];
    int updates = 0;
};

class FakeState : public Counted<Zelta::IDeviceState> {
public:
    // Keeps the bare pointer without taking a reference, so the set has to be kept alive
    // elsewhere.
    void SetConstantBufferSet(Zelta::IConstantBufferSet* set) override { constants = set; }
    Zelta::IConstantBufferSet* GetConstantBufferSet() override { return constants; }
    int SetShader(int g, unsigned i) override
    {
        group = g;
        variant = static_cast<int>(i);
        return 0;
    }
    int SetShaderFiles(int, const char*, const char*) override { return 0; }
    void SetTexture(int index, Zelta::ITexture* t) override { textures[index] = t; }
    int SetSampler(int index, int filter, unsigned address, const float*) override
    {
        // Only the filter and the address mode are kept. The float values are dropped, and
        // SetSamplerMipLinear does not change this entry.
        samplers[index] = {filter, static_cast<int>(address)};
        return 0;
    }
    int SetSamplerMipLinear(int, int, unsigned, const float*) override { return 0; }
    void CopyResources(Zelta::IDeviceState*) override {}
    int SetDepth(int enable, int write, int comparison) override
    {
        depth = {enable, write, comparison};
        return 0;
    }
    int SetDepthStencil(int, int, int, int, int, int, int, int, int) override { return 0; }
    int SetDepthDisabled() override { return 0; }
    void SetStencilRef(int) override {}
    int SetCullMode(const int& c) override
    {
        cull = c;
        return 0;
    }
    int SetBlend(int, int, int, int, int, int, int, int) override { return 0; }
    int SetBlendSeparate(int enable, int op, int src, int dst, int aop, int asrc, int adst, int, int, int,
                         int) override
    {
        // Keeps the first seven arguments in call order and drops the last four. SetBlend and
        // SetBlendDisabled do not write here, so the field shows only what came through this call.
        blend = {enable, op, src, dst, aop, asrc, adst};
        return 0;
    }
    int SetBlendDisabled(int, int, int, int) override { return 0; }
    int ReservedA() override { return 0; }
    int Apply() override { return 0; }
    void ApplyConstantBufferSet(Zelta::IConstantBufferSet*) override {}
    void Commit() override {}
    void ReservedB() override {}

    Zelta::IConstantBufferSet* constants = nullptr;
    int group = -1, variant = -1, cull = -1;
    Zelta::ITexture* textures[16] = {};
    std::array<int, 2> samplers[16] = {};
    std::array<int, 3> depth{-1, -1, -1};
    std::array<int, 7> blend{-1, -1, -1, -1, -1, -1, -1};
};

// Hands out recording batches, states and constant sets (owned here).
class ParticleGraphics : public FakeGraphics {
public:
    Zelta::IParticle3D* CreateParticle3D(int n, Zelta::ITexture* texture) override
    {
        // Gives null for an empty batch or a missing texture, and adds nothing to the list in that
        // case.
        if (n <= 0 || !texture) return nullptr;
        batchList.push_back(std::make_unique<FakeBatch>(n, texture));
        // The count starts at the one reference that the caller now holds.
        batchList.back()->refs = 1;
        return batchList.back().get();
    }
    Zelta::IDeviceState* CreateDeviceState() override
    {
        stateList.push_back(std::make_unique<FakeState>());
        stateList.back()->refs = 1;
        return stateList.back().get();
    }
    Zelta::IConstantBufferSet* CreateConstantBufferSet() override
    {
        setList.push_back(std::make_unique<FakeConstantSet>());
        setList.back()->refs = 1;
        return setList.back().get();
    }
    Zelta::ITexture* CreateTexture(int w, int h) override
    {
        // Goes into the list inherited from FakeGraphics, not into one of the lists below.
        made.push_back(new FakeTexture(w, h));
        made.back()->refs = 1;
        return made.back();
    }
    Zelta::ITexture* GetDitherTexture() override
    {
        // The same texture is returned each time with one more reference, so every call has to be
        // matched by a release.
        dither.AddRef();
        return &dither;
    }
    // Entries stay in the order they were made. The unique_ptr keeps each object at its address
    // when the vector grows, so pointers already handed out remain valid.
    std::vector<std::unique_ptr<FakeBatch>> batchList;
    std::vector<std::unique_ptr<FakeState>> stateList;
    std::vector<std::unique_ptr<FakeConstantSet>> setList;
    FakeTexture dither{4, 4};
};

// A definition of n particles on one loadable 32 x 16 texture.
inline Ostrel::SParticleDefinition simpleDefinition(const char* name, int count)
{
    Ostrel::SParticleDefinition d;
    auto& p = d.parameter;
    p.is_use_particle = 1;
    std::strcpy(p.particle_name, name);
    std::strcpy(p.texture_filename, "spark.png");
    p.texture_count = 1;
    p.texture_use_count = 1;
    // Only the base count is set and the random part stays off, so the number of particles is
    // exactly the one asked for.
    p.occur.particle_num.num = count;
    p.sprite.blend_mode = 1;
    p.sprite.size.start = {1.0f, 1.0f, 0, {0, 0}, 0};
    p.sprite.color.start = {255, 255, 255, 255};
    // The number of trail points stays 0, so this time alone makes no trail. A test that wants one
    // has to set polyline.num.
    p.polyline.time = 500.0f;
    // The reader would fill this list from the record. Here no file is read, so it has to be kept
    // in step with texture_filename and texture_count by hand.
    d.textures = {"spark.png"};
    return d;
}

}  // namespace OstrelTest

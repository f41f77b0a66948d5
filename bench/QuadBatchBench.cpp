// 2D quads: 10,000 quads in one batch per frame into a 1280 × 720 target,
// for several blend modes, against the same quads drawn by a minimal GL
// program in this benchmark (one vertex buffer, one index buffer, one
// shader, the blend unit set as the engine sets it). For the modes the
// engine blends in its shader, the baseline does that same work the
// cheapest way GL allows: it copies the target into a second texture with
// one blit, and its shader reads the copy under each fragment, applies the
// same blend formula and leaves plain alpha blending to the blend unit.
// Each frame fills the vertices, uploads them and draws; reading one pixel
// of the target ends the frame, so the GPU's work is counted.
// Counters: engine_ms and baseline_ms per frame, ratio = engine / baseline
// (goal: 1.2 or below), fps of the engine side.
#include "Zelta/Primitive2D.h"
#include "Zelta/Vector.h"
#include "OffscreenGraphics.h"
#include "render/GraphicsDevice.h"
#include "render/Surface.h"
#include "render/graphics/GraphicsObject.h"

#include "GLBenchSupport.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace Zelta;
using namespace BenchSupport;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kQuads = 10000;

struct Quad {
    Vector4D corners[4];
    uint32_t colours[4];
};

std::vector<Quad> MakeQuads()
{
    std::vector<Quad> quads(kQuads);
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (auto& q : quads) {
        const float x = static_cast<float>(next() % (kWidth - 32)), y = static_cast<float>(next() % (kHeight - 32));
        const float w = 8.0f + static_cast<float>(next() % 24), h = 8.0f + static_cast<float>(next() % 24);
        auto cx = [](float px) { return 2.0f * px / kWidth - 1.0f; };
        auto cy = [](float py) { return 1.0f - 2.0f * py / kHeight; };
        q.corners[0] = Vector4D(cx(x), cy(y), 0, 1);
        q.corners[1] = Vector4D(cx(x + w), cy(y), 0, 1);
        q.corners[2] = Vector4D(cx(x), cy(y + h), 0, 1);
        q.corners[3] = Vector4D(cx(x + w), cy(y + h), 0, 1);
        const uint32_t colour = (next() & 0x00FFFFFFu) | 0xA0000000u;
        for (auto& c : q.colours) c = colour;
    }
    return quads;
}

// The blend formula of a mode the engine blends in its shader, per channel
// of destination d and source s; null for the modes the blend unit does.
const char* ShaderBlendFormula(int mode)
{
    switch (mode) {
    case Overlay: return "d < 0.5 ? 2.0 * d * s : 1.0 - 2.0 * (1.0 - d) * (1.0 - s)";
    case Difference: return "abs(d - s)";
    default: return nullptr;
    }
}

// The baseline: what a hand-written GL program does for the same frame.
struct Baseline {
    GLuint program = 0, vao = 0, vbo = 0, ibo = 0, fbo = 0, colour = 0;
    // The target's copy the shader-blended modes read, and their programs.
    GLuint copy = 0, copyFbo = 0;
    std::map<int, GLuint> blendPrograms;
    std::vector<uint8_t> vertices;

    GLuint BlendProgram(int mode)
    {
        const char* formula = ShaderBlendFormula(mode);
        if (!formula) return 0;
        GLuint& made = blendPrograms[mode];
        if (made) return made;
        const char* vs = "#version 330 core\n"
                         "layout(location = 0) in vec4 p; layout(location = 1) in vec4 c; out vec4 v; out vec2 uv;\n"
                         "void main() { gl_Position = p; v = c; uv = p.xy * 0.5 + 0.5; }\n";
        const std::string fs = std::string("#version 330 core\n"
                                           "uniform sampler2D destination; in vec4 v; in vec2 uv;\n"
                                           "layout(location = 0) out vec4 o;\n"
                                           "float Channel(float d, float s) { return ") +
                               formula +
                               "; }\n"
                               "void main() {\n"
                               "    vec3 d = texture(destination, uv).rgb; vec3 s = clamp(v.rgb, 0.0, 1.0);\n"
                               "    o = vec4(Channel(d.r, s.r), Channel(d.g, s.g), Channel(d.b, s.b), v.a);\n"
                               "}\n";
        made = LinkProgram(vs, fs.c_str());
        return made;
    }

    bool Create()
    {
        const SavedGLState saved;
        const char* vs = "#version 330 core\n"
                         "layout(location = 0) in vec4 p; layout(location = 1) in vec4 c; out vec4 v;\n"
                         "void main() { gl_Position = p; v = c; }\n";
        const char* fs = "#version 330 core\n"
                         "in vec4 v; layout(location = 0) out vec4 o; void main() { o = v; }\n";
        program = LinkProgram(vs, fs);
        if (!program) return false;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        vertices.resize(static_cast<size_t>(kQuads) * 4 * 20);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size()), nullptr, GL_DYNAMIC_DRAW);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, reinterpret_cast<const void*>(16));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        std::vector<uint16_t> indices;
        for (uint16_t i = 0; i < kQuads; ++i) {
            const uint16_t v = static_cast<uint16_t>(4 * i);
            for (uint16_t k : {v, uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 1), uint16_t(v + 3), uint16_t(v + 2)})
                indices.push_back(k);
        }
        glGenBuffers(1, &ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 2), indices.data(),
                     GL_STATIC_DRAW);
        if (!CreateColourTarget(kWidth, kHeight, colour, fbo) || !CreateColourTarget(kWidth, kHeight, copy, copyFbo))
            return false;
        glBindTexture(GL_TEXTURE_2D, copy);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        for (int mode : {Overlay, Difference})
            if (!BlendProgram(mode)) return false;
        return true;
    }

    void Frame(const std::vector<Quad>& quads, int mode)
    {
        const SavedGLState saved;
        uint8_t* out = vertices.data();
        for (const auto& q : quads)
            for (int i = 0; i < 4; ++i) {
                const float p[4] = {q.corners[i].x, q.corners[i].y, q.corners[i].z, q.corners[i].w};
                std::memcpy(out, p, 16);
                std::memcpy(out + 16, &q.colours[i], 4);
                out += 20;
            }
        const GLuint blendProgram = BlendProgram(mode);
        GLint activeUnit = 0, unitTexture = 0, unitSampler = 0;
        if (blendProgram) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copyFbo);
            glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            // The engine tracks what its stages hold: unit 0 is put back.
            glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
            glActiveTexture(GL_TEXTURE0);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &unitTexture);
            glGetIntegerv(GL_SAMPLER_BINDING, &unitSampler);
            glBindTexture(GL_TEXTURE_2D, copy);
            glBindSampler(0, 0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, kWidth, kHeight);
        glUseProgram(blendProgram ? blendProgram : program);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices.size()), vertices.data());
        SetEngineBlend(mode);
        glDrawElements(GL_TRIANGLES, kQuads * 6, GL_UNSIGNED_SHORT, nullptr);
        if (blendProgram) {
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(unitTexture));
            glBindSampler(0, static_cast<GLuint>(unitSampler));
            glActiveTexture(static_cast<GLenum>(activeUnit));
        }
        ReadOnePixel(colour);
    }
};

struct Fixture {
    Ref<CGraphicsDevice> device;
    Ref<CGraphics> graphics;
    Ref<ITexture> target;
    Ref<IPrimitive2D> batch;
    std::vector<Quad> quads = MakeQuads();
    Baseline baseline;
    bool ready = false;

    Fixture()
    {
        if (!ZeltaBench::StartOffscreenGraphics(kWidth, kHeight, device, graphics)) return;
        target = Ref<ITexture>::Adopt(graphics->CreateRenderTarget(kWidth, kHeight, 2, 0, 0, 0));
        batch = Ref<IPrimitive2D>::Adopt(graphics->CreatePrimitive2D(kQuads));
        ready = target && batch && baseline.Create();
        if (!ready) return;
        // The engine's frame must draw: a frame over a cleared target leaves
        // quads behind.
        const float clear[4] = {0, 0, 0, 0};
        graphics->ClearRenderTarget(target.Get(), clear);
        batch->SetBlendMode(Opaque);
        EngineFrame();
        std::vector<uint8_t> pixels;
        device->ReadPixels(target->GetSurface(), pixels);
        size_t drawn = 0;
        for (size_t i = 3; i < pixels.size(); i += 4) drawn += pixels[i] != 0;
        ready = drawn > pixels.size() / 16;
    }

    ~Fixture()
    {
        batch.Reset();
        target.Reset();
        if (graphics) graphics->Finalize();
        graphics.Reset();
        device.Reset();
    }

    void EngineFrame()
    {
        graphics->SetRenderTarget(target.Get());
        batch->ClearVertices();
        for (const auto& q : quads) batch->AddQuad(q.corners, q.colours);
        batch->UploadVertices();
        batch->Draw(nullptr, nullptr, nullptr);
        graphics->ResetRenderTargets();
        ReadOnePixel(target->GetSurface()->texture->GetName());
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_QuadBatchAgainstPlainGL(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    const int mode = static_cast<int>(state.range(0));
    f.batch->SetBlendMode(mode);
    RunSideBySide(state, [&] { f.EngineFrame(); }, [&] { f.baseline.Frame(f.quads, mode); });
}
// Opaque, alpha, add, multiply, screen, and two modes that blend in the
// shader against a copy of the target.
BENCHMARK(BM_QuadBatchAgainstPlainGL)
    ->Arg(Opaque)->Arg(Alpha)->Arg(Add)->Arg(Mul)->Arg(Screen)->Arg(Overlay)->Arg(Difference)
    ->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace

// 2D quads: 10,000 quads in one batch per frame into a 1280 × 720 target,
// for several blend modes, against the same quads drawn by a minimal GL
// program in this benchmark (one vertex buffer, one index buffer, one
// shader, the blend unit set as the engine sets it; for the modes the engine
// blends in its shader against a copy of the target, plain alpha blending). Each frame fills the vertices, uploads them and
// draws; reading one pixel of the target ends the frame, so the GPU's work
// is counted.
// Counters: engine_ms and baseline_ms per frame, ratio = engine / baseline
// (goal: 1.2 or below).
#include "Zelta/Primitive2D.h"
#include "Zelta/Vector.h"
#include "OffscreenGraphics.h"
#include "render/GraphicsDevice.h"
#include "render/Surface.h"
#include "render/graphics/GraphicsObject.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Zelta;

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

// Reading a pixel of a texture waits until everything drawn into it is
// done: both sides end their frame this way.
void ReadOnePixel(GLuint texture)
{
    static GLuint reader = 0;
    if (!reader) glGenFramebuffers(1, &reader);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, reader);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    uint8_t pixel[4];
    glReadPixels(kWidth / 2, kHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    benchmark::DoNotOptimize(pixel);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
}

// The engine keeps track of what it bound; the baseline's own calls put
// back every binding and setting they change.
struct SavedGLState {
    GLint drawFramebuffer = 0, readFramebuffer = 0, vertexArray = 0, arrayBuffer = 0, program = 0, texture = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    GLint blendSource = 0, blendDestination = 0, blendSourceAlpha = 0, blendDestinationAlpha = 0;
    GLboolean blend = GL_FALSE;

    SavedGLState()
    {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blendSource);
        glGetIntegerv(GL_BLEND_DST_RGB, &blendDestination);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSourceAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDestinationAlpha);
        blend = glIsEnabled(GL_BLEND);
    }

    ~SavedGLState()
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
        glBindVertexArray(static_cast<GLuint>(vertexArray));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
        glUseProgram(static_cast<GLuint>(program));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glBlendFuncSeparate(static_cast<GLenum>(blendSource), static_cast<GLenum>(blendDestination),
                            static_cast<GLenum>(blendSourceAlpha), static_cast<GLenum>(blendDestinationAlpha));
        if (blend)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
    }
};

// The baseline: what a hand-written GL program does for the same frame.
struct Baseline {
    GLuint program = 0, vao = 0, vbo = 0, ibo = 0, fbo = 0, colour = 0;
    std::vector<uint8_t> vertices;

    bool Create()
    {
        const SavedGLState saved;
        const char* vs = "#version 330 core\n"
                         "layout(location = 0) in vec4 p; layout(location = 1) in vec4 c; out vec4 v;\n"
                         "void main() { gl_Position = p; v = c; }\n";
        const char* fs = "#version 330 core\n"
                         "in vec4 v; layout(location = 0) out vec4 o; void main() { o = v; }\n";
        auto compile = [](GLenum kind, const char* text) {
            GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            return shader;
        };
        program = glCreateProgram();
        GLuint a = compile(GL_VERTEX_SHADER, vs), b = compile(GL_FRAGMENT_SHADER, fs);
        glAttachShader(program, a);
        glAttachShader(program, b);
        glLinkProgram(program);
        glDeleteShader(a);
        glDeleteShader(b);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) return false;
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
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    // The blend unit does what the engine's state for the mode does; modes
    // the engine blends in its shader are drawn with plain alpha blending.
    static void SetBlend(int mode)
    {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        switch (mode) {
        case Opaque: glDisable(GL_BLEND); break;
        case Add: glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ONE); break;
        case Mul: glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ONE, GL_ONE); break;
        case Screen: glBlendFuncSeparate(GL_ONE_MINUS_DST_COLOR, GL_ONE, GL_ONE, GL_ONE); break;
        default: glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE); break;
        }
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
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, kWidth, kHeight);
        glUseProgram(program);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices.size()), vertices.data());
        SetBlend(mode);
        glDrawElements(GL_TRIANGLES, kQuads * 6, GL_UNSIGNED_SHORT, nullptr);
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
    double engine = 0, plain = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        f.EngineFrame();
        auto middle = std::chrono::steady_clock::now();
        f.baseline.Frame(f.quads, mode);
        auto end = std::chrono::steady_clock::now();
        engine += std::chrono::duration<double>(middle - start).count();
        plain += std::chrono::duration<double>(end - middle).count();
        ++frames;
    }
    state.counters["engine_ms"] = engine * 1000.0 / static_cast<double>(frames);
    state.counters["baseline_ms"] = plain * 1000.0 / static_cast<double>(frames);
    state.counters["ratio"] = engine / plain;
}
// Opaque, alpha, add, multiply, screen, and two modes that blend in the
// shader against a copy of the target.
BENCHMARK(BM_QuadBatchAgainstPlainGL)
    ->Arg(Opaque)->Arg(Alpha)->Arg(Add)->Arg(Mul)->Arg(Screen)->Arg(Overlay)->Arg(Difference)
    ->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace

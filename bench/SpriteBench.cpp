// 2D sprites: 500 sprites per frame into a 1280 × 720 target, each its own
// sprite object with one textured quad, in mixed blend modes (opaque,
// alpha, add, multiply, screen), one in five with a picture effect (sepia,
// negative-positive, hue, colour level; set once, so the filter's cached
// result is drawn), against the same textured quads drawn by a minimal GL
// program in this benchmark: one vertex buffer, one shader, per quad a
// texture bind, the blend unit set as the engine sets it and one draw. The
// baseline draws the effect sprites from the engine's filtered textures.
// Each frame fills, uploads and draws every sprite; reading one pixel of the
// target ends the frame, so the GPU's work is counted.
//
// Moving sprites: 200 and 1,000 alpha-blended 64 × 64 textured sprites that
// move every frame, one draw each, against the best a renderer drawing one
// primitive per sprite can do: a minimal GL program that streams every
// draw's vertices and its constant block into a persistently mapped ring
// (one region per frame in flight, fenced), binds the block by offset and
// draws with a base vertex, so no draw waits for or copies around another.
// This bounds the engine's per-draw cost.
//
// The idle frame: one full-screen picture, nothing moving, the engine's
// whole frame against one offscreen target blitted to the window.
//
// Counters: engine_ms and baseline_ms per frame, ratio = engine / baseline
// (goal: 1.2 or below), fps of the engine side; the moving sprites also give
// each side's processor time (engine_cpu_ms, baseline_cpu_ms, cpu_ratio).
#include "GLBenchSupport.h"
#include "OffscreenGraphics.h"
#include "Zelta/Graphics.h"
#include "Zelta/Sprite2D.h"
#include "Zelta/Vector.h"
#include "platform/GLContext.h"
#include "render/GraphicsDevice.h"
#include "render/Surface.h"
#include "render/graphics/GraphicsObject.h"
#include "render/graphics/Sprite2D.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

using namespace Zelta;
using namespace BenchSupport;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kSprites = 500;
constexpr int kTextures = 4;
constexpr int kTextureSide = 64;
const int kModes[5] = {Opaque, Alpha, Add, Mul, Screen};
const float kCorners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

struct SpriteQuad {
    Vector4D corners[4];
    uint32_t colour;
    int texture;
    int mode;
    int effect;  // 0 none, 1..4 one of the picture effects
};

std::vector<SpriteQuad> MakeQuads()
{
    std::vector<SpriteQuad> quads(kSprites);
    uint32_t state = 4242;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int i = 0; i < kSprites; ++i) {
        SpriteQuad& q = quads[static_cast<size_t>(i)];
        const float side = 48.0f + static_cast<float>(next() % 80);
        const float x = static_cast<float>(next() % (kWidth - 128)), y = static_cast<float>(next() % (kHeight - 128));
        auto cx = [](float px) { return 2.0f * px / kWidth - 1.0f; };
        auto cy = [](float py) { return 1.0f - 2.0f * py / kHeight; };
        q.corners[0] = Vector4D(cx(x), cy(y), 0, 1);
        q.corners[1] = Vector4D(cx(x + side), cy(y), 0, 1);
        q.corners[2] = Vector4D(cx(x), cy(y + side), 0, 1);
        q.corners[3] = Vector4D(cx(x + side), cy(y + side), 0, 1);
        q.colour = (next() & 0x00FFFFFFu) | 0xC0000000u;
        q.texture = i % kTextures;
        q.mode = kModes[i % 5];
        q.effect = i % 5 == 2 ? 1 + (i / 5) % 4 : 0;
    }
    return quads;
}

// The engine remembers its sampler and uniform-block bindings; a baseline
// puts back those it changes on unit 0 and block binding 0 as well.
struct SavedBindings {
    GLint sampler = 0, block = 0;
    GLint64 start = 0, size = 0;

    SavedBindings()
    {
        glGetIntegeri_v(GL_SAMPLER_BINDING, 0, &sampler);
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &block);
        glGetInteger64i_v(GL_UNIFORM_BUFFER_START, 0, &start);
        glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, 0, &size);
    }

    ~SavedBindings()
    {
        glBindSampler(0, static_cast<GLuint>(sampler));
        if (block && size > 0)
            glBindBufferRange(GL_UNIFORM_BUFFER, 0, static_cast<GLuint>(block), static_cast<GLintptr>(start),
                              static_cast<GLsizeiptr>(size));
        else
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, static_cast<GLuint>(block));
    }
};

// The sprite vertex layout (position, colour, texture coordinate: 28 bytes)
// on the bound vertex buffer, one quad's index buffer and a point sampler:
// what every baseline here draws its quads with.
void SetUpSpriteLayout(GLuint& ibo, GLuint& sampler)
{
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 28, nullptr);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 28, reinterpret_cast<const void*>(16));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 28, reinterpret_cast<const void*>(20));
    for (GLuint a = 0; a < 3; ++a) glEnableVertexAttribArray(a);
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
    glGenBuffers(1, &ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

struct Baseline {
    GLuint program = 0, vao = 0, vbo = 0, ibo = 0, fbo = 0, colour = 0, sampler = 0;
    std::vector<uint8_t> vertices;

    bool Create()
    {
        const SavedGLState saved;
        const char* vs = "#version 330 core\n"
                         "layout(location = 0) in vec4 p; layout(location = 1) in vec4 c; layout(location = 2) in vec2 t;\n"
                         "out vec4 v; out vec2 uv;\n"
                         "void main() { gl_Position = p; v = c; uv = t; }\n";
        const char* fs = "#version 330 core\n"
                         "uniform sampler2D s; in vec4 v; in vec2 uv; layout(location = 0) out vec4 o;\n"
                         "void main() { o = v * texture(s, uv); }\n";
        program = LinkProgram(vs, fs);
        if (!program) return false;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        vertices.resize(static_cast<size_t>(kSprites) * 4 * 28);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size()), nullptr, GL_DYNAMIC_DRAW);
        SetUpSpriteLayout(ibo, sampler);
        return CreateColourTarget(kWidth, kHeight, colour, fbo);
    }

    // textures: the GL texture each quad shows.
    void Frame(const std::vector<SpriteQuad>& quads, const std::vector<GLuint>& textures)
    {
        const SavedGLState saved;
        const SavedBindings bindings;
        uint8_t* out = vertices.data();
        for (const auto& q : quads)
            for (int i = 0; i < 4; ++i) {
                const float p[4] = {q.corners[i].x, q.corners[i].y, q.corners[i].z, q.corners[i].w};
                std::memcpy(out, p, 16);
                std::memcpy(out + 16, &q.colour, 4);
                std::memcpy(out + 20, kCorners[i], 8);
                out += 28;
            }
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, kWidth, kHeight);
        glUseProgram(program);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices.size()), vertices.data());
        glActiveTexture(GL_TEXTURE0);
        glBindSampler(0, sampler);
        for (size_t i = 0; i < quads.size(); ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            SetEngineBlend(quads[i].mode);
            glDrawElementsBaseVertex(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr, static_cast<GLint>(4 * i));
        }
        ReadOnePixel(colour);
    }
};

GLuint GLName(ITexture* texture) { return texture->GetSurface()->texture->GetName(); }

struct Fixture {
    Ref<CGraphicsDevice> device;
    Ref<CGraphics> graphics;
    Ref<ITexture> target;
    std::vector<Ref<ITexture>> textures;
    std::vector<Ref<ISprite2D>> sprites;
    std::vector<SpriteQuad> quads = MakeQuads();
    std::vector<GLuint> drawn;  // what each sprite drew in the last frame
    Baseline baseline;
    bool ready = false;

    Fixture()
    {
        if (!ZeltaBench::StartOffscreenGraphics(kWidth, kHeight, device, graphics)) return;
        target = Ref<ITexture>::Adopt(graphics->CreateRenderTarget(kWidth, kHeight, 2, 0, 0, 0));
        if (!target || !baseline.Create()) return;
        for (int t = 0; t < kTextures; ++t) {
            Ref<ITexture> texture = Ref<ITexture>::Adopt(graphics->CreateRenderTarget(kTextureSide, kTextureSide, 2, 0, 0, 0));
            if (!texture) return;
            const unsigned char rgba[4] = {static_cast<unsigned char>(60 * t + 40), 200, static_cast<unsigned char>(255 - 50 * t), 255};
            graphics->FillTexture(texture.Get(), rgba);
            textures.push_back(texture);
        }
        for (const auto& q : quads) {
            Ref<ISprite2D> sprite = Ref<ISprite2D>::Adopt(graphics->CreateSprite2D(textures[static_cast<size_t>(q.texture)].Get(), 1, 0, 0));
            if (!sprite) return;
            sprite->SetBlendMode(q.mode);
            const float low = 0.1f, high = 0.9f, power = 1.2f;
            switch (q.effect) {
            case 1: sprite->SetSepiaPower(0.7f); break;
            case 2: sprite->SetNegaposiPower(1.0f); break;
            case 3: sprite->SetColorHue(60.0f); break;
            case 4: sprite->SetColorLevel(&low, &high, &power); break;
            default: break;
            }
            sprites.push_back(sprite);
        }
        drawn.resize(quads.size());
        // The first frame builds the filtered images, and must draw: over a
        // cleared target it leaves sprites behind.
        const float clear[4] = {0, 0, 0, 0};
        graphics->ClearRenderTarget(target.Get(), clear);
        EngineFrame();
        std::vector<uint8_t> pixels;
        device->ReadPixels(target->GetSurface(), pixels);
        size_t covered = 0;
        for (size_t i = 3; i < pixels.size(); i += 4) covered += pixels[i] != 0;
        if (covered < pixels.size() / 16) return;
        for (size_t i = 0; i < sprites.size(); ++i) {
            CSprite2D* inner = static_cast<CSprite2D_Export*>(sprites[i].Get())->GetObject();
            drawn[i] = GLName(inner->GetDrawTexture());
        }
        ready = true;
    }

    ~Fixture()
    {
        sprites.clear();
        textures.clear();
        target.Reset();
        if (graphics) graphics->Finalize();
        graphics.Reset();
        device.Reset();
    }

    void EngineFrame()
    {
        graphics->SetRenderTarget(target.Get());
        for (size_t i = 0; i < sprites.size(); ++i) {
            ISprite2D* sprite = sprites[i].Get();
            const SpriteQuad& q = quads[i];
            const uint32_t colours[4] = {q.colour, q.colour, q.colour, q.colour};
            sprite->ClearVertices();
            sprite->AddQuad(q.corners, colours, kCorners);
            sprite->UploadVertices();
            sprite->Draw(nullptr, nullptr, nullptr);
        }
        graphics->ResetRenderTargets();
        ReadOnePixel(GLName(target.Get()));
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_SpritesAgainstPlainGL(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    RunSideBySide(state, [&] { f.EngineFrame(); }, [&] { f.baseline.Frame(f.quads, f.drawn); });
}
BENCHMARK(BM_SpritesAgainstPlainGL)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// ---- moving sprites ---------------------------------------------------------

constexpr int kMovingMost = 1000;
constexpr int kMovingSide = 64;

// Where sprite i stands in frame f: each sprite crosses the target on its
// own straight path, wrapping at the edges.
void MovingCorners(int i, int64_t frame, Vector4D corners[4])
{
    const uint32_t seed = static_cast<uint32_t>(i) * 2654435761u;
    const float spanX = static_cast<float>(kWidth - kMovingSide), spanY = static_cast<float>(kHeight - kMovingSide);
    const float vx = 1.0f + static_cast<float>(seed % 7), vy = 1.0f + static_cast<float>((seed >> 8) % 5);
    const float t = static_cast<float>(frame % 100000);
    const float x = std::fmod(static_cast<float>(seed % 1213) + vx * t, spanX);
    const float y = std::fmod(static_cast<float>((seed >> 12) % 653) + vy * t, spanY);
    auto cx = [](float px) { return 2.0f * px / kWidth - 1.0f; };
    auto cy = [](float py) { return 1.0f - 2.0f * py / kHeight; };
    const float side = static_cast<float>(kMovingSide);
    corners[0] = Vector4D(cx(x), cy(y), 0, 1);
    corners[1] = Vector4D(cx(x + side), cy(y), 0, 1);
    corners[2] = Vector4D(cx(x), cy(y + side), 0, 1);
    corners[3] = Vector4D(cx(x + side), cy(y + side), 0, 1);
}

uint32_t MovingColour(int i) { return 0xC0000000u | (static_cast<uint32_t>(i) * 0x9E3779u & 0x00FFFFFFu); }

// The per-draw stream: each draw's four vertices and a constant block (a
// colour multiplier, as the engine's sprite blocks carry one), written
// through a persistent coherent map into this frame's region of a ring.
struct StreamingBaseline {
    static constexpr int kRegions = 3;
    GLuint program = 0, vao = 0, ring = 0, ibo = 0, fbo = 0, colour = 0, sampler = 0;
    GLsizeiptr vertexBytes = 0, blockStride = 0, blockStart = 0, blockBytes = 0;
    uint8_t* mapped = nullptr;
    GLsync fences[kRegions] = {};
    int region = 0;

    bool Create()
    {
        const SavedGLState saved;
        if (!epoxy_has_gl_extension("GL_ARB_buffer_storage") && epoxy_gl_version() < 44) return false;
        const char* vs = "#version 330 core\n"
                         "layout(std140) uniform Block { vec4 multiplier; };\n"
                         "layout(location = 0) in vec4 p; layout(location = 1) in vec4 c; layout(location = 2) in vec2 t;\n"
                         "out vec4 v; out vec2 uv;\n"
                         "void main() { gl_Position = p; v = c * multiplier; uv = t; }\n";
        const char* fs = "#version 330 core\n"
                         "uniform sampler2D s; in vec4 v; in vec2 uv; layout(location = 0) out vec4 o;\n"
                         "void main() { o = v * texture(s, uv); }\n";
        program = LinkProgram(vs, fs);
        if (!program) return false;
        glUniformBlockBinding(program, glGetUniformBlockIndex(program, "Block"), 0);
        GLint alignment = 256;
        glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
        blockStride = std::max<GLsizeiptr>(16, alignment);
        vertexBytes = static_cast<GLsizeiptr>(kMovingMost) * 4 * 28;
        blockBytes = static_cast<GLsizeiptr>(kMovingMost) * blockStride;
        // Vertex regions first (base vertices count whole vertices), then
        // the block regions from an aligned start.
        blockStart = (vertexBytes * kRegions + blockStride - 1) / blockStride * blockStride;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &ring);
        glBindBuffer(GL_ARRAY_BUFFER, ring);
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        glBufferStorage(GL_ARRAY_BUFFER, blockStart + blockBytes * kRegions, nullptr, flags);
        mapped = static_cast<uint8_t*>(glMapBufferRange(GL_ARRAY_BUFFER, 0, blockStart + blockBytes * kRegions, flags));
        if (!mapped) return false;
        SetUpSpriteLayout(ibo, sampler);
        return CreateColourTarget(kWidth, kHeight, colour, fbo);
    }

    void Frame(int count, int64_t frame, const std::vector<GLuint>& textures)
    {
        const SavedGLState saved;
        const SavedBindings bindings;
        if (fences[region]) {
            glClientWaitSync(fences[region], GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64{1000000000});
            glDeleteSync(fences[region]);
            fences[region] = nullptr;
        }
        const GLsizeiptr vertexBase = vertexBytes * region, blockBase = blockStart + blockBytes * region;
        uint8_t* vertices = mapped + vertexBase;
        uint8_t* blocks = mapped + blockBase;
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, kWidth, kHeight);
        const float clear[4] = {0, 0, 0, 0};
        glClearBufferfv(GL_COLOR, 0, clear);
        glUseProgram(program);
        glBindVertexArray(vao);
        glActiveTexture(GL_TEXTURE0);
        glBindSampler(0, sampler);
        SetEngineBlend(Alpha);
        GLuint bound = 0;
        float lastMultiplier[4] = {};
        for (int i = 0; i < count; ++i) {
            Vector4D corners[4];
            MovingCorners(i, frame, corners);
            const uint32_t tint = MovingColour(i);
            uint8_t* out = vertices + static_cast<size_t>(i) * 4 * 28;
            for (int c = 0; c < 4; ++c) {
                const float p[4] = {corners[c].x, corners[c].y, corners[c].z, corners[c].w};
                std::memcpy(out, p, 16);
                std::memcpy(out + 16, &tint, 4);
                std::memcpy(out + 20, kCorners[c], 8);
                out += 28;
            }
            // Like the engine, a draw whose block holds what the last one's
            // did keeps that one bound.
            const float multiplier[4] = {1, 1, 1, 1};
            if (i == 0 || std::memcmp(multiplier, lastMultiplier, sizeof(multiplier)) != 0) {
                std::memcpy(blocks + blockStride * i, multiplier, sizeof(multiplier));
                std::memcpy(lastMultiplier, multiplier, sizeof(multiplier));
                glBindBufferRange(GL_UNIFORM_BUFFER, 0, ring, blockBase + blockStride * i, 16);
            }
            const GLuint texture = textures[static_cast<size_t>(i % kTextures)];
            if (texture != bound) glBindTexture(GL_TEXTURE_2D, bound = texture);
            glDrawElementsBaseVertex(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr,
                                     static_cast<GLint>(vertexBase / 28 + 4 * i));
        }
        fences[region] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        region = (region + 1) % kRegions;
        ReadOnePixel(colour);
    }
};

struct MovingFixture {
    Fixture& shared = Shared();
    std::vector<Ref<ISprite2D>> sprites;
    std::vector<GLuint> textures;
    StreamingBaseline baseline;
    int64_t frame = 0;
    bool ready = false;

    MovingFixture()
    {
        if (!shared.ready || !baseline.Create()) return;
        for (const auto& texture : shared.textures) textures.push_back(GLName(texture.Get()));
        for (int i = 0; i < kMovingMost; ++i) {
            Ref<ISprite2D> sprite = Ref<ISprite2D>::Adopt(
                shared.graphics->CreateSprite2D(shared.textures[static_cast<size_t>(i % kTextures)].Get(), 1, 0, 0));
            if (!sprite) return;
            sprite->SetBlendMode(Alpha);
            sprites.push_back(sprite);
        }
        // The engine must still draw after a baseline frame changed GL's
        // bindings behind it.
        baseline.Frame(kMovingMost, 0, textures);
        EngineFrame(kMovingMost);
        std::vector<uint8_t> pixels;
        shared.device->ReadPixels(shared.target->GetSurface(), pixels);
        size_t covered = 0;
        for (size_t i = 3; i < pixels.size(); i += 4) covered += pixels[i] != 0;
        ready = covered >= pixels.size() / 8;
    }

    ~MovingFixture() { sprites.clear(); }

    void EngineFrame(int count)
    {
        const float clear[4] = {0, 0, 0, 0};
        shared.graphics->ClearRenderTarget(shared.target.Get(), clear);
        shared.graphics->SetRenderTarget(shared.target.Get());
        for (int i = 0; i < count; ++i) {
            ISprite2D* sprite = sprites[static_cast<size_t>(i)].Get();
            Vector4D corners[4];
            MovingCorners(i, frame, corners);
            const uint32_t tint = MovingColour(i);
            const uint32_t colours[4] = {tint, tint, tint, tint};
            sprite->ClearVertices();
            sprite->AddQuad(corners, colours, kCorners);
            sprite->UploadVertices();
            sprite->Draw(nullptr, nullptr, nullptr);
        }
        shared.graphics->ResetRenderTargets();
        ReadOnePixel(GLName(shared.target.Get()));
    }
};

MovingFixture& SharedMoving()
{
    static MovingFixture fixture;
    return fixture;
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// RunSideBySide's counters, plus the processor time each side took in all
// the process's threads (the driver's rasterizer threads included):
// engine_cpu_ms, baseline_cpu_ms and cpu_ratio, which a loaded machine
// disturbs far less than the wall clock.
template <class Engine, class Plain>
void RunSideBySideWithCpu(benchmark::State& state, Engine engineFrame, Plain baselineFrame)
{
    double engineCpu = 0, plainCpu = 0;
    int64_t frames = 0;
    RunSideBySide(
        state,
        [&] {
            const double start = ProcessCpuSeconds();
            engineFrame();
            engineCpu += ProcessCpuSeconds() - start;
        },
        [&] {
            const double start = ProcessCpuSeconds();
            baselineFrame();
            plainCpu += ProcessCpuSeconds() - start;
            ++frames;
        });
    if (frames == 0 || plainCpu <= 0) return;
    state.counters["engine_cpu_ms"] = engineCpu * 1000.0 / static_cast<double>(frames);
    state.counters["baseline_cpu_ms"] = plainCpu * 1000.0 / static_cast<double>(frames);
    state.counters["cpu_ratio"] = engineCpu / plainCpu;
}

void BM_MovingSpritesAgainstStreamingGL(benchmark::State& state)
{
    MovingFixture& f = SharedMoving();
    if (!f.ready) {
        state.SkipWithError("no GL device with buffer storage");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    RunSideBySideWithCpu(
        state, [&] { f.EngineFrame(count); },
        [&] {
            f.baseline.Frame(count, f.frame, f.textures);
            ++f.frame;
        });
}
BENCHMARK(BM_MovingSpritesAgainstStreamingGL)
    ->Arg(200)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();

// ---- the idle frame -----------------------------------------------------------

// One full-screen picture, nothing moving: the engine's whole frame (begin,
// clear, the picture's sprite drawn into the screen target, the end of the
// scene bringing that target to the window, present) against a minimal GL
// program drawing the same picture into one offscreen target and bringing
// it to the window with one blit before the same swap. glFinish ends both
// frames, so the GPU's work is counted.
struct IdleFrame {
    Fixture& shared = Shared();
    Ref<ITexture> picture;
    Ref<ISprite2D> sprite;
    GLuint program = 0, vao = 0, vbo = 0, ibo = 0, fbo = 0, colour = 0, sampler = 0;
    bool ready = false;

    IdleFrame()
    {
        if (!shared.ready) return;
        shared.device->SetScreenMode(kWidth, kHeight, 0, 1);
        picture = Ref<ITexture>::Adopt(shared.graphics->CreateRenderTarget(kWidth, kHeight, 2, 0, 0, 0));
        if (!picture) return;
        const unsigned char rgba[4] = {200, 120, 40, 255};
        shared.graphics->FillTexture(picture.Get(), rgba);
        sprite = Ref<ISprite2D>::Adopt(shared.graphics->CreateSprite2D(picture.Get(), 1, 0, 0));
        if (!sprite) return;
        sprite->SetBlendMode(Alpha);
        const Vector4D corners[4] = {Vector4D(-1, 1, 0, 1), Vector4D(1, 1, 0, 1), Vector4D(-1, -1, 0, 1),
                                     Vector4D(1, -1, 0, 1)};
        const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        sprite->AddQuad(corners, white, kCorners);
        sprite->UploadVertices();
        ready = CreateBaseline(corners);
    }

    bool CreateBaseline(const Vector4D corners[4])
    {
        const SavedGLState saved;
        const char* vs = "#version 330 core\n"
                         "layout(location = 0) in vec4 p; layout(location = 2) in vec2 t; out vec2 uv;\n"
                         "void main() { gl_Position = p; uv = t; }\n";
        const char* fs = "#version 330 core\n"
                         "uniform sampler2D s; in vec2 uv; layout(location = 0) out vec4 o;\n"
                         "void main() { o = texture(s, uv); }\n";
        program = LinkProgram(vs, fs);
        if (!program) return false;
        float vertices[4][6];
        for (int i = 0; i < 4; ++i) {
            const float v[6] = {corners[i].x, corners[i].y, corners[i].z, corners[i].w, kCorners[i][0], kCorners[i][1]};
            std::memcpy(vertices[i], v, sizeof(v));
        }
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(2);
        const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
        glGenBuffers(1, &ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
        // Its own point sampler, as the other baselines: not whatever the
        // engine's last draw left on the unit.
        glGenSamplers(1, &sampler);
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return CreateColourTarget(kWidth, kHeight, colour, fbo);
    }

    void EngineFrame()
    {
        CGraphics& graphics = *shared.graphics;
        graphics.BeginScene();
        const unsigned char black[4] = {0, 0, 0, 255};
        graphics.Clear(kClearColour, black);
        sprite->Draw(nullptr, nullptr, nullptr);
        graphics.EndScene();
        graphics.PresentFrame();
        glFinish();
    }

    void BaselineFrame()
    {
        {
            const SavedGLState saved;
            const SavedBindings bindings;
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glViewport(0, 0, kWidth, kHeight);
            const float black[4] = {0, 0, 0, 1};
            glClearBufferfv(GL_COLOR, 0, black);
            glUseProgram(program);
            glBindVertexArray(vao);
            glActiveTexture(GL_TEXTURE0);
            glBindSampler(0, sampler);
            glBindTexture(GL_TEXTURE_2D, GLName(picture.Get()));
            SetEngineBlend(Alpha);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        shared.device->GetGLDevice()->GetContext()->Present(1);
        glFinish();
    }
};

void BM_IdleFrameAgainstPlainGL(benchmark::State& state)
{
    static IdleFrame idle;
    if (!idle.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    RunSideBySideWithCpu(state, [&] { idle.EngineFrame(); }, [&] { idle.BaselineFrame(); });
}
BENCHMARK(BM_IdleFrameAgainstPlainGL)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

}  // namespace

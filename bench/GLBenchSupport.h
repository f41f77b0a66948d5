#pragma once

// What the GL benchmarks share: ending a frame by reading a pixel, putting
// back the GL state a baseline changes, linking a baseline's program, setting
// the blend unit as the engine does and timing the two sides.

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdint>

#include "Zelta/Primitive2D.h"
#include "support/GLProgram.h"

namespace BenchSupport {

// Reading a pixel of a texture waits until everything drawn into it is
// done: both sides end their frame this way.
inline void ReadOnePixel(GLuint texture)
{
    static GLuint reader = 0;
    if (!reader) glGenFramebuffers(1, &reader);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, reader);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    uint8_t pixel[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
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

using ZeltaTest::LinkProgram;

// The blend unit set as the engine sets it for a 2D blend mode; modes the
// engine blends in its shader get plain alpha blending.
inline void SetEngineBlend(int mode)
{
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    switch (mode) {
    case Zelta::Opaque: glDisable(GL_BLEND); break;
    case Zelta::Add: glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ONE); break;
    case Zelta::Mul: glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ONE, GL_ONE); break;
    case Zelta::Screen: glBlendFuncSeparate(GL_ONE_MINUS_DST_COLOR, GL_ONE, GL_ONE, GL_ONE); break;
    default: glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE); break;
    }
}

// A colour texture of the size and a framebuffer drawing into it; false
// when the framebuffer is not complete.
inline bool CreateColourTarget(int width, int height, GLuint& texture, GLuint& framebuffer)
{
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Times the engine's frame and the baseline's frame side by side, one after
// the other in every iteration; counters engine_ms, baseline_ms, ratio
// (engine / baseline) and fps (engine frames per second).
template <class Engine, class Plain>
void RunSideBySide(benchmark::State& state, Engine engineFrame, Plain baselineFrame)
{
    double engine = 0, plain = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        engineFrame();
        auto middle = std::chrono::steady_clock::now();
        baselineFrame();
        auto end = std::chrono::steady_clock::now();
        engine += std::chrono::duration<double>(middle - start).count();
        plain += std::chrono::duration<double>(end - middle).count();
        ++frames;
    }
    if (frames == 0) return;
    state.counters["engine_ms"] = engine * 1000.0 / static_cast<double>(frames);
    state.counters["baseline_ms"] = plain * 1000.0 / static_cast<double>(frames);
    state.counters["ratio"] = engine / plain;
    state.counters["fps"] = static_cast<double>(frames) / engine;
}

}  // namespace BenchSupport

// The graphics device on OpenGL 3.3 core. Conventions follow the renderer's
// callers: render-target rows top first and clip depth 0..1 (clip control
// with an upper-left origin), matrices arriving transposed for row vectors,
// constant buffers as std140 uniform blocks. Only the window's own buffer is
// stored bottom row first, so passes into it switch the origin back and its
// picture comes out upright.

#include "render/GraphicsDevice.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "Zelta/Allocation.h"
#include "platform/Displays.h"
#include "platform/GLContext.h"
#include "platform/Log.h"
#include "platform/WindowSystem.h"
#include "render/Buffers.h"
#include "render/ShaderManager.h"
#include "render/gl/GLObjects.h"
#include "render/gl/StreamRing.h"

namespace Zelta {

namespace {

uint64_t g_shaderSerial = 0;

constexpr int kMaxBoundTextures = 16;

// How long a frame that cannot be shown waits for the window system.
constexpr unsigned kHiddenFrameWaitMilliseconds = 10;

// The stream ring: 4 MB to start (a thousand sprites' data several times
// over), grown while the driver lags behind it up to 64 MB. Buffers up to
// 64 KB are streamed through it once refilled a second time.
constexpr size_t kStreamRingBytes = size_t{4} << 20;
constexpr size_t kStreamRingLargest = size_t{64} << 20;
constexpr unsigned kLargestStreamed = 64 * 1024;

// Quads drawn from the shared quad indices at most (16-bit indices).
constexpr size_t kSharedQuads = 16384;

constexpr GLuint kVertexAttributes = 10;

}  // namespace

// ---- CGLDevice ---------------------------------------------------------

CGLDevice::CGLDevice()
{
    // Outputs are known before any window exists.
    const int count = Platform::GetDisplayCount();
    for (int i = 0; i < count; ++i) m_outputs.push_back(i);
    if (m_currentOutput < m_outputs.size()) EnumerateDisplayModes();
}

CGLDevice::~CGLDevice()
{
    if (m_context) m_context->MakeCurrent();
    m_pool.ReleaseAll();
    m_context.reset();
}

int CGLDevice::CreateSwapChain(HWND window)
{
    m_pool.ReleaseAll();
    m_context.reset();
    m_context = Platform::GLContext::Create(window, m_swapChain.width, m_swapChain.height, &m_lastError);
    if (!m_context) return 0;
    m_featureLevel = kContextFeatureLevel;
    return 1;
}

void CGLDevice::GetCaps(DeviceCaps& caps) const
{
    caps = CapsForFeatureLevel(m_featureLevel);
    if (m_context && caps.maxTextureWidth) {
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        if (maxSize > 0 && maxSize < caps.maxTextureWidth) caps.maxTextureWidth = caps.maxTextureHeight = maxSize;
        GLint maxTargets = 0;
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &maxTargets);
        if (maxTargets > 0 && maxTargets < caps.colourTargetCount) caps.colourTargetCount = maxTargets;
    }
}

int CGLDevice::EnumerateDisplayModes()
{
    m_displayModes.clear();
    std::vector<Platform::DisplayMode> modes;
    if (m_currentOutput >= m_outputs.size()) return -1;
    if (!Platform::GetDisplayModes(m_outputs[m_currentOutput], modes)) return -1;
    for (const auto& mode : modes) m_displayModes.push_back({mode.width, mode.height, mode.refreshRate});
    return m_context ? 0 : -1;
}

int CGLDevice::SelectOutput(unsigned index)
{
    if (index >= m_outputs.size()) return -1;
    m_currentOutput = index;
    return 0;
}

int CGLDevice::GetOutputDeviceName(const unsigned& index, char* buffer, const unsigned& length) const
{
    if (index >= m_outputs.size()) return -2;
    std::string name;
    Platform::GetDisplayName(m_outputs[index], name);
    if (!buffer || name.size() + 1 > length) return -1;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

void CGLDevice::GetOutputRect(int rect[4]) const
{
    rect[0] = rect[1] = 0;
    rect[2] = m_swapChain.width;
    rect[3] = m_swapChain.height;
    int display = m_outputs.empty() ? -1 : m_outputs[std::min<size_t>(m_currentOutput, m_outputs.size() - 1)];
    if (m_context) {
        const int index = m_context->GetDisplayIndex();
        if (index >= 0) display = index;
    }
    if (display >= 0) Platform::GetDisplayRect(display, rect);
}

// ---- device internals ------------------------------------------------------

struct CGraphicsDevice::Impl {
    GLuint vao = 0;
    GLuint drawFbo = 0;
    GLuint scratchFbo = 0;
    // Drawn into in place of a window that went.
    GLuint lostWindowFbo = 0;
    std::map<std::tuple<uint64_t, uint64_t, uint64_t>, GLuint> programs;
    // Built-in passes.
    Ref<CGpuBuffer> copyQuad, copyRects, copyConstants;
    // kLargestStreamed zero bytes, the source every clear copies from.
    Ref<CGpuBuffer> zeros;
    Ref<CGpuShader> copyVS, copyPS;
    Ref<CGpuInputLayout> copyLayout;
    Ref<CGpuSampler> pointSampler, linearSampler;
    Ref<CGpuBlendState> opaqueBlend;
    Ref<CGpuRasterizerState> rasterizer;
    Ref<CGpuDepthStencilState> depthOff;
    // Whether the framebuffer bound at the last commit was the window's.
    bool windowTarget = false;
    bool noTargets = false;
    int targetHeight = 0;
    GLenum topology = GL_TRIANGLES;
    bool transformFeedback = false;
    // Regions of refilled buffers start at multiples of this, so constant
    // blocks can be bound at any of them.
    unsigned regionAlignment = 256;
    BufferTraffic traffic;
    // What each uniform-block binding holds (name, offset, size), so a commit
    // rebinds only the blocks that moved.
    struct BlockBinding {
        GLuint name = 0;
        GLintptr offset = 0;
        GLsizeiptr size = 0;
    };
    BlockBinding blocks[kPixelConstantBinding + StagedState::kConstantBuffers];
    GLuint textures[kMaxBoundTextures] = {};
    GLuint samplers[kMaxBoundTextures] = {};
    unsigned long long deletionsSeen = 0;
    // The vertex array's attributes as last set, so a draw whose input did
    // not change leaves them alone (setting them makes the driver rebuild
    // its vertex input).
    struct Attribute {
        GLuint buffer = 0;
        uintptr_t offset = 0;
        GLsizei stride = 0;
        GL::VertexFormatInfo format{};
        bool enabled = false;

        bool operator==(const Attribute& other) const
        {
            return buffer == other.buffer && offset == other.offset && stride == other.stride &&
                   format.components == other.format.components && format.type == other.format.type &&
                   format.normalized == other.format.normalized && format.integer == other.format.integer &&
                   enabled == other.enabled;
        }
    };
    Attribute attributes[kVertexAttributes];
    bool attributesKnown = false;
    // Added to every draw's first vertex: draws from one vertex buffer
    // start at its offset this way instead of through the attributes.
    int baseVertex = 0;
    GL::StreamRing ring;
    // Indices of consecutive quads (0 1 2 1 3 2, 4 5 6 5 7 6, ...), which
    // every quad batch uploads: one buffer serves them all.
    GLuint quadIndices = 0;
    std::vector<uint16_t> quadPattern;
    // What the device's own framebuffers have attached, so binding the same
    // targets again leaves them alone (re-attaching makes the driver treat
    // the framebuffer as changed).
    struct Attachments {
        GLuint fbo = 0;
        GLuint colour[8] = {};
        GLuint depth = 0;
        bool stencil = false;
        unsigned long long deletions = ~0ull;
    };
    Attachments attached[2];

    // Called before the remembered bindings are trusted.
    void ForgetBindingsIfDeleted()
    {
        if (deletionsSeen == GL::DeletedObjects()) return;
        deletionsSeen = GL::DeletedObjects();
        ForgetBindings();
    }
    void ForgetBindings()
    {
        for (auto& block : blocks) block.name = ~0u;
        for (auto& texture : textures) texture = ~0u;
        for (auto& sampler : samplers) sampler = ~0u;
        attributesKnown = false;
    }

    void SetAttributes(const Attribute (&wanted)[kVertexAttributes])
    {
        ForgetBindingsIfDeleted();
        for (GLuint i = 0; i < kVertexAttributes; ++i) {
            const Attribute& want = wanted[i];
            Attribute& have = attributes[i];
            if (attributesKnown && want == have) continue;
            if (want.enabled) {
                glBindBuffer(GL_ARRAY_BUFFER, want.buffer);
                const auto* pointer = reinterpret_cast<const void*>(want.offset);
                if (want.format.integer)
                    glVertexAttribIPointer(i, want.format.components, want.format.type, want.stride, pointer);
                else
                    glVertexAttribPointer(i, want.format.components, want.format.type, want.format.normalized,
                                          want.stride, pointer);
                if (!attributesKnown || !have.enabled) glEnableVertexAttribArray(i);
            } else if (!attributesKnown || have.enabled) {
                glDisableVertexAttribArray(i);
            }
            have = want;
        }
        attributesKnown = true;
    }

    // Writes a streamed buffer's contents into the ring unless they are
    // there from the chunk being written; the buffer then names them.
    void Stream(CGpuBuffer* buffer, size_t alignment)
    {
        auto* streamed = static_cast<GL::Buffer*>(buffer);
        if (!streamed || !streamed->IsStreamed() || streamed->IsStanding() ||
            streamed->GetRingSerial() == ring.GetSerial())
            return;
        const std::vector<uint8_t>& contents = streamed->GetContents();
        const size_t used = contents.size(), room = streamed->GetDesc().byteWidth;
        if (streamed->GetRingSerial() != 0) {
            // They stood while the ring moved on (however much else it
            // took): rather than into every chunk again they go to the
            // buffer's own storage, once, and are read there until they
            // change.
            WriteOwn(streamed, contents.data(), used, room);
            streamed->SetStanding();
            return;
        }
        // What the refill wrote goes; the rest of the room, which a draw may
        // still name, is cleared where it lies (on the driver's side), so it
        // reads as zeros, never as another draw's data.
        long long offset = ring.Write(contents.data(), used, room, alignment);
        if (offset < 0 && ring.GrowChunks(room + alignment))
            offset = ring.Write(contents.data(), used, room, alignment);
        if (offset < 0) {
            // No storage for it: the draw reads nothing rather than another
            // draw's data.
            streamed->Place(0, 0);
            return;
        }
        traffic.bytesWritten += used;
        Clear(ring.GetName(), offset + static_cast<long long>(used), room - used);
        streamed->Place(ring.GetName(), static_cast<unsigned>(offset));
        streamed->SetRingSerial(ring.GetSerial());
    }

    // Zeros bytes of a buffer from at, copied on the driver's side from
    // storage made zero once: nothing is sent.
    void Clear(GLuint name, long long at, size_t bytes)
    {
        if (bytes == 0 || !zeros) return;
        glBindBuffer(GL_COPY_READ_BUFFER, zeros->GetName());
        glBindBuffer(GL_COPY_WRITE_BUFFER, name);
        for (size_t done = 0; done < bytes;) {
            const size_t part = std::min<size_t>(bytes - done, kLargestStreamed);
            glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, static_cast<GLintptr>(at + done),
                                static_cast<GLsizeiptr>(part));
            done += part;
        }
    }

    // Writes a refill into the buffer's own storage, where its draws then
    // read it; room: the bytes from the refill's start its draws may name,
    // those after the refill cleared to zeros.
    void WriteOwn(GL::Buffer* buffer, const void* data, size_t bytes, size_t room)
    {
        buffer->PlaceOwn();
        const unsigned flags = buffer->GetDesc().bindFlags;
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffer->GetName());
        traffic.bytesWritten += bytes;
        if (flags & kBindStreamOutput) {
            glBufferSubData(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
            return;
        }
        // A draw issued earlier may still read the region in use: the refill
        // goes to the next one, unsynchronised, and only when the regions
        // wrap is the storage orphaned (the driver keeps the old one for
        // those draws). The driver makes orphaned storage whole, so a vertex
        // or index buffer of one region gets storage of its room: a batch
        // with room for many quads that draws a few costs what those few
        // cost.
        if (buffer->NextRegion()) {
            const bool single = buffer->GetRegions() == 1;
            const bool drawnFrom = flags == kBindVertexBuffer || flags == kBindIndexBuffer;
            const GLsizeiptr storage = !single    ? buffer->GetStorageBytes()
                                       : drawnFrom ? static_cast<GLsizeiptr>(room)
                                                   : static_cast<GLsizeiptr>(buffer->GetDesc().byteWidth);
            glBufferData(GL_COPY_WRITE_BUFFER, storage, nullptr, single ? GL_DYNAMIC_DRAW : GL_STREAM_DRAW);
            buffer->SetOwnBytes(storage);
            traffic.storageMade += static_cast<unsigned long long>(storage);
        }
        const auto offset = static_cast<GLintptr>(buffer->GetOffset());
        Clear(buffer->GetName(), offset + static_cast<long long>(bytes), room > bytes ? room - bytes : 0);
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffer->GetName());
        void* target = glMapBufferRange(GL_COPY_WRITE_BUFFER, offset, static_cast<GLsizeiptr>(bytes),
                                        GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
        if (target) {
            std::memcpy(target, data, bytes);
            if (glUnmapBuffer(GL_COPY_WRITE_BUFFER)) return;
        }
        glBufferSubData(GL_COPY_WRITE_BUFFER, offset, static_cast<GLsizeiptr>(bytes), data);
    }

    bool SharesQuadIndices(const void* data, size_t bytes)
    {
        if (bytes < 6 * sizeof(uint16_t) || bytes % sizeof(uint16_t)) return false;
        if (quadPattern.empty()) {
            quadPattern.reserve(6 * kSharedQuads);
            for (size_t quad = 0; quad < kSharedQuads; ++quad) {
                const auto v = static_cast<uint16_t>(4 * quad);
                for (uint16_t index : {v, uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 1), uint16_t(v + 3),
                                       uint16_t(v + 2)})
                    quadPattern.push_back(index);
            }
        }
        if (bytes > quadPattern.size() * sizeof(uint16_t) || std::memcmp(data, quadPattern.data(), bytes) != 0)
            return false;
        if (!quadIndices) {
            glGenBuffers(1, &quadIndices);
            glBindBuffer(GL_COPY_WRITE_BUFFER, quadIndices);
            glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(quadPattern.size() * sizeof(uint16_t)),
                         quadPattern.data(), GL_STATIC_DRAW);
            traffic.storageMade += quadPattern.size() * sizeof(uint16_t);
            traffic.bytesWritten += quadPattern.size() * sizeof(uint16_t);
        }
        return quadIndices != 0;
    }

    void BindBlock(GLuint index, CGpuBuffer* buffer)
    {
        ForgetBindingsIfDeleted();
        BlockBinding wanted;
        if (buffer && buffer->GetDesc().byteWidth) {
            wanted.name = buffer->GetName();
            wanted.offset = buffer->GetOffset();
            wanted.size = buffer->GetDesc().byteWidth;
        }
        BlockBinding& bound = blocks[index];
        if (bound.name == wanted.name && bound.offset == wanted.offset && bound.size == wanted.size) return;
        bound = wanted;
        if (wanted.name)
            glBindBufferRange(GL_UNIFORM_BUFFER, index, wanted.name, wanted.offset, wanted.size);
        else
            glBindBufferBase(GL_UNIFORM_BUFFER, index, 0);
    }
    // Unit i's texture and sampler; leaves unit i active when it binds.
    void BindTexture(int unit, GLuint texture, GLuint sampler)
    {
        ForgetBindingsIfDeleted();
        if (textures[unit] != texture) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, texture);
            textures[unit] = texture;
        }
        if (samplers[unit] != sampler) {
            glBindSampler(static_cast<GLuint>(unit), sampler);
            samplers[unit] = sampler;
        }
    }

    ~Impl()
    {
        for (auto& [key, program] : programs) glDeleteProgram(program);
        if (vao) glDeleteVertexArrays(1, &vao);
        if (drawFbo) glDeleteFramebuffers(1, &drawFbo);
        if (scratchFbo) glDeleteFramebuffers(1, &scratchFbo);
        if (lostWindowFbo) glDeleteFramebuffers(1, &lostWindowFbo);
        if (quadIndices) glDeleteBuffers(1, &quadIndices);
    }

    GLuint Program(CGpuShader* vs, CGpuShader* ps, CGpuShader* gs);
    // Binds the colour targets and depth target for drawing; returns the
    // height of the first target (for window-origin conversion).
    void BindTargets(GLuint fbo, CGpuView* const* targets, size_t count, CGpuView* depth);
    void ApplyBlend(const BlendDesc* desc, const float factor[4]);
    void ApplyDepthStencil(const DepthStencilDesc* desc, uint8_t reference);
    void ApplyRasterizer(const RasterizerDesc* desc);
};

GLuint CGraphicsDevice::Impl::Program(CGpuShader* vs, CGpuShader* ps, CGpuShader* gs)
{
    if (!vs) return 0;
    auto key = std::make_tuple(vs->GetSerial(), ps ? ps->GetSerial() : 0, gs ? gs->GetSerial() : 0);
    auto it = programs.find(key);
    if (it != programs.end()) return it->second;
    GLuint program = glCreateProgram();
    glAttachShader(program, vs->GetName());
    if (ps) glAttachShader(program, ps->GetName());
    if (gs) {
        glAttachShader(program, gs->GetName());
        const auto& captured = gs->GetCapturedOutputs();
        if (!captured.empty()) {
            std::vector<const char*> names;
            for (const auto& name : captured) names.push_back(name.c_str());
            glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(),
                                        GL_INTERLEAVED_ATTRIBS);
        }
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
        Platform::LogMessage("shader link failed: %s", log);
        glDeleteProgram(program);
        program = 0;
    } else {
        char name[16];
        for (unsigned i = 0; i < StagedState::kConstantBuffers; ++i) {
            std::snprintf(name, sizeof(name), "VS_CB%u", i);
            GLuint block = glGetUniformBlockIndex(program, name);
            if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, i);
            std::snprintf(name, sizeof(name), "PS_CB%u", i);
            block = glGetUniformBlockIndex(program, name);
            if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, kPixelConstantBinding + i);
        }
        glUseProgram(program);
        for (int i = 0; i < kMaxBoundTextures; ++i) {
            std::snprintf(name, sizeof(name), "Texture%d", i);
            GLint location = glGetUniformLocation(program, name);
            if (location >= 0) glUniform1i(location, i);
        }
    }
    programs.emplace(key, program);
    return program;
}

void CGraphicsDevice::Impl::BindTargets(GLuint fbo, CGpuView* const* targets, size_t count, CGpuView* depth)
{
    CGpuView* first = nullptr;
    for (size_t i = 0; i < count && !first; ++i) first = targets[i];
    noTargets = !first && !depth;
    // GL cannot draw into a framebuffer without attachments; with nothing
    // bound the draw goes to the window with every colour write masked
    // (stream output, for one, draws so).
    if (noTargets || (first && first->GetTexture() && first->GetTexture()->IsBackBuffer())) {
        if (Platform::GLContext::OnLostWindow()) {
            // A window that went is drawn into no more: the draw goes to a
            // framebuffer without attachments, where it draws nothing.
            if (!lostWindowFbo) glGenFramebuffers(1, &lostWindowFbo);
            glBindFramebuffer(GL_FRAMEBUFFER, lostWindowFbo);
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDrawBuffer(GL_BACK);
        }
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        windowTarget = true;
        targetHeight = first ? first->GetTexture()->GetHeight() : 0;
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    Attachments wanted;
    wanted.fbo = fbo;
    wanted.deletions = GL::DeletedObjects();
    for (size_t i = 0; i < 8; ++i) {
        CGpuView* view = i < count ? targets[i] : nullptr;
        CGpuTexture* texture = view ? view->GetTexture() : nullptr;
        wanted.colour[i] = (texture && !texture->IsBackBuffer()) ? texture->GetName() : 0;
    }
    CGpuTexture* depthTexture = depth ? depth->GetTexture() : nullptr;
    wanted.depth = depthTexture ? depthTexture->GetName() : 0;
    GL::TextureFormat format{};
    wanted.stencil = depthTexture && GL::TranslateTextureFormat(depthTexture->GetFormat(), format) && format.stencil;
    Attachments* known = nullptr;
    for (auto& entry : attached)
        if (entry.fbo == fbo || (!known && entry.fbo == 0)) known = &entry;
    const bool same = known && known->fbo == fbo && known->deletions == wanted.deletions &&
                      std::equal(std::begin(wanted.colour), std::end(wanted.colour), std::begin(known->colour)) &&
                      known->depth == wanted.depth && known->stencil == wanted.stencil;
    if (!same) {
        GLenum buffers[8];
        GLsizei bufferCount = 0;
        for (size_t i = 0; i < 8; ++i) {
            const GLuint name = wanted.colour[i];
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D, name,
                                   0);
            buffers[i] = name ? GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i) : GL_NONE;
            if (name) bufferCount = static_cast<GLsizei>(i + 1);
        }
        glDrawBuffers(bufferCount ? bufferCount : 1, buffers);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, wanted.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                               GL_TEXTURE_2D, wanted.depth, 0);
        if (known) *known = wanted;
    }
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    windowTarget = false;
    targetHeight = first && first->GetTexture() ? first->GetTexture()->GetHeight()
                                                : (depthTexture ? depthTexture->GetHeight() : 0);
}

void CGraphicsDevice::Impl::ApplyBlend(const BlendDesc* desc, const float factor[4])
{
    const BlendDesc fallback;
    const RenderTargetBlend& t = (desc ? *desc : fallback).target0;
    if (t.enable)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    glBlendFuncSeparate(GL::TranslateBlendFactor(t.src), GL::TranslateBlendFactor(t.dest),
                        GL::TranslateBlendFactor(t.srcAlpha), GL::TranslateBlendFactor(t.destAlpha));
    glBlendEquationSeparate(GL::TranslateBlendOp(t.op), GL::TranslateBlendOp(t.opAlpha));
    glBlendColor(factor[0], factor[1], factor[2], factor[3]);
    glColorMask((t.writeMask & kWriteRed) != 0, (t.writeMask & kWriteGreen) != 0, (t.writeMask & kWriteBlue) != 0,
                (t.writeMask & kWriteAlpha) != 0);
    if (desc && desc->alphaToCoverage)
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else
        glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
}

void CGraphicsDevice::Impl::ApplyDepthStencil(const DepthStencilDesc* desc, uint8_t reference)
{
    const DepthStencilDesc fallback;
    const DepthStencilDesc& d = desc ? *desc : fallback;
    // GL skips depth writes when the test is off, as the renderer expects.
    if (d.depthEnable)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    glDepthMask(d.depthWrite ? GL_TRUE : GL_FALSE);
    glDepthFunc(GL::TranslateComparison(d.depthFunc));
    if (d.stencilEnable)
        glEnable(GL_STENCIL_TEST);
    else
        glDisable(GL_STENCIL_TEST);
    glStencilMask(d.stencilWriteMask);
    glStencilFuncSeparate(GL_FRONT, GL::TranslateComparison(d.front.func), reference, d.stencilReadMask);
    glStencilFuncSeparate(GL_BACK, GL::TranslateComparison(d.back.func), reference, d.stencilReadMask);
    glStencilOpSeparate(GL_FRONT, GL::TranslateStencilOp(d.front.failOp), GL::TranslateStencilOp(d.front.depthFailOp),
                        GL::TranslateStencilOp(d.front.passOp));
    glStencilOpSeparate(GL_BACK, GL::TranslateStencilOp(d.back.failOp), GL::TranslateStencilOp(d.back.depthFailOp),
                        GL::TranslateStencilOp(d.back.passOp));
}

void CGraphicsDevice::Impl::ApplyRasterizer(const RasterizerDesc* desc)
{
    const RasterizerDesc fallback;
    const RasterizerDesc& d = desc ? *desc : fallback;
    glPolygonMode(GL_FRONT_AND_BACK, d.fill == FillMode::Wireframe ? GL_LINE : GL_FILL);
    if (d.cull == CullMode::None) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(d.cull == CullMode::Front ? GL_FRONT : GL_BACK);
    }
    // Front faces are named in screen space (y down), where clockwise is
    // counter-clockwise in GL's y-up terms; clip control keeps GL's facing
    // the same for either origin.
    glFrontFace(d.frontCounterClockwise ? GL_CCW : GL_CW);
    if (d.depthBias || d.slopeScaledDepthBias != 0.0f) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(d.slopeScaledDepthBias, static_cast<float>(d.depthBias));
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    if (d.depthClip)
        glDisable(GL_DEPTH_CLAMP);
    else
        glEnable(GL_DEPTH_CLAMP);
    if (d.scissor)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
}

// ---- CGraphicsDevice -------------------------------------------------------

CGraphicsDevice::CGraphicsDevice() : m_glDevice(Ref<CGLDevice>::Adopt(new CGLDevice)), m_impl(new Impl)
{
    m_staged.renderTargets.resize(1);
}

CGraphicsDevice::~CGraphicsDevice()
{
    const bool current = m_glDevice->GetContext() && m_glDevice->GetContext()->MakeCurrent();
    m_staged = StagedState();
    m_backBuffer.Reset();
    if (current) {
        m_impl.reset();
    } else {
        // Without a context that can be current there are no GL objects to
        // delete.
        m_impl->programs.clear();
        m_impl->vao = m_impl->drawFbo = m_impl->scratchFbo = m_impl->lostWindowFbo = m_impl->quadIndices = 0;
        m_impl->ring.Abandon();
        m_impl.reset();
    }
    m_glDevice.Reset();
}

const std::string& CGraphicsDevice::GetRendererName() const
{
    static const std::string none;
    return m_glDevice->GetContext() ? m_glDevice->GetContext()->GetRendererName() : none;
}

const CGraphicsDevice::BufferTraffic& CGraphicsDevice::GetBufferTraffic() const { return m_impl->traffic; }

unsigned CGraphicsDevice::TakeGLError()
{
    if (!m_glDevice->GetContext()) return 0;
    GLenum first = glGetError();
    while (glGetError() != GL_NO_ERROR) {
    }
    return first;
}

int CGraphicsDevice::Initialize(HWND window, int clientWidth, int clientHeight)
{
    // A second context would hand out the names the first one's objects
    // still hold, and those objects would delete the new context's when they
    // go: a device starts once.
    if (m_glDevice->GetContext()) return -2;
    m_screen.windowWidth = clientWidth;
    m_screen.windowHeight = clientHeight;
    auto& desc = m_glDevice->GetSwapChainDesc();
    if (m_screen.bufferWidth <= 0 || m_screen.bufferHeight <= 0) {
        desc.width = clientWidth;
        desc.height = clientHeight;
    }
    if (!m_glDevice->CreateSwapChain(window)) return -1;
    int width = 0, height = 0;
    m_glDevice->GetContext()->GetDrawableSize(width, height);
    m_backBuffer = Ref<CSurface>::Adopt(new CSurface(
        Ref<CGpuTexture>::Adopt(new GL::Texture(0, width, height, kFormatR8G8B8A8Unorm, true)).Get(), nullptr,
        nullptr));
    m_backBuffer->renderTargetView = CreateView(ViewKind::RenderTarget, m_backBuffer->texture.Get());
    m_glDevice->GetCaps(m_caps);
    m_hasS3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    CheckFormats();
    m_staged.renderTargets.assign(static_cast<size_t>(std::max(1, m_caps.colourTargetCount)), Ref<CGpuView>());
    GLint alignment = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    if (alignment > 0) m_impl->regionAlignment = std::max(16u, static_cast<unsigned>(alignment));
    glGenVertexArrays(1, &m_impl->vao);
    glBindVertexArray(m_impl->vao);
    glGenFramebuffers(1, &m_impl->drawFbo);
    glGenFramebuffers(1, &m_impl->scratchFbo);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // Without a ring, refilled buffers keep using their own storage.
    if (!m_impl->ring.Create(kStreamRingBytes, kStreamRingLargest))
        Platform::LogMessage("no stream ring: refilled buffers use their own storage");
    return CreateBuiltInResources();
}

void CGraphicsDevice::CheckFormats()
{
    // Formats every GL 3.3 core driver must sample, render to and blend.
    m_formats = SupportedFormats();
    m_formats.texture = {kFormatR8G8B8A8Unorm, kFormatB5G5R5A1Unorm, kFormatR32Float, kFormatR16Float,
                         kFormatR32G32Float,   kFormatR16G16Float,   kFormatR32G32B32A32Float,
                         kFormatR16G16B16A16Float, kFormatR16G16B16A16Snorm, kFormatR8G8B8A8Snorm};
    if (m_hasS3tc)
        m_formats.texture.insert(m_formats.texture.begin() + 2, {kFormatBC3Unorm, kFormatBC2Unorm, kFormatBC1Unorm});
    m_formats.renderTarget = {kFormatR8G8B8A8Unorm, kFormatB5G5R5A1Unorm, kFormatR32Float,        kFormatR16Float,
                              kFormatR32G32Float,   kFormatR16G16Float,   kFormatR32G32B32A32Float,
                              kFormatR16G16B16A16Float};
    m_formats.blendableRenderTarget = m_formats.renderTarget;
    m_formats.depthStencil = {kFormatD24UnormS8Uint, kFormatD16Unorm};
    m_formatTable = ChooseFormats(m_formats);
}

int CGraphicsDevice::CreateBuiltInResources()
{
    auto source = [](const char* name) { return FindEmbeddedShader(name); };
    // The copy pass samples with the post effect's plain copy shader.
    // Fills are clears (FillSurface); the one built-in draw is the copy.
    const std::vector<uint8_t>* sources[] = {source("shader/builtin/vsCopy.cso"), source("shader/PostEffect/psSimple.cso")};
    for (auto* s : sources)
        if (!s) return -1;

    // Each corner: position, then texture coordinate.
    const float corners[16] = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1};
    float copyQuad[32];
    for (int i = 0; i < 4; ++i) {
        std::memcpy(copyQuad + i * 8, corners + i * 4, 16);
        std::memcpy(copyQuad + i * 8 + 4, corners + i * 4, 16);
    }
    BufferDesc zeroDesc;
    zeroDesc.byteWidth = kLargestStreamed;
    const std::vector<uint8_t> zeros(kLargestStreamed, 0);
    m_impl->zeros = CreateBuffer(zeroDesc, zeros.data());
    BufferDesc vertexDesc;
    vertexDesc.bindFlags = kBindVertexBuffer;
    vertexDesc.byteWidth = sizeof(copyQuad);
    m_impl->copyQuad = CreateBuffer(vertexDesc, copyQuad);
    // Many rectangles: six corners each, two triangles.
    vertexDesc.byteWidth = static_cast<unsigned>(kCopyBatch * 6 * sizeof copyQuad / 4);
    m_impl->copyRects = CreateBuffer(vertexDesc, nullptr);
    m_impl->copyVS = CreateShader(ShaderStage::Vertex, sources[0]->data(), sources[0]->size(), {});
    m_impl->copyLayout = Ref<CGpuInputLayout>::Adopt(new CGpuInputLayout(
        {{"POSITION", 0, kFormatR32G32B32A32Float, 0, 0}, {"TEXCOORD", 0, kFormatR32G32B32A32Float, 16, 0}}));
    m_impl->copyPS = CreateShader(ShaderStage::Pixel, sources[1]->data(), sources[1]->size(), {});
    BufferDesc constantDesc;
    constantDesc.bindFlags = kBindConstantBuffer;
    constantDesc.byteWidth = 128;
    m_impl->copyConstants = CreateBuffer(constantDesc, nullptr);
    SamplerDesc sampler;
    sampler.filter = Filter::MinMagMipPoint;
    m_impl->pointSampler = CreateSampler(sampler);
    sampler.filter = Filter::MinMagLinearMipPoint;
    m_impl->linearSampler = CreateSampler(sampler);
    m_impl->opaqueBlend = Ref<CGpuBlendState>::Adopt(new CGpuBlendState(BlendDesc()));
    DepthStencilDesc depthOff;
    depthOff.depthEnable = false;
    depthOff.depthWrite = false;
    m_impl->depthOff = Ref<CGpuDepthStencilState>::Adopt(new CGpuDepthStencilState(depthOff));
    RasterizerDesc raster;
    raster.cull = CullMode::None;
    raster.frontCounterClockwise = true;
    m_impl->rasterizer = Ref<CGpuRasterizerState>::Adopt(new CGpuRasterizerState(raster));
    const bool complete = m_impl->copyQuad && m_impl->copyRects && m_impl->copyVS && m_impl->copyPS &&
                          m_impl->copyConstants && m_impl->pointSampler && m_impl->linearSampler;
    if (!complete) return -1;
    return m_impl->Program(m_impl->copyVS.Get(), m_impl->copyPS.Get(), nullptr) ? 0 : -1;
}

int CGraphicsDevice::SetScreenMode(int width, int height, int fullScreen, int keepAspect)
{
    int output[4];
    m_glDevice->GetOutputRect(output);
    const int result = m_screen.SetScreenMode(width, height, fullScreen, keepAspect, output);
    auto& desc = m_glDevice->GetSwapChainDesc();
    desc.width = m_screen.bufferWidth;
    desc.height = m_screen.bufferHeight;
    desc.windowed = fullScreen ? 0 : 1;
    return result;
}

int CGraphicsDevice::ReapplyScreenMode()
{
    if (!m_glDevice->GetContext()) return -1;
    if (m_glDevice->EnumerateDisplayModes() < 0) return -1;
    return SetScreenMode(m_screen.windowWidth, m_screen.windowHeight, m_screen.fullScreen, m_screen.keepAspect);
}

int CGraphicsDevice::ResizeBackBuffer()
{
    if (!m_glDevice->GetContext() || !m_backBuffer) return -1;
    // The window's buffer follows the window; only its recorded size moves.
    int width = 0, height = 0;
    m_glDevice->GetContext()->GetDrawableSize(width, height);
    if (width <= 0 || height <= 0) return -1;
    static_cast<GL::Texture*>(m_backBuffer->texture.Get())->Resize(width, height);
    m_backBuffer->width = width;
    m_backBuffer->height = height;
    // The picture and the pointer follow the window as it is, not the size
    // it was asked to have.
    m_screen.SetBufferSize(width, height);
    return 0;
}

bool CGraphicsDevice::IsWindowResized() const
{
    if (!m_glDevice->GetContext() || !m_backBuffer) return false;
    int width = 0, height = 0;
    m_glDevice->GetContext()->GetDrawableSize(width, height);
    return width > 0 && height > 0 && (width != m_backBuffer->width || height != m_backBuffer->height);
}

int CGraphicsDevice::SetRenderTargetView(const unsigned& index, CSurface* surface)
{
    if (index >= m_staged.renderTargets.size()) return -1;
    m_staged.renderTargets[index] = surface ? surface->renderTargetView : Ref<CGpuView>();
    return 0;
}

int CGraphicsDevice::SetDepthStencilView(CSurface* depth)
{
    m_staged.depthStencil.Reset();
    if (!depth) return 0;
    if (!depth->depthStencilView) return -2;
    m_staged.depthStencil = depth->depthStencilView;
    return 0;
}

void CGraphicsDevice::SetViewports(const int rect[4], const float& minDepth, const float& maxDepth)
{
    for (auto& viewport : m_staged.viewports)
        viewport = {static_cast<float>(rect[0]), static_cast<float>(rect[1]), static_cast<float>(rect[2]),
                    static_cast<float>(rect[3]), minDepth, maxDepth};
}

void CGraphicsDevice::SetShader(CShader* shader)
{
    m_staged.vertexShader = shader ? shader->vertexShader : Ref<CGpuShader>();
    m_staged.pixelShader = shader ? shader->pixelShader : Ref<CGpuShader>();
    m_staged.geometryShader = shader ? shader->geometryShader : Ref<CGpuShader>();
    m_staged.inputLayout = shader ? shader->inputLayout : Ref<CGpuInputLayout>();
}

int CGraphicsDevice::SetIndexBuffer(CIndexBuffer* buffer)
{
    m_staged.indexFormat = (buffer && buffer->uses32Bit) ? 42 : 57;
    m_staged.indexBuffer = Ref<CGpuBuffer>::Share(buffer ? buffer->GetBuffer() : nullptr);
    if (m_glDevice->GetContext())
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_staged.indexBuffer ? m_staged.indexBuffer->GetName() : 0);
    return 0;
}

int CGraphicsDevice::SetVertexBuffer(const unsigned& slot, CVertexBuffer* buffer)
{
    if (slot >= static_cast<unsigned>(StagedState::kVertexSlots) || !buffer) return -1;
    m_staged.vertexBuffers[slot] = Ref<CGpuBuffer>::Share(buffer->GetBuffer());
    m_staged.strides[slot] = static_cast<unsigned>(buffer->stride);
    m_staged.offsets[slot] = 0;
    return 0;
}

void CGraphicsDevice::ClearStreamOutputTargets()
{
    for (int i = 0; i < StagedState::kStreamOutputs; ++i) {
        m_staged.streamOutputs[i].Reset();
        m_staged.streamOffsets[i] = 0;
        if (m_glDevice->GetContext()) glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, static_cast<GLuint>(i), 0);
    }
}

void CGraphicsDevice::UnbindShaders()
{
    if (m_glDevice->GetContext()) glUseProgram(0);
}

void CGraphicsDevice::BindVertexInput(CGpuInputLayout* layout)
{
    Impl::Attribute wanted[kVertexAttributes];
    m_impl->baseVertex = 0;
    if (!layout) {
        m_impl->SetAttributes(wanted);
        return;
    }
    auto usable = [&](const InputElement& element, int& location, GL::VertexFormatInfo& format) {
        location = GL::AttributeLocation(element.semantic, element.semanticIndex);
        return location >= 0 && location < static_cast<int>(kVertexAttributes) &&
               element.slot < static_cast<unsigned>(StagedState::kVertexSlots) &&
               GL::TranslateVertexFormat(element.format, format) && m_staged.vertexBuffers[element.slot];
    };
    // Input from one buffer starts at a base vertex when its offset is a
    // whole number of vertices: consecutive draws from different places of
    // the stream ring then leave the attributes as they are.
    int only = -1;
    bool oneSlot = true;
    for (const auto& element : layout->GetElements()) {
        int location;
        GL::VertexFormatInfo format;
        if (!usable(element, location, format)) continue;
        if (only < 0) only = static_cast<int>(element.slot);
        oneSlot = oneSlot && only == static_cast<int>(element.slot);
    }
    uintptr_t bias = 0;
    if (only >= 0 && oneSlot) {
        const auto slot = static_cast<size_t>(only);
        const uintptr_t start = uintptr_t{m_staged.vertexBuffers[slot]->GetOffset()} + m_staged.offsets[slot];
        const uintptr_t stride = m_staged.strides[slot];
        if (stride > 0 && start % stride == 0) {
            m_impl->baseVertex = static_cast<int>(start / stride);
            bias = start;
        }
    }
    for (const auto& element : layout->GetElements()) {
        int location;
        GL::VertexFormatInfo format;
        if (!usable(element, location, format)) continue;
        CGpuBuffer* buffer = m_staged.vertexBuffers[element.slot].Get();
        Impl::Attribute& attribute = wanted[location];
        attribute.buffer = buffer->GetName();
        attribute.offset = uintptr_t{buffer->GetOffset()} + m_staged.offsets[element.slot] + element.offset - bias;
        attribute.stride = static_cast<GLsizei>(m_staged.strides[element.slot]);
        attribute.format = format;
        attribute.enabled = true;
    }
    m_impl->SetAttributes(wanted);
}

void CGraphicsDevice::StreamDrawData()
{
    Impl& impl = *m_impl;
    if (!impl.ring.IsReady()) return;
    CGpuInputLayout* layout = m_staged.inputLayout.Get();
    for (int pass = 0; pass < 3; ++pass) {
        const uint64_t serial = impl.ring.GetSerial();
        size_t total = 0;
        auto stream = [&](CGpuBuffer* buffer, size_t alignment) {
            if (!buffer) return;
            impl.Stream(buffer, alignment);
            total += buffer->GetDesc().byteWidth + alignment;
        };
        if (layout)
            for (const auto& element : layout->GetElements())
                if (element.slot < static_cast<unsigned>(StagedState::kVertexSlots))
                    stream(m_staged.vertexBuffers[element.slot].Get(), std::max(1u, m_staged.strides[element.slot]));
        for (unsigned i = 0; i < StagedState::kConstantBuffers; ++i) {
            stream(m_staged.vsConstants[i].Get(), impl.regionAlignment);
            stream(m_staged.psConstants[i].Get(), impl.regionAlignment);
        }
        if (impl.ring.GetSerial() == serial) return;
        // The ring moved to its next chunk while this draw's data went in:
        // what was written before sits in a chunk that may be written again
        // before the draw runs, so all of it goes into the new chunk (a
        // larger one when it did not fit).
        if (pass == 1) impl.ring.GrowChunks(total);
    }
}

void CGraphicsDevice::CommitState()
{
    if (!m_glDevice->GetContext()) return;
    // 1-2: targets (textures bound below skip the ones being drawn into).
    std::vector<CGpuView*> targets;
    for (auto& view : m_staged.renderTargets) targets.push_back(view.Get());
    m_impl->BindTargets(m_impl->drawFbo, targets.data(), targets.size(), m_staged.depthStencil.Get());
    // 3: stream output.
    m_impl->transformFeedback = false;
    for (int i = 0; i < StagedState::kStreamOutputs; ++i) {
        CGpuBuffer* buffer = m_staged.streamOutputs[i].Get();
        if (buffer) {
            const auto size = static_cast<GLsizeiptr>(buffer->GetDesc().byteWidth) - m_staged.streamOffsets[i];
            if (size > 0)
                glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, static_cast<GLuint>(i), buffer->GetName(),
                                  m_staged.streamOffsets[i], size);
            m_impl->transformFeedback = m_impl->transformFeedback || i == 0;
        } else {
            glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, static_cast<GLuint>(i), 0);
        }
    }
    // 4: constant buffers (and the vertices), streamed ones written where
    // this draw reads them.
    StreamDrawData();
    for (unsigned i = 0; i < StagedState::kConstantBuffers; ++i) {
        m_impl->BindBlock(i, m_staged.vsConstants[i].Get());
        m_impl->BindBlock(kPixelConstantBinding + i, m_staged.psConstants[i].Get());
    }
    // 5: textures and samplers; a texture that is also a target is left
    // unbound rather than read and written at once.
    for (int i = 0; i < kMaxBoundTextures; ++i) {
        CGpuView* view = m_staged.resources[i].Get();
        CGpuTexture* texture = view ? view->GetTexture() : nullptr;
        for (CGpuView* target : targets)
            if (texture && target && target->GetTexture() == texture) texture = nullptr;
        CGpuSampler* sampler = m_staged.samplers[i].Get();
        m_impl->BindTexture(i, texture ? texture->GetName() : 0, sampler ? sampler->GetName() : 0);
    }
    glActiveTexture(GL_TEXTURE0);
    // 6: scissor and viewport, in the target's own row order.
    const Viewport& v = m_staged.viewports[0];
    const ScissorRect& s = m_staged.scissors[0];
    if (m_impl->windowTarget) {
        const int h = m_impl->targetHeight;
        glViewport(static_cast<GLint>(v.x), static_cast<GLint>(h - v.y - v.height), static_cast<GLsizei>(v.width),
                   static_cast<GLsizei>(v.height));
        glScissor(s.left, h - s.bottom, s.right - s.left, s.bottom - s.top);
    } else {
        glViewport(static_cast<GLint>(v.x), static_cast<GLint>(v.y), static_cast<GLsizei>(v.width),
                   static_cast<GLsizei>(v.height));
        glScissor(s.left, s.top, s.right - s.left, s.bottom - s.top);
    }
    glDepthRange(v.minDepth, v.maxDepth);
    // 7: program and vertex input.
    GLuint program =
        m_impl->Program(m_staged.vertexShader.Get(), m_staged.pixelShader.Get(), m_staged.geometryShader.Get());
    glUseProgram(program);
    BindVertexInput(m_staged.inputLayout.Get());
    // 8: output state.
    m_impl->ApplyBlend(m_staged.blend ? &m_staged.blend->GetDesc() : nullptr, m_staged.blendFactor);
    if (m_impl->noTargets) glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    m_impl->ApplyDepthStencil(m_staged.depthStencilState ? &m_staged.depthStencilState->GetDesc() : nullptr,
                              m_staged.stencilRef);
    m_impl->ApplyRasterizer(m_staged.rasterizer ? &m_staged.rasterizer->GetDesc() : nullptr);
    // Without a depth target there is nothing to test against.
    if (!m_staged.depthStencil) {
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
    }
    if (m_staged.geometryShader && !m_staged.pixelShader)
        glEnable(GL_RASTERIZER_DISCARD);
    else
        glDisable(GL_RASTERIZER_DISCARD);
}

int CGraphicsDevice::Clear(int flags, const unsigned char rgba[4])
{
    if (!m_glDevice->GetContext()) return 0;
    // Clears ignore the scissor and write masks of the committed state; the
    // next commit sets them again.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    if (flags & kClearTarget) {
        const float colour[4] = {rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f};
        for (auto& view : m_staged.renderTargets) {
            if (!view) continue;
            CGpuView* one = view.Get();
            m_impl->BindTargets(m_impl->scratchFbo, &one, 1, nullptr);
            glClearColor(colour[0], colour[1], colour[2], colour[3]);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    if (m_staged.depthStencil && (flags & (kClearDepth | kClearStencil))) {
        CGpuView* none = nullptr;
        m_impl->BindTargets(m_impl->scratchFbo, &none, 1, m_staged.depthStencil.Get());
        glClearDepth(1.0);
        glClearStencil(0);
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_impl->drawFbo);
    return 0;
}

namespace {

GLenum Topology(int kind)
{
    switch (kind) {
    case kPointList: return GL_POINTS;
    case kLineList: return GL_LINES;
    case kLineStrip: return GL_LINE_STRIP;
    case kTriangleList: return GL_TRIANGLES;
    default: return GL_TRIANGLE_STRIP;
    }
}

GLenum FeedbackPrimitive(int kind)
{
    if (kind == kPointList) return GL_POINTS;
    if (kind == kLineList || kind == kLineStrip) return GL_LINES;
    return GL_TRIANGLES;
}

}  // namespace

int CGraphicsDevice::Draw(const int& kind, const int& startVertex, const unsigned& count)
{
    const unsigned elements = PrimitiveElementCount(kind, count);
    if (elements == 0 || !m_glDevice->GetContext()) return -1;
    const bool feedback = m_impl->transformFeedback && m_staged.geometryShader;
    if (feedback) glBeginTransformFeedback(FeedbackPrimitive(kind));
    ++m_impl->traffic.draws;
    glDrawArrays(Topology(kind), startVertex + m_impl->baseVertex, static_cast<GLsizei>(elements));
    if (feedback) glEndTransformFeedback();
    return 0;
}

int CGraphicsDevice::DrawIndexed(const int& kind, int baseVertex, int startIndex, unsigned count)
{
    const unsigned elements = PrimitiveElementCount(kind, count);
    if (elements == 0 || !m_glDevice->GetContext() || !m_staged.indexBuffer) return -1;
    const bool wide = m_staged.indexFormat == 42;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_staged.indexBuffer->GetName());
    const uintptr_t offset =
        m_staged.indexBuffer->GetOffset() + static_cast<uintptr_t>(startIndex) * (wide ? 4u : 2u);
    const bool feedback = m_impl->transformFeedback && m_staged.geometryShader;
    if (feedback) glBeginTransformFeedback(FeedbackPrimitive(kind));
    ++m_impl->traffic.draws;
    glDrawElementsBaseVertex(Topology(kind), static_cast<GLsizei>(elements),
                             wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(offset),
                             baseVertex + m_impl->baseVertex);
    if (feedback) glEndTransformFeedback();
    return 0;
}

namespace {

// Row-vector matrices: p' = p · M, stored row by row.
void Multiply(const float a[16], const float b[16], float out[16])
{
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    std::memcpy(out, r, sizeof(r));
}

void ScaleTranslate(float sx, float sy, float sz, float tx, float ty, float out[16])
{
    const float m[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, tx, ty, 0, 1};
    std::memcpy(out, m, sizeof(m));
}

void Transpose(const float in[16], float out[16])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[j * 4 + i] = in[i * 4 + j];
}

// Unit quad corner (u, v) to the rectangle {tx, ty, sx, sy} of the target in
// clip space, y pointing down.
void PositionMatrix(float sx, float sy, float tx, float ty, float out[16])
{
    float a[16], b[16], c[16], d[16];
    ScaleTranslate(sx, sy, 1, 0, 0, a);
    ScaleTranslate(1, 1, 1, tx, ty, b);
    ScaleTranslate(1, 1, 1, -0.5f, -0.5f, c);
    ScaleTranslate(2, -2, 0, 0, 0, d);
    Multiply(a, b, out);
    Multiply(out, c, out);
    Multiply(out, d, out);
}

}  // namespace

int CGraphicsDevice::RunCopyPass(CSurface* source, CGpuBuffer* vertices, unsigned vertexCount, bool strip,
                                 const float positionMatrix[16], const float uvMatrix[16], CSurface* target, int filter)
{
    if (!m_glDevice->GetContext() || !target || !target->renderTargetView) return -1;
    if (!source || !source->shaderResourceView) return -1;
    Impl& impl = *m_impl;
    CGpuView* view = target->renderTargetView.Get();
    impl.BindTargets(impl.drawFbo, &view, 1, nullptr);
    glUseProgram(impl.Program(impl.copyVS.Get(), impl.copyPS.Get(), nullptr));
    impl.ApplyBlend(&impl.opaqueBlend->GetDesc(), m_staged.blendFactor);
    impl.ApplyRasterizer(&impl.rasterizer->GetDesc());
    impl.ApplyDepthStencil(&impl.depthOff->GetDesc(), 0);
    glDisable(GL_RASTERIZER_DISCARD);
    for (int i = 0; i < StagedState::kStreamOutputs; ++i)
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, static_cast<GLuint>(i), 0);

    // Constant block: position matrix, then texture matrix.
    float block[32];
    Transpose(positionMatrix, block);
    Transpose(uvMatrix, block + 16);
    CGpuBuffer* constants = impl.copyConstants.Get();
    UpdateBuffer(constants, block);
    impl.Stream(constants, impl.regionAlignment);
    impl.BindBlock(0, constants);

    const GLsizei stride = 32;
    impl.Stream(vertices, stride);
    Impl::Attribute attributes[kVertexAttributes];
    const GL::VertexFormatInfo corner{4, GL_FLOAT, GL_FALSE, false};
    attributes[0] = {vertices->GetName(), vertices->GetOffset(), stride, corner, true};
    attributes[2] = {vertices->GetName(), vertices->GetOffset() + uintptr_t{16}, stride, corner, true};
    impl.SetAttributes(attributes);
    impl.BindTexture(0, source->shaderResourceView->GetTexture()->GetName(),
                     (filter <= 1 ? impl.pointSampler : impl.linearSampler)->GetName());
    glActiveTexture(GL_TEXTURE0);
    glViewport(0, 0, target->width, target->height);
    glDepthRange(0.0, 1.0);
    ++impl.traffic.draws;
    glDrawArrays(strip ? GL_TRIANGLE_STRIP : GL_TRIANGLES, 0, static_cast<GLsizei>(vertexCount));
    // The caller's vertex input comes back with its next commit; the staged
    // vertex buffers are untouched.
    return 0;
}

int CGraphicsDevice::FillSurface(CSurface* target, const unsigned char rgba[4])
{
    // The whole target in one opaque colour is what a clear writes: done as
    // a clear, no draw state and no shader pipeline is needed for it (a
    // software rasterizer builds one the first time it draws with a new
    // state, which made the fill of the first render target a visible part
    // of start-up). Scissor and write masks stay out of it, as in Clear.
    if (!m_glDevice->GetContext() || !target || !target->renderTargetView) return 0;
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    CGpuView* view = target->renderTargetView.Get();
    m_impl->BindTargets(m_impl->drawFbo, &view, 1, nullptr);
    glClearColor(rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return 0;
}

int CGraphicsDevice::ClearSurface(CSurface* target, const float rgba[4])
{
    if (!m_glDevice->GetContext() || !target || !target->renderTargetView || !rgba) return -1;
    // Through the framebuffer draws use: a software driver then keeps the
    // clear in the pass of the draws that follow, where a framebuffer of
    // its own would make it finish the clear as a pass of its own first.
    // The scissor and write mask come back with the next commit.
    CGpuView* view = target->renderTargetView.Get();
    m_impl->BindTargets(m_impl->drawFbo, &view, 1, nullptr);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearBufferfv(GL_COLOR, 0, rgba);
    return 0;
}

int CGraphicsDevice::DrawSurface(CSurface* source, CSurface* target, const int& filter)
{
    if (!source || !source->shaderResourceView) return -1;
    if (filter < 0 || filter > 3) return -2;
    float position[16], uv[16];
    PositionMatrix(1, 1, 0, 0, position);
    ScaleTranslate(1, 1, 1, 0, 0, uv);
    return RunCopyPass(source, m_impl->copyQuad.Get(), 4, true, position, uv, target, filter);
}

int CGraphicsDevice::DrawSurfaceRect(CSurface* source, const int sourceRect[4], CSurface* target,
                                     const int targetRect[4], const int& filter)
{
    if (!source || !source->shaderResourceView) return -1;
    if (filter < 0 || filter > 3) return -2;
    if (!target || target->width <= 0 || target->height <= 0 || source->width <= 0 || source->height <= 0) return -1;
    const float tw = static_cast<float>(target->width), th = static_cast<float>(target->height);
    const float sw = static_cast<float>(source->width), sh = static_cast<float>(source->height);
    float position[16], uv[16];
    PositionMatrix(targetRect[2] / tw, targetRect[3] / th, targetRect[0] / tw, targetRect[1] / th, position);
    ScaleTranslate(sourceRect[2] / sw, sourceRect[3] / sh, 1, sourceRect[0] / sw, sourceRect[1] / sh, uv);
    return RunCopyPass(source, m_impl->copyQuad.Get(), 4, true, position, uv, target, filter);
}

int CGraphicsDevice::DrawSurfaceRects(CSurface* source, const int* sourceRects, CSurface* target,
                                      const int* targetRects, size_t count, const int& filter)
{
    if (!source || !source->shaderResourceView || !sourceRects || !targetRects) return -1;
    if (filter < 0 || filter > 3) return -2;
    if (!target || target->width <= 0 || target->height <= 0 || source->width <= 0 || source->height <= 0) return -1;
    // Corners in pixels of the target and of the source; the matrices take
    // them to clip space and to texture coordinates.
    float position[16], uv[16];
    PositionMatrix(1.0f / static_cast<float>(target->width), 1.0f / static_cast<float>(target->height), 0, 0,
                   position);
    ScaleTranslate(1.0f / static_cast<float>(source->width), 1.0f / static_cast<float>(source->height), 1, 0, 0, uv);
    float corners[kCopyBatch * 6 * 8];
    for (size_t first = 0; first < count; first += kCopyBatch) {
        const size_t rects = std::min(kCopyBatch, count - first);
        float* out = corners;
        for (size_t i = first; i < first + rects; ++i) {
            const int* s = sourceRects + 4 * i;
            const int* t = targetRects + 4 * i;
            static constexpr int kCorners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
            for (const auto& [u, v] : kCorners) {
                const float at[8] = {static_cast<float>(t[0] + u * t[2]), static_cast<float>(t[1] + v * t[3]), 0, 1,
                                     static_cast<float>(s[0] + u * s[2]), static_cast<float>(s[1] + v * s[3]), 0, 1};
                std::memcpy(out, at, sizeof at);
                out += 8;
            }
        }
        UpdateBuffer(m_impl->copyRects.Get(), corners, static_cast<size_t>(out - corners) * sizeof(float));
        const int drawn = RunCopyPass(source, m_impl->copyRects.Get(), static_cast<unsigned>(rects * 6), false,
                                      position, uv, target, filter);
        if (drawn < 0) return drawn;
    }
    return 0;
}

int CGraphicsDevice::Present()
{
    if (!m_glDevice->GetContext()) return -1;
    const int status = m_glDevice->GetContext()->Present(1);
    if (status == 2) {
        // Nothing can be shown (the window is hidden, minimised or gone).
        // Rather than let the game loop spin, hold this frame until the
        // window system has news (a restore, input, a quit) or about a
        // frame's time passed, so the game still runs its frames slowly.
        Platform::WaitForMessage(kHiddenFrameWaitMilliseconds);
        return 2;
    }
    if (m_displayChanged) {
        m_displayChanged = 0;
        return 3;
    }
    return 0;
}

// ---- GL object creation ------------------------------------------------------

Ref<CGpuBuffer> CGraphicsDevice::CreateBuffer(const BufferDesc& desc, const void* initialData)
{
    if (!m_glDevice->GetContext()) return {};
    GLuint name = 0;
    glGenBuffers(1, &name);
    if (!name) return {};
    // Buffers the CPU refills between draws get several regions (small ones
    // up to kRegionBudget bytes in all); what stream output writes keeps
    // one, since GL writes it in place.
    constexpr unsigned kMostRegions = 16, kRegionBudget = 64 * 1024;
    const unsigned alignment = m_impl->regionAlignment;
    const unsigned stride = (desc.byteWidth + alignment - 1) / alignment * alignment;
    const unsigned regions = (desc.bindFlags & kBindStreamOutput) || stride == 0
                                 ? 1u
                                 : std::clamp(kRegionBudget / stride, 1u, kMostRegions);
    // A size that came from a model or a script can be more than the driver
    // or the heap holds: the buffer is then not made.
    const auto refuse = [&name] {
        glDeleteBuffers(1, &name);
        return Ref<CGpuBuffer>();
    };
    // Vertices and indices are read where refills wrote them, and a buffer
    // of one region gets new storage at each refill: one made without data
    // gets its storage from its first refill, so a batch's room (a smoke
    // keeps room for 131,070 quads) costs nothing until it is drawn.
    const bool unfilled =
        !initialData && regions == 1 && !(desc.bindFlags & (kBindConstantBuffer | kBindStreamOutput));
    if (unfilled) {
        auto buffer = Ref<CGpuBuffer>::Adopt(new GL::Buffer(desc, name, regions, stride));
        static_cast<GL::Buffer*>(buffer.Get())->SetOwnBytes(0);
        return buffer;
    }
    TakeGLError();
    glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    const GLsizeiptr storage = regions > 1 ? static_cast<GLsizeiptr>(regions) * stride : desc.byteWidth;
    glBufferData(GL_COPY_WRITE_BUFFER, storage, nullptr, regions > 1 ? GL_STREAM_DRAW : GL_DYNAMIC_DRAW);
    if (TakeGLError() != GL_NO_ERROR) return refuse();
    m_impl->traffic.storageMade += static_cast<unsigned long long>(storage);
    if (initialData && desc.byteWidth) {
        glBufferSubData(GL_COPY_WRITE_BUFFER, 0, desc.byteWidth, initialData);
        m_impl->traffic.bytesWritten += desc.byteWidth;
    } else if (desc.bindFlags & (kBindConstantBuffer | kBindStreamOutput)) {
        // GL reads a constant block whole and stream output may be read
        // before a draw fills it: those read as zeros. A batch's room is
        // storage only, neither filled nor sent.
        m_impl->Clear(name, 0, desc.byteWidth);
    }
    return Ref<CGpuBuffer>::Adopt(new GL::Buffer(desc, name, regions, stride));
}

void CGraphicsDevice::UpdateBuffer(CGpuBuffer* buffer, const void* data, size_t bytes)
{
    if (!buffer || !data || !m_glDevice->GetContext()) return;
    bytes = std::min<size_t>(bytes, buffer->GetDesc().byteWidth);
    if (bytes == 0) return;
    auto* own = static_cast<GL::Buffer*>(buffer);
    const unsigned flags = buffer->GetDesc().bindFlags;
    // A buffer refilled a second time is refilled per draw or per frame:
    // from then on it keeps its contents, so a refill with what it holds
    // (a text or a block that stands, frame after frame) sends nothing.
    // Up to kLargestStreamed they go through the stream ring, written there
    // when a draw reads them.
    if (!(flags & (kBindStreamOutput | kBindIndexBuffer)) && (own->HasContents() || own->CountRefill() > 0)) {
        const bool streamed = m_impl->ring.IsReady() && buffer->GetDesc().byteWidth <= kLargestStreamed;
        if (!own->Refill(data, bytes, streamed) || streamed) return;
    } else if ((flags & kBindIndexBuffer) && m_impl->SharesQuadIndices(data, bytes)) {
        own->Place(m_impl->quadIndices, 0);
        return;
    }
    // A buffer small enough to stream may be drawn past its refill (what
    // was not written reads as zeros); a larger one's draws read what its
    // refill wrote.
    const size_t width = buffer->GetDesc().byteWidth;
    m_impl->WriteOwn(own, data, bytes, width <= kLargestStreamed ? width : bytes);
}

Ref<CGpuTexture> CGraphicsDevice::CreateTexture(int width, int height, int format, unsigned, const void* pixels,
                                                int pitch)
{
    GL::TextureFormat gl;
    if (!m_glDevice->GetContext() || width <= 0 || height <= 0 || !GL::TranslateTextureFormat(format, gl) ||
        gl.compressed)
        return {};
    // Errors left by earlier calls must not be taken for this one's.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    m_impl->textures[0] = name;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pixels && pitch > 0 && format == kFormatR8G8B8A8Unorm ? pitch / 4 : 0);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(gl.internalFormat), width, height, 0, gl.format, gl.type,
                 pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        m_impl->textures[0] = ~0u;
        return {};
    }
    // Contents given with the storage are sent as a replacement's are.
    if (pixels) {
        ++m_impl->traffic.textureUpdates;
        m_impl->traffic.bytesWritten += 4ull * static_cast<unsigned>(width) * static_cast<unsigned>(height);
    }
    return Ref<CGpuTexture>::Adopt(new GL::Texture(name, width, height, format, false));
}

void CGraphicsDevice::UpdateTexture(CGpuTexture* texture, const void* pixels, int pitch)
{
    if (!texture || !pixels || !m_glDevice->GetContext() || texture->GetFormat() != kFormatR8G8B8A8Unorm) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture->GetName());
    m_impl->textures[0] = texture->GetName();
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture->GetWidth(), texture->GetHeight(), GL_RGBA, GL_UNSIGNED_BYTE,
                    pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    ++m_impl->traffic.textureUpdates;
    m_impl->traffic.bytesWritten +=
        4ull * static_cast<unsigned>(texture->GetWidth()) * static_cast<unsigned>(texture->GetHeight());
}

Ref<CGpuView> CGraphicsDevice::CreateView(ViewKind kind, CGpuTexture* texture)
{
    if (!texture) return {};
    return Ref<CGpuView>::Adopt(new CGpuView(kind, texture));
}

Ref<CGpuSampler> CGraphicsDevice::CreateSampler(const SamplerDesc& desc)
{
    if (!m_glDevice->GetContext()) return {};
    GLuint name = 0;
    glGenSamplers(1, &name);
    if (!name) return {};
    GLenum minFilter, magFilter;
    GL::TranslateFilter(desc.filter, minFilter, magFilter);
    glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_S, static_cast<GLint>(GL::TranslateAddress(desc.addressU)));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_T, static_cast<GLint>(GL::TranslateAddress(desc.addressV)));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_R, static_cast<GLint>(GL::TranslateAddress(desc.addressW)));
    glSamplerParameterf(name, GL_TEXTURE_LOD_BIAS, desc.mipLodBias);
    glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, desc.minLod);
    glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, std::min(desc.maxLod, 1000.0f));
    glSamplerParameterfv(name, GL_TEXTURE_BORDER_COLOR, desc.borderColour);
    if (desc.filter == Filter::Anisotropic && epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic"))
        glSamplerParameterf(name, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(desc.maxAnisotropy));
    return Ref<CGpuSampler>::Adopt(new GL::Sampler(desc, name));
}

Ref<CGpuShader> CGraphicsDevice::CreateShader(ShaderStage stage, const void* source, size_t size,
                                              const std::vector<std::string>& capturedOutputs)
{
    if (!m_glDevice->GetContext() || !source || size == 0 || size > (1u << 24)) return {};
    // Shader files here hold GLSL source. A compiled Direct3D container
    // cannot be translated: say why instead of failing as a bad compile.
    if (size >= 4 && std::memcmp(source, "DXBC", 4) == 0) {
        Platform::LogMessage("shader refused: compiled Direct3D bytecode cannot run on this renderer; "
                             "the shader file must hold GLSL source");
        return {};
    }
    const GLenum type = stage == ShaderStage::Vertex   ? GL_VERTEX_SHADER
                        : stage == ShaderStage::Pixel  ? GL_FRAGMENT_SHADER
                                                       : GL_GEOMETRY_SHADER;
    GLuint name = glCreateShader(type);
    const auto* text = static_cast<const GLchar*>(source);
    const auto length = static_cast<GLint>(size);
    glShaderSource(name, 1, &text, &length);
    glCompileShader(name);
    GLint compiled = 0;
    glGetShaderiv(name, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        char log[1024] = {};
        glGetShaderInfoLog(name, sizeof(log) - 1, nullptr, log);
        Platform::LogMessage("shader compile failed: %s", log);
        glDeleteShader(name);
        return {};
    }
    return Ref<CGpuShader>::Adopt(new GL::Shader(stage, name, capturedOutputs, ++g_shaderSerial));
}

bool CGraphicsDevice::LinkProgram(CGpuShader* vertexShader, CGpuShader* pixelShader, CGpuShader* geometryShader)
{
    return m_glDevice->GetContext() && m_impl->Program(vertexShader, pixelShader, geometryShader) != 0;
}

int CGraphicsDevice::ReadBuffer(CGpuBuffer* buffer, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (!buffer || !m_glDevice->GetContext()) return -1;
    if (!TryAllocate([&] { bytes.resize(buffer->GetDesc().byteWidth); })) return -1;
    // A streamed buffer's contents, or storage orphaned to a refill's size,
    // hold what the refill wrote; the rest reads as zeros.
    const auto* own = static_cast<const GL::Buffer*>(buffer);
    if (own->IsStreamed()) {
        std::copy(own->GetContents().begin(), own->GetContents().end(), bytes.begin());
        return 0;
    }
    const auto offset = static_cast<GLsizeiptr>(buffer->GetOffset());
    const GLsizeiptr held = std::clamp<GLsizeiptr>(own->GetOwnBytes() - offset, 0,
                                                   static_cast<GLsizeiptr>(bytes.size()));
    glBindBuffer(GL_COPY_READ_BUFFER, buffer->GetName());
    if (held > 0) glGetBufferSubData(GL_COPY_READ_BUFFER, offset, held, bytes.data());
    return 0;
}

int CGraphicsDevice::ReadPixels(CSurface* surface, std::vector<uint8_t>& rgba)
{
    rgba.clear();
    if (!surface || !m_glDevice->GetContext() || surface->width <= 0 || surface->height <= 0) return -1;
    CGpuTexture* texture = surface->texture.Get();
    if (!texture) return -1;
    const int width = surface->width, height = surface->height;
    if (!TryAllocate([&] { rgba.resize(static_cast<size_t>(width) * height * 4); })) return -1;
    if (texture->IsBackBuffer()) {
        if (Platform::GLContext::OnLostWindow()) {
            rgba.clear();
            return -1;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        // The window's rows are stored bottom first.
        const size_t row = static_cast<size_t>(width) * 4;
        std::vector<uint8_t> line(row);
        for (int y = 0; y < height / 2; ++y) {
            uint8_t* a = rgba.data() + y * row;
            uint8_t* b = rgba.data() + (height - 1 - y) * row;
            std::memcpy(line.data(), a, row);
            std::memcpy(a, b, row);
            std::memcpy(b, line.data(), row);
        }
    } else {
        if (texture->GetFormat() != kFormatR8G8B8A8Unorm) return -1;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_impl->scratchFbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->GetName(), 0);
        for (auto& entry : m_impl->attached)
            if (entry.fbo == m_impl->scratchFbo) entry.deletions = ~0ull;
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 0;
}

}  // namespace Zelta

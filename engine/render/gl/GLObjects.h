#pragma once

// GL-side helpers of the renderer's backend: format translation and the GL
// objects behind the counted handles. Included only by the backend.

#include <epoxy/gl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/GLContext.h"
#include "render/DeviceTypes.h"
#include "render/GpuObjects.h"

namespace Zelta::GL {

struct TextureFormat {
    GLenum internalFormat;
    GLenum format;
    GLenum type;
    bool compressed;
    bool depth;
    bool stencil;
};

// False for formats the backend has no GL twin for.
bool TranslateTextureFormat(int format, TextureFormat& out);

GLenum TranslateBlendFactor(BlendFactor factor);
GLenum TranslateBlendOp(BlendOp op);
GLenum TranslateComparison(Comparison comparison);
GLenum TranslateStencilOp(StencilOp op);
GLenum TranslateAddress(AddressMode mode);
// Minification and magnification filters of a sampler filter.
void TranslateFilter(Filter filter, GLenum& minFilter, GLenum& magFilter);

// Attribute location of a vertex semantic; -1 when the backend has none.
int AttributeLocation(const char* semantic, unsigned semanticIndex);

struct VertexFormatInfo {
    GLint components;
    GLenum type;
    GLboolean normalized;
    bool integer;
};
bool TranslateVertexFormat(int format, VertexFormatInfo& out);

// The objects below may be released after the game's window is gone, when
// no context is current any more; EnsureCurrent brings theirs back first.
using Platform::GLContext;

// Counts deleted buffers, textures and samplers: GL unbinds a deleted object
// and may hand its name to a new one, so whoever remembers what is bound
// forgets it when this moves.
inline unsigned long long& DeletedObjects()
{
    static unsigned long long count = 0;
    return count;
}

// regions: how many copies of the contents its storage holds, stride bytes
// apart; each refill takes the next one, and the storage is orphaned when
// they wrap, so no refill writes where a pending draw reads.
//
// A buffer refilled again and again (a sprite's vertices, a constant block)
// keeps its contents here; a small one becomes streamed: its contents are
// written into the device's stream ring when a draw reads them, and the
// buffer then names the ring and its offset there (or its own storage,
// once they stood while the ring moved on). A buffer may also name storage
// it shares with others (the quad indices every sprite has).
class Buffer final : public CGpuBuffer {
public:
    Buffer(const BufferDesc& desc, GLuint name, unsigned regions = 1, unsigned stride = 0)
        : CGpuBuffer(desc), m_regions(regions ? regions : 1), m_stride(stride), m_ownName(name),
          m_ownBytes(m_regions > 1 ? GetStorageBytes() : static_cast<GLsizeiptr>(desc.byteWidth))
    {
        m_name = name;
    }
    unsigned GetRegions() const { return m_regions; }
    // The size of its own storage now: a buffer of one region may have been
    // orphaned to the size of its last refill.
    GLsizeiptr GetOwnBytes() const { return m_ownBytes; }
    void SetOwnBytes(GLsizeiptr bytes) { m_ownBytes = bytes; }
    GLsizeiptr GetStorageBytes() const { return static_cast<GLsizeiptr>(m_regions) * m_stride; }
    // Moves to the next region; true when it wrapped to the first.
    bool NextRegion()
    {
        m_region = (m_region + 1) % m_regions;
        m_offset = m_region * m_stride;
        return m_region == 0;
    }
    // Refills that went to the buffer's own storage so far.
    unsigned CountRefill() { return m_refills++; }

    // Where draws read the contents: shared or ring storage, or its own.
    void Place(GLuint name, unsigned offset)
    {
        m_name = name;
        m_offset = offset;
    }
    void PlaceOwn()
    {
        m_name = m_ownName;
        m_offset = m_region * m_stride;
    }

    // From its second refill on a buffer keeps its contents, so a refill
    // with the bytes it holds sends nothing. Streamed ones hand them to the
    // stream ring where a draw reads them; the others are written to their
    // own storage at once.
    bool HasContents() const { return m_tracked; }
    bool IsStreamed() const { return m_tracked && m_streamed; }
    // Replaces the contents with bytes; the rest of the room reads as zeros
    // (a draw that names vertices the refill did not write finds nothing
    // there, never an earlier refill's) and is not kept: what a buffer
    // keeps follows what it is refilled with, not its room (a smoke's batch
    // has room for 131,070 quads and draws about a thousand). False when
    // the refill is the last one again, so what the ring or its own storage
    // holds stays valid.
    bool Refill(const void* data, size_t bytes, bool streamed)
    {
        if (m_tracked && m_streamed == streamed && m_contents.size() == bytes &&
            std::memcmp(m_contents.data(), data, bytes) == 0)
            return false;
        // A copy grown for a refill far larger than this one is let go.
        if (bytes < m_contents.capacity() / 4) std::vector<uint8_t>().swap(m_contents);
        const auto* first = static_cast<const uint8_t*>(data);
        m_contents.assign(first, first + bytes);
        m_tracked = true;
        m_streamed = streamed;
        m_ringSerial = 0;
        m_standing = false;
        return true;
    }
    // The bytes the last refill wrote; the room after them reads as zeros.
    const std::vector<uint8_t>& GetContents() const { return m_contents; }
    // The ring serial the contents were last written under (0: not yet).
    uint64_t GetRingSerial() const { return m_ringSerial; }
    void SetRingSerial(uint64_t serial) { m_ringSerial = serial; }
    // Streamed contents that stood while the ring moved on went to the
    // buffer's own storage, where draws read them until they change.
    bool IsStanding() const { return m_standing; }
    void SetStanding() { m_standing = true; }

    ~Buffer() override
    {
        ++DeletedObjects();
        if (GLContext::EnsureCurrent()) glDeleteBuffers(1, &m_ownName);
    }

private:
    unsigned m_regions;
    unsigned m_stride;
    unsigned m_region = 0;
    unsigned m_refills = 0;
    GLuint m_ownName;
    GLsizeiptr m_ownBytes;
    bool m_tracked = false;
    bool m_streamed = false;
    bool m_standing = false;
    std::vector<uint8_t> m_contents;
    uint64_t m_ringSerial = 0;
};

class Texture final : public CGpuTexture {
public:
    Texture(GLuint name, int width, int height, int format, bool backBuffer)
    {
        m_name = name;
        m_width = width;
        m_height = height;
        m_format = format;
        m_backBuffer = backBuffer;
    }
    ~Texture() override
    {
        ++DeletedObjects();
        if (m_name && GLContext::EnsureCurrent()) glDeleteTextures(1, &m_name);
    }
    void Resize(int width, int height)
    {
        m_width = width;
        m_height = height;
    }
};

class Sampler final : public CGpuSampler {
public:
    Sampler(const SamplerDesc& desc, GLuint name)
    {
        m_desc = desc;
        m_name = name;
    }
    ~Sampler() override
    {
        ++DeletedObjects();
        if (GLContext::EnsureCurrent()) glDeleteSamplers(1, &m_name);
    }
};

class Shader final : public CGpuShader {
public:
    Shader(ShaderStage stage, GLuint name, std::vector<std::string> captured, uint64_t serial)
    {
        m_stage = stage;
        m_name = name;
        m_captured = std::move(captured);
        m_serial = serial;
    }
    ~Shader() override
    {
        if (GLContext::EnsureCurrent()) glDeleteShader(m_name);
    }
};

}  // namespace Zelta::GL

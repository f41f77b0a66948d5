#include "render/gl/StreamRing.h"

#include <cstring>

#include "render/gl/GLObjects.h"

namespace Zelta::GL {

namespace {

size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

bool HasBufferStorage() { return epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_buffer_storage"); }

}  // namespace

StreamRing::~StreamRing() { Release(); }

bool StreamRing::Create(size_t bytes, size_t largest)
{
    Release();
    m_largest = largest;
    return Allocate(AlignUp(bytes, kChunks * size_t{256}));
}

void StreamRing::Release()
{
    if (!m_name) return;
    for (GLsync& fence : m_fences) {
        if (fence) glDeleteSync(fence);
        fence = nullptr;
    }
    // Draws already issued keep the storage alive until they are done.
    glDeleteBuffers(1, &m_name);
    ++DeletedObjects();
    m_name = 0;
    m_mapped = nullptr;
}

void StreamRing::Abandon()
{
    for (GLsync& fence : m_fences) fence = nullptr;
    m_name = 0;
    m_mapped = nullptr;
}

bool StreamRing::Allocate(size_t total)
{
    GLuint name = 0;
    glGenBuffers(1, &name);
    if (!name) return false;
    glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    uint8_t* mapped = nullptr;
    if (HasBufferStorage()) {
        // Written through one lasting map; coherent, so a draw issued after
        // a write sees it without a flush.
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        glBufferStorage(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(total), nullptr, flags);
        mapped = static_cast<uint8_t*>(glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(total), flags));
    }
    if (!mapped) {
        // Mutable storage a second time: immutable storage cannot be resized.
        glDeleteBuffers(1, &name);
        glGenBuffers(1, &name);
        if (!name) return false;
        glBindBuffer(GL_COPY_WRITE_BUFFER, name);
        glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(total), nullptr, GL_STREAM_DRAW);
    }
    Release();
    m_name = name;
    m_mapped = mapped;
    m_chunkBytes = total / kChunks;
    m_chunk = 0;
    m_used = 0;
    ++m_serial;
    return true;
}

void StreamRing::WaitFor(GLsync fence)
{
    for (;;) {
        const GLenum status = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64{1000000000});
        if (status != GL_TIMEOUT_EXPIRED) return;
    }
}

void StreamRing::NextChunk()
{
    if (m_fences[m_chunk]) glDeleteSync(m_fences[m_chunk]);
    m_fences[m_chunk] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    const int next = (m_chunk + 1) % kChunks;
    if (GLsync fence = m_fences[next]) {
        const GLenum status = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
        if (status == GL_TIMEOUT_EXPIRED) {
            // The draws that read that chunk are still pending: rather than
            // wait for them, start a ring twice the size (the old storage
            // lives on until they are done).
            if (m_chunkBytes * 2 * kChunks <= m_largest && Allocate(m_chunkBytes * 2 * kChunks)) return;
            WaitFor(fence);
        }
        glDeleteSync(fence);
        m_fences[next] = nullptr;
    }
    m_chunk = next;
    m_used = 0;
    ++m_serial;
}

bool StreamRing::GrowChunks(size_t bytes)
{
    if (bytes <= m_chunkBytes) return true;
    size_t chunk = m_chunkBytes ? m_chunkBytes : 256;
    while (chunk < bytes) chunk *= 2;
    if (m_largest < chunk * kChunks) m_largest = chunk * kChunks;
    return Allocate(chunk * kChunks);
}

long long StreamRing::Write(const void* data, size_t bytes, size_t reserve, size_t alignment)
{
    if (!m_name) return -1;
    if (reserve < bytes) reserve = bytes;
    if (alignment == 0) alignment = 1;
    if (reserve + alignment > m_chunkBytes) return -1;
    // Offsets are aligned in the whole buffer, so a vertex stride that is
    // not a power of two still divides them (draws then start at a base
    // vertex).
    size_t base = static_cast<size_t>(m_chunk) * m_chunkBytes;
    size_t at = AlignUp(base + m_used, alignment) - base;
    if (at + reserve > m_chunkBytes) {
        NextChunk();
        base = static_cast<size_t>(m_chunk) * m_chunkBytes;
        at = AlignUp(base, alignment) - base;
    }
    m_used = at + reserve;
    const size_t offset = base + at;
    if (m_mapped) {
        std::memcpy(m_mapped + offset, data, bytes);
        return static_cast<long long>(offset);
    }
    // Nothing pending reads this range (its chunk's fence said so).
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_name);
    void* target = glMapBufferRange(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes),
                                    GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (target) {
        std::memcpy(target, data, bytes);
        if (glUnmapBuffer(GL_COPY_WRITE_BUFFER)) return static_cast<long long>(offset);
    }
    glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
    return static_cast<long long>(offset);
}

}  // namespace Zelta::GL

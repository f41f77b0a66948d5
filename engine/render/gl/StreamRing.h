#pragma once

// One GL buffer that every draw's refilled data is written into, one after
// the other, so consecutive draws read from the same buffer at different
// offsets: no rebinding, no orphaning, no driver copies. The storage is cut
// into chunks; leaving a chunk fences it, and a chunk is written again only
// after the draws fenced with it are done (or, when they are not yet, the
// ring grows instead of waiting). Data is valid for drawing only while its
// chunk is the one being written: a draw that needs older data writes it
// again.

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>

namespace Zelta::GL {

class StreamRing {
public:
    static constexpr int kChunks = 4;

    StreamRing() = default;
    StreamRing(const StreamRing&) = delete;
    StreamRing& operator=(const StreamRing&) = delete;
    ~StreamRing();

    // bytes: first size of the whole ring; largest: how large it may grow.
    // False when GL cannot make the buffer.
    bool Create(size_t bytes, size_t largest);
    void Release();
    // Forgets the buffer without GL calls (its context is gone).
    void Abandon();
    bool IsReady() const { return m_name != 0; }

    GLuint GetName() const { return m_name; }
    // Changes whenever the chunk being written changes; data written under
    // another serial must be written again before a draw reads it.
    uint64_t GetSerial() const { return m_serial; }
    size_t GetChunkBytes() const { return m_chunkBytes; }

    // Writes bytes at the next multiple of alignment in the current chunk
    // (moving on to the next chunk first when they do not fit) and returns
    // their offset in the buffer; reserve bytes are kept free after the
    // start (at least bytes). -1 when the data is larger than a chunk.
    long long Write(const void* data, size_t bytes, size_t reserve, size_t alignment);
    // Makes the chunks at least bytes large (the ring grows at once).
    bool GrowChunks(size_t bytes);

private:
    bool Allocate(size_t total);
    void NextChunk();
    void WaitFor(GLsync fence);

    GLuint m_name = 0;
    uint8_t* m_mapped = nullptr;  // null: each write maps its range
    size_t m_chunkBytes = 0;
    size_t m_largest = 0;
    int m_chunk = 0;
    size_t m_used = 0;  // bytes used in the current chunk
    uint64_t m_serial = 1;
    GLsync m_fences[kChunks] = {};
};

}  // namespace Zelta::GL

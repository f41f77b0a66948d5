#pragma once

// Vertex and index buffers: a GPU buffer of default usage with a CPU copy of
// the same size. Owners reserve room in the copy, write there and upload
// what they stored; the counters tell them when a batch overflowed. GPU
// buffers given up go to the device's pool for the next fitting request.

#include <cstring>
#include <vector>

#include "Zelta/Interface.h"
#include "render/GpuObjects.h"
#include "render/image/PixelBuffer.h"

namespace Zelta {

class CGraphicsDevice;

// The copy spans the room in storage that growth leaves as it comes and
// that keeps small pages (a batch mostly writes a small part of its room),
// and its bytes are zeroed only as Reserve first hands them out (those
// below zeroed were handed out or zeroed): what is never reserved costs
// neither a write nor memory. Zeroes the rest and answers the whole
// copy, all of it readable; null when it holds nothing.
void* WholeCopy(RoomBuffer& copy, size_t& zeroed);

class CVertexBuffer : public CBaseObject {
public:
    explicit CVertexBuffer(CGraphicsDevice* device);
    ~CVertexBuffer() override;

    int Create(int count, int stride, int flag);
    // Vertex buffer and stream-output target at once; 96-byte vertices.
    int CreateStreamOut(int count, int stride, int flag);
    void* Reserve(unsigned count);
    void Upload();

    CGpuBuffer* GetBuffer() const { return m_buffer.Get(); }
    size_t GetCopySize() const { return m_copy.size(); }
    // The CPU copy, all of it readable (what was never reserved reads as
    // zeros); null when the buffer holds nothing.
    void* CopyData() { return WholeCopy(m_copy, m_zeroed); }

    // Read and written directly by owners.
    int stride = 0;
    int capacity = 0;
    int storedCount = 0;
    int requestedCount = 0;
    int highWaterMark = 0;
    int creationFlag = 0;

private:
    int CreateWith(int count, int stride, int flag, bool streamOutput);

    Ref<CGraphicsDevice> m_device;
    Ref<CGpuBuffer> m_buffer;
    RoomBuffer m_copy;
    size_t m_zeroed = 0;
};

class CIndexBuffer : public CBaseObject {
public:
    explicit CIndexBuffer(CGraphicsDevice* device);
    ~CIndexBuffer() override;

    int Create(int count, int flag);
    void* Reserve(unsigned count);
    // Uploads, cuts the stored count to whole triangles and returns how many.
    unsigned Upload();
    // Uploads the stored indices, when there are any (draws read only
    // those); the stored count stays.
    void UploadStored();

    CGpuBuffer* GetBuffer() const { return m_buffer.Get(); }
    size_t GetCopySize() const { return m_copy.size(); }
    // The CPU copy, all of it readable (what was never reserved reads as
    // zeros); null when the buffer holds nothing.
    void* CopyData() { return WholeCopy(m_copy, m_zeroed); }

    int capacity = 0;
    int storedCount = 0;
    int indexSize = 2;
    int requestedCount = 0;
    int highWaterMark = 0;
    int creationFlag = 0;
    // Indices above 65535 need 32 bits.
    int uses32Bit = 0;

private:
    Ref<CGraphicsDevice> m_device;
    Ref<CGpuBuffer> m_buffer;
    RoomBuffer m_copy;
    size_t m_zeroed = 0;
};

}  // namespace Zelta

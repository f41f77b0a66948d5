#include "render/Buffers.h"

#include <algorithm>
#include <cstring>

#include "Zelta/Allocation.h"
#include "render/GraphicsDevice.h"

namespace Zelta {

namespace {

// zeroed: the copy's bytes from there on are not yet zeroed, and what is
// handed out is zeroed first (a reserved element its owner does not write
// reads as zeros).
void* ReserveIn(RoomBuffer& copy, int capacity, int elementSize, int& stored, int& requested, unsigned count,
                size_t& zeroed)
{
    requested += static_cast<int>(count);
    if (static_cast<long long>(stored) + count > static_cast<long long>(capacity)) return nullptr;
    const size_t at = static_cast<size_t>(stored) * static_cast<size_t>(elementSize);
    const size_t end = at + static_cast<size_t>(count) * elementSize;
    if (end > copy.size()) return nullptr;
    if (end > zeroed) {
        std::memset(copy.data() + zeroed, 0, end - zeroed);
        zeroed = end;
    }
    stored += static_cast<int>(count);
    return copy.data() + at;
}

// The CPU copy and the GPU buffer for count elements of elementSize bytes:
// a pooled buffer when take(wanted bytes) finds one (the copy then spans all
// of it), else a new one. 0, or -1 when the size is too large or no buffer
// could be made.
template <class Take>
int TakeOrCreate(CGraphicsDevice* device, int count, unsigned elementSize, unsigned bindFlags,
                 unsigned structureStride, Take&& take, Ref<CGpuBuffer>& buffer, RoomBuffer& copy)
{
    const unsigned long long bytes = static_cast<unsigned long long>(count) * elementSize;
    if (bytes > 0x7FFFFFFFu) return -1;
    const unsigned wanted = static_cast<unsigned>(bytes);
    buffer = take(wanted);
    // The count comes from a model or a script: a copy there is no memory
    // for fails the creation (a pooled buffer stays with its holder, which
    // gives it back to the pool).
    const auto reserve = [&copy](size_t size) {
        return TryAllocate([&] {
            copy.clear();
            copy.resize(size);
        });
    };
    if (buffer) return reserve(buffer->GetDesc().byteWidth) ? 0 : -1;
    if (!reserve(wanted)) return -1;
    BufferDesc desc;
    desc.byteWidth = wanted;
    desc.bindFlags = bindFlags;
    desc.structureByteStride = structureStride;
    buffer = device->CreateBuffer(desc, nullptr);
    return buffer ? 0 : -1;
}

}  // namespace

void* WholeCopy(RoomBuffer& copy, size_t& zeroed)
{
    if (copy.empty()) return nullptr;
    std::memset(copy.data() + zeroed, 0, copy.size() - zeroed);
    zeroed = copy.size();
    return copy.data();
}

CVertexBuffer::CVertexBuffer(CGraphicsDevice* device) : m_device(Ref<CGraphicsDevice>::Share(device)) {}

CVertexBuffer::~CVertexBuffer()
{
    if (m_buffer && m_device) m_device->GetGLDevice()->GetPool().Put(m_buffer);
}

int CVertexBuffer::Create(int count, int strideBytes, int flag) { return CreateWith(count, strideBytes, flag, false); }

int CVertexBuffer::CreateStreamOut(int count, int, int) { return CreateWith(count, 96, 0, true); }

int CVertexBuffer::CreateWith(int count, int strideBytes, int flag, bool streamOutput)
{
    stride = strideBytes;
    capacity = count;
    storedCount = 0;
    requestedCount = 0;
    creationFlag = flag;
    CResourceDustBox& pool = m_device->GetGLDevice()->GetPool();
    pool.Put(m_buffer);
    m_copy.clear();
    m_zeroed = 0;
    if (count < 0 || strideBytes < 0) return -1;
    return TakeOrCreate(
        m_device.Get(), count, static_cast<unsigned>(strideBytes),
        streamOutput ? (kBindVertexBuffer | kBindStreamOutput) : kBindVertexBuffer, 4,
        [&](unsigned wanted) { return pool.TakeVertex(streamOutput ? 1 : 0, wanted, 2 * wanted); }, m_buffer, m_copy);
}

void* CVertexBuffer::Reserve(unsigned count)
{
    return ReserveIn(m_copy, capacity, stride, storedCount, requestedCount, count, m_zeroed);
}

void CVertexBuffer::Upload()
{
    if (storedCount <= 0) return;
    highWaterMark = std::max(highWaterMark, requestedCount);
    // Draws read only the stored vertices.
    if (m_buffer)
        m_device->UpdateBuffer(m_buffer.Get(), m_copy.data(),
                               static_cast<size_t>(storedCount) * static_cast<size_t>(std::max(stride, 0)));
}

CIndexBuffer::CIndexBuffer(CGraphicsDevice* device) : m_device(Ref<CGraphicsDevice>::Share(device)) {}

CIndexBuffer::~CIndexBuffer()
{
    if (m_buffer && m_device) m_device->GetGLDevice()->GetPool().Put(m_buffer);
}

int CIndexBuffer::Create(int count, int flag)
{
    creationFlag = flag;
    uses32Bit = count > 65535 ? 1 : 0;
    capacity = count;
    storedCount = 0;
    indexSize = uses32Bit ? 4 : 2;
    CResourceDustBox& pool = m_device->GetGLDevice()->GetPool();
    pool.Put(m_buffer);
    m_copy.clear();
    m_zeroed = 0;
    if (count < 0) return -1;
    return TakeOrCreate(
        m_device.Get(), count, static_cast<unsigned>(indexSize), kBindIndexBuffer, static_cast<unsigned>(indexSize),
        [&](unsigned wanted) { return pool.TakeIndex(wanted, 2 * wanted); }, m_buffer, m_copy);
}

void* CIndexBuffer::Reserve(unsigned count)
{
    return ReserveIn(m_copy, capacity, indexSize, storedCount, requestedCount, count, m_zeroed);
}

void CIndexBuffer::UploadStored()
{
    if (storedCount <= 0) return;
    highWaterMark = std::max(highWaterMark, requestedCount);
    if (m_buffer)
        m_device->UpdateBuffer(m_buffer.Get(), m_copy.data(),
                               static_cast<size_t>(storedCount) * static_cast<size_t>(indexSize));
}

unsigned CIndexBuffer::Upload()
{
    UploadStored();
    storedCount -= storedCount % 3;
    return static_cast<unsigned>(storedCount) / 3;
}

}  // namespace Zelta

#pragma once

// Pool of GPU buffers given up by their owners. Requests take the smallest
// pooled buffer that is large enough and at most twice as large (vertex and
// index buffers) or exactly as large (constant buffers), the most recently
// returned first among equals; only the device's end empties it.

#include <vector>

#include "render/GpuObjects.h"

namespace Zelta {

class CResourceDustBox {
public:
    CResourceDustBox() = default;
    CResourceDustBox(const CResourceDustBox&) = delete;
    CResourceDustBox& operator=(const CResourceDustBox&) = delete;
    virtual ~CResourceDustBox() { ReleaseAll(); }

    // Takes the holder's buffer; the holder is left empty.
    void Put(Ref<CGpuBuffer>& holder);
    Ref<CGpuBuffer> TakeVertex(int streamOutput, unsigned wanted, unsigned maximum);
    Ref<CGpuBuffer> TakeConstant(unsigned width);
    Ref<CGpuBuffer> TakeIndex(unsigned wanted, unsigned maximum);
    void ReleaseAll();

    size_t GetVertexCount() const { return m_vertex.size(); }
    size_t GetConstantCount() const { return m_constant.size(); }
    size_t GetIndexCount() const { return m_index.size(); }

private:
    struct Entry {
        BufferDesc desc;
        Ref<CGpuBuffer> buffer;
    };
    static size_t LowerBound(const std::vector<Entry>& list, unsigned width);

    std::vector<Entry> m_vertex;
    std::vector<Entry> m_constant;
    std::vector<Entry> m_index;
};

}  // namespace Zelta

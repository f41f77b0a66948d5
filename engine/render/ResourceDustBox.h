#pragma once

// Pool of GPU buffers given up by their owners. Requests take the smallest
// pooled buffer that is large enough and at most twice as large (vertex and
// index buffers) or exactly as large (constant buffers), the most recently
// returned first among equals; only the device's end empties it. Buffers
// wider than kLargestPooled are released at once instead.
//
// Every drawing object returns its buffers here when it goes, so a scene of
// tens of thousands of them returns tens of thousands of buffers at once:
// each width keeps its own stack, so a return or a request never moves the
// other pooled buffers.

#include <cstddef>
#include <map>
#include <vector>

#include "render/GpuObjects.h"

namespace Zelta {

class CResourceDustBox {
public:
    CResourceDustBox() = default;
    CResourceDustBox(const CResourceDustBox&) = delete;
    CResourceDustBox& operator=(const CResourceDustBox&) = delete;
    virtual ~CResourceDustBox() { ReleaseAll(); }

    static constexpr unsigned kLargestPooled = 1u << 20;

    // Takes the holder's buffer; the holder is left empty. Owners return
    // their buffers as they are destroyed, at the end of a game too, when
    // memory may be short: a buffer the pool has no memory to record is
    // released instead, and nothing is thrown.
    void Put(Ref<CGpuBuffer>& holder) noexcept;
    Ref<CGpuBuffer> TakeVertex(int streamOutput, unsigned wanted, unsigned maximum);
    Ref<CGpuBuffer> TakeConstant(unsigned width);
    Ref<CGpuBuffer> TakeIndex(unsigned wanted, unsigned maximum);
    void ReleaseAll();

    size_t GetVertexCount() const { return m_vertex.count + m_streamOutput.count; }
    size_t GetConstantCount() const { return m_constant.count; }
    size_t GetIndexCount() const { return m_index.count; }

private:
    // Pooled buffers of one kind: by width, the newest last in each stack.
    struct Shelf {
        std::map<unsigned, std::vector<Ref<CGpuBuffer>>> byWidth;
        size_t count = 0;

        void Put(unsigned width, Ref<CGpuBuffer> buffer);
        // The newest of the smallest width from wanted to upper; none when
        // the smallest width from wanted is larger than upper.
        Ref<CGpuBuffer> TakeSmallest(unsigned wanted, unsigned upper);
        void Clear();
    };

    Shelf m_vertex;
    Shelf m_streamOutput;
    Shelf m_constant;
    Shelf m_index;
};

}  // namespace Zelta

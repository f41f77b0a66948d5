#include "render/ResourceDustBox.h"

#include <algorithm>
#include <new>
#include <utility>

namespace Zelta {

void CResourceDustBox::Shelf::Put(unsigned width, Ref<CGpuBuffer> buffer)
{
    const auto at = byWidth.try_emplace(width).first;
    try {
        at->second.push_back(std::move(buffer));
    } catch (const std::bad_alloc&) {
        // A width holds no empty stack: a request takes the top of the first
        // stack wide enough.
        if (at->second.empty()) byWidth.erase(at);
        throw;
    }
    ++count;
}

Ref<CGpuBuffer> CResourceDustBox::Shelf::TakeSmallest(unsigned wanted, unsigned upper)
{
    auto it = byWidth.lower_bound(wanted);
    if (it == byWidth.end() || it->first > upper) return {};
    std::vector<Ref<CGpuBuffer>>& stack = it->second;
    Ref<CGpuBuffer> buffer = std::move(stack.back());
    stack.pop_back();
    if (stack.empty()) byWidth.erase(it);
    --count;
    return buffer;
}

void CResourceDustBox::Shelf::Clear()
{
    byWidth.clear();
    count = 0;
}

void CResourceDustBox::Put(Ref<CGpuBuffer>& holder) noexcept
{
    if (!holder) return;
    const BufferDesc desc = holder->GetDesc();
    Shelf* shelf = nullptr;
    if (desc.bindFlags & kBindConstantBuffer)
        shelf = &m_constant;
    else if (desc.bindFlags & kBindVertexBuffer)
        shelf = (desc.bindFlags & kBindStreamOutput) ? &m_streamOutput : &m_vertex;
    else if (desc.bindFlags & kBindIndexBuffer)
        shelf = &m_index;
    // A large buffer is rare and seldom asked for again at its width; pooled,
    // its memory would stay with the pool until the device ends.
    if (shelf && desc.byteWidth <= kLargestPooled) {
        try {
            shelf->Put(desc.byteWidth, std::move(holder));
        } catch (const std::bad_alloc&) {
            // Not pooled: released below like any buffer the pool does not keep.
        }
    }
    holder.Reset();
}

Ref<CGpuBuffer> CResourceDustBox::TakeVertex(int streamOutput, unsigned wanted, unsigned maximum)
{
    // Stream-output and plain vertex buffers never stand in for each other.
    Shelf& shelf = streamOutput ? m_streamOutput : m_vertex;
    return shelf.TakeSmallest(wanted, std::max(wanted, maximum));
}

Ref<CGpuBuffer> CResourceDustBox::TakeConstant(unsigned width)
{
    return m_constant.TakeSmallest(width, width);
}

Ref<CGpuBuffer> CResourceDustBox::TakeIndex(unsigned wanted, unsigned maximum)
{
    return m_index.TakeSmallest(wanted, std::max(wanted, maximum));
}

void CResourceDustBox::ReleaseAll()
{
    m_vertex.Clear();
    m_streamOutput.Clear();
    m_constant.Clear();
    m_index.Clear();
}

}  // namespace Zelta

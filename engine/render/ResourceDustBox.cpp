#include "render/ResourceDustBox.h"

#include <algorithm>
#include <cstddef>

namespace Zelta {

size_t CResourceDustBox::LowerBound(const std::vector<Entry>& list, unsigned width)
{
    auto it = std::lower_bound(list.begin(), list.end(), width,
                               [](const Entry& entry, unsigned w) { return entry.desc.byteWidth < w; });
    return static_cast<size_t>(it - list.begin());
}

void CResourceDustBox::Put(Ref<CGpuBuffer>& holder)
{
    if (!holder) return;
    const BufferDesc desc = holder->GetDesc();
    std::vector<Entry>* list = nullptr;
    if (desc.bindFlags & kBindConstantBuffer)
        list = &m_constant;
    else if (desc.bindFlags & kBindVertexBuffer)
        list = &m_vertex;
    else if (desc.bindFlags & kBindIndexBuffer)
        list = &m_index;
    if (!list) {
        holder.Reset();
        return;
    }
    const size_t at = LowerBound(*list, desc.byteWidth);
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(at), Entry{desc, std::move(holder)});
    holder.Reset();
}

Ref<CGpuBuffer> CResourceDustBox::TakeVertex(int streamOutput, unsigned wanted, unsigned maximum)
{
    const unsigned upper = std::max(wanted, maximum);
    for (size_t i = LowerBound(m_vertex, wanted); i < m_vertex.size(); ++i) {
        const unsigned width = m_vertex[i].desc.byteWidth;
        if (width < wanted || width > upper) break;
        const bool isStreamOut = (m_vertex[i].desc.bindFlags & kBindStreamOutput) != 0;
        if (isStreamOut == (streamOutput != 0)) {
            Ref<CGpuBuffer> buffer = std::move(m_vertex[i].buffer);
            m_vertex.erase(m_vertex.begin() + static_cast<std::ptrdiff_t>(i));
            return buffer;
        }
    }
    return {};
}

Ref<CGpuBuffer> CResourceDustBox::TakeConstant(unsigned width)
{
    const size_t i = LowerBound(m_constant, width);
    if (i >= m_constant.size() || m_constant[i].desc.byteWidth != width) return {};
    Ref<CGpuBuffer> buffer = std::move(m_constant[i].buffer);
    m_constant.erase(m_constant.begin() + static_cast<std::ptrdiff_t>(i));
    return buffer;
}

Ref<CGpuBuffer> CResourceDustBox::TakeIndex(unsigned wanted, unsigned maximum)
{
    const size_t i = LowerBound(m_index, wanted);
    if (i >= m_index.size()) return {};
    const unsigned width = m_index[i].desc.byteWidth;
    if (width < wanted || width > std::max(wanted, maximum)) return {};
    Ref<CGpuBuffer> buffer = std::move(m_index[i].buffer);
    m_index.erase(m_index.begin() + static_cast<std::ptrdiff_t>(i));
    return buffer;
}

void CResourceDustBox::ReleaseAll()
{
    m_vertex.clear();
    m_constant.clear();
    m_index.clear();
}

}  // namespace Zelta

#pragma once

// Counted handles to the GPU objects the device binds. Each holds a GL
// object name (0 for objects that exist only as descriptions) and deletes
// it when its last reference goes; only the GL backend creates them.

#include <cstdint>
#include <string>
#include <vector>

#include "Zelta/Interface.h"
#include "render/DeviceTypes.h"

namespace Zelta {

class CGpuBuffer : public CBaseObject {
public:
    explicit CGpuBuffer(const BufferDesc& desc) : m_desc(desc) {}
    const BufferDesc& GetDesc() const { return m_desc; }
    unsigned GetName() const { return m_name; }
    // Where the current contents start in the buffer's storage: a buffer
    // refilled while earlier draws may still read it writes the next of its
    // regions instead of the one in use.
    unsigned GetOffset() const { return m_offset; }

protected:
    BufferDesc m_desc;
    unsigned m_name = 0;
    unsigned m_offset = 0;
};

class CGpuTexture : public CBaseObject {
public:
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetFormat() const { return m_format; }
    unsigned GetName() const { return m_name; }
    // The window's own colour buffer has no GL texture.
    bool IsBackBuffer() const { return m_backBuffer; }

protected:
    unsigned m_name = 0;
    int m_width = 0;
    int m_height = 0;
    int m_format = 0;
    bool m_backBuffer = false;
};

enum class ViewKind { ShaderResource, RenderTarget, DepthStencil };

// A view names the texture it reads or writes; the GL side attaches or
// binds the texture itself.
class CGpuView : public CBaseObject {
public:
    CGpuView(ViewKind kind, CGpuTexture* texture) : m_kind(kind), m_texture(Ref<CGpuTexture>::Share(texture)) {}
    ViewKind GetKind() const { return m_kind; }
    CGpuTexture* GetTexture() const { return m_texture.Get(); }

private:
    ViewKind m_kind;
    Ref<CGpuTexture> m_texture;
};

class CGpuSampler : public CBaseObject {
public:
    const SamplerDesc& GetDesc() const { return m_desc; }
    unsigned GetName() const { return m_name; }

protected:
    SamplerDesc m_desc;
    unsigned m_name = 0;
};

// Blend, depth-stencil and rasterizer state are plain settings in GL; the
// objects keep their description and the device applies it at commit.
template <class Desc>
class CGpuStateObject : public CBaseObject {
public:
    explicit CGpuStateObject(const Desc& desc) : m_desc(desc) {}
    const Desc& GetDesc() const { return m_desc; }

private:
    Desc m_desc;
};

using CGpuBlendState = CGpuStateObject<BlendDesc>;
using CGpuDepthStencilState = CGpuStateObject<DepthStencilDesc>;
using CGpuRasterizerState = CGpuStateObject<RasterizerDesc>;

enum class ShaderStage { Vertex, Pixel, Geometry };

class CGpuShader : public CBaseObject {
public:
    ShaderStage GetStage() const { return m_stage; }
    unsigned GetName() const { return m_name; }
    // Names of the outputs a stream-output geometry shader captures, in
    // buffer order; empty otherwise.
    const std::vector<std::string>& GetCapturedOutputs() const { return m_captured; }
    // Distinguishes shader objects for the program cache.
    uint64_t GetSerial() const { return m_serial; }

protected:
    ShaderStage m_stage = ShaderStage::Vertex;
    unsigned m_name = 0;
    std::vector<std::string> m_captured;
    uint64_t m_serial = 0;
};

// One vertex input element.
struct InputElement {
    const char* semantic;
    unsigned semanticIndex;
    int format;  // DeviceFormat or kFormatR8G8B8A8Unorm etc.
    unsigned offset;
    unsigned slot;
};

class CGpuInputLayout : public CBaseObject {
public:
    explicit CGpuInputLayout(std::vector<InputElement> elements) : m_elements(std::move(elements)) {}
    const std::vector<InputElement>& GetElements() const { return m_elements; }

private:
    std::vector<InputElement> m_elements;
};

}  // namespace Zelta

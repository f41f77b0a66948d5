#pragma once

// The shader manager: every shader the renderer draws with. Built-in sets
// are filed by group and index and made the first time they are asked for,
// so start-up compiles nothing a frame does not draw with; sets made from
// file names are handed to their callers. GL objects are cached by file name
// so each file is compiled once. Shader files are GLSL sources looked up by the names the renderer
// has always used ("shader/sprite/vsPrimitive.cso" and so on); a name with
// no source behaves as a missing file.

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Zelta/Interface.h"
#include "render/GpuObjects.h"
#include "render/ShaderLibrary.h"
#include "render/ShaderTable.h"

namespace Zelta {

class CGraphicsDevice;

class CShader : public CBaseObject {
public:
    ~CShader() override
    {
        vertexShader.Reset();
        pixelShader.Reset();
        geometryShader.Reset();
        inputLayout.Reset();
    }

    Ref<CGpuShader> vertexShader;
    Ref<CGpuShader> pixelShader;
    Ref<CGpuShader> geometryShader;
    Ref<CGpuInputLayout> inputLayout;
};

// Where shader sources come from: true with the bytes, false when the name
// has none. The default reads the sources built into the library.
using ShaderSource = std::function<bool(const std::string& name, std::vector<uint8_t>& bytes)>;

class CShaderManager : public CBaseObject {
public:
    CShaderManager();
    ~CShaderManager() override;

    virtual int Initialize() = 0;
    virtual void Finalize();
    virtual int Reload();
    virtual CShader* CreateShader(int flags, const std::string& vertexShaderFile, const std::string& pixelShaderFile);
    virtual CShader* CreatePostEffectShaderFromMemory(const void* bytecode, size_t size);
    virtual CShader* CreatePostEffectShader(const std::string& pixelShaderFile);

    // Built-in set, no reference added; null outside the table. Made on
    // the first request, also when its files are missing (then its parts
    // are null and it is not tried again until a reload).
    CShader* GetShader(int group, unsigned index);

protected:
    // A built-in set of the table, as Initialize files it.
    virtual CShader* CreateBuiltInShader(const ShaderTableEntry&) { return nullptr; }

    struct Slot {
        const ShaderTableEntry* entry = nullptr;
        CShader* shader = nullptr;
        bool made = false;
    };
    std::vector<std::vector<Slot>> m_groups;
};

class CShaderManagerDX11 : public CShaderManager {
public:
    explicit CShaderManagerDX11(CGraphicsDevice* device, ShaderSource source = {});
    ~CShaderManagerDX11() override;

    int Initialize() override;
    void Finalize() override;
    CShader* CreateShader(int flags, const std::string& vertexShaderFile, const std::string& pixelShaderFile) override;
    CShader* CreatePostEffectShaderFromMemory(const void* bytecode, size_t size) override;
    CShader* CreatePostEffectShader(const std::string& pixelShaderFile) override;

    CShader* CreateStreamOutShader(int flags, const std::string& vertexShaderFile,
                                   const std::string& geometryShaderFile);
    CShader* CreateBuiltInShader(const ShaderTableEntry& entry) override;
    // Borrowed from the cache; either may be null.
    std::pair<CGpuInputLayout*, CGpuShader*> GetVertexShader(int flags, const std::string& file);
    // bypassCache: a new shader whose one reference passes to the caller.
    CGpuShader* GetPixelShader(const std::string& file, bool bypassCache);
    CGpuShader* GetStreamOutGeometryShader(const int& flags, const std::string& file);

    // How many times a file was asked of the source (for tests of caching).
    int GetReadCount(const std::string& file) const;

private:
    bool Read(const std::string& file, std::vector<uint8_t>& bytes);

    struct VertexEntry {
        std::vector<uint8_t> bytes;
        Ref<CGpuShader> shader;
        Ref<CGpuInputLayout> layout;
    };

    Ref<CGraphicsDevice> m_device;
    ShaderSource m_source;
    std::unordered_map<std::string, VertexEntry> m_vertexCache;
    std::unordered_map<std::string, Ref<CGpuShader>> m_pixelCache;
    std::unordered_map<std::string, Ref<CGpuShader>> m_geometryCache;
    std::unordered_map<std::string, int> m_reads;
};

}  // namespace Zelta

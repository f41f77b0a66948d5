/*
 * Builds, caches and hands out the shader sets. Initialize only files table entries into slots;
 * GetShader makes a slot's set on its first request through the virtual CreateBuiltInShader, which
 * assembles it from vertex, pixel or geometry shaders found in the caches or read and compiled.
 * The manager owns the sets in its slots, while the sets returned by the Create functions belong
 * to their callers. Finalize drops slots and caches, after which Initialize must run again before
 * GetShader can find anything.
 */
#include "render/ShaderManager.h"

#include "render/GraphicsDevice.h"

namespace Zelta {

// ---- CShaderManager --------------------------------------------------------

CShaderManager::CShaderManager() : m_groups(kShaderGroupCount) {}

// The derived part is already gone here, so the call names this class's version. After a derived
// destructor has run its own Finalize the groups are empty, and this pass does nothing.
CShaderManager::~CShaderManager() { CShaderManager::Finalize(); }

void CShaderManager::Finalize()
{
    for (auto& group : m_groups) {
        for (Slot& slot : group)
            if (slot.shader) slot.shader->Release();
        // Empties the slots but keeps the outer list at kShaderGroupCount groups, which Initialize
        // indexes without resizing.
        group.clear();
    }
}

int CShaderManager::Reload()
{
    // A virtual call, so a derived manager's caches go too and the sources are read afresh.
    // Pointers borrowed from GetShader before a reload must not be used after it.
    Finalize();
    return Initialize();
}

// A derived manager that does not override one of these creators answers null for it.
CShader* CShaderManager::CreateShader(int, const std::string&, const std::string&) { return nullptr; }
CShader* CShaderManager::CreatePostEffectShaderFromMemory(const void*, size_t) { return nullptr; }
CShader* CShaderManager::CreatePostEffectShader(const std::string&) { return nullptr; }

CShader* CShaderManager::GetShader(int group, unsigned index)
{
    if (group < 0 || group >= static_cast<int>(m_groups.size())) return nullptr;
    auto& list = m_groups[static_cast<size_t>(group)];
    if (index >= list.size()) return nullptr;
    Slot& slot = list[index];
    // Tests made rather than the pointer, so a set that came out null is not built again on every
    // request. An index the table leaves out has no entry and stays null.
    if (!slot.made && slot.entry) {
        slot.shader = CreateBuiltInShader(*slot.entry);
        slot.made = true;
    }
    return slot.shader;
}

// ---- CShaderManagerDX11 -----------------------------------------------------

namespace {

const char* const kPostEffectVertexShader = "shader/PostEffect/vsPostEffect.cso";

}  // namespace

CShaderManagerDX11::CShaderManagerDX11(CGraphicsDevice* device, ShaderSource source)
    : m_device(Ref<CGraphicsDevice>::Share(device)), m_source(std::move(source))
{
    // An empty source function selects the built-in library; its bytes are copied out, leaving the
    // library's own text untouched.
    if (!m_source) {
        m_source = [](const std::string& name, std::vector<uint8_t>& bytes) {
            const std::vector<uint8_t>* found = FindEmbeddedShader(name);
            if (!found) return false;
            bytes = *found;
            return true;
        };
    }
}

CShaderManagerDX11::~CShaderManagerDX11() { Finalize(); }

bool CShaderManagerDX11::Read(const std::string& file, std::vector<uint8_t>& bytes)
{
    // Counted before the source is asked, so failed reads count as well.
    ++m_reads[file];
    bytes.clear();
    return m_source(file, bytes);
}

int CShaderManagerDX11::GetReadCount(const std::string& file) const
{
    auto it = m_reads.find(file);
    return it == m_reads.end() ? 0 : it->second;
}

int CShaderManagerDX11::Initialize()
{
    for (const auto& entry : GetBuiltInShaderTable()) {
        auto& group = m_groups[static_cast<size_t>(entry.group)];
        // Sized once, at the group's first entry, to its highest index plus one, so the entries
        // may come in any order. Slots point at entries of the static table, which outlives the
        // manager's use of them.
        if (group.empty()) group.resize(static_cast<size_t>(GetShaderGroupSize(entry.group)));
        group[static_cast<size_t>(entry.index)].entry = &entry;
    }
    return 0;
}

CShader* CShaderManagerDX11::CreateBuiltInShader(const ShaderTableEntry& entry)
{
    // The second file is a geometry shader for stream-output entries and a pixel shader for the
    // others.
    return entry.streamOutput ? CreateStreamOutShader(entry.flags, entry.vertexShader, entry.secondShader)
                              : CreateShader(entry.flags, entry.vertexShader, entry.secondShader);
}

void CShaderManagerDX11::Finalize()
{
    CShaderManager::Finalize();
    // The read counts are left alone, so they run on across reloads.
    m_vertexCache.clear();
    m_pixelCache.clear();
    m_geometryCache.clear();
}

// The cache key is the file name alone, so the flags matter only on the first request and later
// callers get that layout. A vertex shader file must therefore always be used with the same flags.
std::pair<CGpuInputLayout*, CGpuShader*> CShaderManagerDX11::GetVertexShader(int flags, const std::string& file)
{
    auto it = m_vertexCache.find(file);
    if (it != m_vertexCache.end()) return {it->second.layout.Get(), it->second.shader.Get()};
    // The entry stays even when the file is missing: later requests for the
    // name answer at once.
    VertexEntry& entry = m_vertexCache[file];
    if (!Read(file, entry.bytes) || entry.bytes.empty()) return {nullptr, nullptr};
    entry.shader = m_device->CreateShader(ShaderStage::Vertex, entry.bytes.data(), entry.bytes.size(), {});
    // A shader that fails to compile also stays as an entry with null parts and is not tried again
    // until Finalize.
    if (!entry.shader) return {nullptr, nullptr};
    entry.layout = Ref<CGpuInputLayout>::Adopt(new CGpuInputLayout(GetInputElements(flags)));
    return {entry.layout.Get(), entry.shader.Get()};
}

CGpuShader* CShaderManagerDX11::GetPixelShader(const std::string& file, bool bypassCache)
{
    if (!bypassCache) {
        auto it = m_pixelCache.find(file);
        if (it != m_pixelCache.end()) return it->second.Get();
    }
    std::vector<uint8_t> bytes;
    // A missing file is not remembered; the next request tries again.
    if (!Read(file, bytes)) return nullptr;
    Ref<CGpuShader> shader;
    if (!bytes.empty()) shader = m_device->CreateShader(ShaderStage::Pixel, bytes.data(), bytes.size(), {});
    // Hands the only reference to the caller and stores nothing, so the caller has to adopt the
    // pointer.
    if (bypassCache) return shader.Detach();
    // Taken before the move, which leaves the local reference empty. An empty file is cached as
    // null here, unlike a missing one.
    CGpuShader* result = shader.Get();
    m_pixelCache[file] = std::move(shader);
    return result;
}

CGpuShader* CShaderManagerDX11::GetStreamOutGeometryShader(const int& flags, const std::string& file)
{
    auto it = m_geometryCache.find(file);
    if (it != m_geometryCache.end()) return it->second.Get();
    std::vector<uint8_t> bytes;
    if (!Read(file, bytes)) return nullptr;
    Ref<CGpuShader> shader;
    if (!bytes.empty()) {
        const std::vector<std::string> none;
        // The varyings name the outputs to capture and are passed only with the StreamOut bit. As
        // with vertex shaders, the first request for a file decides.
        shader = m_device->CreateShader(ShaderStage::Geometry, bytes.data(), bytes.size(),
                                        (flags & StreamOut) ? GetStreamOutVaryings() : none);
    }
    CGpuShader* result = shader.Get();
    m_geometryCache[file] = std::move(shader);
    return result;
}

CShader* CShaderManagerDX11::CreateShader(int flags, const std::string& vertexShaderFile,
                                          const std::string& pixelShaderFile)
{
    // Only an empty name gives null. A missing file still yields a set, with that part null.
    if (vertexShaderFile.empty() || pixelShaderFile.empty()) return nullptr;
    auto* shader = new CShader;
    auto [layout, vertex] = GetVertexShader(flags, vertexShaderFile);
    // The cache keeps its own reference, so the set takes a further one with Share.
    shader->vertexShader = Ref<CGpuShader>::Share(vertex);
    shader->inputLayout = Ref<CGpuInputLayout>::Share(layout);
    shader->pixelShader = Ref<CGpuShader>::Share(GetPixelShader(pixelShaderFile, false));
    return shader;
}

CShader* CShaderManagerDX11::CreateStreamOutShader(int flags, const std::string& vertexShaderFile,
                                                   const std::string& geometryShaderFile)
{
    if (vertexShaderFile.empty() || geometryShaderFile.empty()) return nullptr;
    auto* shader = new CShader;
    auto [layout, vertex] = GetVertexShader(flags, vertexShaderFile);
    shader->vertexShader = Ref<CGpuShader>::Share(vertex);
    shader->inputLayout = Ref<CGpuInputLayout>::Share(layout);
    // The caller's flags describe the vertex input only; StreamOut is passed here outright so the
    // outputs are captured whatever those flags are.
    shader->geometryShader = Ref<CGpuShader>::Share(GetStreamOutGeometryShader(StreamOut, geometryShaderFile));
    return shader;
}

CShader* CShaderManagerDX11::CreatePostEffectShader(const std::string& pixelShaderFile)
{
    if (pixelShaderFile.empty()) return nullptr;
    auto* shader = new CShader;
    auto [layout, vertex] = GetVertexShader(ScreenQuad, kPostEffectVertexShader);
    shader->vertexShader = Ref<CGpuShader>::Share(vertex);
    shader->inputLayout = Ref<CGpuInputLayout>::Share(layout);
    // Adopt, not Share: the bypassing call already gave up its one reference, and another would
    // never be released.
    shader->pixelShader = Ref<CGpuShader>::Adopt(GetPixelShader(pixelShaderFile, true));
    return shader;
}

CShader* CShaderManagerDX11::CreatePostEffectShaderFromMemory(const void* bytecode, size_t size)
{
    if (!bytecode) return nullptr;
    // Held in a Ref so that the early return below frees the half-made set. Unlike the file
    // version, a pixel shader that fails gives null instead of an incomplete set.
    Ref<CShader> shader = Ref<CShader>::Adopt(new CShader);
    auto [layout, vertex] = GetVertexShader(ScreenQuad, kPostEffectVertexShader);
    shader->vertexShader = Ref<CGpuShader>::Share(vertex);
    shader->inputLayout = Ref<CGpuInputLayout>::Share(layout);
    shader->pixelShader = m_device->CreateShader(ShaderStage::Pixel, bytecode, size, {});
    if (!shader->pixelShader) return nullptr;
    return shader.Detach();
}

}  // namespace Zelta

/*
 * Collects 2D quads, lines and triangles in vertex buffers and draws a batch in one go with the
 * shader and blend state its settings call for. Vertices are transformed on the CPU as they are
 * added, kept in the buffer's copy, sent by a separate upload call and then drawn, so the order is
 * initialise, clear, add, upload, draw. Quads are indexed and may take a mask, a transition rule,
 * a dither texture, a displacement map and a copy of the destination to blend against. Lines and
 * triangles share a simpler base with a fixed constant block. The blend table at the top serves
 * both families.
 */
#include "render/graphics/Primitive2D.h"

#include <algorithm>
#include <cstring>

#include "Zelta/Matrix4x4.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "render/GraphicsDevice.h"
#include "render/ShaderManager.h"
#include "render/ShaderTable.h"
#include "render/graphics/GraphicsObject.h"
#include "render/graphics/PostEffect.h"
#include "render/graphics/Sprite2D.h"

namespace Zelta {

namespace {

// The numeric values are handed to CBlend as they are, so the order of the names in both lists
// must not change.
enum Factor : int { kZero, kOne, kSrcColour, kInvSrcColour, kSrcAlpha, kInvSrcAlpha, kDestAlpha, kInvDestAlpha,
                    kDestColour, kInvDestColour };
enum Operation : int { kAdd, kSubtract, kRevSubtract };

// Modes 6 and above blend in the pixel shader against a copy of the
// destination; the blend unit only lays the result over it by alpha.
const BlendModeState kModes[21] = {
    {0, kOne, kZero, kAdd},             {1, kSrcAlpha, kInvSrcAlpha, kAdd}, {1, kSrcAlpha, kOne, kAdd},
    {1, kSrcAlpha, kOne, kRevSubtract}, {1, kDestColour, kZero, kAdd},      {1, kInvDestColour, kOne, kAdd},
    {1, kSrcAlpha, kInvSrcAlpha, kAdd}, {1, kSrcAlpha, kInvSrcAlpha, kAdd}, {1, kSrcAlpha, kOne, kAdd},
    {1, kSrcAlpha, kInvSrcAlpha, kAdd}, {1, kSrcAlpha, kInvSrcAlpha, kAdd}, {1, kSrcAlpha, kInvSrcAlpha, kAdd},
    {1, kSrcAlpha, kInvSrcAlpha, kAdd}, {1, kSrcAlpha, kInvSrcAlpha, kAdd}, {1, kSrcAlpha, kInvSrcAlpha, kAdd},
    {1, kSrcAlpha, kInvSrcAlpha, kAdd}, {1, kSrcAlpha, kInvSrcAlpha, kAdd}, {1, kSrcAlpha, kInvSrcAlpha, kAdd},
    {1, kSrcAlpha, kInvSrcAlpha, kAdd}, {1, kSrcAlpha, kInvSrcAlpha, kAdd}, {1, kSrcAlpha, kInvSrcAlpha, kAdd},
};

// The first mode that reads the destination copy.
constexpr int kFirstShaderBlendMode = 6;

void Put(uint8_t* block, size_t offset, const void* data, size_t size) { std::memcpy(block + offset, data, size); }

// p · M with the full four components, no divide.
void Transform(const Matrix4x4* matrix, const float in[4], float out[4])
{
    // No matrix means the point is already in its final space.
    if (!matrix) {
        std::memcpy(out, in, sizeof(float) * 4);
        return;
    }
    for (int c = 0; c < 4; ++c) {
        float sum = 0;
        // The point is a row vector, so the fourth matrix row is the translation and counts by w.
        // The input is read again for every output component; in and out must therefore be
        // different arrays.
        for (int r = 0; r < 4; ++r) sum += in[r] * matrix->m[r][c];
        out[c] = sum;
    }
}

}  // namespace

// Builds the colour state (screen: R, G, B written, alpha kept) and the
// render-target state (alpha accumulates) of a mode.
int BuildBlendPair(int mode, CBlend& colour, CBlend& target)
{
    // The mode indexes the table unchecked and must lie in 0..20; SetBlendMode turns others away
    // before calling. Only the status of the target state is reported.
    const BlendModeState& s = kModes[mode];
    colour.CreateSeparate(s.enable, s.operation, s.source, s.destination, kAdd, kOne, kOne, 0, 1, 1, 1);
    return target.CreateSeparate(s.enable, s.operation, s.source, s.destination, kAdd, kOne, kOne, 1, 1, 1, 1);
}

// Modes outside the table fall back to mode 0, which has blending off.
const BlendModeState& GetBlendModeState(int mode) { return kModes[(mode >= 0 && mode <= 20) ? mode : 0]; }

int Get2DShaderVariant(bool displacement, bool mask, bool transition, bool textured)
{
    // Displaced variants take 8 to 11 and ignore the textured flag; the rest take 0 to 7, with
    // textured as bit 0, mask as bit 1 and transition as bit 2. Mask with transition is 6 plain
    // and 11 displaced.
    if (displacement) return 8 + (mask ? 1 : 0) + (transition ? 2 : 0);
    return (mask ? 2 : 0) + (transition ? 4 : 0) + (textured ? 1 : 0);
}

void WriteVertexBlock2D(uint8_t* block, const VertexBlockValues& v)
{
    // Without a colour the flag is 0, the colour white and the alpha 1: an alpha passed without a
    // colour has no effect.
    const int32_t useColour = v.colour ? 1 : 0;
    const float white[4] = {1, 1, 1, 1};
    const float alpha = v.colour ? v.alpha : 1.0f;
    Put(block, 0, &useColour, 4);
    Put(block, 16, v.colour ? v.colour : white, 16);
    Put(block, 32, &alpha, 4);
    Put(block, 48, v.multiplier, 16);
    // Clip space is 2 units wide with y up, hence the factor 2 and the minus sign. In a 1280 × 720
    // viewport an offset of (64, 72) pixels becomes (0.1, -0.2); an empty viewport gives 0 instead
    // of dividing by it.
    const float offset[2] = {v.viewportWidth ? 2.0f * v.offsetPixels[0] / static_cast<float>(v.viewportWidth) : 0.0f,
                             v.viewportHeight ? -2.0f * v.offsetPixels[1] / static_cast<float>(v.viewportHeight) : 0.0f};
    Put(block, 64, offset, 8);
    Put(block, 72, v.uvOffset, 8);
    // Clip to texture: scale (0.5, -0.5, 1) then translate (0.5, 0.5, 0),
    // stored transposed.
    const float matrix[16] = {0.5f, 0, 0, 0.5f, 0, -0.5f, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 1};
    // Clip corner (-1, 1) maps to texture (0, 0) and (1, -1) to (1, 1). The matrix ends the
    // block's written part at byte 144.
    Put(block, 80, matrix, 64);
}

int CScreenTarget::Create()
{
    const ScreenMapping& screen = m_graphics->GetDevice()->Screen();
    const int size[2] = {screen.virtualWidth, screen.virtualHeight};
    return Resize(size);
}

int CScreenTarget::Resize(const int size[2])
{
    // The old target goes first, so after a null size or a failed creation there is no target at
    // all rather than one of the wrong size.
    m_texture.Reset();
    if (!size) return -1;
    m_texture = Ref<ITexture>::Adopt(m_graphics->CreateRenderTarget(size[0], size[1], 2, 0, 0, 0));
    return m_texture ? 0 : -1;
}

void CDisplacementMap::SetValues(const float values[2])
{
    if (!values) return;
    m_values[0] = values[0];
    m_values[1] = values[1];
}

// ---- quad batch ------------------------------------------------------------------

CPrimitive2D::CPrimitive2D(CGraphics* graphics, int vertexFormat)
    : m_graphics(graphics), m_vertexFormat(vertexFormat), m_stride(GetVertexStride(vertexFormat))
{
    ListenToDeviceState();
}

CPrimitive2D::~CPrimitive2D()
{
    // These two are raw pointers whose references SetMask and SetCamera took by hand, so they have
    // to be given back by hand too.
    if (m_maskObject) m_maskObject->Release();
    if (m_camera) m_camera->Release();
}

int CPrimitive2D::Initialize(const unsigned* quads)
{
    const int capacity = SetQuadCapacity(quads);
    if (capacity < 0) return capacity;
    m_stream = Ref<CVertexStream>::Adopt(m_graphics->CreateVertexStream(m_vertexFormat));
    if (!m_stream) return -1;
    CGraphicsDevice* device = m_graphics->GetDevice();
    m_vertexBlock = Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device));
    // DrawBatch writes straight into this copy, so it must have its full size from here on. Bytes
    // no draw writes stay zero.
    m_vertexBlock->Copy().assign(kVertexBlock2DSize, 0);
    m_pixelBlock = Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device));
    m_pixelBlock->Copy().assign(kPixelBlock2DSize, 0);
    if (m_vertexBlock->Create() != 0 || m_pixelBlock->Create() != 0) return -1;
    m_colourBlend = Ref<CBlend>::Adopt(new CBlend);
    m_targetBlend = Ref<CBlend>::Adopt(new CBlend);
    m_alphaPass = Ref<CBlend>::Adopt(new CBlend);
    // Has to follow the creation of both blend objects: without them SetBlendMode records the mode
    // but builds no states.
    SetBlendMode(0);
    // Adds source alpha to destination alpha and writes no colour. DrawBatch uses it for its
    // second pass when the device cannot blend alpha separately.
    m_alphaPass->CreateSeparate(1, kAdd, kOne, kOne, kAdd, kOne, kOne, 1, 0, 0, 0);
    const float border[4] = {0, 0, 0, 0};
    const struct {
        int filter;
        unsigned address;
    } samplers[4] = {{1, 1}, {1, 0}, {2, 1}, {2, 0}};
    // DrawBatch picks these by index: 0 for masks without a camera, the rule lookup and the
    // displacement map, 1 for the dither texture, 2 for masks with a camera, the rule, the
    // destination copy and slot 0 under displacement. Reordering the table would change the
    // sampling of them all.
    for (int i = 0; i < 4; ++i) {
        m_samplers[i] = Ref<CSampler>::Adopt(new CSampler(device));
        m_samplers[i]->Create(samplers[i].filter, samplers[i].address, border);
    }
    m_depth = Ref<CDepthStencil>::Adopt(new CDepthStencil);
    m_depth->CreateDisabled();
    m_rasterizer = Ref<CRasterizer>::Adopt(new CRasterizer);
    m_rasterizer->Create(0, 0);
    return 0;
}

int CPrimitive2D::SetQuadCapacity(const unsigned* quads)
{
    // A null pointer asks for room for no quads.
    const unsigned asked = quads ? *quads : 0;
    // 6n indices must fit the index buffer's int count.
    if (asked > 0x7FFFFFFFu / 6) return -1;
    // A refill sends only the quads stored, but the CPU copy and the
    // buffer span the whole room: a batch that holds far more than it is
    // asked for (a text after a long trail) gives the rest back, or it holds
    // the memory of its largest moment for good. Small batches and moderate
    // shrinks keep what they have; a shrunk batch keeps room for a few
    // hundred quads.
    constexpr unsigned kSmallBatch = 1024, kShrinkFactor = 4, kShrunkRoom = 256;
    const bool fits = asked <= m_capacity && m_vertices;
    // With room for 5000, asking for 100 exceeds the limit of max(400, 1024), so the batch shrinks
    // to 256; asking for 2000 allows 8000 and keeps the buffers. The cap on asked above also keeps
    // the product within 32 bits.
    if (fits && m_capacity <= std::max(kShrinkFactor * asked, kSmallBatch)) return 0;
    const unsigned n = fits ? std::max(asked, kShrunkRoom) : asked;
    // The new buffer replaces the old one with the quads stored in it, so set the capacity before
    // adding. If creation fails, m_vertices is null and the next call tries again even when
    // m_capacity would do.
    m_vertices = Ref<CVertexBuffer>::Adopt(m_graphics->CreateVertexBuffer(static_cast<int>(4 * n), m_stride, 1));
    if (!m_vertices) return -1;
    m_capacity = n;
    m_indices = Ref<CIndexBuffer>::Adopt(m_graphics->CreateIndexBuffer(static_cast<int>(6 * n), 1));
    // The new index buffer is empty, so IndexQuads has to start again from the first quad.
    m_indexedQuads = 0;
    return m_indices ? 0 : -1;
}

int CPrimitive2D::IndexQuads(unsigned quads)
{
    // Every batch names its quads the same way; the indices are written and
    // sent as far as the quads drawn reach (at least doubling, so a growing
    // batch sends them a few times, not each frame): a batch with room for
    // many quads pays for those it draws.
    if (quads <= m_indexedQuads) return 0;
    // From 10 indexed quads, a draw of 11 indexes 20, never beyond the capacity. The first draw
    // starts from 0 and indexes just what it needs.
    const unsigned indexed = std::min(m_capacity, std::max(quads, 2 * m_indexedQuads));
    // Reserves just the missing quads: the pointer is to the start of the new range, so the loop
    // writes from 0 while its vertex numbers carry on from m_indexedQuads.
    void* indices = m_indices ? m_indices->Reserve(6 * (indexed - m_indexedQuads)) : nullptr;
    if (!indices) return -1;
    for (unsigned i = 0; i < indexed - m_indexedQuads; ++i) {
        const uint32_t v = 4 * (m_indexedQuads + i);
        // Corners come in zigzag order: 0 and 1 on one edge, 2 and 3 on the opposite one, with 1
        // to 2 as the shared diagonal. Quad 2 gets 8, 9, 10 and 9, 11, 10.
        const uint32_t quad[6] = {v, v + 1, v + 2, v + 1, v + 3, v + 2};
        for (int k = 0; k < 6; ++k) {
            // The index width is the buffer's choice, so both layouts must be written here.
            if (m_indices->uses32Bit)
                static_cast<uint32_t*>(indices)[6 * i + k] = quad[k];
            else
                static_cast<uint16_t*>(indices)[6 * i + k] = static_cast<uint16_t>(quad[k]);
        }
    }
    m_indexedQuads = indexed;
    m_indices->UploadStored();
    return 0;
}

void CPrimitive2D::ClearVertices()
{
    if (!m_vertices) return;
    // Both counts go back together, because requestedCount also rises for quads that did not fit.
    // The memory is kept and later quads overwrite it.
    m_vertices->storedCount = 0;
    m_vertices->requestedCount = 0;
}

void CPrimitive2D::UploadVertices()
{
    // Drawing does not upload vertices, so this has to be called after the last quad is added and
    // before Draw.
    if (m_vertices) m_vertices->Upload();
}

void CPrimitive2D::AppendQuad(const Vertex2D vertices[4])
{
    // Set even if the quad is then dropped for lack of room; DrawBatch resets it.
    m_quadsAdded = 1;
    if (!m_vertices) return;
    // Reserve counts the request even when the quad does not fit.
    auto* out = static_cast<uint8_t*>(m_vertices->Reserve(4));
    if (!out) return;
    // Vertices are placed a full stride apart but only the Vertex2D part is filled, so the
    // format's stride must be at least sizeof(Vertex2D).
    for (int i = 0; i < 4; ++i) std::memcpy(out + static_cast<size_t>(i) * static_cast<size_t>(m_stride), &vertices[i], sizeof(Vertex2D));
}

void CPrimitive2D::AddQuad(const Vector4D positions[4], const uint32_t colours[4])
{
    AddQuadTransformed(nullptr, positions, colours);
}

void CPrimitive2D::AddQuadTransformed(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4])
{
    if (!positions) return;
    Vertex2D vertices[4];
    for (int i = 0; i < 4; ++i) {
        const float in[4] = {positions[i].x, positions[i].y, positions[i].z, positions[i].w};
        Transform(matrix, in, vertices[i].position);
        // Missing colours mean opaque white.
        vertices[i].colour = colours ? colours[i] : 0xFFFFFFFFu;
    }
    AppendQuad(vertices);
}

int CPrimitive2D::SetBlendMode(int mode)
{
    // A batch that writes alpha stays on mode 0 whatever is asked, and LinearDodge is treated as
    // Add.
    m_blendMode = m_writeAlpha ? 0 : (mode == LinearDodge ? Add : mode);
    // The unsigned cast catches negative modes as well. Such a mode is stored and returned but the
    // states stay as they were; DrawBatch takes the shader group of mode 0 for it.
    if (static_cast<unsigned>(m_blendMode) > 20u) return m_blendMode;
    if (!m_colourBlend || !m_targetBlend) return 0;
    return BuildBlendPair(m_blendMode, *m_colourBlend, *m_targetBlend) < 0 ? -1 : 0;
}

void CPrimitive2D::SetMask(IInterface* mask)
{
    if (m_maskObject) m_maskObject->Release();
    m_maskObject = nullptr;
    m_mask = nullptr;
    if (!mask) return;
    // A sprite mask reaches callers in its wrapper: the batch holds the mask
    // itself, so the mask outlives a wrapper released while it is in use.
    CMaskSource* source = nullptr;
    CBaseObject* owner = nullptr;
    if (auto* exported = dynamic_cast<CSpriteMask_Export*>(mask)) {
        source = exported->GetObject();
        owner = exported->GetObject();
    } else {
        // The mask is used through one interface and counted through the other, so an object must
        // offer both; if either cast fails the batch is left without a mask.
        source = dynamic_cast<CMaskSource*>(mask);
        owner = dynamic_cast<CBaseObject*>(mask);
    }
    if (!source || !owner) return;
    owner->AddRef();
    m_maskObject = owner;
    m_mask = source;
}

int CPrimitive2D::SetTransitionTexture(ITexture* texture)
{
    m_rule = Ref<ITexture>::Share(texture);
    // The lookup is made once and kept when the rule texture changes. The dirty flag below makes
    // the next draw fill it again.
    if (!m_ruleLookup) {
        m_ruleLookup = Ref<ITexture>::Adopt(m_graphics->CreateRenderTarget(256, 4, 2, 0, 0, 0));
        if (!m_ruleLookup) return -1;
    }
    m_transitionDirty = 1;
    return 0;
}

int CPrimitive2D::SetTransition(float a, float b, float c, float d)
{
    // The rule texture must be set first; until then the values are refused and nothing is stored.
    if (!m_rule || !m_ruleLookup) return -1;
    auto unit = [](float v) { return v < 0.0f ? 0.0f : std::min(v, 1.0f); };
    m_transition[0] = unit(a);
    m_transition[1] = unit(b);
    m_transition[2] = unit(c);
    // Unlike the other three, this value is not limited to 0..1.
    m_transition[3] = d;
    m_transitionDirty = 1;
    return 0;
}

void CPrimitive2D::SetColor(const float colour[4])
{
    if (colour) std::memcpy(m_colour, colour, sizeof(m_colour));
}

void CPrimitive2D::SetCamera(IInterface* camera)
{
    // The new reference is taken before the old one is dropped, so setting the same camera again
    // cannot destroy it in between.
    if (camera) camera->AddRef();
    if (m_camera) m_camera->Release();
    m_camera = camera;
}

int CPrimitive2D::GetCorner(unsigned index, float out[4])
{
    if (index > 3) return -1;
    std::memcpy(out, m_corners[index], sizeof(float) * 4);
    return 0;
}

int CPrimitive2D::GetCornerXY(unsigned index, float out[2])
{
    if (index > 3) return -1;
    out[0] = m_corners[index][0];
    out[1] = m_corners[index][1];
    return 0;
}

void CPrimitive2D::SetDisplacementMap(CDisplacementMap* map) { m_displacement = Ref<CDisplacementMap>::Share(map); }

void CPrimitive2D::SetUVOffset(const float offset[2])
{
    if (offset) std::memcpy(m_uvOffset, offset, sizeof(m_uvOffset));
}

void CPrimitive2D::SetDither(ITexture* texture, const Vector2D* offset)
{
    m_dither = Ref<ITexture>::Share(texture);
    m_ditherOffset[0] = offset ? offset->x : 0.0f;
    m_ditherOffset[1] = offset ? offset->y : 0.0f;
}

void CPrimitive2D::OnResizeEnd()
{
    ResizeHook();
    // Only a flag is raised here; the next DrawBatch does the invalidation and refills the rule
    // lookup.
    m_resized = 1;
}

int CPrimitive2D::Draw(const Vector2D* offset, const float colour[4], const float* alpha)
{
    // Flag 1 lacks the bit with value 2, so the untextured shader variants are chosen.
    return DrawBatch(1, offset, colour, alpha);
}

void CPrimitive2D::PrepareStages()
{
    m_graphics->SetTexture(0, nullptr);
    m_graphics->SetTexture(1, nullptr);
    m_graphics->UnbindShaders();
    m_graphics->SetDepthStencil(m_depth.Get());
}

void CPrimitive2D::UpdateTransitionRule()
{
    if (!m_transitionDirty) return;
    // Cleared before the checks below, so a batch without a rule does not come back here on each
    // draw; the setters and a resize raise it again.
    m_transitionDirty = 0;
    IPostEffect* post = m_graphics->GetPostEffect();
    if (!m_rule || !m_ruleLookup || !post) return;
    // The lookup is filled through render target 0, so the current target is put back afterwards
    // or the batch would draw into the lookup.
    ITexture* remembered = m_graphics->GetRenderTarget(0);
    m_graphics->SetRenderTarget(m_ruleLookup.Get());
    const float whole[4] = {0, 0, 1, 1};
    const int rect[4] = {0, 0, 256, 4};
    post->Begin(whole);
    // The rule shader reads start, end, current and rate in this order.
    post->UpdateTransitionRule(rect, m_transition[2], m_transition[1], m_transition[0], m_transition[3]);
    m_graphics->SetRenderTarget(remembered);
}

CShader* CPrimitive2D::GetDitherShader(int group, int variant)
{
    // Variants stay below 16, so no two pairs share a key: group 2 with variant 3 is 35. A failed
    // search is remembered too, as a null shader under the same key, and is not repeated on every
    // draw.
    const int key = group * 16 + variant;
    if (key == m_ditherKey) return m_ditherShader.Get();
    m_ditherKey = key;
    m_ditherShader.Reset();
    for (const auto& entry : GetBuiltInShaderTable()) {
        if (entry.group != group || entry.index != variant || entry.streamOutput) continue;
        std::string pixel = entry.secondShader;
        // Puts the suffix before the last four characters, the place of a dot and a three-letter
        // extension. The name must have at least four characters, or size() - 4 wraps around.
        pixel.insert(pixel.size() - 4, "_Dither");
        m_ditherShader = Ref<CShader>::Adopt(m_graphics->CreateShader(entry.flags, entry.vertexShader, pixel));
        break;
    }
    // A set that did not build leaves the plain set in charge.
    if (m_ditherShader && !(m_ditherShader->vertexShader && m_ditherShader->pixelShader)) m_ditherShader.Reset();
    return m_ditherShader.Get();
}

int CPrimitive2D::DrawBatch(int flags, const Vector2D* offset, const float colour[4], const float* alpha)
{
    // Only stored vertices are drawn: a batch that overflowed draws what fit.
    const unsigned stored = m_vertices ? static_cast<unsigned>(m_vertices->storedCount) : 0u;
    // The integer division drops an incomplete quad: 10 stored vertices give 4 triangles.
    const unsigned triangles = stored / 4 * 2;
    if (m_resized) {
        Invalidate();
        m_transitionDirty = 1;
        m_resized = 0;
    }
    // Runs before the empty check, so the lookup is refreshed even when there is nothing to draw,
    // and before the render target is read below, as it switches targets.
    UpdateTransitionRule();
    if (triangles == 0) return 0;
    if (IndexQuads(stored / 4) != 0) return -1;

    // The destination copy is refreshed before any state of this draw is
    // staged: the copy runs a pass of its own.
    const bool shaderBlend = m_writeAlpha || (m_blendMode >= kFirstShaderBlendMode && m_blendMode <= 20);
    // A null target 0 means the batch draws to the screen. The bound pointer stays null in that
    // case, and the choice of blend state and of the alpha pass below relies on that.
    ITexture* bound = m_graphics->GetRenderTarget(0);
    ITexture* destination = bound ? bound : m_graphics->GetScreenTarget();
    bool copyBound = false;
    // If the copy cannot be refreshed the batch is still drawn, but slot 7 is not set and the live
    // view need not be restored.
    if (shaderBlend && destination && destination->UpdateReadCopy(0) == 0) {
        copyBound = true;
        m_graphics->SetRenderTarget(bound);
    }
    PrepareStages();

    // A mask whose target could not be made masks nothing: the batch draws
    // as when its mask could not be made at all.
    CMaskSource* mask = m_mask && m_mask->GetMaskTarget() ? m_mask : nullptr;
    const int group = m_writeAlpha ? 1 : GetBlendModeShaderGroup(static_cast<unsigned>(m_blendMode) > 20u ? 0 : m_blendMode);
    const int variant = Get2DShaderVariant(static_cast<bool>(m_displacement), mask != nullptr, static_cast<bool>(m_rule),
                                           (flags & 2) != 0);
    CShader* shader = m_dither ? GetDitherShader(group, variant) : nullptr;
    // Covers both a batch without dither and a dither set that is not available.
    if (!shader) shader = m_graphics->GetShader(group, static_cast<unsigned>(variant));
    CGraphicsDevice* device = m_graphics->GetDevice();
    device->SetShader(shader);
    m_invalidated = 0;
    m_quadsAdded = 0;

    const bool separateAlpha = device->GetCaps().separateAlphaBlend != 0;
    // The state that accumulates alpha needs both a render target and separate alpha blending;
    // otherwise the colour state leaves alpha untouched.
    m_graphics->SetBlend(bound && separateAlpha ? m_targetBlend.Get() : m_colourBlend.Get());
    m_graphics->SetRasterizer(m_rasterizer.Get());

    if (mask) {
        m_graphics->SetTexture(2, mask->GetMaskTarget());
        m_graphics->SetSampler(2, m_samplers[mask->HasCamera() ? 2 : 0].Get());
    }
    // Slots 3, 5 and 6 are set even when their texture is null, which clears what an earlier draw
    // left there.
    m_graphics->SetTexture(3, m_rule.Get());
    m_graphics->SetSampler(3, m_samplers[2].Get());
    m_graphics->SetTexture(6, m_dither.Get());
    m_graphics->SetSampler(6, m_samplers[1].Get());
    if (m_rule) {
        m_graphics->SetTexture(4, m_ruleLookup.Get());
        m_graphics->SetSampler(4, m_samplers[0].Get());
    }
    m_graphics->SetTexture(5, m_displacement ? m_displacement->GetTexture() : nullptr);
    m_graphics->SetSampler(5, m_samplers[0].Get());
    if (copyBound) {
        m_graphics->SetTexture(7, destination);
        m_graphics->SetSampler(7, m_samplers[2].Get());
    }

    int viewport[4];
    m_graphics->GetViewport(viewport);
    VertexBlockValues values{};
    values.colour = colour;
    values.alpha = alpha ? *alpha : 1.0f;
    std::memcpy(values.multiplier, m_colour, sizeof(m_colour));
    values.offsetPixels[0] = offset ? offset->x : 0.0f;
    values.offsetPixels[1] = offset ? offset->y : 0.0f;
    std::memcpy(values.uvOffset, m_uvOffset, sizeof(m_uvOffset));
    values.viewportWidth = viewport[2];
    values.viewportHeight = viewport[3];
    WriteVertexBlock2D(m_vertexBlock->Copy().data(), values);

    uint8_t* pixel = m_pixelBlock->Copy().data();
    if (m_displacement) {
        Put(pixel, 0, m_displacement->GetValues(), 8);
        m_graphics->SetSampler(0, m_samplers[2].Get());
    }
    // The CPU copy of the block outlives the draw, so the flag is written each time; otherwise a
    // batch whose dither was removed would still ask for it. The inverse value at byte 48 is reset
    // without a mask for the same reason.
    const int32_t dither = m_dither ? 1 : 0;
    Put(pixel, 16, &dither, 4);
    if (m_dither) {
        float texel[2];
        m_dither->GetSize(texel);
        const float scale[4] = {static_cast<float>(viewport[2]) * texel[0], static_cast<float>(viewport[3]) * texel[1],
                                m_ditherOffset[0] * texel[0], m_ditherOffset[1] * texel[1]};
        Put(pixel, 32, scale, 16);
    }
    const float inverse = mask ? mask->GetInverseAlpha() : 0.0f;
    Put(pixel, 48, &inverse, 4);
    // The writes above touched only the CPU copies; both have to reach the device before the draw
    // call.
    device->UpdateBuffer(m_vertexBlock->GetBuffer(), m_vertexBlock->Copy().data());
    device->UpdateBuffer(m_pixelBlock->GetBuffer(), m_pixelBlock->Copy().data());
    SetVSConstantBuffer(device, 0, m_vertexBlock.Get());
    SetPSConstantBuffer(device, 0, m_pixelBlock.Get());

    m_graphics->SetVertexStream(m_stream.Get());
    m_graphics->SetVertexBuffer(0, m_vertices.Get());
    m_graphics->SetIndexBuffer(m_indices.Get());
    // The settings staged above take effect here, so nothing of this draw may be set after it.
    device->CommitState();
    const int status = m_graphics->DrawIndexed(kTriangleList, static_cast<int>(stored), triangles);

    // Pairs with the successful UpdateReadCopy above and must follow the draw that reads the copy.
    if (copyBound) destination->UseLiveView(0);
    if (bound && !separateAlpha) {
        // Without separate alpha blending the colour pass left alpha alone;
        // a second pass accumulates it.
        device->SetShader(m_graphics->GetShader(2, static_cast<unsigned>(variant)));
        // Uses the same variant in group 2, so mask, transition and displacement select the same
        // shader options as in the colour pass. Its status is not reported; the return value is
        // that of the first draw.
        m_graphics->SetBlend(m_alphaPass.Get());
        device->CommitState();
        m_graphics->DrawIndexed(kTriangleList, static_cast<int>(stored), triangles);
    }
    return status < 0 ? status : 0;
}

// ---- line and triangle batches ---------------------------------------------------

CSimplePrimitive2D::CSimplePrimitive2D(CGraphics* graphics) : m_graphics(graphics) { ListenToDeviceState(); }

int CSimplePrimitive2D::InitializeBuffer(int vertexCount)
{
    // A negative count is refused before anything is created.
    if (vertexCount < 0) return -1;
    m_vertices = Ref<CVertexBuffer>::Adopt(m_graphics->CreateVertexBuffer(vertexCount, GetVertexStride(Primitive2D), 1));
    if (!m_vertices) return -1;
    m_stream = Ref<CVertexStream>::Adopt(m_graphics->CreateVertexStream(Primitive2D));
    if (!m_stream) return -1;
    // BuildStates uses both blend objects without a null check, so SetBlendMode may be called with
    // modes 0 to 3 only after they exist.
    m_colourBlend = Ref<CBlend>::Adopt(new CBlend);
    m_targetBlend = Ref<CBlend>::Adopt(new CBlend);
    m_depth = Ref<CDepthStencil>::Adopt(new CDepthStencil);
    m_depth->CreateDisabled();
    m_rasterizer = Ref<CRasterizer>::Adopt(new CRasterizer);
    m_rasterizer->Create(0, 0);
    CGraphicsDevice* device = m_graphics->GetDevice();
    m_vertexBlock = Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device));
    m_vertexBlock->Copy().assign(kVertexBlock2DSize, 0);
    m_pixelBlock = Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device));
    // DrawStored sends this copy without writing to it, so the zeros set here are what the shader
    // gets on every draw.
    m_pixelBlock->Copy().assign(kPixelBlock2DSize, 0);
    return (m_vertexBlock->Create() != 0 || m_pixelBlock->Create() != 0) ? -1 : 0;
}

void CSimplePrimitive2D::Clear()
{
    if (!m_vertices) return;
    m_vertices->storedCount = 0;
    m_vertices->requestedCount = 0;
}

void CSimplePrimitive2D::Upload()
{
    if (m_vertices) m_vertices->Upload();
}

int CSimplePrimitive2D::BuildStates(int mode)
{
    // The callers let only modes 0 to 3 through to this unchecked index. The target state is the
    // same for all of them.
    const BlendModeState& s = kModes[mode];
    m_colourBlend->CreateSeparate(s.enable, s.operation, s.source, s.destination, kAdd, kOne, kOne, 0, 1, 1, 1);
    // On render targets lines and triangles write colour and alpha as they are.
    return m_targetBlend->CreateDisabled(1, 1, 1, 1) < 0 ? -1 : 0;
}

int CSimplePrimitive2D::DrawStored(int kind, unsigned primitives)
{
    // An empty batch counts as success and leaves the device state alone.
    if (!m_vertices || m_vertices->storedCount <= 0 || primitives == 0) return 0;
    CGraphicsDevice* device = m_graphics->GetDevice();
    m_graphics->SetVertexStream(m_stream.Get());
    m_graphics->SetVertexBuffer(0, m_vertices.Get());
    m_graphics->SetTexture(0, nullptr);
    m_graphics->SetTexture(1, nullptr);
    m_graphics->SetDepthStencil(m_depth.Get());
    // Variant 0 is the one without texture, mask or transition.
    device->SetShader(m_graphics->GetShader(GetBlendModeShaderGroup(m_blendMode), 0));
    const bool onTarget = m_graphics->GetRenderTarget(0) != nullptr;
    // Drawing to the screen, or without separate alpha blending, uses the colour state, which does
    // not write alpha.
    m_graphics->SetBlend(onTarget && device->GetCaps().separateAlphaBlend ? m_targetBlend.Get() : m_colourBlend.Get());
    m_graphics->SetRasterizer(m_rasterizer.Get());
    // Flag 0, colour 0, alpha 1, multiplier 1, no offsets, identity matrix;
    // the pixel block asks for nothing.
    uint8_t* block = m_vertexBlock->Copy().data();
    const int32_t flag = 0;
    const float zero[4] = {0, 0, 0, 0}, one[4] = {1, 1, 1, 1}, alpha = 1.0f;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Put(block, 0, &flag, 4);
    Put(block, 16, zero, 16);
    Put(block, 32, &alpha, 4);
    Put(block, 48, one, 16);
    // These 16 bytes cover both the pixel offset at 64 and the texture offset at 72.
    Put(block, 64, zero, 16);
    Put(block, 80, identity, 64);
    device->UpdateBuffer(m_vertexBlock->GetBuffer(), block);
    device->UpdateBuffer(m_pixelBlock->GetBuffer(), m_pixelBlock->Copy().data());
    SetVSConstantBuffer(device, 0, m_vertexBlock.Get());
    SetPSConstantBuffer(device, 0, m_pixelBlock.Get());
    device->CommitState();
    return m_graphics->Draw(kind, 0, primitives) < 0 ? -1 : 0;
}

int CLinePrimitive2D::Initialize(int vertexCount)
{
    if (InitializeBuffer(vertexCount) < 0) return -1;
    return SetBlendMode(0) < 0 ? -1 : 0;
}

int CLinePrimitive2D::Append(const Matrix4x4* matrix, const float p0[4], uint32_t colour0, const float p1[4],
                             uint32_t colour1)
{
    if (!m_vertices) return -1;
    Vertex2D ends[2];
    Transform(matrix, p0, ends[0].position);
    Transform(matrix, p1, ends[1].position);
    ends[0].colour = colour0;
    ends[1].colour = colour1;
    // Both ends are reserved together, so a line is stored whole or refused with -1 when the
    // buffer is full.
    void* out = m_vertices->Reserve(2);
    if (!out) return -1;
    // The two vertices are copied back to back, which requires the stride of the Primitive2D
    // format to equal sizeof(Vertex2D).
    std::memcpy(out, ends, sizeof(ends));
    return 0;
}

int CLinePrimitive2D::AddLine3D(const Matrix4x4* matrix, const Vector3D* p0, const uint32_t* colour0,
                                const Vector3D* p1, const uint32_t* colour1)
{
    if (!p0 || !p1) return -1;
    // With w = 1 the matrix translation applies to the points in full.
    const float a[4] = {p0->x, p0->y, p0->z, 1.0f}, b[4] = {p1->x, p1->y, p1->z, 1.0f};
    return Append(matrix, a, colour0 ? *colour0 : 0xFFFFFFFFu, b, colour1 ? *colour1 : 0xFFFFFFFFu);
}

int CLinePrimitive2D::AddLine(const Matrix4x4* matrix, const Vector2D* p0, const Vector2D* p1, const uint32_t* colour)
{
    if (!p0 || !p1) return -1;
    const float a[4] = {p0->x, p0->y, 0.0f, 1.0f}, b[4] = {p1->x, p1->y, 0.0f, 1.0f};
    const uint32_t c = colour ? *colour : 0xFFFFFFFFu;
    return Append(matrix, a, c, b, c);
}

int CLinePrimitive2D::SetBlendMode(int mode)
{
    // Lines know modes 0..3; any other keeps the states of the last of those.
    if (mode >= 4) {
        // The shader group then follows mode 0 while the blend states stay: mode 2 followed by
        // mode 7 draws with the states of 2 and the shader of 0.
        m_blendMode = 0;
        return 0;
    }
    m_blendMode = mode;
    // A negative mode is recorded but must not reach the table index in BuildStates.
    if (mode < 0) return 0;
    return BuildStates(mode);
}

int CLinePrimitive2D::Draw()
{
    if (!m_vertices) return 0;
    // An odd vertex at the end is left out: 5 vertices give 2 lines.
    return DrawStored(kLineList, static_cast<unsigned>(m_vertices->storedCount / 2));
}

int CTrianglePrimitive2D::Initialize(int vertexCount)
{
    if (InitializeBuffer(vertexCount) < 0) return -1;
    return SetBlendMode(0) < 0 ? -1 : 0;
}

int CTrianglePrimitive2D::SetBlendMode(int mode)
{
    // Unlike the lines, triangles rebuild their states here, so mode 7 really draws as mode 0,
    // with blending off.
    if (mode >= 4) mode = 0;
    m_blendMode = mode;
    if (mode < 0) return 0;
    return BuildStates(mode);
}

int CTrianglePrimitive2D::Draw()
{
    if (!m_vertices) return 0;
    // Leftover vertices are ignored: 8 vertices give 2 triangles.
    return DrawStored(kTriangleList, static_cast<unsigned>(m_vertices->storedCount / 3));
}

}  // namespace Zelta

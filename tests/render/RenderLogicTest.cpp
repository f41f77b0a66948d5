/*
 * Checks the rendering rules that can be tested as plain data: state indices turned into
 * descriptions, caps and formats chosen from supported lists, buffer reuse, and the built-in
 * shader table with its sources. No graphics device is opened; the pool is given buffers that
 * carry only a size and bind flags. The state, caps and table tests compare returned values
 * against fixed rows. The pool tests depend on order, since a successful take removes a buffer and
 * changes what the next request can find. The shader tests link two halves: file names listed in
 * the table must lead to a source in the library.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "render/DeviceCaps.h"
#include "render/ResourceDustBox.h"
#include "render/ShaderLibrary.h"
#include "render/ShaderTable.h"
#include "render/StateTables.h"
#include "support/RefusedAllocations.h"

using namespace Zelta;

// ---- state index tables ----------------------------------------------------

TEST(StateTables, IndicesSelectTheirValues)
{
    // Each blend, operation, comparison and stencil index is the API value
    // minus one; cull and fill have their own orders.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<int>(BlendFactorFromIndex(i)), i + 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<int>(BlendOpFromIndex(i)), i + 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<int>(ComparisonFromIndex(i)), i + 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<int>(StencilOpFromIndex(i)), i + 1);
    EXPECT_EQ(CullFromIndex(0), CullMode::Back);
    EXPECT_EQ(CullFromIndex(1), CullMode::Front);
    EXPECT_EQ(CullFromIndex(2), CullMode::None);
    EXPECT_EQ(FillFromIndex(0), FillMode::Solid);
    EXPECT_EQ(FillFromIndex(1), FillMode::Wireframe);
    // Index 2 repeats Wireframe, so fill does not follow the minus-one rule: 0 is Solid, while 1
    // and 2 both give Wireframe.
    EXPECT_EQ(FillFromIndex(2), FillMode::Wireframe);
    const AddressMode addresses[] = {AddressMode::Wrap, AddressMode::Clamp, AddressMode::Mirror, AddressMode::Border,
                                     AddressMode::MirrorOnce};
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(AddressFromKind(i), addresses[i]);
    // Outside a table: the first entry, never a read past it.
    EXPECT_EQ(BlendFactorFromIndex(10), BlendFactor::Zero);
    // A negative index must also fall back to the first entry, so a check of the upper bound alone
    // would not be enough.
    EXPECT_EQ(ComparisonFromIndex(-1), Comparison::Never);
    // Alpha is the first flag, ahead of the three colours; the same order closes the argument
    // lists of the blend builders below.
    EXPECT_EQ(WriteMaskFromFlags(1, 0, 0, 0), kWriteAlpha);
    EXPECT_EQ(WriteMaskFromFlags(0, 1, 1, 1), kWriteRed | kWriteGreen | kWriteBlue);
}

// Runs the sampler builder over accepted and refused kinds, using a preset field to tell a written
// description from an untouched one.
TEST(StateTables, SamplerDescriptions)
{
    const float border[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    struct Case {
        int filter;
        unsigned address;
        bool mipLinear;
        int result;
        Filter expected;
    };
    // Only filter 2 appears with both mip settings: false gives point mips, true gives linear
    // ones. Filter 4 and address 5 are the first values past the accepted ranges and return -2;
    // the expected filter in those rows is not compared.
    const Case cases[] = {
        {0, 0, false, 0, Filter::MinMagMipPoint},       {1, 1, false, 0, Filter::MinMagMipPoint},
        {2, 2, false, 0, Filter::MinMagLinearMipPoint}, {2, 3, true, 0, Filter::MinMagMipLinear},
        {3, 4, false, 0, Filter::Anisotropic},          {4, 0, false, -2, Filter::MinMagMipPoint},
        {0, 5, false, -2, Filter::MinMagMipPoint},
    };
    for (const auto& c : cases) {
        SamplerDesc desc;
        // A marker that no successful build leaves behind: success overwrites it with 16, so
        // finding 99 afterwards proves that nothing was written to this field.
        desc.maxAnisotropy = 99;
        EXPECT_EQ(BuildSamplerDesc(c.filter, c.address, border, c.mipLinear, desc), c.result);
        if (c.result != 0) {
            EXPECT_EQ(desc.maxAnisotropy, 99u) << "refused kinds leave the description alone";
            continue;
        }
        EXPECT_EQ(desc.filter, c.expected);
        EXPECT_EQ(desc.addressU, AddressFromKind(c.address));
        EXPECT_EQ(desc.addressV, AddressFromKind(c.address));
        // U and V follow the requested kind, but W stays at Clamp even when the kind is Wrap or
        // Mirror.
        EXPECT_EQ(desc.addressW, AddressMode::Clamp);
        EXPECT_EQ(desc.maxAnisotropy, 16u);
        EXPECT_EQ(desc.borderColour[2], 0.75f);
    }
}

TEST(StateTables, BlendDepthAndRasterDescriptions)
{
    // Classic alpha blending for colour, alpha accumulated ONE + ONE.
    BlendDesc blend = BuildBlendDesc(1, 0, 4, 5, 1, 1, 1, 1);
    // The arguments are table indices, not API values: 4 becomes 5, SrcAlpha, and 5 becomes 6,
    // InvSrcAlpha. The alpha factors are not passed in at all; the builder sets both to One.
    EXPECT_TRUE(blend.target0.enable);
    EXPECT_EQ(blend.target0.src, BlendFactor::SrcAlpha);
    EXPECT_EQ(blend.target0.dest, BlendFactor::InvSrcAlpha);
    EXPECT_EQ(blend.target0.op, BlendOp::Add);
    EXPECT_EQ(blend.target0.srcAlpha, BlendFactor::One);
    EXPECT_EQ(blend.target0.destAlpha, BlendFactor::One);
    EXPECT_EQ(blend.target0.writeMask, kWriteAll);
    BlendDesc separate = BuildBlendSeparateDesc(1, 1, 1, 1, 4, 0, 7, 0, 1, 0, 0);
    // The separate form takes operation, source and destination for alpha as its own group: 4
    // selects Max, 0 Zero and 7 InvDestAlpha. The last four arguments are write flags, alpha
    // first, so 0, 1, 0, 0 leaves red alone.
    EXPECT_EQ(separate.target0.opAlpha, BlendOp::Max);
    EXPECT_EQ(separate.target0.srcAlpha, BlendFactor::Zero);
    EXPECT_EQ(separate.target0.destAlpha, BlendFactor::InvDestAlpha);
    EXPECT_EQ(separate.target0.writeMask, kWriteRed);
    BlendDesc off = BuildBlendDisabledDesc(0, 1, 1, 1);
    EXPECT_FALSE(off.target0.enable);
    // With blending off the factors still hold One and Zero, which is plain replacement by the
    // source colour.
    EXPECT_EQ(off.target0.src, BlendFactor::One);
    EXPECT_EQ(off.target0.dest, BlendFactor::Zero);

    // Both stencil masks are passed with a ninth bit set to show that they are cut to eight bits:
    // 0x1F0 is stored as 0xF0 and 0x10F as 0x0F. The comparison and operation arguments are
    // indices again, so 3 means LessEqual, 2 Equal or Replace, and 5 Invert.
    DepthStencilDesc depth = BuildDepthStencilDesc(1, 0, 3, 1, 0x1F0, 0x10F, 2, 2, 5);
    EXPECT_TRUE(depth.depthEnable);
    EXPECT_FALSE(depth.depthWrite);
    EXPECT_EQ(depth.depthFunc, Comparison::LessEqual);
    EXPECT_EQ(depth.stencilWriteMask, 0xF0);
    EXPECT_EQ(depth.stencilReadMask, 0x0F);
    EXPECT_EQ(depth.front.func, Comparison::Equal);
    EXPECT_EQ(depth.front.passOp, StencilOp::Replace);
    EXPECT_EQ(depth.front.failOp, StencilOp::Invert);
    // No argument reaches the depth-fail operation; it stays at Keep.
    EXPECT_EQ(depth.back.depthFailOp, StencilOp::Keep);
    DepthStencilDesc only = BuildDepthOnlyDesc(1, 1, 1);
    EXPECT_FALSE(only.stencilEnable);
    // Stencil is off here, yet its comparison is still given a valid value, Always.
    EXPECT_EQ(only.front.func, Comparison::Always);
    DepthStencilDesc none = BuildDepthDisabledDesc();
    EXPECT_FALSE(none.depthEnable);
    EXPECT_FALSE(none.depthWrite);

    // Cull comes first and fill second; swapped, index 2 would give Wireframe and index 0 would
    // give Back.
    RasterizerDesc raster = BuildRasterizerDesc(2, 0);
    EXPECT_EQ(raster.cull, CullMode::None);
    EXPECT_EQ(raster.fill, FillMode::Solid);
    EXPECT_FALSE(raster.frontCounterClockwise);
    EXPECT_TRUE(raster.depthClip);
}

TEST(StateTables, PrimitiveCounts)
{
    // For a count n, kinds 0 to 4 need n, 2n, n + 1, 3n and n + 2 elements: five of kind 2 need 6,
    // two of kind 4 need 4. Kinds 5 and 9 lie outside the table and give 0, so nothing is drawn.
    const struct {
        int kind;
        unsigned count, drawn;
    } cases[] = {{0, 5, 5}, {1, 5, 10}, {2, 5, 6}, {3, 5, 15}, {4, 2, 4}, {5, 5, 0}, {9, 5, 0}, {3, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(PrimitiveElementCount(c.kind, c.count), c.drawn) << c.kind;
}

TEST(DeviceCaps, TextureSizeRuleAndFormatTable)
{
    DeviceCaps caps = CapsForFeatureLevel(0xb000);
    EXPECT_EQ(caps.colourTargetCount, 8);
    EXPECT_EQ(caps.maxTextureWidth, 16384);
    EXPECT_EQ(CapsForFeatureLevel(0x9100).maxPrimitiveCount, 65535);
    EXPECT_EQ(CapsForFeatureLevel(0x9300).colourTargetCount, 4);
    // An unknown level is not an error: the caps come back with version 1 and a texture width of
    // 0, which callers have to expect.
    DeviceCaps unknown = CapsForFeatureLevel(0x1234);
    EXPECT_EQ(unknown.version, 1);
    EXPECT_EQ(unknown.maxTextureWidth, 0);

    int w = 1000, h = 20000;
    // With these caps a size is only cut to the limit. The width of 1000 stays as it is, so there
    // is no rounding to a power of two.
    FitTextureSize(caps, w, h);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 16384);
    DeviceCaps strict = CapsForFeatureLevel(0x9100);
    // Clearing these flags brings in the stricter size rules. The width of 100 rises to 128; the
    // height of 30 would reach only 32 by rounding, so its 128 shows that the sides are made equal
    // as well.
    strict.featureFlags[5] = strict.featureFlags[6] = strict.featureFlags[7] = 0;
    w = 100;
    h = 30;
    FitTextureSize(strict, w, h);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 128);

    SupportedFormats formats;
    // The lists are deliberately sparse, so that the table shows both outcomes: a slot with no
    // supported candidate stays 0, and one format may fill several slots, as the single depth
    // format does with the last two.
    formats.renderTarget = {kFormatR16Float, kFormatR16G16Float, kFormatR32G32B32A32Float};
    formats.blendableRenderTarget = {kFormatR8G8B8A8Unorm, kFormatR32G32B32A32Float};
    formats.depthStencil = {kFormatD16Unorm};
    auto table = ChooseFormats(formats);
    const std::array<int, 10> expected = {0, 0, kFormatR8G8B8A8Unorm, 0, kFormatR16Float, kFormatR16G16Float,
                                          kFormatR32G32B32A32Float, kFormatR32G32B32A32Float, kFormatD16Unorm,
                                          kFormatD16Unorm};
    EXPECT_EQ(table, expected);
}

// ---- buffer pool -----------------------------------------------------------

namespace {

// Makes a buffer from a description alone. Adopt takes over the reference the new object starts
// with, which the reference count checks below rely on; an extra one would make them read 2.
Ref<CGpuBuffer> FakeBuffer(unsigned width, unsigned bindFlags)
{
    BufferDesc desc;
    desc.byteWidth = width;
    desc.bindFlags = bindFlags;
    return Ref<CGpuBuffer>::Adopt(new CGpuBuffer(desc));
}

}  // namespace

// One pool serves all the sections, so each must take out what it put in or allow for what
// remains. The 300-byte index buffer is left in on purpose and counted near the end.
TEST(ResourceDustBox, ChoiceRules)
{
    CResourceDustBox pool;
    // Put takes the caller's reference and leaves it empty. The returned raw pointer owns nothing
    // and serves only to identify the buffer when it comes back out.
    auto put = [&](unsigned width, unsigned flags) {
        Ref<CGpuBuffer> buffer = FakeBuffer(width, flags);
        CGpuBuffer* raw = buffer.Get();
        pool.Put(buffer);
        EXPECT_FALSE(buffer);
        return raw;
    };
    CGpuBuffer* v2000 = put(2000, kBindVertexBuffer);
    // 1200 <= 2000 <= 2400: taken; 900 would allow only up to 1800.
    EXPECT_FALSE(pool.TakeVertex(0, 900, 1800));
    EXPECT_EQ(pool.TakeVertex(0, 1200, 2400).Get(), v2000);

    // Stream-output and plain vertex buffers never stand in for each other.
    CGpuBuffer* so = put(960, kBindVertexBuffer | kBindStreamOutput);
    CGpuBuffer* plain = put(960, kBindVertexBuffer);
    EXPECT_EQ(pool.GetVertexCount(), 2u);
    EXPECT_EQ(pool.TakeVertex(1, 960, 1920).Get(), so);
    // The plain buffer still in the pool has a fitting width, so this refusal comes from its kind
    // alone.
    EXPECT_FALSE(pool.TakeVertex(1, 960, 1920));
    EXPECT_EQ(pool.TakeVertex(0, 960, 1920).Get(), plain);

    // Among equal widths the newest comes first; the smallest fitting wins.
    CGpuBuffer* older = put(512, kBindVertexBuffer);
    CGpuBuffer* newer = put(512, kBindVertexBuffer);
    CGpuBuffer* bigger = put(600, kBindVertexBuffer);
    // All three widths lie within 500 to 1000. Each take removes its buffer, so the requests work
    // through 512 twice, newest first, before reaching 600.
    EXPECT_EQ(pool.TakeVertex(0, 500, 1000).Get(), newer);
    EXPECT_EQ(pool.TakeVertex(0, 500, 1000).Get(), older);
    EXPECT_EQ(pool.TakeVertex(0, 500, 1000).Get(), bigger);

    // Constant buffers: exact width only.
    CGpuBuffer* c96 = put(96, kBindConstantBuffer);
    // Unlike a vertex request, a constant request for 80 does not accept the wider 96.
    EXPECT_FALSE(pool.TakeConstant(80));
    EXPECT_FALSE(pool.TakeConstant(112));
    EXPECT_EQ(pool.TakeConstant(96).Get(), c96);

    // Index buffers look only at the lower-bound entry.
    put(300, kBindIndexBuffer);
    CGpuBuffer* i150 = put(150, kBindIndexBuffer);
    // The first width not below 100 is 150. That exceeds 140, so nothing is returned; with a limit
    // of 200 it fits, and the 300 stays behind.
    EXPECT_FALSE(pool.TakeIndex(100, 140));
    EXPECT_EQ(pool.TakeIndex(100, 200).Get(), i150);
    EXPECT_EQ(pool.GetIndexCount(), 1u);

    // A buffer of none of the three kinds is released, not pooled; so is a
    // buffer wider than the pool keeps, of any kind.
    put(64, kBindShaderResource);
    for (unsigned flags : {kBindVertexBuffer, kBindIndexBuffer, kBindConstantBuffer}) {
        Ref<CGpuBuffer> wide = FakeBuffer(CResourceDustBox::kLargestPooled + 1, flags);
        // A second reference keeps the buffer alive after Put, so its count can be read. A count
        // of 1 means the pool kept no reference.
        Ref<CGpuBuffer> watch = wide;
        pool.Put(wide);
        EXPECT_EQ(watch->GetRefCount(), 1) << flags;
    }
    // The one buffer left is the 300-byte index buffer; neither the shader resource nor the three
    // oversized buffers were counted.
    EXPECT_EQ(pool.GetVertexCount() + pool.GetConstantCount() + pool.GetIndexCount(), 1u);
    // The limit is inclusive: a buffer of exactly this width is pooled. The request's upper width
    // of 0 lies below its lower one, and the exact match must still be found.
    CGpuBuffer* widest = put(CResourceDustBox::kLargestPooled, kBindVertexBuffer);
    EXPECT_EQ(pool.TakeVertex(0, CResourceDustBox::kLargestPooled, 0).Get(), widest);
    Ref<CGpuBuffer> empty;
    // Putting an empty reference must be harmless, as nothing guards the call here.
    pool.Put(empty);
    pool.ReleaseAll();
    EXPECT_EQ(pool.GetIndexCount(), 0u);
}

// Buffers come back to the pool as their owners are destroyed, also when the
// heap is full (a game that filled memory with render targets, ending): a
// buffer the pool cannot record is released, nothing is thrown, and the pool
// keeps only what it recorded, so that a later request at that width takes
// a real buffer or none.
TEST(ResourceDustBox, AReturnThePoolHasNoMemoryToRecordReleasesTheBuffer)
{
    struct Case {
        const char* name;
        bool heldBefore;     // a buffer of the width is pooled already
        size_t refusedFrom;  // the first operator new refused
    };
    // The number picks which allocation inside Put fails. A new width needs an entry and then
    // storage for its stack, so 1 and 2 hit those steps; a width already pooled has its entry, and
    // its first allocation is the stack's growth.
    const Case cases[] = {
        {"a new width's entry refused", false, 1},
        {"a new width's stack refused after its entry was made", false, 2},
        {"a width's stack refused its growth", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResourceDustBox pool;
        Ref<CGpuBuffer> before = FakeBuffer(96, kBindConstantBuffer);
        CGpuBuffer* held = before.Get();
        if (c.heldBefore) pool.Put(before);
        // Created before the refusal starts, so that only allocations made by Put can be refused.
        Ref<CGpuBuffer> returned = FakeBuffer(96, kBindConstantBuffer);
        const Ref<CGpuBuffer> watch = returned;
        size_t refused = 0;
        {
            // The inner scope ends the refusal before the assertions run, since they may allocate
            // too; the count is copied out while the object still exists.
            ZeltaTest::RefusedAllocations refusal({.heapBytes = 1, .heapFromNth = c.refusedFrom});
            pool.Put(returned);
            refused = refusal.Refused();
        }
        // Exactly one refusal shows that the intended step was reached and that Put did not go on
        // to try another allocation.
        EXPECT_EQ(refused, 1u);
        EXPECT_FALSE(returned);
        EXPECT_EQ(watch->GetRefCount(), 1) << "the pool holds a buffer it did not record";
        EXPECT_EQ(pool.GetConstantCount(), c.heldBefore ? 1u : 0u);
        EXPECT_EQ(pool.TakeConstant(96).Get(), c.heldBefore ? held : nullptr);
        // A second take must find nothing; a half-made record left by the failed Put would show up
        // here or in the count above.
        EXPECT_FALSE(pool.TakeConstant(96));
        // With memory again the width is pooled as before.
        Ref<CGpuBuffer> again = watch;
        pool.Put(again);
        EXPECT_EQ(pool.TakeConstant(96).Get(), watch.Get());
    }
}

// ---- shader table ------------------------------------------------------------

TEST(ShaderTable, GroupsAndNames)
{
    const auto& table = GetBuiltInShaderTable();
    EXPECT_EQ(table.size(), 349u);
    // Sets drop repeated names: 349 entries share 15 vertex files, and their second shaders come
    // to 347 distinct files.
    std::set<std::string> vertexFiles, pixelFiles;
    for (const auto& entry : table) {
        vertexFiles.insert(entry.vertexShader);
        pixelFiles.insert(entry.secondShader);
    }
    EXPECT_EQ(vertexFiles.size(), 15u);
    EXPECT_EQ(pixelFiles.size(), 347u);  // 346 pixel shaders and the geometry shader

    int filled = 0;
    for (int group = 0; group < kShaderGroupCount; ++group)
        if (GetShaderGroupSize(group) > 0) ++filled;
    EXPECT_EQ(filled, 56);
    // Groups without shaders, and the invalid -1, report size 0 rather than failing.
    for (int group : {0, 3, 4, 51, 52, 53, 55, 58, 71, 75, 76, 79, -1}) EXPECT_EQ(GetShaderGroupSize(group), 0) << group;
    EXPECT_EQ(GetShaderGroupSize(2), 12);
    EXPECT_EQ(GetShaderGroupSize(54), 58);
    EXPECT_EQ(GetShaderGroupSize(27), 6);

    // Searches by group and index together, because position in the table does not follow the
    // index. The pointer refers into the table itself, so nothing is copied.
    auto find = [&](int group, int index) -> const ShaderTableEntry* {
        for (const auto& entry : table)
            if (entry.group == group && entry.index == index) return &entry;
        return nullptr;
    };
    const struct {
        int group, index;
        const char* vertex;
        const char* second;
        int flags;
    } expected[] = {
        {2, 0, "shader/sprite/vsPrimitive.cso", "shader/sprite/psPrimitive_Blend_Normal.cso", Primitive2D},
        {21, 11, "shader/sprite/vsSprite.cso", "shader/sprite/psSprite_Exclusion_DisplacementMapMaskTransition.cso",
         Sprite2D},
        {1, 5, "shader/sprite/vsSprite.cso", "shader/sprite/psSprite_WriteAlpha_Transition.cso", Sprite2D},
        {54, 57, "shader/Particle/vsParticle.cso", "shader/Particle/psParticle_Depth.cso", 0x18},
        {54, 4, "shader/Particle/vsParticle.cso", "shader/Particle/psParticle_Add_Sub.cso", 0x18},
        {25, 1, "shader/PostEffect/vsPostEffect.cso", "shader/PostEffect/psDownSample_2x2.cso", ScreenQuad},
        {72, 1, "shader/Scene/vsModelStreamOut_SkinMesh.cso", "shader/Scene/gsModelStreamOut_Mesh.cso", 0xF8},
        {44, 1, "shader/Scene/vsSprite.cso", "shader/Scene/psSimple_Sprite.cso", 0x18},
    };
    for (const auto& e : expected) {
        const ShaderTableEntry* entry = find(e.group, e.index);
        ASSERT_NE(entry, nullptr) << e.group << "/" << e.index;
        EXPECT_EQ(entry->vertexShader, e.vertex);
        EXPECT_EQ(entry->secondShader, e.second);
        EXPECT_EQ(entry->flags, e.flags);
        // Of the rows listed, only the one from group 72 is marked for stream output; its second
        // file is a geometry shader rather than a pixel shader.
        EXPECT_EQ(entry->streamOutput, e.group == 72);
    }
    // 2D groups are created in the order 0, 2, 4, 6, 1, 3, ...; the first
    // entries of the table are the post effects from group 22.
    EXPECT_EQ(table.front().group, 22);
    const ShaderTableEntry* first2D = nullptr;
    for (const auto& entry : table)
        if (entry.group == 2) {
            first2D = &entry;
            break;
        }
    ASSERT_NE(first2D, nullptr);
    // Steps through neighbouring entries from the group's first: positions 0 to 3 hold indices 0,
    // 2, 4 and 6, so position 4 is index 1. This needs the group's entries to stand side by side.
    EXPECT_EQ(first2D[1].index, 2);
    EXPECT_EQ(first2D[4].index, 1);
}

// A variant is its template's #version line, its switches as #defines (a
// bare switch as 1, switches of a product in axis order) and the rest of the
// template numbered from its second line; a plain file is itself.
TEST(ShaderLibrary, VariantsAreMadeFromTheirTemplate)
{
    // The defines field has three states: null for a plain file used unchanged, an empty string
    // for a template variant with no switches, which still gets its #line, and text for the
    // switches to insert.
    struct Case {
        const char* name;
        const char* file;  // null: the name has no source
        const char* defines;
    };
    // The last three names must find nothing: a template's own name without a variant, a variant
    // name lacking its .cso ending, and the path of a source file.
    const Case cases[] = {
        {"shader/PostEffect/psSimple.cso", "PostEffect/psSimple.glsl", nullptr},
        {"shader/PostEffect/psDownSample_4x4.cso", "PostEffect/psDownSample.glsl.in", "#define TAPS 16\n"},
        {"shader/PostEffect/psGaussianBlur_XY_WithMask.cso", "PostEffect/psGaussianBlur.glsl.in",
         "#define BOTH_AXES 1\n#define WITH_MASK 1\n"},
        {"shader/PostEffect/psGaussianBlur_X.cso", "PostEffect/psGaussianBlur.glsl.in", ""},
        {"shader/sprite/psSprite_Overlay_DisplacementMapMask_Dither.cso", "sprite/ps2D.glsl.in",
         "#define MODE 7\n#define TEXTURED 1\n#define DISPLACEMENT 1\n#define MASK 1\n#define DITHER 1\n"},
        {"shader/sprite/psPrimitive_Blend_Normal.cso", "sprite/ps2D.glsl.in", "#define MODE 2\n"},
        {"shader/sprite/ps2D.cso", nullptr, nullptr},
        {"shader/sprite/psSprite_Blend_Normal_Dither", nullptr, nullptr},
        {"sprite/ps2D.glsl.in", nullptr, nullptr},
    };
    // An unknown path gives an empty string, which the assertion below turns into a failure
    // instead of a misleading comparison.
    auto fileText = [](const char* path) {
        for (const EmbeddedShaderFile& file : EmbeddedShaderFiles())
            if (std::string(file.path) == path) return std::string(file.text);
        return std::string();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t>* source = FindEmbeddedShader(c.name);
        if (!c.file) {
            EXPECT_EQ(source, nullptr);
            continue;
        }
        ASSERT_NE(source, nullptr);
        std::string expected = fileText(c.file);
        ASSERT_FALSE(expected.empty()) << c.file;
        if (c.defines) expected.insert(expected.find('\n') + 1, std::string(c.defines) + "#line 2\n");
        EXPECT_EQ(std::string(source->begin(), source->end()), expected);
        // A repeated lookup must return the same address, not merely equal text: the variant is
        // kept after it is first made.
        EXPECT_EQ(FindEmbeddedShader(c.name), source) << "made once";
    }
}

// Each shader file is built in once; every file the table names has a
// source.
TEST(ShaderLibrary, EveryTableFileHasASource)
{
    std::set<std::string> paths;
    // Inserting a path already in the set returns false, so a file built in twice is reported by
    // name.
    for (const EmbeddedShaderFile& file : EmbeddedShaderFiles()) EXPECT_TRUE(paths.insert(file.path).second) << file.path;
    for (const auto& entry : GetBuiltInShaderTable()) {
        // EXPECT rather than ASSERT lets the loop go on, so one run lists all the missing sources.
        EXPECT_NE(FindEmbeddedShader(entry.vertexShader), nullptr) << entry.vertexShader;
        EXPECT_NE(FindEmbeddedShader(entry.secondShader), nullptr) << entry.secondShader;
    }
}

TEST(ShaderTable, LayoutsStridesAndBlendGroups)
{
    // Element count and stride are separate results: 0x10 has a stride of 8 but no elements, and
    // 0x8000 has six elements but stride 0. Strides add up over the flags, 32 + 20 = 52 for
    // 0x2002, while its elements are those of 0x2000 alone.
    const struct {
        int flags;
        size_t elements;
        int stride;
    } cases[] = {{0x2, 2, 20}, {0x4, 3, 28}, {0x18, 3, 24}, {0x78, 6, 60}, {0x1F8, 10, 104}, {0x2000, 2, 32},
                 {0x2002, 2, 52}, {0x10, 0, 8}, {0x4000, 0, 16}, {0, 0, 0}, {0x8000, 6, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(GetInputElements(c.flags).size(), c.elements) << std::hex << c.flags;
        EXPECT_EQ(GetVertexStride(c.flags), c.stride) << std::hex << c.flags;
    }
    // The screen-quad layout wins over everything else.
    EXPECT_STREQ(GetInputElements(0x2002)[1].semantic, "TEXCOORD");
    auto skinned = GetInputElements(0x1F8);
    EXPECT_EQ(skinned.back().slot, 5u);
    EXPECT_EQ(skinned.back().semanticIndex, 1u);
    // Sampled modes from 4 to 20 map to the next group, so 20 gives 21. The others fall back to
    // group 2; for mode 3 the plain rule would have led to group 4, which is empty.
    for (int mode : {4, 12, 20}) EXPECT_EQ(GetBlendModeShaderGroup(mode), mode + 1);
    for (int mode : {-1, 0, 3, 21}) EXPECT_EQ(GetBlendModeShaderGroup(mode), 2);
}

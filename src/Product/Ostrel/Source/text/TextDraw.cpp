// Drawing a text: the glyph atlas, the whole-object transform, one quad per
// visible record with caching of unchanged ones, the afterimage replay, the
// settings passed through to the engine sprites, and the shadow that the
// shadowed texts of one batch draw together through a shared work target.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "Zelta/Graphics.h"
#include "Zelta/NumberCast.h"
#include "app/AppServices.h"
#include "sprite/SpriteRenderTarget.h"
#include "sprite/SpriteGeometry.h"
#include "text/Font.h"
#include "text/Text.h"
#include "text/TextShadow.h"

namespace Ostrel {

namespace {


// The text's own pool wins over the application's. The result can be null, so callers test it.
CFontPool* poolOf(CFontPool* own) { return own ? own : appFontPool(); }

// Fills a texture with transparent white.
void clearToTransparentWhite(Zelta::IGraphics* device, Zelta::ITexture* texture)
{
    // A missing device or texture makes this a no-op, so callers pass appGraphics() and their
    // targets without testing them first.
    const unsigned char transparentWhite[4] = {0xFF, 0xFF, 0xFF, 0x00};
    if (device && texture) device->FillTexture(texture, transparentWhite);
}

uint32_t withAlpha(uint32_t packed, float alpha)
{
    // Keeps the low 24 bits and replaces the top byte; whatever alpha the colour had before is
    // lost. Alpha 1.0 gives 255.
    return (packed & 0x00FFFFFFu) | uint32_t(Zelta::SaturatingCast<uint8_t>(alpha * 255.0f)) << 24;
}

// The alpha byte of a packed colour multiplied by a factor in 0..1.
uint32_t scaledAlpha(uint32_t packed, float factor)
{
    return withAlpha(packed, static_cast<float>(packed >> 24) / 255.0f * factor);
}

}  // namespace

// The atlas.

void CText::buildAtlas()
{
    // The counts have to be stored before setQuadCapacities reads them, and the atlas places
    // written to the records here are what buildDrawList later turns into texture coordinates.
    const SAtlasPacking packing = packGlyphAtlas(records, glyphCells);
    characterCount = packing.characterCount;
    rubyCount = packing.rubyCount;
    const int32_t width = atlasExtent(packing.usedWidth), height = atlasExtent(packing.usedHeight);
    // Without a texture this is null, which makes fits false and leads to the first allocation.
    const int* allocated = m_atlasTexture.Get() ? m_atlasTexture->GetTextureSize() : nullptr;
    const bool fits = allocated && allocated[0] >= width && allocated[1] >= height;
    // A text without glyphs needs no atlas: a target of no size cannot be made.
    if (!fits && width > 0 && height > 0) {
        m_atlasTexture.Reset();
        if (Zelta::IGraphics* device = appGraphics())
            m_atlasTexture = Zelta::Ref<Zelta::ITexture>::Adopt(device->CreateRenderTarget(width, height, 2, 0, 0, 0));
        // The sprites are given the new pointer even when it is null, so that none keeps pointing
        // at the texture just released.
        forEachSprite([&](Zelta::ISprite2D* sprite) { sprite->SetTexture(m_atlasTexture.Get()); });
    }
    setQuadCapacities();
    computeCorners();
    // Set even if the texture was kept: the cells may have moved within it, so updateTexture must
    // copy them again.
    atlasDirty = 1;
}

void CText::setQuadCapacities()
{
    // One set of quads for the live frame and one for each afterimage: 3 afterimages of 20
    // characters need (3 + 1) * 20 = 80 quads.
    const unsigned characterQuads = (characterAfterImage.count + 1) * static_cast<unsigned>(characterCount);
    const unsigned rubyQuads = (rubyAfterImage.count + 1) * static_cast<unsigned>(rubyCount);
    if (m_characterSprite.Get()) m_characterSprite->SetQuadCapacity(&characterQuads);
    if (m_rubySprite.Get()) m_rubySprite->SetQuadCapacity(&rubyQuads);
}

int CText::updateTexture()
{
    // Fills the atlas from the font textures when a new packing asked for it, or when the texture
    // itself reports a change. Returns 0 on every path, so the result tells nothing about whether
    // a copy took place.
    if (!m_atlasTexture.Get()) return 0;
    if (!atlasDirty) {
        const int take = 1;
        if (!m_atlasTexture->TakeChanged(&take)) return 0;
    }
    Zelta::IGraphics* device = appGraphics();
    // Leaves before atlasDirty is cleared, so the copy is tried again on the next call.
    if (!device) return 0;
    // Wipes glyphs of an earlier packing, which could otherwise show in the borders and gaps
    // between the new cells.
    clearToTransparentWhite(device, m_atlasTexture.Get());
    // The cells of each font texture go in one draw, not one draw a glyph:
    // a page of new glyphs costs a draw per cache row it comes from.
    std::vector<const SGlyphCell*> cells;
    cells.reserve(glyphCells.size());
    for (const auto& [key, cell] : glyphCells)
        if (cell.texture) cells.push_back(&cell);
    // Brings cells of one texture next to each other for the run search below. std::less gives a
    // total order even for unrelated pointers, which a plain < does not promise.
    std::sort(cells.begin(), cells.end(), [](const SGlyphCell* a, const SGlyphCell* b) {
        return std::less<const Zelta::ITexture*>()(a->texture.Get(), b->texture.Get());
    });
    std::vector<int> sources, targets;
    // Each pass takes the run [first, end) that shares one texture. With textures A, A, B the
    // passes cover [0, 2) and [2, 3). The inner loop accepts at least the cell at first, so the
    // outer loop always advances.
    for (size_t first = 0, end = 0; first < cells.size(); first = end) {
        Zelta::ITexture* texture = cells[first]->texture.Get();
        sources.clear();
        targets.clear();
        for (end = first; end < cells.size() && cells[end]->texture.Get() == texture; ++end) {
            const SGlyphCell& cell = *cells[end];
            // Both lists hold four ints per cell in the same order, so entry i of one belongs to
            // entry i of the other, and end - first is the number of cells.
            sources.insert(sources.end(), {cell.srcX, cell.srcY, cell.width, cell.height});
            targets.insert(targets.end(), {cell.atlasX, cell.atlasY, cell.atlasWidth, cell.atlasHeight});
        }
        device->CopyTextureRects(texture, sources.data(), m_atlasTexture.Get(), targets.data(), end - first);
    }
    atlasDirty = 0;
    return 0;
}

// The whole-object transform.

Zelta::Vector3D CText::pivotOffset() const
{
    // The distance of the pivot from the middle of the field, with y downwards. A centre of 0.5
    // with no extra pivot gives 0; centre.x 0 on a field 200 wide gives -100 before scaling.
    return Zelta::Vector3D(((center.x - 0.5f) * static_cast<float>(fieldWidth) + pivot.x) * scale3.x,
                           ((center.y - 0.5f) * static_cast<float>(fieldHeight) + pivot.y) * scale3.y, 0.0f);
}

// Builds the text's local and world matrices and flags the geometry when the world matrix differs
// from the last one. buildDrawList projects the records with m_world, so this has to run before
// it.
bool CText::transformSelf()
{
    Zelta::Vector2D parentSize;
    getParentSize(parentSize);
    const Zelta::Vector3D p = pivotOffset();
    const Zelta::Vector2D& s = scaleTween.now;
    const Zelta::Vector3D& r = rotateTween.now;
    Zelta::Vector3D o(moveTween.now.x, moveTween.now.y, 0.0f);
    if (shakeEffect) {
        const Zelta::Vector3D& shakeOffset = shakeEffect->getOffset();
        o = Zelta::Vector3D(o.x + shakeOffset.x, o.y + shakeOffset.y, o.z + shakeOffset.z);
    }
    using M = Zelta::Matrix4x4;
    // The leftmost matrix acts first: the pivot goes to the origin, scale and rotation act there,
    // and the pivot goes back before the move. Text y runs down and matrix y up, hence the changed
    // signs. The last step takes the field from the parent's middle to its top-left corner: a
    // field 200 wide in a parent 800 wide moves by (800 - 200) * -0.5 = -300.
    localMatrix = M::GetTranslation(-p.x, p.y, 0.0f) * M::GetScaling(s.x, s.y, 1.0f) *
                  M::GetRotationZXY(-r.x, -r.y, -r.z) * M::GetTranslation(p.x, -p.y, 0.0f) *
                  M::GetTranslation(o.x, -o.y, o.z) *
                  M::GetTranslation((parentSize.x - static_cast<float>(fieldWidth)) * -0.5f,
                                    (parentSize.y - static_cast<float>(fieldHeight)) * 0.5f, 0.0f);
    Zelta::Matrix4x4 world = localMatrix;
    if (CFrame* parent = getParent()) {
        world = localMatrix * parent->worldMatrix;
        const Zelta::Vector3D P = parent->worldMatrix.GetPosition();
        const Zelta::Vector3D own = getScale(), theirs = parent->getScale();
        // Scales the parent's position by the ratio of the two scales. With own scale 2, parent
        // scale 1 and P.x 100, another 100 is added; equal scales add nothing.
        const Zelta::Vector3D q(own.x / theirs.x, own.y / theirs.y, own.z / theirs.z);
        world = world * M::GetTranslation(P.x * q.x - P.x, P.y * q.y - P.y, P.z * q.z - P.z);
    }
    // A bytewise comparison: 0.0 against -0.0 counts as a change, which costs no more than a
    // needless rebuild.
    if (std::memcmp(world.m, m_world.m, sizeof world.m) != 0) geometryDirty = 1;
    m_world = world;
    worldMatrix = world;
    return true;
}

// The frame's drawing.

Zelta::Vector2D CText::targetSize()
{
    // Takes the size of the effective target's texture, then the screen's size, and a default
    // vector when there are no application services.
    IRenderTarget* target = getRenderTarget();
    Zelta::ITexture* texture = target ? target->getTexture() : nullptr;
    if (const int* size = texture ? texture->GetTextureSize() : nullptr)
        return Zelta::Vector2D(static_cast<float>(size[0]), static_cast<float>(size[1]));
    return appServices() ? Zelta::Vector2D(static_cast<float>(appScreenWidth()),
                                           static_cast<float>(appScreenHeight()))
                          : Zelta::Vector2D();
}

int CText::prepareDraw()
{
    // Writes the tweened red, green and blue into bytes 0, 1 and 2 of each packed corner colour
    // and keeps the alpha byte.
    const auto refresh = [](const CAction<Zelta::Vector3D>(&tweens)[4], uint32_t(&colours)[4]) {
        for (int k = 0; k < 4; ++k) {
            const Zelta::Vector3D& c = tweens[k].now;
            colours[k] = (colours[k] & 0xFF000000u) | uint32_t(colorByte(c.x)) | uint32_t(colorByte(c.y)) << 8 |
                         uint32_t(colorByte(c.z)) << 16;
        }
    };
    if (fontColorDirty) {
        refresh(fontColorTweens, fontColors);
        fontColorDirty = 0;
        // The font colours are baked into the cached quads, so the records must be rebuilt for a
        // new colour to show.
        recordsDirty = 1;
    }
    if (shadowColorDirty) {
        refresh(shadowColorTweens, shadowColors);
        shadowColorDirty = 0;
        recordsDirty = 1;
    }
    if (transitionDirty) {
        forEachSprite([&](Zelta::ISprite2D* sprite) {
            sprite->SetTransition(transitionTween.src, transitionTween.dst, transitionTween.now, transitionVague);
        });
        transitionDirty = 0;
    }
    // The capacity has to be right before buildDrawList adds quads to the sprites below.
    if (capacityDirty) {
        setQuadCapacities();
        geometryDirty = 1;
        capacityDirty = 0;
    }
    buildDrawList();
    return 0;
}

// Turns the records into this frame's quads. An unchanged record reuses its stored quad, the
// others are projected again. Each quad goes into the trail of its kind, and the sprites are then
// filled from the trails alone, so the live frame and its afterimages take the same path. The
// bounds computed at the end serve addToBatch.
void CText::buildDrawList()
{
    if (m_shadowSprite.Get()) m_shadowSprite->SetTextureFiltering(textureFiltering != 0);
    forEachSprite([&](Zelta::ISprite2D* sprite) { sprite->SetTextureFiltering(textureFiltering != 0); });
    const Zelta::Vector2D target = targetSize();
    // Opens this frame's entry in each trail; the snapshots pushed in the record loop go there.
    characterAfterImage.beginFrame(static_cast<unsigned>(characterCount));
    rubyAfterImage.beginFrame(static_cast<unsigned>(rubyCount));
    drawnCount = 0;

    const Zelta::Matrix4x4 viewProjection = defaultViewProjection(m_world, target);
    const Zelta::Matrix4x4 viewport = viewportMatrix(target);
    const bool rebuild = geometryDirty || drawnDirty || recordsDirty;
    float v = typingTween.now;
    // Maps the typing progress from 0..range onto threshold..range, so typing starts at the
    // threshold. With range 500 and threshold 100, progress 0 gives 100, 250 gives 300 and 500
    // stays 500. A range of 0 is left out because it is the divisor.
    if (typingThreshold >= 0 && typingTween.dst != 0.0f) {
        const float range = typingTween.dst, t = static_cast<float>(typingThreshold);
        v = (range - t) * v / range + t;
    }
    float texel[2] = {0.0f, 0.0f};
    if (m_atlasTexture.Get()) m_atlasTexture->GetSize(texel);

    int32_t d = 0;
    for (STextCharacter& r : records) {
        CAfterImage& trail = r.isRuby ? rubyAfterImage : characterAfterImage;
        // The delay shifts each record along the shared typing progress: a delay of -200 at
        // progress 300 gives 100 of 255. Values below 0 are kept here and clamped later.
        const float a255 = allShown ? 255.0f : std::min(r.typingDelay + v, 255.0f);
        // Reuse also requires the same position in the draw order, because characterRects is
        // indexed by it and the old rectangle stays in place. A hidden record has index -1 and
        // cannot match. The test does not look at the record's own tweens or shake, so a change to
        // those has to set r.dirty.
        if (r.drawIndex == d && !rebuild && !r.dirty &&
            (Zelta::SaturatingCast<int32_t>(r.typedAlpha) & 0xFF) == (Zelta::SaturatingCast<int32_t>(a255) & 0xFF)) {
            trail.pushSnapshot(r.quad);
            ++drawnCount;
            ++d;
            continue;
        }
        r.typedAlpha = a255;
        // Without a threshold the typed value becomes a gradual alpha. With one it is a switch: at
        // threshold 128, a value of 127 is invisible and 128 fully shown.
        float a = typingThreshold < 0 ? std::clamp(a255 / 255.0f, 0.0f, 1.0f)
                                      : (a255 < static_cast<float>(typingThreshold) ? 0.0f : 1.0f);
        a = std::clamp(a * r.fadeTween.now, 0.0f, 1.0f);
        // Written as a negation so that a NaN alpha hides the record too. No index is used up, so
        // later records move forward and fail the reuse test if their index changed.
        if (!(a > 0.0f)) {
            r.drawIndex = -1;
            continue;
        }
        // If only the typed alpha changed, the stored transform is still right and is kept.
        if (r.dirty || rebuild) {
            // The record's centre in scaled text space with y turned upwards; scale and rotation
            // act around it.
            const Zelta::Vector2D c(r.center.x * scale3.x, -r.center.y * scale3.y);
            Zelta::Vector3D m(r.moveTween.now.x, r.moveTween.now.y, 0.0f);
            if (r.shake) {
                const Zelta::Vector3D& offset = r.shake->getOffset();
                m = Zelta::Vector3D(m.x + offset.x, m.y + offset.y, m.z + offset.z);
            }
            const Zelta::Vector2D& s = r.scaleTween.now;
            const Zelta::Vector3D& rot = r.rotateTween.now;
            r.transform = Zelta::Matrix4x4::GetTranslation(-c.x, -c.y, 0.0f) *
                          Zelta::Matrix4x4::GetScaling(s.x, s.y, 1.0f) *
                          Zelta::Matrix4x4::GetRotationZXY(-rot.x, -rot.y, -rot.z);
            // Adding to the translation row equals one more translation matrix on the right: it
            // puts the centre back and applies the move, whose y is subtracted because it points
            // down.
            r.transform.m[3][0] += c.x + scale3.x * m.x;
            r.transform.m[3][1] += c.y - scale3.y * m.y;
            r.transform.m[3][2] += m.z;
        }
        const Zelta::Matrix4x4 transform = r.transform * viewProjection;
        SDrawQuad& quad = r.quad;
        float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
        for (int k = 0; k < 4; ++k) {
            Zelta::Vector4D corner = r.corners[k];
            corner.x *= scale3.x;
            corner.y *= scale3.y;
            Zelta::Vector4D clip;
            clip.Transform(corner, transform);
            // quad.transform serves as storage for four corners here: row k is the clip position
            // of corner k, not part of a matrix. replayTrail reads it back the same way.
            quad.transform.m[k][0] = clip.x;
            quad.transform.m[k][1] = clip.y;
            quad.transform.m[k][2] = clip.z;
            quad.transform.m[k][3] = clip.w;
            // The division by w comes before the viewport transform, which expects normalised
            // coordinates. The pixel positions serve the rectangle only; the quad keeps its clip
            // coordinates.
            Zelta::Vector4D pixel(clip.x / clip.w, clip.y / clip.w, clip.z / clip.w, 1.0f);
            pixel.Transform(viewport);
            minX = std::min(minX, pixel.x);
            minY = std::min(minY, pixel.y);
            maxX = std::max(maxX, pixel.x);
            maxY = std::max(maxY, pixel.y);
            // The computed alpha replaces the one in the colour. The fade of the whole text is
            // left out here and applied on replay, so changing it needs no rebuild of the records.
            quad.colors[k] = withAlpha(r.ownColor ? r.colors[k] : fontColors[k], a);
        }
        if (m_atlasTexture.Get()) {
            // texel holds the factors that turn atlas pixels into texture coordinates. The border
            // is not part of the cell's stored place, so the quad covers the glyph alone.
            const float left = static_cast<float>(r.atlasX) * texel[0];
            const float top = static_cast<float>(r.atlasY) * texel[1];
            const float right = static_cast<float>(r.atlasX + r.atlasWidth) * texel[0];
            const float bottom = static_cast<float>(r.atlasY + r.atlasHeight) * texel[1];
            quad.uv[0] = {left, top};
            quad.uv[1] = {right, top};
            quad.uv[2] = {left, bottom};
            quad.uv[3] = {right, bottom};
        }
        trail.pushSnapshot(quad);
        const std::array<float, 4> rect = {minX, minY, maxX - minX, maxY - minY};
        // Overwrites in place instead of clearing the list first, because reused records rely on
        // their rectangle from the last frame still being at their index.
        if (static_cast<size_t>(drawnCount) < characterRects.size())
            characterRects[static_cast<size_t>(drawnCount)] = rect;
        else
            characterRects.push_back(rect);
        ++drawnCount;
        r.drawIndex = d++;
        r.dirty = 0;
    }

    characterAfterImage.buildDrawList();
    rubyAfterImage.buildDrawList();
    forEachSprite([](Zelta::ISprite2D* sprite) { sprite->ClearVertices(); });
    // One fade for the whole text, handed to both trails.
    const float g = std::clamp(fadeTween.now, 0.0f, 1.0f);
    replayTrail(characterAfterImage, m_characterSprite.Get(), g);
    replayTrail(rubyAfterImage, m_rubySprite.Get(), g);
    forEachSprite([](Zelta::ISprite2D* sprite) { sprite->UploadVertices(); });

    // Drops rectangles left over from a frame that drew more records, before they can widen the
    // bounds.
    characterRects.resize(static_cast<size_t>(drawnCount));
    // With no rectangles, left and top stay at FLT_MAX while right and bottom are 0, so the
    // differences are negative and the bounds become all zero.
    float left = FLT_MAX, top = FLT_MAX, right = 0.0f, bottom = 0.0f;
    for (const auto& rect : characterRects) {
        left = std::min(left, rect[0]);
        top = std::min(top, rect[1]);
        right = std::max(right, rect[0] + rect[2]);
        bottom = std::max(bottom, rect[1] + rect[3]);
    }
    if (right - left < 0.0f || bottom - top < 0.0f)
        std::fill(bounds, bounds + 4, 0.0f);
    else {
        bounds[0] = left;
        bounds[1] = top;
        bounds[2] = right - left;
        bounds[3] = bottom - top;
    }
    // Carries the rebuild over to one more frame. It must be read before the two flags are
    // cleared, and leaves out drawnDirty itself, or the rebuilding would never stop.
    drawnDirty = geometryDirty || recordsDirty;
    // Once typing has ended, every later frame takes 255 as the typed value. The current frame was
    // still built with the old state.
    allShown = allShown || !typingTween.active;
    recordsDirty = geometryDirty = 0;
}

// Adds the stored frames to a sprite in the order of the trail's draw list. The snapshots are only
// read, so each can be replayed in later frames with another fade.
void CText::replayTrail(CAfterImage& trail, Zelta::ISprite2D* sprite, float g)
{
    if (!sprite || trail.frames.empty()) return;
    const int n = static_cast<int>(trail.drawList.size());
    const uint32_t newest = static_cast<uint32_t>(trail.frames.size() - 1);
    for (int k = 0; k < n; ++k) {
        const uint32_t index = trail.drawList[static_cast<size_t>(k)];
        // Skips list entries for which no frame is stored.
        if (index >= trail.frames.size()) continue;
        const float f = std::clamp(g * trailAlpha(trail.alpha, trail.newestLast != 0, trail.fade != 0, n, k), 0.0f, 1.0f);
        // The newest frame is the live text and gets the plain fade; older ones are also weakened
        // by their place k among the n entries.
        const float factor = index == newest ? g : f;
        for (const SDrawQuad& quad : trail.frames[index]) {
            Zelta::Vector4D corners[4];
            uint32_t colours[4];
            float uv[4][2];
            for (int c = 0; c < 4; ++c) {
                corners[c] = Zelta::Vector4D(quad.transform.m[c][0], quad.transform.m[c][1], quad.transform.m[c][2],
                                             quad.transform.m[c][3]);
                colours[c] = scaledAlpha(quad.colors[c], factor);
                uv[c][0] = quad.uv[c].x;
                uv[c][1] = quad.uv[c].y;
            }
            sprite->AddQuad(corners, colours, uv);
        }
    }
}

// Brings the atlas up to date even when the text is too faded to be drawn. The quads are those
// uploaded by the last buildDrawList.
int CText::draw()
{
    updateTexture();
    if (Zelta::SaturatingCast<int>(fadeTween.now * 255.0f) > 0) {
        const Zelta::Vector2D origin(0.0f, 0.0f);
        const float one = 1.0f;
        forEachSprite([&](Zelta::ISprite2D* sprite) { sprite->Draw(&origin, nullptr, &one); });
    }
    return 0;
}

// Settings passed through to the engine sprites.

void CText::setDither(int32_t enabled, int32_t x, int32_t y, const std::string& name)
{
    ditherEnabled = enabled;
    ditherX = x;
    ditherY = y;
    ditherName = name;
    Zelta::Ref<Zelta::ITexture> texture;
    Zelta::IGraphics* device = appGraphics();
    if (enabled && device) {
        // A named picture comes first. If the name is empty or gives no texture, the device's own
        // dither texture is used; when dithering is off, the sprites get null.
        if (!name.empty()) texture = Zelta::Ref<Zelta::ITexture>::Adopt(device->GetTexture(name.c_str(), 1, nullptr));
        if (!texture.Get()) texture = Zelta::Ref<Zelta::ITexture>::Adopt(device->GetDitherTexture());
    }
    const Zelta::Vector2D offset(static_cast<float>(x), static_cast<float>(y));
    if (m_shadowSprite.Get()) m_shadowSprite->SetDither(texture.Get(), &offset);
    forEachSprite([&](Zelta::ISprite2D* sprite) { sprite->SetDither(texture.Get(), &offset); });
}

void CText::setBlendMode(int32_t mode)
{
    // Stored as well as passed on, because setRenderTarget makes a new shadow sprite and sets the
    // mode from this field.
    blendMode = mode;
    if (m_shadowSprite.Get()) m_shadowSprite->SetBlendMode(mode);
    forEachSprite([&](Zelta::ISprite2D* sprite) { sprite->SetBlendMode(mode); });
}

void CText::setMask(CSpriteMask* mask)
{
    // The new reference is taken before the old one is given up, so setting the current mask again
    // cannot free it in between.
    if (mask) mask->addRef();
    m_mask.reset(mask);
    Zelta::IInterface* engineMask = mask ? mask->getEngineMask() : nullptr;
    forEachSprite([&](Zelta::ISprite2D* sprite) { sprite->SetMask(engineMask); });
}

void CText::setDisplacementMap(CSpriteDisplacementMap* map)
{
    // The same order of references as in setMask, for the same reason.
    if (map) map->addRef();
    m_displacementMap.reset(map);
    Zelta::IInterface* engineMap = map ? map->getDisplacementMap() : nullptr;
    forEachSprite([&](Zelta::ISprite2D* sprite) { sprite->SetDisplacementMap(engineMap); });
}

// Starts both trails afresh with the same settings. Old snapshots are dropped, and a disabled blur
// leaves a count of 0, which means the live frame alone.
void CText::setBlur(int32_t enabled, int32_t count, float alpha, int32_t interval, int32_t newestLast, int32_t fade)
{
    for (CAfterImage* trail : {&characterAfterImage, &rubyAfterImage}) {
        trail->frames.clear();
        trail->drawList.clear();
        trail->count = enabled ? CAfterImage::usableCount(count) : 0;
        trail->interval = CAfterImage::usableInterval(interval);
        trail->alpha = alpha;
        trail->newestLast = static_cast<uint32_t>(newestLast);
        trail->fade = static_cast<uint32_t>(fade);
        // One more than the count, for the live frame.
        trail->drawList.reserve(trail->count + 1);
        trail->mode = static_cast<uint32_t>(blurMode);
    }
    // The number of quads depends on the count, so prepareDraw has to set the sprite capacities
    // again before it draws.
    capacityDirty = recordsDirty = 1;
}

void CText::setTextureFiltering(int32_t on)
{
    // The value itself reaches the sprites in buildDrawList, which passes it on every time.
    if (on != textureFiltering) recordsDirty = 1;
    textureFiltering = on;
}

void CText::dropTransitionCallback()
{
    if (!m_transitionCallback) return;
    // Taken off the watcher first, while this text's reference still keeps the callback alive.
    if (CTextureWacher* watcher = appTextureWatcher()) watcher->removeCallback(m_transitionCallback);
    releaseAndClear(m_transitionCallback);
}

void CText::loadTransitionMask(const std::string& name, int /*flag*/)
{
    // A failed load leaves transitionName empty, so asking for the same name again is not stopped
    // here and tries once more.
    if (name == transitionName) return;
    dropTransitionCallback();
    m_transitionTexture.Reset();
    Zelta::IGraphics* device = appGraphics();
    if (!name.empty() && device) {
        m_transitionTexture = Zelta::Ref<Zelta::ITexture>::Adopt(device->GetTexture(name.c_str(), 1, nullptr));
        if (!m_transitionTexture.Get()) sayIfNotFound(-1, "picture", name);
    }
    transitionDirty = 1;
    transitionName = m_transitionTexture.Get() ? name : std::string();
    // One sprite refusing the texture is enough to leave it unwatched.
    bool refused = false;
    forEachSprite([&](Zelta::ISprite2D* sprite) {
        if (sprite->SetTransitionTexture(m_transitionTexture.Get()) < 0) refused = true;
    });
    if (refused || !m_transitionTexture.Get()) return;
    m_transitionCallback = new CTransitionCallback(this);
    CTextureWacher* watcher = appTextureWatcher();
    // The watcher holds its own reference; only a watched surface keeps one.
    if (!watcher || !watcher->addCallback(name, m_transitionCallback)) releaseAndClear(m_transitionCallback);
}

void CText::transition(float from, float to, float vague, uint32_t duration, int32_t curve)
{
    transitionTween.setAction(from, to, duration, curve);
    transitionTween.timeScale = timeScale;
    transitionVague = vague;
    // The sprites receive the tween's values in the next prepareDraw.
    transitionDirty = 1;
}

// The shadow.

void CText::setShadow(int32_t type, int32_t size, float opacity, float scale)
{
    shadowType = type;
    shadowOpacity = opacity;
    shadowScale = scale;
    CFontPool* pool = poolOf(fontPool);
    // An empty result means that no such font was found, which textShadowCopies can tell apart
    // from a height of 0.
    const auto cellHeight = [&](const std::string& name) -> std::optional<int32_t> {
        CFont* font = pool ? pool->find(name) : nullptr;
        if (!font) return std::nullopt;
        int32_t width = 0, height = 0;
        font->getCellSize(width, height);
        return height;
    };
    // The offsets and alphas come from the cell heights of the fonts found now; they stay as they
    // are until this is called again.
    STextShadowCopies copies = textShadowCopies(type, size, cellHeight(fontName), cellHeight(rubyFontName));
    shadowOffsets = std::move(copies.offsets);
    shadowAlpha = copies.alpha;
    rubyShadowOffsets = std::move(copies.rubyOffsets);
    rubyShadowAlpha = copies.rubyAlpha;
}

void CText::setShading(float power, int32_t level, float density)
{
    shadowPower = power;
    shadowLevel = level;
    shadowDensity = density;
    // The shading is stored here and handed to the shadow sprite by flushBatch.
    shadowSpriteDirty = 1;
}

void CText::setRenderTarget(IRenderTarget* target)
{
    // Has to come first: targetSize and getRenderTarget below are to see the new target.
    CRenderingTaskObject::setRenderTarget(target);
    // The work target spans the effective target's source rectangle.
    Zelta::Vector2D size = targetSize();
    if (auto* effective = CSpriteRenderTarget::of(getRenderTarget()))
        if (const int* rect = effective->getSourceRect())
            size = Zelta::Vector2D(static_cast<float>(rect[2]), static_cast<float>(rect[3]));
    m_shadowSprite.Reset();
    m_shadowTarget.Reset();
    Zelta::IGraphics* device = appGraphics();
    if (!device) return;
    // The target is made before the sprite, which is created on it. Without a device both stay
    // empty.
    m_shadowTarget = Zelta::Ref<Zelta::ITexture>::Adopt(device->GetTemporaryRenderTarget(
        0, static_cast<unsigned>(size.x), static_cast<unsigned>(size.y), 2, 0, 0, 0));
    m_shadowSprite = Zelta::Ref<Zelta::ISprite2D>::Adopt(device->CreateSprite2D(m_shadowTarget.Get(), 6, 1, 1));
    if (m_shadowSprite.Get()) {
        m_shadowSprite->SetBlendMode(blendMode);
        // The new sprite has no vertices yet; the flag makes flushBatch fill it before its first
        // draw.
        shadowSpriteDirty = 1;
    }
}

std::string CText::getBatchKey()
{
    // Made of values that flushBatch applies once to the whole collected shadow, not to each text.
    return textShadowBatchKey(shadowPower, static_cast<uint32_t>(shadowLevel), shadowDensity, blendMode,
                              shadowColors[0]);
}

int CText::beginBatch(std::vector<uint8_t>& batch)
{
    if (!shadowType) return 0;
    // The area is left, top, right, bottom, and starts inverted so that the first text's bounds
    // replace it through min and max. It travels as raw bytes and is copied with memcpy, since the
    // buffer is a plain byte vector.
    const float area[4] = {FLT_MAX, FLT_MAX, 0.0f, 0.0f};
    batch.resize(sizeof area);
    std::memcpy(batch.data(), area, sizeof area);
    clearToTransparentWhite(appGraphics(), m_shadowTarget.Get());
    return 0;
}

int CText::addToBatch(std::vector<uint8_t>& batch)
{
    // The shadow copies are drawn from the atlas, so it has to be filled before them, and this may
    // come before draw.
    updateTexture();
    if (Zelta::SaturatingCast<int>(fadeTween.now * 255.0f) <= 0 || !shadowType) return 0;
    if (batch.size() < 4 * sizeof(float)) return 0;
    if (Zelta::IGraphics* device = appGraphics()) {
        // The current target is remembered and set again after the copies, so that later drawing
        // does not land in the shadow's target.
        Zelta::ITexture* saved = device->GetRenderTarget(0);
        device->SetRenderTarget(m_shadowTarget.Get());
        const auto drawCopies = [&](Zelta::ISprite2D* sprite, const std::vector<Zelta::Vector2D>& offsets,
                                    float alpha) {
            if (!sprite) return;
            // The copies are multiplied by white and an alpha only; the shadow colour is on the
            // quad built in flushBatch.
            const float colour[4] = {1.0f, 1.0f, 1.0f, alpha};
            for (const Zelta::Vector2D& offset : offsets) sprite->Draw(&offset, colour, &shadowScale);
        };
        drawCopies(m_rubySprite.Get(), rubyShadowOffsets, rubyShadowAlpha);
        drawCopies(m_characterSprite.Get(), shadowOffsets, shadowAlpha);
        device->SetRenderTarget(saved);
    }
    float area[4];
    std::memcpy(area, batch.data(), sizeof area);
    // bounds holds x, y, width and height, the area holds edges, so the size is added to get right
    // and bottom. The bounds date from the last buildDrawList.
    area[0] = std::min(area[0], bounds[0]);
    area[1] = std::min(area[1], bounds[1]);
    area[2] = std::max(area[2], bounds[0] + bounds[2]);
    area[3] = std::max(area[3], bounds[1] + bounds[3]);
    std::memcpy(batch.data(), area, sizeof area);
    return 0;
}

int CText::flushBatch(std::vector<uint8_t>& batch)
{
    if (!shadowType || batch.size() < 4 * sizeof(float)) return 0;
    float area[4];
    std::memcpy(area, batch.data(), sizeof area);
    // Nothing was added, or it all lies left of or above the target, so there is no shadow to
    // draw.
    if (area[2] < FLT_MIN || area[3] < FLT_MIN) return 0;
    Zelta::ISprite2D* sprite = m_shadowSprite.Get();
    if (sprite && shadowSpriteDirty) {
        sprite->ClearVertices();
        // A quad over the whole target in clip coordinates, in the order top left, top right,
        // bottom left, bottom right, with the texture's top at y = 1.
        const Zelta::Vector4D corners[4] = {{-1, 1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1}, {1, -1, 0, 1}};
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        const uint32_t colour = withAlpha(shadowColors[0], shadowOpacity);
        const uint32_t colours[4] = {colour, colour, colour, colour};
        const Zelta::Matrix4x4 identity;
        sprite->AddQuadTransformed(&identity, corners, colours, uv);
        sprite->UploadVertices();
        sprite->SetShadingParameter(shadowLevel, shadowDensity);
        sprite->SetShadingPower(shadowPower);
        shadowSpriteDirty = 0;
    }
    // Edges become position and size, with 8 pixels added on each side: an area from (100, 50) to
    // (300, 90) gives 92, 42, 216, 56.
    const float rect[4] = {area[0] - 8.0f, area[1] - 8.0f, area[2] - area[0] + 16.0f, area[3] - area[1] + 16.0f};
    std::memcpy(batch.data(), rect, sizeof rect);
    if (sprite) {
        sprite->SetFilterSourceRect(rect);
        sprite->SetShadingParameter(shadowLevel, shadowDensity);
        sprite->SetShadingPower(shadowPower);
        sprite->Invalidate();
        const Zelta::Vector2D origin(0.0f, 0.0f);
        const float one = 1.0f;
        sprite->Draw(&origin, nullptr, &one);
    }
    // An empty buffer makes further addToBatch and flushBatch calls do nothing until beginBatch
    // fills it again.
    batch.clear();
    return 0;
}

}  // namespace Ostrel

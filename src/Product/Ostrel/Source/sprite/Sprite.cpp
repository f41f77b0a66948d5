/*
 * Keeps the state of one sprite, textured or plain colour, and turns it into quads for the engine.
 * Setters start tweens or raise dirty flags; update advances the tweens, transformSelf rebuilds
 * the world matrix, prepareDraw refreshes colours, split pieces and quad capacity and calls
 * updateGeometry when needed, and draw only submits what was uploaded. updateGeometry stores its
 * quads as a snapshot in the afterimage and uploads the resulting draw list, so the sprite and its
 * trail take the same path. Until create or createColor succeeds, primitive() is null.
 */
#include "sprite/Sprite.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "app/AppServices.h"
#include "app/FrameClock.h"
#include "animation/SoundGroups.h"
#include "sprite/SpriteGeometry.h"
#include "sprite/SpriteDisplacementMap.h"
#include "sprite/SpriteMask.h"
#include "sprite/SpriteRenderTarget.h"

namespace Ostrel {

float clamp01(float value)
{
    // NaN fails both tests and stays NaN; callers turn it into a byte with
    // colorByte, which maps it to 0.
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

Zelta::ColorF saturateColor(const Zelta::ColorF& c)
{
    return Zelta::ColorF(clamp01(c.red), clamp01(c.green), clamp01(c.blue), clamp01(c.alpha));
}

namespace {


uint32_t engineFrameCount()
{
    Zelta::ICore* core = appCore();
    return core ? core->GetFrameCount() : 0;
}


uint32_t packBytes(const uint8_t bytes[4])
{
    // R in the lowest byte, as the engine reads vertex colours.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// index < 0: every element; 0..3 that one; others none.
template <class T, class F>
void forCorners(T (&corners)[4], int index, F&& f)
{
    if (index < 0) {
        for (T& c : corners) f(c);
    } else if (index < 4) {
        f(corners[index]);
    }
}

// Corner c of the draw record: the local corner in clip space.
void setClipCorner(SDrawQuad& quad, int c, const Zelta::Vector4D& local, const Zelta::Matrix4x4& transform)
{
    // The corner stays homogeneous: x, y, z and w go undivided into row c, and addTrailQuads
    // passes them on as the vertex position. Dividing here would drop the w that perspective
    // needs.
    Zelta::Vector4D clip;
    clip.Transform(local, transform);
    quad.transform.m[c][0] = clip.x;
    quad.transform.m[c][1] = clip.y;
    quad.transform.m[c][2] = clip.z;
    quad.transform.m[c][3] = clip.w;
}

void jumpTo(CAction<Zelta::Vector3D>& tween, const Zelta::Vector3D& at, int32_t& dirty)
{
    // Equal ends and a time of 0 make the tween hold the position at once, in place of any move
    // still running in it.
    tween.setAction(at, at, 0, 0);
    dirty = 1;
}

}  // namespace

CTextureWacher* CSprite::appWatcher() { return appTextureWatcher(); }

CSprite::CSprite() : m_lastUpdateFrame(engineFrameCount()), m_screenMatrix(Zelta::Matrix4x4::MatrixIdentity()),
                     m_world(Zelta::Matrix4x4::MatrixIdentity())
{
    // Opaque white bytes match the white corner tweens set below, so they need no conversion
    // before the first colour change. Fade and scale start at 1, which shows the sprite opaque and
    // at its own size.
    std::memset(m_cornerBytes, 0xFF, sizeof m_cornerBytes);
    m_fade.setAction(1.0f, 1.0f, 0, 0);
    m_scale.setAction(Zelta::Vector2D(1.0f, 1.0f), Zelta::Vector2D(1.0f, 1.0f), 0, 0);
    const Zelta::Vector3D white(1.0f, 1.0f, 1.0f);
    for (auto& colour : m_cornerColors) colour.setAction(white, white, 0, 0);
    m_colourBalance.setAction(white, white, 0, 0);
    m_volume.setAction(1.0f, 1.0f, 0, 0);
    m_pageMove.setAction(1.0f, 1.0f, 0, 0);
    m_pageRadius.setAction(0.3f, 0.3f, 0, 0);
    m_pageBackColour.setAction(white, white, 0, 0);
    m_pageBackAlpha.setAction(1.0f, 1.0f, 0, 0);
    const Zelta::Vector3D level(0.0f, 1.0f, 1.0f);
    m_colourLevel.setAction(level, level, 0, 0);
}

CSprite::CSprite(Zelta::ITexture* texture, const int sourceRect[4]) : CSprite()
{
    m_texture = Zelta::Ref<Zelta::ITexture>::Share(texture);
    std::copy(sourceRect, sourceRect + 4, m_sourceRect);
}

CSprite::CSprite(const Zelta::Vector2D& position, const int sourceRect[4]) : CSprite()
{
    std::copy(sourceRect, sourceRect + 4, m_sourceRect);
    const Zelta::Vector3D at(position.x, position.y, 0.0f);
    m_move.setAction(at, at, 0, 0);
}

CSprite::~CSprite()
{
    // The watcher must let go of the callbacks before they are released: the texture callback was
    // built with this sprite's pointer, and a later call would reach a destroyed object.
    unregisterCallback();
    if (m_transitionCallback)
        if (CTextureWacher* watcher = appWatcher()) watcher->removeCallback(m_transitionCallback);
    m_colorPrimitive.Reset();
    m_engineSprite.Reset();
    m_texture.Reset();
    releaseAndClear(m_mask);
    m_movie.Reset();
    m_camera.Reset();
    releaseAndClear(m_displacementMap);
    releaseAndClear(m_shake);
    m_transitionMask.Reset();
    releaseAndClear(m_transitionCallback);
    deleteMovieVolumeControl(m_volumeControl);
}

void CSprite::unregisterCallback()
{
    if (!m_textureCallback) return;
    if (CTextureWacher* watcher = appWatcher()) watcher->removeCallback(m_textureCallback);
    releaseAndClear(m_textureCallback);
}

void CSprite::releasePrimitives()
{
    // Both kinds of primitive go together, because primitive() prefers the engine sprite and a
    // left-over one would hide a new colour primitive. The watched flag goes with the callback, as
    // prepareDraw invalidates the sprite each frame while it is set.
    unregisterCallback();
    m_textureWatched = 0;
    m_engineSprite.Reset();
    m_colorPrimitive.Reset();
}

Zelta::IPrimitive2D* CSprite::primitive() const
{
    if (m_engineSprite.Get()) return m_engineSprite.Get();
    return m_colorPrimitive.Get();
}

int CSprite::create()
{
    releasePrimitives();
    Zelta::IGraphics* graphics = appGraphics();
    if (!graphics) return -1;
    m_engineSprite = Zelta::Ref<Zelta::ISprite2D>::Adopt(graphics->CreateSprite2D(m_texture.Get(), 1, 1, 1));
    if (!m_engineSprite.Get()) return -1;
    // Updates and builds the geometry at once, so the new primitive holds vertices before the
    // first prepareDraw. The blend mode is applied here because it may have been set while there
    // was no primitive to take it.
    m_geometryDirty = 1;
    update();
    updateGeometry();
    m_engineSprite->SetBlendMode(m_blendMode);

    watchTexture();
    return 0;
}

std::string textureName(Zelta::ITexture* texture)
{
    if (!texture) return std::string();
    char name[512] = {};
    texture->GetName(name, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    return name;
}

void CSprite::watchTexture()
{
    // Callbacks are filed under the texture's name, so a nameless texture goes unwatched.
    // m_textureWatched is set only when the watcher accepts.
    const std::string name = textureName(m_texture.Get());
    CTextureWacher* watcher = appWatcher();
    if (name.empty() || !watcher) return;
    m_textureCallback = new CColorTextureCallback(this);
    // The watcher takes its own reference when it accepts.
    if (watcher->addCallback(name, m_textureCallback)) m_textureWatched = 1;
    else releaseAndClear(m_textureCallback);
}

int CSprite::createColor(float r, float g, float b, float /*a*/)
{
    releasePrimitives();
    Zelta::IGraphics* graphics = appGraphics();
    if (!graphics) return -1;
    m_colorPrimitive = Zelta::Ref<Zelta::IPrimitive2D>::Adopt(graphics->CreatePrimitive2D(1));
    if (!m_colorPrimitive.Get()) return -1;
    // The tweens keep the colour as given while the bytes are clamped: red 1.5 stays 1.5 in
    // m_cornerColors, and a later tween starts from there. The alpha argument has no effect;
    // opacity comes from m_fade.
    const Zelta::Vector3D colour(r, g, b);
    const Zelta::ColorF bytes = saturateColor(Zelta::ColorF(r, g, b));
    for (int i = 0; i < 4; ++i) {
        m_cornerColors[i].setAction(colour, colour, 0, 0);
        m_cornerBytes[i][0] = colorByte(bytes.red);
        m_cornerBytes[i][1] = colorByte(bytes.green);
        m_cornerBytes[i][2] = colorByte(bytes.blue);
    }
    m_cornerColorDirty = 1;
    m_geometryDirty = 1;
    update();
    updateGeometry();
    m_colorPrimitive->SetBlendMode(m_blendMode);
    return 0;
}

void CSprite::getSize(Zelta::Vector2D& out)
{
    out = Zelta::Vector2D(float(m_sourceRect[2]), float(m_sourceRect[3]));
}

int CSprite::update()
{
    // Flags are only raised here, not lowered: an idle tween must not cancel a change that another
    // tween or a setter has marked.
    auto dirtyIf = [](int active, int32_t& flag) {
        if (active) flag = 1;
    };
    if (m_clickable && m_pixelHitTest && !m_hitMask && m_texture.Get() && !m_texture->IsEmpty())
        buildHitMask();
    if (m_changeCursor && appServices() && isOver()) appServices()->requestCursor(Zelta::CURSOR_HAND);
    // The camera can move without the sprite being told, so a sprite with one counts as changed on
    // each update.
    if (m_camera.Get()) m_geometryDirty = 1;
    if (m_movie.Get()) {
        const bool fading = m_volume.update() != 0;
        if (fading || (m_volumeControl && m_volumeControl->isActive())) updateMovieVolume();
    }
    dirtyIf(m_fade.update(), m_geometryDirty);
    dirtyIf(m_move.update(), m_geometryDirty);
    dirtyIf(m_scale.update(), m_geometryDirty);
    dirtyIf(m_rotate.update(), m_geometryDirty);
    dirtyIf(m_transition.update(), m_transitionDirty);
    // The spline wins when both paths run.
    if (m_bezier.update()) jumpTo(m_move, m_bezier.current, m_geometryDirty);
    if (m_spline.update()) jumpTo(m_move, m_spline.current, m_geometryDirty);
    m_scroll.update();
    // m_scroll is a speed and m_scrollOffset its sum: a speed of 0.01 at time scale 2 adds 0.02
    // per update. The picture keeps scrolling after the tween has ended, until the speed is 0
    // again.
    if (m_scroll.now.x != 0.0f || m_scroll.now.y != 0.0f) {
        m_scrollOffset.x += m_scroll.now.x * m_scroll.timeScale;
        m_scrollOffset.y += m_scroll.now.y * m_scroll.timeScale;
        m_geometryDirty = 1;
    }
    if (m_shake && m_shake->isActive()) {
        m_shake->update();
        m_geometryDirty = 1;
    }
    advanceEffects();
    advanceSplitTimer();
    for (auto& vertex : m_vertexMoves) dirtyIf(vertex.update(), m_geometryDirty);
    m_lastUpdateFrame = engineFrameCount();
    return 0;
}

bool CSprite::transformSelf()
{
    const Zelta::Matrix4x4 previous = m_world;
    SSpriteTransformInput in;
    getSize(in.size);
    getParentSize(in.target);
    in.centre = m_centre;
    in.pivot = m_pivot;
    in.cameraScale = m_cameraScale;
    in.hasCamera = m_camera.Get() != nullptr;
    in.scale = m_scale.now;
    in.rotate = m_rotate.now;
    in.position = m_move.now;
    // The shake is added to this call's input only. m_move stays as it was, so the sprite is back
    // in its place once the offset is gone.
    if (m_shake) {
        const Zelta::Vector3D& offset = m_shake->getOffset();
        in.position = Zelta::Vector3D(in.position.x + offset.x, in.position.y + offset.y, in.position.z + offset.z);
    }
    in.actionCompatible = m_actionCompatible != 0;
    m_world = spriteLocalMatrix(in);
    localMatrix = m_world;
    // Under a parent frame (a script link) the parent's transform applies;
    // its position is rescaled when the two use different camera scales.
    if (CFrame* parent = getParent()) {
        const Zelta::Matrix4x4 parentWorld = getParentWorldMatrix();
        m_world = m_world * parentWorld;
        // Brings the parent's position to this sprite's camera scale. P.x 100 with a parent scale
        // of 2 and an own scale of 1 gives r.x 0.5 and a shift of -50, so the parent counts as
        // standing at 50. A parent scale of 0 leaves that axis as it is.
        const Zelta::Vector3D P = parentWorld.GetPosition();
        const Zelta::Vector3D ps = parent->getScale();
        const Zelta::Vector3D r(ps.x != 0.0f ? m_cameraScale.x / ps.x : 1.0f, ps.y != 0.0f ? m_cameraScale.y / ps.y : 1.0f,
                                ps.z != 0.0f ? m_cameraScale.z / ps.z : 1.0f);
        m_world = m_world * Zelta::Matrix4x4::GetTranslation(P.x * r.x - P.x, P.y * r.y - P.y, P.z * r.z - P.z);
    }
    worldMatrix = m_world;
    // The placement follows the frame of reference as well as the world: a
    // link, an unlink or a parent's resize may change the one and not the
    // other (a child of a parent at the origin keeps its world).
    if (std::memcmp(previous.m, m_world.m, sizeof previous.m) != 0 || in.target.x != m_placedExtent.x ||
        in.target.y != m_placedExtent.y)
        m_geometryDirty = 1;
    return true;
}

int CSprite::prepareDraw()
{
    // step overwrites the cells' offsets and rotations and must run before updateGeometry, which
    // turns them into quads. The overtime carries the time past the timer's end.
    if (!m_splitFaces.cells.empty() && !m_splitFaces.stages.empty() && m_splitRunning) {
        m_splitFaces.step(m_splitTimer.now + m_splitOvertime);
        m_geometryDirty = 1;
    }
    if (m_movie.Get() && m_texture.Get()) {
        m_movie->UpdateTexture(m_texture.Get());
        if (m_engineSprite.Get()) m_engineSprite->Invalidate();
    }
    handOverEffects();
    // The bytes are refreshed before the geometry is built, because updateGeometry packs bytes,
    // not tweens. Alpha is left alone here; updateGeometry takes it from m_fade.
    if (m_cornerColorDirty) {
        for (int i = 0; i < 4; ++i) {
            const Zelta::Vector3D& c = m_cornerColors[i].now;
            m_cornerBytes[i][0] = colorByte(c.x);
            m_cornerBytes[i][1] = colorByte(c.y);
            m_cornerBytes[i][2] = colorByte(c.z);
        }
        m_cornerColorDirty = 0;
        m_geometryDirty = 1;
    }
    // A watched surface may have been redrawn since the last frame.
    if (m_textureWatched && m_engineSprite.Get()) m_engineSprite->Invalidate();
    if (m_quadCapacityDirty) {
        // Room for every cell (or the one quad) in the current frame and
        // every afterimage.
        const unsigned cells = static_cast<unsigned>(std::max<size_t>(m_splitFaces.cells.size(), 1));
        // 12 cells with 3 afterimages need 12 * 4 = 48 quads. This has to be set before
        // updateGeometry adds them. m_splitRunning is raised so that the next prepareDraw places
        // the cells of a new cut.
        const unsigned quads = cells * (m_afterImage.count + 1);
        m_splitRunning = 1;
        if (Zelta::IPrimitive2D* target = primitive()) target->SetQuadCapacity(&quads);
        m_quadCapacityDirty = 0;
        m_geometryDirty = 1;
    }
    if (IRenderTarget* target = getRenderTarget(); target && target->isResized()) m_geometryDirty = 1;
    // A trail needs a rebuild every frame even when nothing moves, since its snapshots are taken
    // in updateGeometry.
    if (m_geometryDirty || m_geometryDirty != m_previousGeometryDirty || m_camera.Get() || m_afterImage.count > 0)
        updateGeometry();
    m_previousGeometryDirty = m_geometryDirty;
    return 0;
}

Zelta::Matrix4x4 CSprite::viewProjection(const Zelta::Vector2D& target, const Zelta::Vector2D& half, bool& ortho)
{
    ortho = false;
    if (Zelta::ICamera* camera = m_camera.Get()) {
        SSpriteCameraView view;
        camera->GetLookAt(&view.eye, &view.target, &view.up);
        view.orthographic = ortho = camera->IsOrthographic() != 0;
        view.fovDegrees = camera->GetFovDegrees();
        if (const float* nearZ = camera->GetNear()) view.nearZ = *nearZ;
        if (const float* farZ = camera->GetFar()) view.farZ = *farZ;
        return cameraViewProjection(m_world, view, target);
    }
    if (m_actionCompatible) {
        SSpriteTransformInput in;
        getSize(in.size);
        in.centre = m_centre;
        in.pivot = m_pivot;
        in.cameraScale = m_cameraScale;
        return actionCompatibleViewProjection(m_world, target, spritePivot(in), half);
    }
    return defaultViewProjection(m_world, target);
}

int CSprite::updateGeometry()
{
    const uint8_t alpha = colorByte(m_fade.now);
    for (auto& bytes : m_cornerBytes) bytes[3] = alpha;

    Zelta::Vector2D size, extent;
    getSize(size);
    getParentSize(extent);
    // Remembered so that transformSelf can tell when the parent's size has changed and mark the
    // geometry.
    m_placedExtent = extent;
    const Zelta::Vector2D half = spriteHalfExtents(size, m_cameraScale);
    Zelta::Vector2D moves[4];
    for (int i = 0; i < 4; ++i) moves[i] = m_vertexMoves[i].now;
    const float energy = cornerEnergy(moves);
    bool ortho = false;
    const Zelta::Matrix4x4 vp = viewProjection(extent, half, ortho);
    // Opens a trail frame for the quads pushed below: one, or one per split cell. buildDrawList
    // works from the frames, so it has to come after the pushes.
    m_afterImage.beginFrame(static_cast<unsigned>(m_splitFaces.cells.size()));
    // Turns the corner moves into a matrix that acts before view and projection. The split cells
    // get the same one, so a distorted sprite stays distorted when it is cut.
    const Zelta::Matrix4x4 homography = cornerHomography(size, m_cameraScale, moves);
    const Zelta::Matrix4x4 transform = homography * vp;

    Zelta::Vector4D local[4];
    spriteLocalCorners(half, local);
    // Zeroed so that a colour sprite, which skips the texture step, still has defined uv values.
    SDrawQuad quad{};
    for (int i = 0; i < 4; ++i) {
        setClipCorner(quad, i, local[i], transform);
        quad.colors[i] = packBytes(m_cornerBytes[i]);
    }
    if (m_engineSprite.Get()) {
        float texel[2] = {0.0f, 0.0f};
        if (m_texture.Get()) m_texture->GetSize(texel);
        Zelta::Vector2D uv[4];
        sourceRectUVs(texel, m_sourceRect, uv);
        for (int i = 0; i < 4; ++i) quad.uv[i] = {uv[i].x, uv[i].y};
    }
    if (m_splitFaces.cells.empty()) m_afterImage.pushSnapshot(quad);
    else pushSplitCells(size, homography, vp);
    m_afterImage.buildDrawList();

    if (Zelta::ISprite2D* engineSprite = m_engineSprite.Get()) {
        const float offset[2] = {m_scrollOffset.x, m_scrollOffset.y};
        engineSprite->SetUVOffset(offset);
        const bool hasCamera = m_camera.Get() != nullptr;
        const bool exact = isPixelExact(m_scale.now, m_rotate.now, hasCamera, m_world.GetPosition(), energy);
        engineSprite->SetTextureFiltering(linearFilterChoice(m_textureFiltering != 0, exact, hasCamera));
    }
    if (Zelta::IPrimitive2D* target = primitive()) {
        // The vertex list is rebuilt whole; without the clear, quads of earlier rebuilds would
        // pile up past the capacity set in prepareDraw.
        target->ClearVertices();
        addTrailQuads(target, alpha);
        target->UploadVertices();
    }
    m_screenMatrix = spriteScreenMatrix(half, vp, extent);
    screenCorners(local, transform, extent, ortho, m_screenCorners);
    m_geometryDirty = 0;
    return 0;
}

void CSprite::addTrailQuads(Zelta::IPrimitive2D* target, uint8_t alpha)
{
    const std::deque<CAfterImage::Frame>& frames = m_afterImage.frames;
    const std::vector<uint32_t>& list = m_afterImage.drawList;
    const int n = static_cast<int>(list.size());
    // The newest frame is the last one. For an empty trail the value does not matter, because the
    // range test below then skips every index.
    const uint32_t newest = frames.empty() ? 0 : static_cast<uint32_t>(frames.size() - 1);
    for (int i = 0; i < n; ++i) {
        const uint32_t index = list[i];
        if (index >= frames.size()) continue;
        const float r = trailAlpha(m_afterImage.alpha, m_afterImage.newestLast != 0, m_afterImage.fade != 0, n, i);
        // The current picture takes the full fade, older ones a share: fade 0.8 and r 0.5 give
        // 0.4. The alpha stored in a snapshot is replaced, so fading the sprite fades its trail
        // too, while the colours stay those of the moment it was taken.
        const uint8_t entryAlpha = index == newest ? alpha : colorByte(m_fade.now * r);
        for (const SDrawQuad& q : frames[index]) {
            Zelta::Vector4D positions[4];
            uint32_t colours[4];
            float uvs[4][2];
            for (int c = 0; c < 4; ++c) {
                positions[c] = Zelta::Vector4D(q.transform.m[c][0], q.transform.m[c][1], q.transform.m[c][2],
                                               q.transform.m[c][3]);
                colours[c] = (q.colors[c] & 0x00FFFFFFu) | uint32_t(entryAlpha) << 24;
                uvs[c][0] = q.uv[c].x;
                uvs[c][1] = q.uv[c].y;
            }
            if (Zelta::ISprite2D* engineSprite = m_engineSprite.Get()) engineSprite->AddQuad(positions, colours, uvs);
            else target->AddQuad(positions, colours);
        }
    }
}

int CSprite::draw()
{
    Zelta::IPrimitive2D* target = primitive();
    if (!target) return -1;
    // A hidden or fully faded sprite submits nothing and still returns 0; -1 means there is no
    // primitive.
    if (m_visible && m_fade.now > 0.0f) {
        const Zelta::Vector2D origin(0.0f, 0.0f);
        const float one = 1.0f;
        target->Draw(&origin, nullptr, &one);
    }
    return 0;
}

// The list that setTimeScale works through. A new tween member must be added here or it will
// ignore the time scale; the spline and Bezier paths keep theirs in a timeline and are set
// separately.
template <class F>
void CSprite::forEachTween(F&& f)
{
    f(m_fade);
    f(m_move);
    f(m_scale);
    f(m_rotate);
    f(m_transition);
    f(m_volume);
    f(m_scroll);
    f(m_radialPower);
    f(m_directionalPower);
    f(m_ripplePower);
    f(m_rippleFrequency);
    f(m_rippleSpeed);
    f(m_rasterRotate);
    f(m_rasterPower);
    f(m_rasterFrequency);
    f(m_rasterSpeed);
    f(m_lensCentre);
    f(m_lensRadius);
    f(m_lensPower);
    f(m_hue);
    f(m_saturation);
    f(m_brightness);
    f(m_glow);
    f(m_negaposi);
    f(m_monochrome);
    f(m_sepia);
    f(m_shading);
    f(m_colourLevel);
    f(m_pageDirection);
    f(m_pageMove);
    f(m_pageRadius);
    f(m_pageBackColour);
    f(m_pageBackAlpha);
    for (auto& colour : m_cornerColors) f(colour);
    for (auto& vertex : m_vertexMoves) f(vertex);
    f(m_colourBalance);
    f(m_splitTimer);
}

void CSprite::setTimeScale(float scale)
{
    m_timeScale = scale;
    forEachTween([scale](auto& tween) { tween.timeScale = scale; });
    m_bezier.timeline.timeScale = scale;
    m_spline.timeline.timeScale = scale;
    if (m_shake) m_shake->setTimeScale(scale);
    if (m_movie.Get()) m_movie->SetTimeScale(scale);
}

template <class Shake>
void CSprite::startShake(const Zelta::Vector3D* from, const Zelta::Vector3D* to, unsigned period, int flag,
                         unsigned duration, int tempo, int swingTempo)
{
    // One shake exists at a time, and starting another drops the old one with its offset. The new
    // object has to be given the sprite's time scale, which setTimeScale passed only to the shake
    // of that moment.
    releaseAndClear(m_shake);
    m_shake = new Shake();
    m_shake->start(from, to, period, flag, duration, tempo, swingTempo);
    m_shake->setTimeScale(m_timeScale);
}

void CSprite::shake(const Zelta::Vector3D* from, const Zelta::Vector3D* to, unsigned period, int flag,
                    unsigned duration, int tempo, int swingTempo)
{
    startShake<CEffectShake>(from, to, period, flag, duration, tempo, swingTempo);
}

void CSprite::randomShake(const Zelta::Vector3D* from, const Zelta::Vector3D* to, unsigned period, int flag,
                          unsigned duration, int tempo, int swingTempo)
{
    startShake<CEffectRandomShake>(from, to, period, flag, duration, tempo, swingTempo);
}

void CSprite::move(float x, float y, uint32_t time, int curve)
{
    // Takes the current z as the target, so a move in depth that is still running stops where it
    // is.
    move3D(x, y, m_move.now.z, time, curve);
}

void CSprite::stopSpline()
{
    // Emptying the keys makes setSplineTimer do nothing, so a stopped path cannot pull the sprite
    // back.
    m_spline.keys.clear();
    m_spline.segmentIndex = -1;
    m_spline.timeline.finish();
}

void CSprite::stopBezier()
{
    m_bezier.points.clear();
    m_bezier.timeline.finish();
}

void CSprite::beginSpline(uint32_t time, int curve)
{
    m_spline.begin(time, curve);
    // The Bezier path and the move must end before the position is written, or they would go on
    // changing m_move. nowNoPower keeps the raw path point, now the one scaled by power.
    stopBezier();
    m_move.finish();
    m_move.nowNoPower = m_spline.current;
    m_move.now = ActionDetail::scaled(m_spline.current, m_move.power);
    m_geometryDirty = 1;
}

void CSprite::beginBezier(uint32_t time, int curve)
{
    if (m_bezier.begin(time, curve) == 0) m_bezier.timeline.timeScale = m_timeScale;
}

void CSprite::move3D(float x, float y, float z, uint32_t time, int curve)
{
    // Both paths must stop first: update copies a running path's position into m_move through
    // jumpTo and would wipe out this move.
    stopSpline();
    stopBezier();
    m_move.setAction(m_move.now, Zelta::Vector3D(x, y, z), time, curve);
    m_geometryDirty = 1;
}

void CSprite::moveVertex(int index, float x, float y, uint32_t time, int curve)
{
    const Zelta::Vector2D to(x, y);
    forCorners(m_vertexMoves, index, [&](CAction<Zelta::Vector2D>& v) { v.setAction(v.now, to, time, curve); });
    // A running tween marks the geometry in update; a jump must do it here.
    if (time == 0) m_geometryDirty = 1;
}

void CSprite::setColor(int index, float r, float g, float b, uint32_t time, int curve)
{
    const Zelta::Vector3D to(r, g, b);
    forCorners(m_cornerColors, index, [&](CAction<Zelta::Vector3D>& c) { c.setAction(c.now, to, time, curve); });
    m_cornerColorDirty = 1;
}

Zelta::Vector4D CSprite::getColor(int index) const
{
    // index must be 0 to 3. The negative index that means all corners in setColor cannot be used
    // here.
    const Zelta::Vector3D& c = m_cornerColors[index].now;
    return Zelta::Vector4D(c.x, c.y, c.z, m_fade.now);
}

void CSprite::fade(float alpha, uint32_t time, int curve)
{
    m_fade.setAction(m_fade.nowNoPower, alpha, time, curve);
    m_geometryDirty = 1;
}

void CSprite::scale(float x, float y, uint32_t time, int curve)
{
    m_scale.setAction(m_scale.now, Zelta::Vector2D(x, y), time, curve);
    m_geometryDirty = 1;
}

void CSprite::rotate(float x, float y, float z, uint32_t time, int curve)
{
    m_rotate.setAction(m_rotate.now, Zelta::Vector3D(x, y, z), time, curve);
    m_geometryDirty = 1;
}

void CSprite::scroll(float u, float v, uint32_t time, int curve)
{
    // Needs no dirty flag, as update marks the geometry while the speed is not 0.
    m_scroll.setAction(m_scroll.now, Zelta::Vector2D(u, v), time, curve);
}

void CSprite::setCenter(const Zelta::Vector2D& centre)
{
    m_centre = centre;
    m_geometryDirty = 1;
}

void CSprite::setPivot(const Zelta::Vector2D& pivot)
{
    m_pivot = pivot;
    m_geometryDirty = 1;
}

void CSprite::setBlendMode(int mode)
{
    m_blendMode = mode;
    if (Zelta::IPrimitive2D* target = primitive()) target->SetBlendMode(mode);
}

void CSprite::setTextureFiltering(int on)
{
    m_textureFiltering = on;
    m_geometryDirty = 1;
}

void CSprite::setActionCompatibleMode(int on)
{
    m_actionCompatible = on;
    m_geometryDirty = 1;
}

void CSprite::setFadeTimer(float time)
{
    m_fade.setTimer(time);
    m_geometryDirty = 1;
}

void CSprite::setColorTimer(int index, float time)
{
    forCorners(m_cornerColors, index, [time](CAction<Zelta::Vector3D>& c) { c.setTimer(time); });
    m_cornerColorDirty = 1;
}

void CSprite::setSplineTimer(float time)
{
    // Without keys m_spline.current belongs to no path, and writing it into m_move would displace
    // the sprite.
    if (m_spline.keys.empty()) return;
    m_spline.setTimer(time);
    m_move.nowNoPower = m_spline.current;
    m_move.now = ActionDetail::scaled(m_spline.current, m_move.power);
    m_geometryDirty = 1;
}

void CSprite::setBezierTimer(float time)
{
    if (m_bezier.points.empty()) return;
    m_bezier.timeline.setTimer(time);
    m_bezier.evaluate();
    m_move.nowNoPower = m_bezier.current;
    m_move.now = ActionDetail::scaled(m_bezier.current, m_move.power);
    m_geometryDirty = 1;
}

void CSprite::setCamera(Zelta::ICamera* camera, float distance, float fov)
{
    m_camera = Zelta::Ref<Zelta::ICamera>::Share(camera);
    if (Zelta::IPrimitive2D* target = primitive()) target->SetCamera(camera);
    // Back to 1 first, so that a null camera, an orthographic one or a distance of 0 leaves the
    // sprite in unscaled pixels.
    m_cameraScale = Zelta::Vector3D(1.0f, 1.0f, 1.0f);
    m_cameraDistance = distance;
    if (camera && distance > 0.0f && !camera->IsOrthographic()) {
        const float degrees = fov > 0.0f ? fov : camera->GetFovDegrees();
        // The scale depends on the height drawn into: the render target's texture if there is one,
        // else the screen. A fov of 0 or less takes the camera's own angle.
        float height = screenSize().y;
        if (IRenderTarget* target = getRenderTarget(); target && target->getTexture())
            if (const int* size = target->getTexture()->GetTextureSize()) height = float(size[1]);
        const float g = cameraPixelScale(degrees, distance, height);
        m_cameraScale = Zelta::Vector3D(g, g, g);
    }
    m_geometryDirty = 1;
}

bool CSprite::isOnCamera(void* camera)
{
    return m_camera.Get() && static_cast<void*>(m_camera.Get()) == camera;
}

float CSprite::getCameraDepth(void* camera)
{
    if (!isOnCamera(camera)) return 0.0f;
    float depth = -3.4028235e38f;
    for (const Zelta::Vector4D& corner : m_screenCorners) depth = std::max(depth, corner.z);
    return depth;
}

void CSprite::setBlur(int enable, int count, float alpha, int interval, int firstFlag, int secondFlag)
{
    // Old snapshots belong to the old settings, so the trail starts empty. Disabling leaves a
    // count of 0, and prepareDraw then no longer rebuilds for the trail's sake. The extra entry
    // reserved below is for the current picture.
    m_afterImage.frames.clear();
    m_afterImage.drawList.clear();
    m_afterImage.count = enable ? CAfterImage::usableCount(count) : 0u;
    m_afterImage.alpha = alpha;
    m_afterImage.newestLast = static_cast<uint32_t>(firstFlag);
    m_afterImage.fade = static_cast<uint32_t>(secondFlag);
    m_afterImage.interval = CAfterImage::usableInterval(interval);
    m_afterImage.mode = static_cast<uint32_t>(m_blurMode);
    m_afterImage.drawList.reserve(m_afterImage.count + 1);
    m_quadCapacityDirty = 1;
    m_geometryDirty = 1;
}

void CSprite::pushSplitCells(const Zelta::Vector2D& size, const Zelta::Matrix4x4& homography,
                             const Zelta::Matrix4x4& vp)
{
    Zelta::Vector3D colours[4];
    // Cells take the colour tweens, not the bytes: a cell corner may lie inside the picture and
    // then needs a value blended from all four.
    for (int i = 0; i < 4; ++i) colours[i] = m_cornerColors[i].now;
    for (const CSplitFaces::SplitFace& cell : m_splitFaces.cells) {
        Zelta::Vector4D corners[4];
        CSplitFaces::cellCorners(cell, size, m_cameraScale, corners);
        const Zelta::Matrix4x4 transform = CSplitFaces::cellMatrix(cell, m_cameraScale, homography) * vp;
        SDrawQuad quad{};
        for (int c = 0; c < 4; ++c) {
            setClipCorner(quad, c, corners[c], transform);
            quad.colors[c] = CSplitFaces::cornerColor(colours, cell.corners[c], size);
            quad.uv[c] = {cell.uv[c].x, cell.uv[c].y};
        }
        m_afterImage.pushSnapshot(quad);
    }
}

void CSprite::splitFace(int rows, int columns, float mergeRatio, int seed, int regular)
{
    auto& r = m_splitRequest;
    // A repeated request is ignored, so a script may send it each frame without losing its stages,
    // which a rebuild clears. A NaN mergeRatio never equals itself and so is cut again each time.
    if (r.rows == rows && r.columns == columns && r.mergeRatio == mergeRatio && r.seed == seed && r.regular == regular)
        return;
    r = {rows, columns, mergeRatio, seed, regular};
    if (rows > CSplitFaces::kMostCuts || columns > CSplitFaces::kMostCuts)
        std::fprintf(stderr, "quillmere_Trial: splitFace(%d, %d) is cut into at most %d rows and %d columns\n", rows,
                     columns, CSplitFaces::kMostCuts, CSplitFaces::kMostCuts);
    m_splitOvertime = 0.0f;
    m_quadCapacityDirty = 1;
    buildSplitFace(seed, regular);
}

int CSprite::buildSplitFace(int seed, int& regular)
{
    float texel[2] = {0.0f, 0.0f};
    const bool textured = m_texture.Get() != nullptr;
    if (textured) m_texture->GetSize(texel);
    const int origin[2] = {m_sourceRect[0], m_sourceRect[1]};
    // A colour sprite passes a null texel size and gets no texture coordinates. build drops the
    // stages, so split actions have to be pushed after the cut.
    m_splitFaces.build(m_splitRequest.rows, m_splitRequest.columns, m_splitRequest.mergeRatio, seed, regular,
                       m_sourceRect[2], m_sourceRect[3], textured ? texel : nullptr, origin);
    m_geometryDirty = 1;
    return 0;
}

void CSprite::clearSplitAction()
{
    // The cells stay at their last placement: without stages prepareDraw no longer calls step.
    m_splitFaces.clearStages();
    m_splitOvertime = 0.0f;
}

void CSprite::beginSplitAction(float from, float to, uint32_t time, int curve, int cont)
{
    // from and to are shares of the stages pushed so far: with 3000 ms in total, 0.5 to 1 runs
    // from 1500 to 3000. Stages pushed later do not stretch a running timer.
    const float total = m_splitFaces.totalMilliseconds();
    m_splitTimer.setAction(total * from, total * to, time, curve);
    m_splitContinue = cont;
}

void CSprite::setSplitActionTimer(float time)
{
    m_splitTimer.setTimer(time);
    // With continuing on, the part of time that the timer does not take up becomes overtime: 1200
    // on a timer that stops at 1000 leaves 200.
    m_splitOvertime = m_splitContinue ? std::max(time - m_splitTimer.timer, 0.0f) : 0.0f;
    m_splitRunning = 1;
}

void CSprite::advanceSplitTimer()
{
    if (m_splitTimer.update()) {
        m_splitOvertime = 0.0f;
        m_splitRunning = 1;
    } else if (m_splitContinue) {
        const CAction<float>& t = m_splitTimer;
        // Overtime goes on at the tween's average speed. 1500 to 3000 in 500 gives a span of 3, so
        // at frame speed 1 and time scale 1 each update adds 16 * 3 = 48. A tween without a
        // duration has span 0 and stands still. step accepts the sum even past the last stage.
        const float span = t.actionTime > 0.0f ? (t.dst - t.src) / t.actionTime : 0.0f;
        m_splitOvertime += frameClock().frameSpeed * 16.0f * t.timeScale * span;
        m_splitRunning = 1;
    }
}

}  // namespace Ostrel

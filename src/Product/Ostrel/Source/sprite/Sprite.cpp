#include "sprite/Sprite.h"

#include <algorithm>
#include <cstring>

#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "app/App.h"
#include "sprite/SpriteGeometry.h"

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
    return CApp::instance && CApp::instance->core ? CApp::instance->core->GetFrameCount() : 0;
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

void jumpTo(CAction<Zelta::Vector3D>& tween, const Zelta::Vector3D& at, int32_t& dirty)
{
    tween.setAction(at, at, 0, 0);
    dirty = 1;
}

}  // namespace

Zelta::IGraphics* CSprite::appGraphics() { return CApp::instance ? CApp::instance->graphics.Get() : nullptr; }

CTextureWacher* CSprite::appWatcher() { return CApp::instance ? CApp::instance->textureWatcher : nullptr; }

CSprite::CSprite() : m_lastUpdateFrame(engineFrameCount()), m_screenMatrix(Zelta::Matrix4x4::MatrixIdentity()),
                     m_world(Zelta::Matrix4x4::MatrixIdentity())
{
    std::memset(m_cornerBytes, 0xFF, sizeof m_cornerBytes);
    m_fade.setAction(1.0f, 1.0f, 0, 0);
    m_scale.setAction(Zelta::Vector2D(1.0f, 1.0f), Zelta::Vector2D(1.0f, 1.0f), 0, 0);
    for (auto& colour : m_cornerColors)
        colour.setAction(Zelta::Vector3D(1.0f, 1.0f, 1.0f), Zelta::Vector3D(1.0f, 1.0f, 1.0f), 0, 0);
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
    unregisterCallback();
    m_colorPrimitive.Reset();
    m_engineSprite.Reset();
    m_texture.Reset();
    releaseAndClear(m_shake);
}

void CSprite::unregisterCallback()
{
    if (!m_textureCallback) return;
    if (CTextureWacher* watcher = appWatcher()) watcher->removeCallback(m_textureCallback);
    releaseAndClear(m_textureCallback);
}

void CSprite::releasePrimitives()
{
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
    auto dirtyIf = [](int active, int32_t& flag) {
        if (active) flag = 1;
    };
    dirtyIf(m_fade.update(), m_geometryDirty);
    dirtyIf(m_move.update(), m_geometryDirty);
    dirtyIf(m_scale.update(), m_geometryDirty);
    dirtyIf(m_rotate.update(), m_geometryDirty);
    // The spline wins when both paths run.
    if (m_bezier.update()) jumpTo(m_move, m_bezier.current, m_geometryDirty);
    if (m_spline.update()) jumpTo(m_move, m_spline.current, m_geometryDirty);
    m_scroll.update();
    if (m_scroll.now.x != 0.0f || m_scroll.now.y != 0.0f) {
        m_scrollOffset.x += m_scroll.now.x * m_scroll.timeScale;
        m_scrollOffset.y += m_scroll.now.y * m_scroll.timeScale;
        m_geometryDirty = 1;
    }
    if (m_shake && m_shake->isActive()) {
        m_shake->update();
        m_geometryDirty = 1;
    }
    for (auto& colour : m_cornerColors) dirtyIf(colour.update(), m_cornerColorDirty);
    for (auto& vertex : m_vertexMoves) dirtyIf(vertex.update(), m_geometryDirty);
    m_lastUpdateFrame = engineFrameCount();
    return 0;
}

int CSprite::updateTransform()
{
    const Zelta::Matrix4x4 previous = m_world;
    SSpriteTransformInput in;
    getSize(in.size);
    getParentSize(in.target);
    in.centre = m_centre;
    in.pivot = m_pivot;
    in.scale = m_scale.now;
    in.rotate = m_rotate.now;
    in.position = m_move.now;
    if (m_shake) {
        const Zelta::Vector3D& offset = m_shake->getOffset();
        in.position = Zelta::Vector3D(in.position.x + offset.x, in.position.y + offset.y, in.position.z + offset.z);
    }
    in.actionCompatible = m_actionCompatible != 0;
    m_world = spriteLocalMatrix(in);
    if (std::memcmp(previous.m, m_world.m, sizeof previous.m) != 0) m_geometryDirty = 1;
    return 0;
}

int CSprite::prepareDraw()
{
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
    if (m_geometryDirty || m_geometryDirty != m_previousGeometryDirty) updateGeometry();
    m_previousGeometryDirty = m_geometryDirty;
    return 0;
}

int CSprite::updateGeometry()
{
    Zelta::IPrimitive2D* target = primitive();
    const uint8_t alpha = colorByte(m_fade.now);
    for (auto& bytes : m_cornerBytes) bytes[3] = alpha;

    Zelta::Vector2D size, extent;
    getSize(size);
    getParentSize(extent);
    const Zelta::Vector3D unitScale(1.0f, 1.0f, 1.0f);
    const Zelta::Vector2D half = spriteHalfExtents(size, unitScale);
    Zelta::Vector2D moves[4];
    for (int i = 0; i < 4; ++i) moves[i] = m_vertexMoves[i].now;
    const float energy = cornerEnergy(moves);

    Zelta::Matrix4x4 viewProjection;
    if (m_actionCompatible) {
        SSpriteTransformInput in;
        in.size = size;
        in.centre = m_centre;
        in.pivot = m_pivot;
        viewProjection = actionCompatibleViewProjection(m_world, extent, spritePivot(in), half);
    } else {
        viewProjection = defaultViewProjection(m_world, extent);
    }
    const Zelta::Matrix4x4 transform = cornerHomography(size, unitScale, moves) * viewProjection;

    Zelta::Vector4D local[4], clip[4];
    spriteLocalCorners(half, local);
    for (int i = 0; i < 4; ++i) clip[i].Transform(local[i], transform);
    uint32_t colours[4];
    for (int i = 0; i < 4; ++i) colours[i] = packBytes(m_cornerBytes[i]);

    if (target) {
        target->ClearVertices();
        if (Zelta::ISprite2D* engineSprite = m_engineSprite.Get()) {
            float texel[2] = {0.0f, 0.0f};
            if (m_texture.Get()) m_texture->GetSize(texel);
            Zelta::Vector2D uv[4];
            sourceRectUVs(texel, m_sourceRect, uv);
            float texCoords[4][2];
            for (int i = 0; i < 4; ++i) {
                texCoords[i][0] = uv[i].x;
                texCoords[i][1] = uv[i].y;
            }
            const float offset[2] = {m_scrollOffset.x, m_scrollOffset.y};
            engineSprite->SetUVOffset(offset);
            const bool exact = isPixelExact(m_scale.now, m_rotate.now, false, m_world.GetPosition(), energy);
            engineSprite->SetTextureFiltering(linearFilterChoice(m_textureFiltering != 0, exact, false));
            engineSprite->AddQuad(clip, colours, texCoords);
        } else {
            target->AddQuad(clip, colours);
        }
        target->UploadVertices();
    }
    m_screenMatrix = spriteScreenMatrix(half, viewProjection, extent);
    screenCorners(local, transform, extent, false, m_screenCorners);
    m_geometryDirty = 0;
    return 0;
}

int CSprite::draw()
{
    Zelta::IPrimitive2D* target = primitive();
    if (!target) return -1;
    if (m_visible && m_fade.now > 0.0f) {
        const Zelta::Vector2D origin(0.0f, 0.0f);
        const float one = 1.0f;
        target->Draw(&origin, nullptr, &one);
    }
    return 0;
}

template <class F>
void CSprite::forEachTween(F&& f)
{
    f(m_fade);
    f(m_move);
    f(m_scale);
    f(m_rotate);
    f(m_scroll);
    for (auto& colour : m_cornerColors) f(colour);
    for (auto& vertex : m_vertexMoves) f(vertex);
}

void CSprite::setTimeScale(float scale)
{
    m_timeScale = scale;
    forEachTween([scale](auto& tween) { tween.timeScale = scale; });
    m_bezier.timeline.timeScale = scale;
    m_spline.timeline.timeScale = scale;
    if (m_shake) m_shake->setTimeScale(scale);
}

template <class Shake>
void CSprite::startShake(const Zelta::Vector3D* from, const Zelta::Vector3D* to, unsigned period, int flag,
                         unsigned duration, int tempo, int swingTempo)
{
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
    move3D(x, y, m_move.now.z, time, curve);
}

void CSprite::stopSpline()
{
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

}  // namespace Ostrel

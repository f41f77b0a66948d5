#pragma once

// The drawable picture: one textured (or plain coloured) quad placed in
// render-target pixels, every moving property an animated value. The task
// factories construct it and call create or createColor; each frame the task
// calls updateTransform, prepareDraw, draw, then update.
// The application's full-screen fade sprite over the back buffer is one too.

#include <cstdint>
#include <string>

#include "Zelta/Color.h"
#include "Zelta/Graphics.h"
#include "Zelta/Interface.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Sprite2D.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "animation/EffectShake.h"
#include "animation/Spline.h"
#include "app/Object.h"
#include "sprite/TextureWacher.h"

namespace Ostrel {

// A float clamped to [0, 1].
float clamp01(float value);
// Each channel clamped to [0, 1].
Zelta::ColorF saturateColor(const Zelta::ColorF& colour);
// The texture's name cut to 511 bytes; empty for none.
std::string textureName(Zelta::ITexture* texture);

class CSprite : public CRenderingTaskObject {
public:
    CSprite();
    // A textured sprite showing the rectangle (x, y, w, h) of the texture;
    // one reference is taken on the texture.
    CSprite(Zelta::ITexture* texture, const int sourceRect[4]);
    // A sprite of the rectangle's size placed at once at the position
    // (colour sprites: the rectangle is (0, 0, width, height)).
    CSprite(const Zelta::Vector2D& position, const int sourceRect[4]);
    ~CSprite() override;
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Frame hooks.
    virtual int updateTransform();
    void getSize(Zelta::Vector2D& out) override;
    int update() override;
    int draw() override;
    int prepareDraw() override;

    virtual Zelta::ITexture* getTexture() { return m_texture.Get(); }
    // 0, or -1 when the engine cannot make the primitive (the sprite keeps
    // its state and may be created again).
    virtual int createColor(float r, float g, float b, float a);
    virtual int create();
    virtual int updateGeometry();
    virtual bool isCreated() { return m_engineSprite.Get() || m_colorPrimitive.Get(); }
    virtual void setVisible(int visible) { m_visible = visible; }
    virtual const int* getSourceRect() const { return m_sourceRect; }

    void setTimeScale(float scale);
    void move(float x, float y, uint32_t time, int curve);
    void move3D(float x, float y, float z, uint32_t time, int curve);
    // index < 0: every corner; 0..3 one corner; others nothing.
    void moveVertex(int index, float x, float y, uint32_t time, int curve);
    void setColor(int index, float r, float g, float b, uint32_t time, int curve);
    // (r, g, b) of the corner, a = the fade.
    Zelta::Vector4D getColor(int index) const;
    void fade(float alpha, uint32_t time, int curve);
    // The fade's current value (the opacity drawn).
    float getFade() const { return m_fade.now; }
    void scale(float x, float y, uint32_t time, int curve);
    void rotate(float x, float y, float z, uint32_t time, int curve);
    void scroll(float u, float v, uint32_t time, int curve);
    // Replaces any running shake; the parameters go to CEffectShake::start
    // unchanged.
    void shake(const Zelta::Vector3D* from, const Zelta::Vector3D* to, unsigned period, int flag, unsigned duration,
               int tempo, int swingTempo);
    void randomShake(const Zelta::Vector3D* from, const Zelta::Vector3D* to, unsigned period, int flag,
                     unsigned duration, int tempo, int swingTempo);
    CEffectShake* getShake() const { return m_shake; }
    // Position paths: the script fills the keys, then begins a path. Moving
    // the sprite stops both.
    CBezier& getBezier() { return m_bezier; }
    CTimedNouniformSpline<Zelta::Vector3D>& getSpline() { return m_spline; }
    void resetSpline() { stopSpline(); }
    void beginSpline(uint32_t time, int curve);
    void resetBezier() { stopBezier(); }
    void beginBezier(uint32_t time, int curve);
    void setCenter(const Zelta::Vector2D& centre);
    void setPivot(const Zelta::Vector2D& pivot);
    void setBlendMode(int mode);
    void setTextureFiltering(int on);
    void setActionCompatibleMode(int on);

    int isVisible() const { return m_visible; }
    bool isGeometryDirty() const { return m_geometryDirty != 0; }
    bool isTextureWatched() const { return m_textureWatched != 0; }
    bool isTextureDeleted() const { return m_textureDeleted != 0; }
    const uint8_t* getCornerBytes(int corner) const { return m_cornerBytes[corner]; }
    const Zelta::Vector4D* getScreenCorners() const { return m_screenCorners; }
    const Zelta::Matrix4x4& getScreenMatrix() const { return m_screenMatrix; }
    const Zelta::Vector2D& getScrollOffset() const { return m_scrollOffset; }
    float getTimeScale() const { return m_timeScale; }
    uint32_t getLastUpdateFrame() const { return m_lastUpdateFrame; }
    const Zelta::Matrix4x4& getWorldMatrix() const { return m_world; }

    // The animated values themselves, for the script methods that read,
    // start and seek them; a caller that changes one marks what it moves.
    CAction<float>& fadeAction() { return m_fade; }
    CAction<Zelta::Vector3D>& moveAction() { return m_move; }
    CAction<Zelta::Vector2D>& vertexMoveAction(int corner) { return m_vertexMoves[corner]; }
    CAction<Zelta::Vector2D>& scaleAction() { return m_scale; }
    CAction<Zelta::Vector3D>& rotateAction() { return m_rotate; }
    CAction<Zelta::Vector3D>& colorAction(int corner) { return m_cornerColors[corner]; }
    CAction<Zelta::Vector2D>& scrollAction() { return m_scroll; }
    void setScrollOffset(const Zelta::Vector2D& offset) { m_scrollOffset = offset; }
    void markGeometryDirty() { m_geometryDirty = 1; }

protected:
    // Told by the texture watcher when the watched surface is destroyed.
    class CColorTextureCallback : public CTextureWacher::ICallback {
    public:
        explicit CColorTextureCallback(CSprite* owner) : m_owner(owner) {}
        void onTextureDeleted() override { m_owner->m_textureDeleted = 1; }

    private:
        CSprite* m_owner;
    };

    // The application's graphics device and texture watcher (null without
    // an application).
    static Zelta::IGraphics* appGraphics();
    static CTextureWacher* appWatcher();
    // Registers a callback under the texture's name (at most 511 bytes) when
    // the watcher watches that name; sets the texture-watched flag then.
    void watchTexture();

    // Drops the watcher registration and both primitives before a
    // (re)creation.
    void releasePrimitives();
    void unregisterCallback();
    Zelta::IPrimitive2D* primitive() const;
    template <class F>
    void forEachTween(F&& f);
    void stopSpline();
    void stopBezier();
    template <class Shake>
    void startShake(const Zelta::Vector3D* from, const Zelta::Vector3D* to, unsigned period, int flag,
                    unsigned duration, int tempo, int swingTempo);

    int32_t m_actionCompatible = 0;
    Zelta::Ref<Zelta::ITexture> m_texture;
    CColorTextureCallback* m_textureCallback = nullptr;
    Zelta::Ref<Zelta::ISprite2D> m_engineSprite;
    Zelta::Ref<Zelta::IPrimitive2D> m_colorPrimitive;
    int32_t m_sourceRect[4] = {0, 0, 0, 0};
    uint8_t m_cornerBytes[4][4];
    Zelta::Vector2D m_centre{0.5f, 0.5f};
    Zelta::Vector2D m_pivot;
    int32_t m_blendMode = 1;
    int32_t m_clickable = 0;
    int32_t m_pixelHitTest = 0;
    int32_t m_visible = 1;
    int32_t m_geometryDirty = 1;
    int32_t m_previousGeometryDirty = 1;
    int32_t m_cornerColorDirty = 0;
    CAction<float> m_fade;
    CAction<Zelta::Vector3D> m_move;
    CAction<Zelta::Vector2D> m_vertexMoves[4];
    CAction<Zelta::Vector2D> m_scale;
    CAction<Zelta::Vector3D> m_rotate;
    CAction<Zelta::Vector3D> m_cornerColors[4];
    uint32_t m_lastUpdateFrame = 0;
    CBezier m_bezier;
    CTimedNouniformSpline<Zelta::Vector3D> m_spline;
    Zelta::Vector2D m_scrollOffset;
    CAction<Zelta::Vector2D> m_scroll;
    int32_t m_textureFiltering = 1;
    float m_timeScale = 1.0f;
    CEffectShake* m_shake = nullptr;
    int32_t m_textureWatched = 0;
    int32_t m_textureDeleted = 0;
    Zelta::Vector4D m_screenCorners[4];
    Zelta::Matrix4x4 m_screenMatrix;
    Zelta::Matrix4x4 m_world;
};

}  // namespace Ostrel

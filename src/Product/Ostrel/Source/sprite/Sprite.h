#pragma once

// The drawable picture: one textured (or plain coloured) quad placed in
// render-target pixels, every moving property an animated value. The task
// factories construct it and call create or createColor; each frame the task
// calls updateTransform, prepareDraw, draw, then update.
// The application's full-screen fade sprite over the back buffer is one too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Zelta/Color.h"
#include "Zelta/Graphics.h"
#include "Zelta/Interface.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Scene3D.h"
#include "Zelta/Sound.h"
#include "Zelta/Sprite2D.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "animation/AfterImage.h"
#include "animation/EffectShake.h"
#include "animation/Spline.h"
#include "app/File.h"
#include "app/Object.h"
#include "sprite/SplitFaces.h"
#include "sprite/SpriteHit.h"
#include "sprite/TextureWacher.h"

namespace Ostrel {

// A float clamped to [0, 1].
float clamp01(float value);
// Each channel clamped to [0, 1].
Zelta::ColorF saturateColor(const Zelta::ColorF& colour);
// The colour-balance factors handed to the engine for a balance value:
// normalize(v) − normalize(1, 1, 1) + (1, 1, 1); a zero value counts as
// (1, 1, 1).
Zelta::Vector3D colourBalanceFactors(const Zelta::Vector3D& value);
// The texture's name cut to 511 bytes; empty for none.
std::string textureName(Zelta::ITexture* texture);

class CSpriteMask;
class CSpriteDisplacementMap;
class CVolumeControl;

// A blank texture of the movie's size to copy its frames into, with one
// reference for the caller; null when the graphics device cannot make its
// picture (a movie larger than the memory left holds).
Zelta::ITexture* createMovieTexture(Zelta::IGraphics& graphics, Zelta::IMovie& movie);
// A movie's volume control: in the application's sound groups, following
// the volume of the movies' sound type; null without sound groups.
CVolumeControl* newMovieVolumeControl();
// Gives the control back to the sound groups; the pointer becomes null.
void deleteMovieVolumeControl(CVolumeControl*& control);
// The control joins the application's sound group of that name at the
// level (clamped to [0, 1]) and priority, or takes them when it is a member
// already: 0, -1 when no group has that name.
int joinSoundGroup(CVolumeControl& control, const std::string& group, float level, int priority);
// The movie's volume := the control's level x max(volume, 0) x its groups x
// its sound type's volume; the control keeps whether the movie is audible
// (a change marks it changed) and its changed flag is cleared.
int applyMovieVolume(Zelta::IMovie& movie, CVolumeControl& control, float volume);
// Plays (Play(loops)) or resumes the movie with its sound at the volume
// applyMovieVolume gives a playing movie, set before the voice starts; the
// control is marked audible. The movie's result.
int startMovieSound(Zelta::IMovie& movie, CVolumeControl* control, float volume, bool resume, int loops);
// Pauses or stops the movie; the control is marked silent. The movie's
// result.
int stopMovieSound(Zelta::IMovie& movie, CVolumeControl* control, bool pause);

struct SSpriteState;

class CSprite : public CRenderingTaskObject {
public:
    CSprite();
    // A textured sprite showing the rectangle (x, y, w, h) of the texture;
    // one reference is taken on the texture.
    CSprite(Zelta::ITexture* texture, const int sourceRect[4]);
    // A sprite of the rectangle's size placed at once at the position
    // (colour sprites: the rectangle is (0, 0, width, height)).
    CSprite(const Zelta::Vector2D& position, const int sourceRect[4]);
    // A movie sprite: a texture of the movie's size showing its current
    // frame, at the position, with a volume control in the sound groups.
    CSprite(Zelta::IMovie* movie, const Zelta::Vector2D& position);
    ~CSprite() override;
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Frame hooks.
    bool transformSelf() override;
    void getSize(Zelta::Vector2D& out) override;
    int update() override;
    int draw() override;
    int prepareDraw() override;
    Zelta::Vector3D getScale() override { return m_cameraScale; }
    bool isOnCamera(void* camera) override;
    float getCameraDepth(void* camera) override;

    virtual Zelta::ITexture* getTexture() { return m_texture.Get(); }
    Zelta::ISprite2D* getEngineSprite() const { return m_engineSprite.Get(); }
    // 0, or -1 when the engine cannot make the primitive (the sprite keeps
    // its state and may be created again).
    virtual int createColor(float r, float g, float b, float a);
    virtual int create();
    virtual int updateGeometry();
    virtual bool isCreated() { return m_engineSprite.Get() || m_colorPrimitive.Get(); }
    virtual void setVisible(int visible) { m_visible = visible; }
    virtual const int* getSourceRect() const { return m_sourceRect; }
    virtual Zelta::IMovie* getMovie() { return m_movie.Get(); }
    virtual int updateMovieVolume();

    // Hit tests: the mouse over the drawn quad, refined by the texture's
    // alpha when pixel hit testing is on.
    virtual void buildHitMask();
    virtual int isClickable() { return m_clickable; }
    virtual int isPixelHitTest() { return m_pixelHitTest; }
    virtual bool hitTest(const Zelta::Vector2D& point, Zelta::Vector2D& uv);
    virtual bool isOver();
    // Stored only while a texture exists (0 otherwise); returns what was kept.
    virtual int setPixelHitTest(int on);
    void setClickable(int clickable, int pixel);
    // While the mouse is over the sprite (clickable and shown) the frame
    // asks for the hand cursor.
    void setChangeCursor(int on) { m_changeCursor = on; }

    // Shading (engine sprite only).
    virtual void setShadingParameter(int level, float density);
    virtual void setShadingPower(float power, uint32_t time, int curve);
    virtual int getShadingLevel();
    virtual float getShadingDensity();
    virtual float getShadingPower() { return m_shading.now; }
    virtual float getShadingPowerTimer() { return m_shading.timer; }
    virtual void setShadingPowerTimer(float time);

    // Writes the texture to an image file (0 BMP, 1 JPEG, other PNG),
    // resampled when the size differs from the texture's.
    virtual int saveImage(const std::string& fileName, int width, int height, int format);
    // The sprite's save block (running shake and afterimage trail): 1 or 0;
    // the stream is left at the block's end.
    virtual int save(CFile& stream);
    virtual int load(CFile& stream);
    // load's second half, for an owner whose block wraps the sprite's: the
    // state read apart (readSpriteState) becomes the sprite's.
    void restoreState(SSpriteState& state);

    // Movie playback: -1 without a movie. loop 1 plays endlessly.
    int play(int loop);
    int pause();
    int resume();
    int stop();
    // Joins the movie's volume control to a sound group at the priority:
    // 0, -1 for an unknown group; 0 and nothing done for a sprite without
    // movie.
    int addSoundGroup(const std::string& group, float level, int priority = 0);
    // The volume control's fade up and down times (ms) and curves.
    void setVolumeControlFadeTime(int upTime, int upCurve, int downTime, int downCurve);
    void setVolume(float volume, uint32_t time, int curve);
    int setVolumeTimer(float time);

    // A 3-D camera (null: none): the sprite is then projected through it, at
    // its pixel size at the distance when one is given.
    void setCamera(Zelta::ICamera* camera, float distance, float fov);
    Zelta::ICamera* getCamera() const { return m_camera.Get(); }
    // Afterimage trail of the last frames.
    void setBlur(int enable, int count, float alpha, int interval, int firstFlag, int secondFlag);
    void setBlurMode(int mode) { m_blurMode = mode; }
    const CAfterImage& getAfterImage() const { return m_afterImage; }

    void setTimeScale(float scale);
    void move(float x, float y, uint32_t time, int curve);
    void move3D(float x, float y, float z, uint32_t time, int curve);
    // index < 0: every corner; 0..3 one corner; others nothing.
    void moveVertex(int index, float x, float y, uint32_t time, int curve);
    void setColor(int index, float r, float g, float b, uint32_t time, int curve);
    // (r, g, b) of the corner, a = the fade.
    Zelta::Vector4D getColor(int index) const;
    void fade(float alpha, uint32_t time, int curve);
    void setFadeTimer(float time);
    void setColorTimer(int index, float time);
    void setSplineTimer(float time);
    void setBezierTimer(float time);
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

    // Split faces: the picture cut into pieces that fly apart in stages.
    // An unchanged request does nothing.
    void splitFace(int rows, int columns, float mergeRatio, int seed, int regular);
    virtual int buildSplitFace(int seed, int& regular);
    void pushSplitAction(const CSplitFaces::SplitActionDesc& desc) { m_splitFaces.pushSplitAction(desc); }
    void clearSplitAction();
    // The split timer from total × from to total × to (total: the stages'
    // length in ms); with cont the pieces keep going past its end.
    void beginSplitAction(float from, float to, uint32_t time, int curve, int cont);
    void setSplitActionTimer(float time);
    const CSplitFaces& getSplitFaces() const { return m_splitFaces; }

    // Picture effects: each starts its tween from the current value; the
    // values reach the engine sprite in prepareDraw.
    void setColorLevel(float minimum, float maximum, float power, uint32_t time, int curve);
    void setColorBalance(float r, float g, float b, uint32_t time, int curve);
    Zelta::Vector3D getColorBalance() const { return m_colourBalance.now; }
    void setRadialBlur(float cx, float cy, float from, float to, uint32_t time, int curve);
    void setDirectionalBlur(float dx, float dy, float from, float to, uint32_t time, int curve);
    void setRipple(float cx, float cy, float power, float frequency, float speed, uint32_t time, int curve);
    void setRaster(float rotate, float power, float frequency, float speed, uint32_t time, int curve);
    void setLens(float cx, float cy, float power, float radius, uint32_t time, int curve);
    const Zelta::Vector2D& getRadialBlurCenter() const { return m_radialCentre; }
    const Zelta::Vector2D& getDirectionalBlurDirection() const { return m_direction; }
    const Zelta::Vector2D& getRippleCenter() const { return m_rippleCentre; }
    Zelta::Vector2D getLensCenter() const { return m_lensCentre.now; }
    float getRipplePhase() const { return m_ripplePhase; }
    float getRasterPhase() const { return m_rasterPhase; }
    void setRipplePhase(float phase);
    void setRasterPhase(float phase);
    // The engine sprite's colour level (minimum, maximum, power); (0, 1, 1)
    // without one.
    Zelta::Vector3D getColorLevel() const;
    // Colour effects; hue, saturation, brightness and glow need the engine
    // sprite.
    void setColorHue(float value, uint32_t time, int curve);
    void setColorSaturation(float value, uint32_t time, int curve);
    void setColorBrightness(float value, uint32_t time, int curve);
    void setColorGlow(float value, uint32_t time, int curve);
    void setNegaposiPower(float value, uint32_t time, int curve);
    void setMonochrome(float power, float cb, float cr, uint32_t time, int curve);
    void setSepiaPower(float value, uint32_t time, int curve);
    // Page turn.
    void setPageAction(const std::string& backTexture, int mode);
    void beginPageAction(float from, float to, uint32_t time, int curve);
    void setPageDirection(float degrees, uint32_t time, int curve);
    void setPageRadius(float radius, uint32_t time, int curve);
    void setPageBackColor(float r, float g, float b, uint32_t time, int curve);
    void setPageBackAlpha(float alpha, uint32_t time, int curve);
    Zelta::Vector4D getPageBackColor() const;
    // Transition through a mask texture (by name; "" clears it).
    void loadTransitionMask(const std::string& name, int unused = 0);
    void transition(float from, float to, float vague, uint32_t time, int curve);
    const std::string& getTransitionMaskName() const { return m_transitionMaskName; }
    // Null, or a mask whose own masks lead back to this sprite, clears the
    // mask: a loop of masks would hold each other for good.
    void setMask(CSpriteMask* mask);
    void setDisplacementMap(CSpriteDisplacementMap* map);
    void dropRelations() override;
    void setDither(int enable, int x, int y, const std::string& textureName);

    // Timer setters of the effects: the tweens jump to the time.
    void setTransitionTimer(float time);
    void setRadialBlurTimer(float time);
    void setDirectionalBlurTimer(float time);
    void setRippleTimer(float time);
    void setRasterTimer(float time);
    void setLensTimer(float time);
    void setNegaposiPowerTimer(float time);
    void setSepiaPowerTimer(float time);
    void setMonochromeTimer(float time);
    void setColorBalanceTimer(float time);
    void setColorLevelTimer(float time);
    void setPageBackColorTimer(float time);
    void setColorHueTimer(float time);
    void setColorSaturationTimer(float time);
    void setColorBrightnessTimer(float time);
    void setColorGlowTimer(float time);
    void setPageDirectionTimer(float time);
    void setPageRadiusTimer(float time);
    void setPageBackAlphaTimer(float time);
    void setPageActionTimer(float time);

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
    // The effects' animated values, read back by name.
    enum class Tween {
        Hue, Saturation, Brightness, Glow, Negaposi, Sepia, RadialBlur, DirectionalBlur, RipplePower,
        RippleFrequency, RippleSpeed, RasterRotate, RasterPower, RasterFrequency, RasterSpeed, LensPower,
        LensRadius, PageDirection, PageMove, PageRadius, PageBackAlpha, Transition, Volume
    };
    enum class VectorTween { ColourBalance, Monochrome, ColourLevel, PageBackColour };
    const CAction<float>& tween(Tween which) const;
    const CAction<Zelta::Vector3D>& tween(VectorTween which) const;
    // The split timer's time plus how far the pieces went on past its end.
    float getSplitActionTimer() const { return m_splitTimer.timer + m_splitOvertime; }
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
    // Drops the transition mask when its surface is destroyed.
    class CTransitionCallback : public CTextureWacher::ICallback {
    public:
        explicit CTransitionCallback(CSprite* owner) : m_owner(owner) {}
        void onTextureDeleted() override { m_owner->loadTransitionMask(std::string()); }

    private:
        CSprite* m_owner;
    };

    // Hands dirty effect values to the engine sprite (or the transition to
    // the colour primitive).
    void handOverEffects();
    void advanceEffects();
    // The view-projection of the current frame and whether a camera is
    // orthographic.
    Zelta::Matrix4x4 viewProjection(const Zelta::Vector2D& target, const Zelta::Vector2D& half, bool& ortho);
    // Adds the afterimage draw list (or the current quad) to the primitive.
    void addTrailQuads(Zelta::IPrimitive2D* target, uint8_t alpha);
    // Each split-face cell as a quad of the current afterimage frame.
    void pushSplitCells(const Zelta::Vector2D& size, const Zelta::Matrix4x4& homography, const Zelta::Matrix4x4& vp);
    void advanceSplitTimer();

    // The application's texture watcher (null without an application).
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
    CTextureWacher::ICallback* m_textureCallback = nullptr;
    Zelta::Ref<Zelta::ISprite2D> m_engineSprite;
    Zelta::Ref<Zelta::IPrimitive2D> m_colorPrimitive;
    Zelta::Ref<Zelta::IMovie> m_movie;
    // Built once, the first frame the sprite is clickable by pixel.
    std::optional<SHitMask> m_hitMask;
    int32_t m_sourceRect[4] = {0, 0, 0, 0};
    uint8_t m_cornerBytes[4][4];
    Zelta::Vector2D m_centre{0.5f, 0.5f};
    Zelta::Vector2D m_pivot;
    int32_t m_blendMode = 1;
    int32_t m_clickable = 0;
    int32_t m_changeCursor = 0;
    int32_t m_pixelHitTest = 0;
    int32_t m_visible = 1;
    int32_t m_geometryDirty = 1;
    int32_t m_previousGeometryDirty = 1;
    int32_t m_transitionDirty = 0;
    int32_t m_colourLevelDirty = 0;
    int32_t m_cornerColorDirty = 0;
    int32_t m_colourBalanceDirty = 0;
    CAction<float> m_fade;
    CAction<Zelta::Vector3D> m_move;
    CAction<Zelta::Vector2D> m_vertexMoves[4];
    CAction<Zelta::Vector2D> m_scale;
    CAction<Zelta::Vector3D> m_rotate;
    CAction<Zelta::Vector3D> m_cornerColors[4];
    CAction<Zelta::Vector3D> m_colourBalance;
    CAction<float> m_transition;
    Zelta::Ref<Zelta::ITexture> m_transitionMask;
    CTransitionCallback* m_transitionCallback = nullptr;
    std::string m_transitionMaskName;
    float m_transitionVague = 0.0f;
    CAction<float> m_volume;
    CVolumeControl* m_volumeControl = nullptr;
    CSpriteMask* m_mask = nullptr;
    uint8_t m_pixelHitThreshold = 0;
    uint32_t m_lastUpdateFrame = 0;
    CBezier m_bezier;
    CTimedNouniformSpline<Zelta::Vector3D> m_spline;
    Zelta::Vector2D m_scrollOffset;
    CAction<Zelta::Vector2D> m_scroll;
    int32_t m_textureFiltering = 1;
    Zelta::Ref<Zelta::ICamera> m_camera;
    Zelta::Vector3D m_cameraScale{1.0f, 1.0f, 1.0f};
    float m_cameraDistance = -1.0f;
    CSpriteDisplacementMap* m_displacementMap = nullptr;
    float m_timeScale = 1.0f;
    CEffectShake* m_shake = nullptr;
    CAfterImage m_afterImage;
    int32_t m_blurMode = 0;
    // Colour effects: hue, saturation, brightness, glow, negaposi, then
    // monochrome, sepia and shading; one dirty flag each.
    enum { kHue, kSaturation, kBrightness, kGlow, kNegaposi, kMonochrome, kSepia, kShading, kColourEffects };
    CAction<float> m_hue, m_saturation, m_brightness, m_glow, m_negaposi;
    CAction<Zelta::Vector3D> m_monochrome;
    CAction<float> m_sepia, m_shading;
    int32_t m_effectDirty[kColourEffects] = {};
    int32_t m_textureWatched = 0;
    CAction<float> m_radialPower;
    Zelta::Vector2D m_radialCentre;
    int32_t m_radialDirty = 0;
    CAction<float> m_directionalPower;
    Zelta::Vector2D m_direction;
    int32_t m_directionalDirty = 0;
    CAction<float> m_ripplePower, m_rippleFrequency, m_rippleSpeed;
    float m_ripplePhase = 0.0f;
    Zelta::Vector2D m_rippleCentre;
    int32_t m_rippleDirty = 0;
    CAction<float> m_rasterRotate, m_rasterPower, m_rasterFrequency, m_rasterSpeed;
    float m_rasterPhase = 0.0f;
    int32_t m_rasterDirty = 0;
    CAction<Zelta::Vector2D> m_lensCentre;
    CAction<float> m_lensRadius, m_lensPower;
    int32_t m_lensDirty = 0;
    CAction<float> m_pageDirection, m_pageMove, m_pageRadius;
    CAction<Zelta::Vector3D> m_pageBackColour;
    CAction<float> m_pageBackAlpha;
    int32_t m_pageDirty = 0;
    CAction<Zelta::Vector3D> m_colourLevel;
    int32_t m_quadCapacityDirty = 0;
    CSplitFaces m_splitFaces;
    struct {
        int rows = 1, columns = 1;
        float mergeRatio = 0.0f;
        int seed = 0, regular = 0;
    } m_splitRequest;
    float m_splitOvertime = 0.0f;
    int32_t m_splitContinue = 0;
    CAction<float> m_splitTimer;
    int32_t m_splitRunning = 0;
    int32_t m_textureDeleted = 0;
    Zelta::Vector4D m_screenCorners[4];
    Zelta::Matrix4x4 m_screenMatrix;
    Zelta::Matrix4x4 m_world;
    // The parent size the screen placement was last made for.
    Zelta::Vector2D m_placedExtent;
};

}  // namespace Ostrel

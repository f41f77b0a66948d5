#pragma once

// The methods every sprite-like script class shares ("SQSprite",
// "SQSpriteMask", "SQSpriteRenderTarget", and a few of them the displacement
// map, shade mask and text classes): each a thin handler on the script object
// that drives one property of the sprite it holds. They are written once,
// here, as members of SQSpriteObject, and bound by name: every class lists
// its methods in its own registration order and the binder finds each name
// in the class's own table or in the shared one.
//
// A handler without a held sprite does nothing; its getters answer 0, 0.0,
// an empty string, or write no vector.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Zelta/Vector.h"
#include "app/Object.h"
#include "app/script/SquirrelObject.h"
#include "sprite/Sprite.h"
#include "squirrel.h"

namespace Ostrel {
class CSpriteRenderTarget;
}  // namespace Ostrel

namespace Ostrel::Squirrel {

// The sprite the script classes hold.
using HeldSprite = CSprite;

// One bindable method: its script name and how to bind it on class T.
struct MethodEntry {
    const char* name;
    void (*bind)(HSQUIRRELVM v, const SquirrelObject& classHandle, const char* name);
};

// x, y or z for 0, 1, 2.
inline float component(const Zelta::Vector3D& v, int index) { return index == 0 ? v.x : index == 1 ? v.y : v.z; }

class SQSpriteObject : public SQRenderingObject {
public:
    explicit SQSpriteObject(const std::string& name);
    ~SQSpriteObject() override;

    // What the shared methods drive; null before a create succeeds.
    virtual HeldSprite* heldSprite() { return m_sprite; }

    // Object, creation and linkage.
    void setPriority(int priority);
    int getPriority();
    void link(const char* name);
    void setTimeScale(float scale);
    void setActionCompatibleMode(int mode);

    // Placement and motion.
    void move(float x, float y, int duration, int curve);
    void move3D(float x, float y, float z, int duration, int curve);
    void moveVertex(int index, float x, float y, int duration, int curve);
    void scale(float x, float y, int duration, int curve);
    void rotate(float x, float y, float z, int duration, int curve);
    void scroll(float u, float v, int duration, int curve);
    void setCenter(float x, float y);
    void setPivot(int x, int y);
    void setUVOffset(float u, float v);
    // The script's getSize: the source rectangle's width and height.
    virtual void getSizeVector();
    void getMove();
    void getVertexMove(int index);
    // The script's getScale (the frame's getScale is its world scale).
    void getScaleVector();
    void getRotate();
    void getScroll();
    void getUVOffset();
    int isMoving();
    int isScaling();
    int isRotating();
    void resetBezier();
    void setBezier(float x, float y, float z);
    void beginBezier(int duration, int curve);
    void resetSpline();
    void setSpline(float x, float y, float z, int time, float k);
    void beginSpline(int duration, int curve);
    void shake(Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag, int duration, int curve,
               int swingCurve);
    void randomShake(Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag, int duration, int curve,
                     int swingCurve);
    int isShaking();

    // Colour.
    void fade(float alpha, int duration, int curve);
    float getFade();
    int isFading();
    void setColor(int index, float r, float g, float b, int duration, int curve);
    void getColor(int index);

    // Drawing set-up.
    void setBlendMode(int mode);
    void setTextureFiltering(int mode);
    virtual void setSurface(const char* name);
    virtual void setMask(const char* name);
    void setDisplacementMap(const char* name);
    void setCamera(const char* name, float distance, float fov);
    int isDeletedTexture();
    virtual int isCaptureEnabled() { return 0; }
    virtual int saveImage(const char* file, int width, int height, int format);
    // A sprite playing the movie file (flag 1: alpha in each frame's lower
    // half); -1 when it cannot be opened.
    virtual int createMovie(const char* name, int flag);

    // Split faces: the table is read whatever the sprite can do with it.
    void pushSplitAction(SquirrelObject params);

    // Picture effects, transitions and split faces, handed to the sprite.
    void setColorBalance(float r, float g, float b, int duration, int curve);
    void setColorHue(float value, int duration, int curve);
    void setColorSaturation(float value, int duration, int curve);
    void setColorBrightness(float value, int duration, int curve);
    void setColorGlow(float value, int duration, int curve);
    void setNegaposiPower(float value, int duration, int curve);
    void setMonochromePower(float power, float cb, float cr, int duration, int curve);
    void setSepiaPower(float value, int duration, int curve);
    void setShadingParameter(int level, float density);
    void setShadingPower(float power, int duration, int curve);
    float getShadingPower();
    int getShadingLevel();
    float getShadingDensity();
    void setColorLevel(float minimum, float maximum, float power, int duration, int curve);
    void setBlur(int on, int count, float alpha, int interval, int firstFlag, int secondFlag);
    void setBlurMode(int mode);
    void setDither(int on, int x, int y, const char* texture);
    void transition(float from, float to, float vague, const char* mask, int duration, int curve);
    const char* getTransitionName();
    void setRadialBlur(float cx, float cy, float from, float to, int duration, int curve);
    void setDirectionalBlur(float dx, float dy, float from, float to, int duration, int curve);
    void setRipple(float cx, float cy, float power, float frequency, float speed, int duration, int curve);
    void setRaster(float rotate, float power, float frequency, float speed, int duration, int curve);
    void setLens(float cx, float cy, float power, float radius, int duration, int curve);
    void getRadialBlurCenter();
    void getDirectionalBlurDirection();
    void getRippleCenter();
    void getLensCenter();
    float getRipplePhase();
    float getRasterPhase();
    void splitFace(int rows, int columns, float mergeRatio, int seed, int regular);
    void clearSplitAction();
    void beginSplitAction(float from, float to, int duration, int curve, int cont);
    void setPageAction(const char* texture, int mode);
    void setPageDirection(float degrees, int duration, int curve);
    void setPageRadius(float radius, int duration, int curve);
    void setPageBackColor(float r, float g, float b, int duration, int curve);
    void setPageBackAlpha(float alpha, int duration, int curve);
    void beginPageAction(float from, float to, int duration, int curve);
    void getPageBackColor();
    void setRipplePhase(float phase);
    void setRasterPhase(float phase);
    // r, g, b of the colour balance and w as the fourth value.
    void getColorBalance() { putColorBalance(0.0f); }
    int isTransitioning();
    // The engine sprite's colour level: 0 minimum, 1 maximum, 2 power.
    template <int Component>
    float getColorLevel()
    {
        HeldSprite* sprite = heldSprite();
        return sprite ? component(sprite->getColorLevel(), Component) : 0.0f;
    }
    // An effect tween's current value (a component of a vector tween) and
    // timer, read by name.
    template <HeldSprite::Tween Which>
    float tweenValue()
    {
        HeldSprite* sprite = heldSprite();
        return sprite ? sprite->tween(Which).now : 0.0f;
    }
    template <HeldSprite::VectorTween Which, int Component>
    float tweenComponent()
    {
        HeldSprite* sprite = heldSprite();
        return sprite ? component(sprite->tween(Which).now, Component) : 0.0f;
    }
    template <auto Which>
    float tweenTimer()
    {
        HeldSprite* sprite = heldSprite();
        return sprite ? sprite->tween(Which).timer : 0.0f;
    }
    float getShadingPowerTimer();
    float getSplitActionTimer();
    // The sprite's own timer setters (the seek rule inside the sprite).
    void setTransitionTimer(float t);
    void setColorHueTimer(float t);
    void setColorSaturationTimer(float t);
    void setColorBrightnessTimer(float t);
    void setColorGlowTimer(float t);
    void setNegaposiPowerTimer(float t);
    void setSepiaPowerTimer(float t);
    void setMonochromePowerTimer(float t);
    void setColorBalanceTimer(float t);
    void setColorLevelTimer(float t);
    void setPageBackColorTimer(float t);
    void setShadingPowerTimer(float t);
    void setRadialBlurTimer(float t);
    void setDirectionalBlurTimer(float t);
    void setRippleTimer(float t);
    void setRasterTimer(float t);
    void setLensTimer(float t);
    void setSplitActionTimer(float t);
    void setPageDirectionTimer(float t);
    void setPageRadiusTimer(float t);
    void setPageBackAlphaTimer(float t);
    void setPageActionTimer(float t);

    // Movie control; surface classes give these their own meaning.
    virtual void play(int loop);
    virtual void stop();
    virtual void pause();
    virtual void onResume();
    virtual int isPaused();
    int isPlaying();
    void setVolume(float volume, int duration, int curve);
    void setVolumeTimer(float t);
    void addSoundGroup(const char* group, int priority, float level);
    void setVolumeControlFadeTime(int upTime, int upCurve, int downTime, int downCurve);
    void setLoop(int count);
    void seek(int ms);
    int getTotalTime();
    int getRemainTime();

    // Timers of the animated values, in milliseconds.
    float getFadeTimer();
    float getMoveTimer();
    float getMoveVertexTimer(int index);
    float getScaleTimer();
    float getRotateTimer();
    float getShakeTimer();
    float getScrollTimer();
    float getColorTimer(int index);
    float getSplineTimer();
    float getBezierTimer();
    void setFadeTimer(float t);
    void setMoveTimer(float t);
    void setMoveVertexTimer(int index, float t);
    void setScaleTimer(float t);
    void setRotateTimer(float t);
    void setShakeTimer(float t);
    void setScrollTimer(float t);
    void setColorTimer(int index, float t);
    void setSplineTimer(float t);
    void setBezierTimer(float t);

    float timeScale = 1.0f;

protected:
    // The create sequence after the factory: -1 for no sprite, else the
    // sprite is held and handed the object's settings (handOver).
    int adoptSprite(HeldSprite* sprite);
    // What the object holds that a sprite it makes again draws by, so that
    // the new sprite draws as one made fresh with the same settings: the
    // time scale, the owner task as its parent, and the surface the object
    // draws into (the sprite lays itself out against that surface's size).
    // The object itself then hangs below nothing: the sprite carries the
    // place.
    void handOver(HeldSprite& sprite);
    void releaseSprite() { releaseAndClear(m_sprite); }
    // The named object of the owner task, null for an empty name.
    CTaskObject* findNamed(const char* name);
    // The render target the named object drives, the surface a setSurface
    // or copy names; null for anything else.
    CSpriteRenderTarget* findSurface(const char* name);
    // The sprite a create variant builds: over the named texture (the
    // task's cache first; the device's with the parameter block when one is
    // given), or over a texture held by the caller; the rectangle (x, y, w,
    // h), the whole texture when x is negative. Null without a texture.
    HeldSprite* spriteFromName(const char* name, const int sourceRect[4], const int* parameterBlock);
    HeldSprite* spriteOver(Zelta::ITexture* texture, const int sourceRect[4]);
    void putColorBalance(float w);
    // A texture-less sprite of w x h in one colour.
    static HeldSprite* colorSprite(int w, int h, float r, float g, float b);

    // The class block of the saved state, after the base's own block: end
    // word, stamp, the sprite's state; with a flag word, then the stamped
    // flag and the stamped byte count of the pixels that follow (the
    // texture's rows as locked; none when pixelSource gives no texture).
    // 1 when all of it was written or read, else 0; a reader always leaves
    // the stream at the block's end.
    int writeSpriteBlock(const char* fileObjectName, const int32_t* flag,
                         const std::function<Zelta::ITexture*()>& pixelSource);
    // pixelTarget is asked with the flag as read: the texture whose pixels
    // the block restores, or null to skip them. Nothing changes, neither the
    // sprite, the flag nor the pixels, unless the whole block reads.
    int readSpriteBlock(const char* fileObjectName, int32_t* flag,
                        const std::function<Zelta::ITexture*(int32_t flag)>& pixelTarget);
    // The held sprite's own state in the stream.
    int saveHeldSprite(CFile& stream);

    HeldSprite* m_sprite = nullptr;
};

// The methods of SQSpriteObject by script name, bound on class T.
template <class T>
std::span<const MethodEntry> sharedSpriteMethods();

// The 32 timer getters ("get" prefix) or setters ("set") in their fixed
// order; extra, when given, follows the spline timer.
std::vector<std::string> timerMethodNames(const char* prefix, const char* extra = nullptr);

// Binds the names in order, each from own or else from shared. A name found
// in neither is a fault of the class's table: std::logic_error.
void bindMethods(HSQUIRRELVM v, const SquirrelObject& classHandle, const std::vector<std::string>& order,
                 std::span<const MethodEntry> own, std::span<const MethodEntry> shared);

// Words of the registration order, split at spaces.
std::vector<std::string> methodNames(const char* words);

}  // namespace Ostrel::Squirrel

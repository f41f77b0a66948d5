/*
 * Declares the bridge between script calls and a text object that does the actual work. The frame
 * hooks are inline and test m_text first; those that draw or add to a batch also respect the erase
 * state, while updating goes on for an erased object. The script methods use m_text without a test
 * and depend on the constructor and initialize leaving one in place. Paired methods for characters
 * and rubies meet in private helpers whose first argument chooses between the two lists.
 */
#pragma once

// "SQText": the script's text window. The script object stands in its task's
// object and render lists and hands the frame hooks to the text object it
// owns; almost every method converts its arguments and calls one operation
// of that text object or reads one of its values.

#include <string>

#include "Zelta/Vector.h"
#include "app/Object.h"
#include "text/Text.h"

namespace Ostrel::Squirrel {

// State is split between two objects. This one keeps what must outlast a text, such as the time
// scale and the render target; a setting written only to the text is lost when initialize replaces
// it.
class SQText : public SQRenderingObject {
public:
    explicit SQText(const char* name);
    ~SQText() override;

    static void registerClass();

    // Callers that want this object's frame get the text's, so transforms and links act on what is
    // drawn.
    CFrame* getFrame() override { return m_text; }
    // The comma expression drops the text's own result and returns 0. There is no erase test, so
    // tweens and typing keep advancing while the object is hidden.
    int update() override { return m_text ? (m_text->update(), 0) : 0; }
    // An erased object returns 0 without drawing. prepareDraw follows the same rule, so no work is
    // prepared for something hidden.
    int draw() override { return m_text && !getErase() ? m_text->draw() : 0; }
    int prepareDraw() override { return m_text && !getErase() ? m_text->prepareDraw() : 0; }
    int beginBatch(std::vector<uint8_t>& batch) override { return m_text ? m_text->beginBatch(batch) : -1; }
    int addToBatch(std::vector<uint8_t>& batch) override
    {
        // The two early results differ: -1 means there is no text, while 0 means the object is
        // erased and adds nothing to the batch.
        if (!m_text) return -1;
        return getErase() ? 0 : m_text->addToBatch(batch);
    }
    // The erase state is not tested, so a batch already filled can still be flushed through a
    // hidden object.
    int flushBatch(std::vector<uint8_t>& batch) override { return m_text ? m_text->flushBatch(batch) : -1; }
    int isBatchable() override { return m_text ? m_text->isBatchable() : 0; }
    std::string getBatchKey() override { return m_text ? m_text->getBatchKey() : std::string(); }
    // The rendering object's empty block, then the text's state block.
    int serialize(const char* fileObjectName) override;
    int deserialize(const char* fileObjectName) override;

    // The pointer is borrowed. It ends with this object or with the next initialize, so callers
    // should fetch it again instead of storing it.
    CText* getText() const { return m_text; }
    // This is the copy that initialize applies to a new text. Writing the field directly does not
    // reach the present text; setTimeScale updates both.
    float timeScale = 1.0f;

    // Script methods.
    void setPriority(int priority);
    int getPriority();
    // Returns 0 on each path, with or without an owner task.
    int initialize(int type);
    int create(const char* text);
    void addPositionFixRule(const char* first, const char* second, float offset);
    void link(const char* name);
    void print(const char* text);
    void clear();
    void setField(int width, int height, int type);
    // Getters of several values return nothing in C++; the script receives the numbers through the
    // math result, which the next such getter fills again.
    void getFieldSize();
    void setPitchSpace(int wide, int narrow);
    void setRowSpace(int space);
    void setRubyOffset(int offset);
    void setRubyMarginRate(float rate);
    void setFont(const char* name);
    void setRubyFont(const char* name);
    void setShadow(int type, int size, float opacity, float scale);
    void setShadowShadingParameter(int level, float density, float power);
    const char* getString();
    void getSize();
    void setTimeScale(float scale);
    int serializeTo(const char* fileObject) { return serialize(fileObject); }
    int deserializeFrom(const char* fileObject) { return deserialize(fileObject); }

    void beginType(int flag);
    void resetType();
    void pushAll();
    int isTyping();
    int getBeginType();
    void setTypingSpeed(float speed);
    float getTypingSpeed();
    // Times are in seconds per character but are stored as rates, so the shorter time belongs to
    // the faster rate.
    void setMinTypingTime(float seconds);
    void setMaxTypingTime(float seconds);
    float getMinTypingTime();
    float getMaxTypingTime();
    void setTypingThreshold(float value);
    float getTypingAlphaRange();
    float getTotalTime();
    float getRemainTime();
    float getTypingTimer();
    void setTypingTimer(float time);

    void fade(float alpha, int duration, int curve);
    void move(float x, float y, int duration, int curve);
    void scale(float x, float y, int duration, int curve);
    void rotate(float x, float y, float z, int duration, int curve);
    void transition(float from, float to, float vague, const char* mask, int duration, int curve);
    // The vectors are only read and copied, although the references are not const.
    void shake(Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag, int duration, int curve,
               int swingCurve);
    void randomShake(Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag, int duration, int curve,
                     int swingCurve);
    void setCenter(float x, float y);
    void setPivot(float x, float y);
    float getFade();
    void getMove();
    void getScaleValue();
    void getRotate();
    int isFading();
    int isMoving();
    int isScaling();
    int isRotating();
    int isShaking();
    void resetBezier();
    void setBezier(float x, float y, float z);
    // Starts the path from the points gathered by setBezier, so it comes after them.
    void beginBezier(int duration, int curve);
    void resetSpline();
    void setSpline(float x, float y, float z, int time, float k);
    void beginSpline(int duration, int curve);

    // Each pair below differs only in the flag: false picks the characters, true the rubies.
    // Keeping the work in one helper means that a change reaches both.
    void fadeCharacter(int index, float alpha, int duration, int curve) { fadeRecord(false, index, alpha, duration, curve); }
    void fadeRuby(int index, float alpha, int duration, int curve) { fadeRecord(true, index, alpha, duration, curve); }
    void moveCharacter(int index, int x, int y, int duration, int curve) { moveRecord(false, index, x, y, duration, curve); }
    void moveRuby(int index, int x, int y, int duration, int curve) { moveRecord(true, index, x, y, duration, curve); }
    void scaleCharacter(int index, float x, float y, int duration, int curve) { scaleRecord(false, index, x, y, duration, curve); }
    void scaleRuby(int index, float x, float y, int duration, int curve) { scaleRecord(true, index, x, y, duration, curve); }
    void rotateCharacter(int index, float x, float y, float z, int duration, int curve)
    {
        rotateRecord(false, index, x, y, z, duration, curve);
    }
    void rotateRuby(int index, float x, float y, float z, int duration, int curve)
    {
        rotateRecord(true, index, x, y, z, duration, curve);
    }
    // The last argument packs two curves as swing curve * 100 + shake curve, so curve 5 with swing
    // curve 3 is passed as 305.
    void shakeCharacter(int index, Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag, int duration,
                        int curves)
    {
        shakeRecord(false, index, from, to, period, flag, duration, curves);
    }
    void shakeRuby(int index, Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag, int duration, int curves)
    {
        shakeRecord(true, index, from, to, period, flag, duration, curves);
    }
    // Here the last argument also carries the seed: seed * 10000 + swing curve * 100 + shake
    // curve. Seed 42 with swing curve 3 and curve 5 is 420305.
    void randomShakeCharacter(int index, Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag,
                              int duration, int curves)
    {
        randomShakeRecord(false, index, from, to, period, flag, duration, curves);
    }
    void randomShakeRuby(int index, Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag, int duration,
                         int curves)
    {
        randomShakeRecord(true, index, from, to, period, flag, duration, curves);
    }
    void getCharacterRect(int index) { putRect(false, index); }
    void getRubyRect(int index) { putRect(true, index); }
    // Base alpha is a fraction of 255 typing units; an index outside the list reads as 0, and the
    // setter ignores it.
    float getCharacterBaseAlpha(int index) { return baseAlpha(false, index); }
    void setCharacterBaseAlpha(int index, float alpha) { setBaseAlpha(false, index, alpha); }
    float getRubyBaseAlpha(int index) { return baseAlpha(true, index); }
    void setRubyBaseAlpha(int index, float alpha) { setBaseAlpha(true, index, alpha); }

    void setFontColor(int corner, float r, float g, float b, int duration, int curve);
    void getFontColor(int corner);
    void setShadowColor(int corner, float r, float g, float b, int duration, int curve);
    void getShadowColor(int corner);
    void setCharacterColor(int index, int corner, float r, float g, float b, int duration, int curve);
    void setRubyColor(int index, int corner, float r, float g, float b, int duration, int curve);
    void setBlendMode(int mode);
    void setTextureFiltering(int mode);
    void setBlur(int enabled, int count, float alpha, int interval, int newestLast, int fadeAlong);
    void setBlurMode(int mode);
    void setDither(int enabled, int x, int y, const char* texture);
    void setMask(const char* name);
    void setSurface(const char* name);
    void setDisplacementMap(const char* name);
    const char* getTransitionFilename();
    int getFieldType();

    float getFadeTimer();
    float getMoveTimer();
    float getScaleTimer();
    float getRotateTimer();
    float getTransitionTimer();
    float getSplineTimer();
    float getBezierTimer();
    float getShakeTimer();
    // Corners 0 to 3 are valid; a higher one gives 0, a negative one counts as corner 0.
    float getColorTimer(int corner);
    void setFadeTimer(float time);
    void setTransitionTimer(float time);
    void setMoveTimer(float time);
    void setScaleTimer(float time);
    void setRotateTimer(float time);
    // Does nothing when there is no shake effect, and otherwise keeps the time between 0 and the
    // effect's action time.
    void setShakeTimer(float time);
    void setColorTimer(int corner, float time);
    void setSplineTimer(float time);
    void setBezierTimer(float time);

private:
    void fadeRecord(bool ruby, int index, float alpha, int duration, int curve);
    void moveRecord(bool ruby, int index, int x, int y, int duration, int curve);
    void scaleRecord(bool ruby, int index, float x, float y, int duration, int curve);
    void rotateRecord(bool ruby, int index, float x, float y, float z, int duration, int curve);
    void shakeRecord(bool ruby, int index, const Zelta::Vector3D& from, const Zelta::Vector3D& to, int period,
                     int flag, int duration, int curves);
    void randomShakeRecord(bool ruby, int index, const Zelta::Vector3D& from, const Zelta::Vector3D& to, int period,
                           int flag, int duration, int curves);
    void putRect(bool ruby, int index);
    float baseAlpha(bool ruby, int index);
    void setBaseAlpha(bool ruby, int index, float alpha);
    // Returns null for an index outside the chosen list. The record stays the property of the
    // text, so the pointer is for immediate use only.
    STextCharacter* recordAt(bool ruby, int index);

    // Owned by this object and set by the constructor; initialize and the destructor release it.
    // The null tests in the hooks cover the time when no text is attached.
    CText* m_text = nullptr;
};

}  // namespace Ostrel::Squirrel

#pragma once

// The message text object: lays marked-up text out into character and ruby
// records, copies their glyphs into an atlas of its own, draws every record
// as a quad through two engine sprites (characters and ruby), reveals the
// characters as if typed, animates each of them, and draws an outline or a
// drop shadow through a work target shared with the other shadowed texts of
// the same batch. The owner task calls updateTransform, prepareDraw, the
// batch hooks or draw, then update, once per frame.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Zelta/Interface.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Sprite2D.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "animation/AfterImage.h"
#include "animation/EffectShake.h"
#include "animation/Spline.h"
#include "app/File.h"
#include "app/Object.h"
#include "sprite/SpriteDisplacementMap.h"
#include "sprite/SpriteMask.h"
#include "sprite/TextureWacher.h"
#include "text/TextAtlas.h"
#include "text/TextLayout.h"

namespace Ostrel {

// The seven values every shake setter passes on to CEffectShake::start.
struct STextShakeParameters {
    Zelta::Vector3D from, to;
    uint32_t period = 0;
    int32_t flag = 0;
    uint32_t duration = 0;
    int32_t curve = 0;
    int32_t swingCurve = 0;
};

class CText : public CRenderingTaskObject, public CTextLayout {
public:
    // The fonts are looked up by name in the application's pool when the
    // text is laid out; the field starts at the screen size.
    CText(const std::string& fontName, int screenWidth, int screenHeight);
    ~CText() override;

    // Frame hooks.
    bool transformSelf() override;
    void getSize(Zelta::Vector2D& out) override;
    int update() override;
    void setRenderTarget(IRenderTarget* target) override;
    int draw() override;
    int prepareDraw() override;
    int beginBatch(std::vector<uint8_t>& batch) override;
    int addToBatch(std::vector<uint8_t>& batch) override;
    int flushBatch(std::vector<uint8_t>& batch) override;
    int isBatchable() override { return shadowType != 0; }
    std::string getBatchKey() override;

    // A non-empty text is appended (new records, a new atlas, typing starts
    // over every record); an empty one lays the stored text out again.
    virtual int layout(const std::string& appended);
    // Redraws the glyph atlas when it changed or its contents were lost.
    virtual int updateTexture();
    // Clears, stores the text and lays it out: 0, or -1 for an empty text,
    // a missing font (everything cleared) or markup the tokenizer rejects
    // (the text stays stored, without records).
    virtual int create(const std::string& newText);
    // Appends to what is shown; create when nothing is shown yet.
    virtual int print(const std::string& appended);
    // Empties the text, the records, the typing and the pen; keeps the
    // atlas, the shadow, the colours and the whole-object tweens.
    void clear() override;

    // Setters that lay the stored text out again.
    void setField(int32_t width, int32_t height, int32_t type);
    void setPitchSpace(int32_t wide, int32_t narrow);
    void setRowSpace(int32_t space);
    void setRubyOffset(int32_t offset);
    void setRubyMarginRate(float rate);
    void relayout();

    // (extentWidth, extentHeight).
    Zelta::Vector2D getExtent() const;
    // x, y, width, height of a character or ruby as it is placed now
    // (moves and scales included); zeros for an index outside the list.
    void getCharacterRect(int32_t index, float out[4]);
    void getRubyRect(int32_t index, float out[4]);

    // Shadow: type 0 none, 15 outline, else direction bits 1 left, 2 right,
    // 4 up, 8 down.
    void setShadow(int32_t type, int32_t size, float opacity, float scale);
    void setShading(float power, int32_t level, float density);

    // Pass-through settings of the engine sprites.
    void setDither(int32_t enabled, int32_t x, int32_t y, const std::string& name);
    void setBlendMode(int32_t mode);
    // Both sprites draw through the engine mask of the mask sprite (or the
    // displacement map) given, or through none; the text holds a reference
    // to what it was given until it is replaced.
    void setMask(CSpriteMask* mask);
    void setDisplacementMap(CSpriteDisplacementMap* map);
    CSpriteMask* getMask() const { return m_mask.get(); }
    CSpriteDisplacementMap* getDisplacementMap() const { return m_displacementMap.get(); }
    void setBlur(int32_t enabled, int32_t count, float alpha, int32_t interval, int32_t newestLast, int32_t fade);
    void setTextureFiltering(int32_t on);
    virtual void loadTransitionMask(const std::string& name, int flag);
    void transition(float from, float to, float vague, uint32_t duration, int32_t curve);

    // Typing.
    void setTypingSpeed(float speed);
    void setTypingTimer(float time);
    void pushAll();

    // Whole-object values.
    void shake(const STextShakeParameters& p);
    void randomShake(const STextShakeParameters& p);
    void setTimeScale(float scale);
    void resetSpline();
    void beginSpline(uint32_t duration, int32_t curve);
    void setSplineTimer(float time);
    void setBezierTimer(float time);
    // corner < 0: all four; 0..3 one; 4 and above none.
    void setFontColor(int32_t corner, float r, float g, float b, uint32_t duration, int32_t curve);
    Zelta::Vector4D getFontColor(int32_t corner) const;
    void setColorTimer(int32_t corner, float time);
    void setShadowColor(int32_t corner, float r, float g, float b, uint32_t duration, int32_t curve);
    Zelta::Vector4D getShadowColor(int32_t corner) const;

    // Per record, by index into `characters` (ruby: into `rubies`); an index
    // outside the list is ignored.
    void fadeRecord(bool ruby, int32_t index, float alpha, uint32_t duration, int32_t curve);
    void moveRecord(bool ruby, int32_t index, int32_t x, int32_t y, uint32_t duration, int32_t curve);
    void scaleRecord(bool ruby, int32_t index, float x, float y, uint32_t duration, int32_t curve);
    void rotateRecord(bool ruby, int32_t index, float x, float y, float z, uint32_t duration, int32_t curve);
    void shakeRecord(bool ruby, int32_t index, const STextShakeParameters& p);
    void randomShakeRecord(bool ruby, int32_t index, const STextShakeParameters& p, uint32_t seed);
    void setRecordColor(bool ruby, int32_t index, int32_t corner, float r, float g, float b, uint32_t duration,
                        int32_t curve);

    // The records' running state (not the text itself, which the script
    // lays out again before restoring).
    int serialize(CFile& stream);
    [[nodiscard]] int deserialize(CFile& stream);

    int32_t allShown = 0;
    int32_t typingEnabled = 0;
    int32_t moveOffsetX = 0, moveOffsetY = 0;
    float typingSpeed = 0.29511747f;
    float slowTypingRate = 5.3125f;
    float fastTypingRate = 212.5f;
    float timeScale = 1.0f;
    CAction<Zelta::Vector3D> fontColorTweens[4];
    uint32_t fontColors[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    Zelta::Vector2D center;
    Zelta::Vector2D pivot;
    CAction<float> fadeTween;
    CAction<Zelta::Vector2D> moveTween;
    CAction<Zelta::Vector2D> scaleTween;
    CAction<Zelta::Vector3D> rotateTween;
    CAction<float> transitionTween;
    std::string transitionName;
    float transitionVague = 0.0f;
    CAction<float> typingTween;
    CBezier bezier;
    CTimedNouniformSpline<Zelta::Vector3D> spline;
    std::string ditherName;
    int32_t ditherX = 0, ditherY = 0;
    int32_t ditherEnabled = 0;
    CAfterImage characterAfterImage, rubyAfterImage;
    int32_t blurMode = 0;
    int32_t typingThreshold = -1;
    int32_t characterCount = 0, rubyCount = 0;
    float bounds[4] = {0, 0, 0, 0};
    std::vector<std::array<float, 4>> characterRects;
    int32_t drawnCount = 0;
    int32_t atlasDirty = 0;
    SGlyphCells glyphCells;

    int32_t blendMode = 1;
    int32_t shadowType = 0;
    CAction<Zelta::Vector3D> shadowColorTweens[4];
    uint32_t shadowColors[4] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    float shadowAlpha = 1.0f;
    std::vector<Zelta::Vector2D> shadowOffsets;
    float shadowScale = 1.0f;
    float rubyShadowAlpha = 1.0f;
    std::vector<Zelta::Vector2D> rubyShadowOffsets;
    int32_t shadowSpriteDirty = 1;
    float shadowOpacity = 0.0f;
    float shadowPower = 0.0f;
    int32_t shadowLevel = 0;
    float shadowDensity = 0.0f;
    int32_t textureFiltering = 0;
    int32_t drawnDirty = 1;
    int32_t geometryDirty = 1;
    int32_t fontColorDirty = 0, shadowColorDirty = 0;
    int32_t recordsDirty = 0;
    int32_t transitionDirty = 0;
    int32_t capacityDirty = 0;
    Zelta::Vector3D scale3{1.0f, 1.0f, 1.0f};
    CountedRef<CEffectShake> shakeEffect;

    // Engine objects, for the owner and tests.
    Zelta::ISprite2D* getCharacterSprite() const { return m_characterSprite.Get(); }
    Zelta::ISprite2D* getRubySprite() const { return m_rubySprite.Get(); }
    Zelta::ISprite2D* getShadowSprite() const { return m_shadowSprite.Get(); }
    Zelta::ITexture* getAtlasTexture() const { return m_atlasTexture.Get(); }
    Zelta::ITexture* getShadowTarget() const { return m_shadowTarget.Get(); }
    Zelta::ITexture* getTransitionTexture() const { return m_transitionTexture.Get(); }
    const Zelta::Matrix4x4& getWorld() const { return m_world; }

protected:
    // Makes or moves the records and computes their corners: 0, or -1 for a
    // missing font (everything cleared) or rejected markup. The horizontal
    // layout here; the variants bring their own.
    virtual int layoutRecords(const std::string& appended) { return CTextLayout::layout(appended); }
    // The pen that print's pitch moves: along the line.
    virtual int32_t& printPen() { return penX; }

private:
    // True, said once, when no atlas can hold the glyphs the text would
    // have with the appended markup: known before any of them is drawn.
    bool atlasRefused(const std::string& appended);
    std::string m_atlasRefusalSaid;

    // Watches the surface named by the transition mask; drops the mask when
    // the surface is destroyed.
    class CTransitionCallback : public CTextureWacher::ICallback {
    public:
        explicit CTransitionCallback(CText* owner) : m_owner(owner) {}
        void onTextureDeleted() override { m_owner->loadTransitionMask(std::string(), 0); }

    private:
        CText* m_owner;
    };

    template <class F>
    void forEachSprite(F&& f)
    {
        if (m_characterSprite.Get()) f(m_characterSprite.Get());
        if (m_rubySprite.Get()) f(m_rubySprite.Get());
    }
    STextCharacter* recordAt(bool ruby, int32_t index);
    void buildAtlas();
    void startTyping();
    void setQuadCapacities();
    void buildDrawList();
    void replayTrail(CAfterImage& trail, Zelta::ISprite2D* sprite, float g);
    Zelta::Vector2D targetSize();
    Zelta::Vector3D pivotOffset() const;
    void dropTransitionCallback();
    void followPath(const Zelta::Vector3D& point);
    void setTypingTweenTimer(float time);

    Zelta::Ref<Zelta::ISprite2D> m_characterSprite, m_rubySprite, m_shadowSprite;
    Zelta::Ref<Zelta::ITexture> m_atlasTexture, m_shadowTarget, m_transitionTexture;
    CTransitionCallback* m_transitionCallback = nullptr;
    CountedRef<CSpriteMask> m_mask;
    CountedRef<CSpriteDisplacementMap> m_displacementMap;
    Zelta::Matrix4x4 m_world;
};

}  // namespace Ostrel

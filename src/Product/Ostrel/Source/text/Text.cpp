// The text object's life, its setters, typing and per-record effects, the
// per-frame update and the save block. Drawing, the atlas and the shadow
// batch are in TextDraw.cpp.

#include "text/Text.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "Zelta/Graphics.h"
#include "Zelta/NumberCast.h"
#include "app/AppServices.h"
#include "app/Task.h"
#include "app/TextEncoding.h"
#include "sprite/SpriteGeometry.h"
#include "text/Font.h"
#include "text/TextAtlas.h"
#include "text/TextEnglish.h"
#include "text/TextVertical.h"
#include "text/TextSave.h"
#include "text/TextTyping.h"

namespace Ostrel {

namespace {

// Markup enters through create or print, and both hand it to layout, which checks that the glyphs
// can fit an atlas, lays out the records, rebuilds the atlas and restarts typing. Setters that
// change metrics take the same route with an empty string, which skips the atlas and typing steps.
// Effects retarget tweens on the whole text or on one record found through recordAt, and raise
// dirty flags for the drawing side. Each update call then advances the tweens, lets the curve
// paths overwrite the position and raises flags for what moved.
const Zelta::Vector3D kWhite(1.0f, 1.0f, 1.0f);
const Zelta::Vector3D kBlack(0.0f, 0.0f, 0.0f);

// corner < 0: every corner; 0..3 that one; others none.
template <class T, class F>
void forCorners(T (&corners)[4], int32_t corner, F&& f)
{
    if (corner < 0)
        for (T& c : corners) f(c);
    else if (corner < 4)
        f(corners[corner]);
}

// The bytes R, G, B of a packed colour from a 0..1 colour; alpha stays.
uint32_t withRgb(uint32_t packed, const Zelta::Vector3D& c)
{
    // Red sits in the lowest byte and blue in the third. With colour bytes 255, 0, 0, a packed
    // 0x80FFFFFF becomes 0x800000FF.
    return (packed & 0xFF000000u) | uint32_t(colorByte(c.x)) | uint32_t(colorByte(c.y)) << 8 |
           uint32_t(colorByte(c.z)) << 16;
}

// A tween from its present value without power toward the target.
template <class T>
void retarget(CAction<T>& tween, const T& target, uint32_t duration, int32_t curve, float timeScale)
{
    // Starts from nowNoPower because now already has the tween's power multiplied in; starting
    // from now would apply the power a second time.
    tween.setAction(tween.nowNoPower, target, duration, curve);
    // The scale arrives by value, so a caller may pass tween.timeScale itself: it is read before
    // setAction runs and written back after it.
    tween.timeScale = timeScale;
}

}  // namespace

CText::CText(const std::string& textFont, int screenWidth, int screenHeight) : CRenderingTaskObject(std::string())
{
    fontName = textFont;
    fieldWidth = screenWidth;
    fieldHeight = screenHeight;
    // Fade and scale are factors, so they rest at 1: a zero scale would multiply every rectangle
    // away. The zero duration leaves nothing to animate.
    fadeTween.setAction(1.0f, 1.0f, 0, 0);
    scaleTween.setAction(Zelta::Vector2D(1.0f, 1.0f), Zelta::Vector2D(1.0f, 1.0f), 0, 0);
    for (auto& tween : fontColorTweens) tween.setAction(kWhite, kWhite, 0, 0);
    for (auto& tween : shadowColorTweens) tween.setAction(kBlack, kBlack, 0, 0);
    // Without a graphics device both sprites stay empty, and forEachSprite then skips them.
    if (Zelta::IGraphics* device = appGraphics()) {
        Zelta::ITexture* white = device->GetWhiteTexture();
        m_characterSprite = Zelta::Ref<Zelta::ISprite2D>::Adopt(device->CreateSprite2D(white, 1, 1, 1));
        m_rubySprite = Zelta::Ref<Zelta::ISprite2D>::Adopt(device->CreateSprite2D(white, 1, 1, 1));
        // Gives back the reference taken from GetWhiteTexture, and only after both sprites have
        // been made from the texture.
        if (white) white->Release();
    }
    // The same mode as the blendMode member's initial value, so the sprites and the field agree
    // from the start.
    forEachSprite([](Zelta::ISprite2D* sprite) { sprite->SetBlendMode(1); });
    setRenderTarget(nullptr);
}

CText::~CText()
{
    // In a destructor a virtual call stops at this class, so this is CText::clear even when a
    // variant is being destroyed.
    clear();
    // The callback keeps a bare pointer to this text and calls it when the watched surface goes
    // away, so it must not outlive the text.
    dropTransitionCallback();
}

void CText::getSize(Zelta::Vector2D& out)
{
    // The size of the field, not that of the laid-out glyphs, which getExtent gives.
    out = Zelta::Vector2D(static_cast<float>(fieldWidth), static_cast<float>(fieldHeight));
}

int CText::layout(const std::string& appended)
{
    // Only appended text makes glyphs. A refused text keeps nothing a later
    // lay-out would draw the glyphs for; what was shown before a print stays.
    if (!appended.empty() && atlasRefused(appended)) {
        // create stores its text before coming here and has no records yet, so clear takes the
        // refused text out again. A print over visible records skips this.
        if (records.empty()) clear();
        return -1;
    }
    // Virtual, so the variants place the records their own way while the checks and the steps
    // after it stay shared.
    if (layoutRecords(appended) != 0) return -1;
    // A lay-out of the stored text brings no new glyphs, so the atlas and the typing progress are
    // kept; only appended text rebuilds the one and restarts the other.
    if (!appended.empty()) {
        buildAtlas();
        startTyping();
    }
    geometryDirty = recordsDirty = 1;
    return 0;
}

// Works in three steps from cheap to costly: collect the characters not yet in the atlas, test
// them with a generous guessed size, and only if that fails measure each glyph. The atlas and the
// records are not touched.
bool CText::atlasRefused(const std::string& appended)
{
    CFontPool* pool = fontPool ? fontPool : appFontPool();
    CFont* font = pool ? pool->find(fontName) : nullptr;
    CFont* rubyFont = pool ? pool->find(rubyFontName) : nullptr;
    CTextTokenizer tokenizer;
    // Without its fonts or with markup the tokenizer rejects, the layout
    // draws nothing and says why.
    if (!font || !rubyFont || !tokenizer.tokenize(appended, 1)) return false;

    // Every unit of a text run but a line break or a tab becomes a record
    // in each layout: the new characters, each once in its italic form or
    // not (the cell key's italic bit). A small one (the small tag) is drawn
    // with the ruby font by the English layout, with the text font by the
    // others. Readings are left out: a reading without a base is dropped.
    constexpr uint32_t kItalic = 0x40000000u;
    std::unordered_set<uint32_t> held;
    std::vector<std::pair<int32_t, int32_t>> cells;
    // The atlas holds the cells of the records shown (a cleared text keeps
    // its old cells only until its next atlas).
    if (!records.empty())
        for (const auto& [key, cell] : glyphCells) {
            // The top bit is masked off here and in the keys built below, so cells that differ
            // only in that bit count as the same character.
            held.insert(key.code & ~0x80000000u);
            cells.emplace_back(cell.atlasWidth, cell.atlasHeight);
        }
    std::unordered_map<uint32_t, bool> added;  // the key, and whether it is ever small
    // Both flags live outside the walk, so a tag keeps its effect over the following runs until
    // its end tag.
    int italic = 0, small = 0;
    walkTokens(
        tokenizer.lines,
        [&](const STextToken& token) {
            switch (readTextTag(token).kind) {
            case ETextTag::Italic: italic = 1; break;
            case ETextTag::ItalicEnd: italic = 0; break;
            case ETextTag::Small: small = 1; break;
            case ETextTag::SmallEnd: small = 0; break;
            default: break;
            }
        },
        [&](const std::wstring& units) {
            for (const wchar_t unit : units) {
                const auto code = static_cast<uint32_t>(unit);
                if (code == 9 || code == 10 || code == 13) continue;
                const uint32_t key = (code & ~(0x80000000u | kItalic)) | (italic ? kItalic : 0u);
                if (held.count(key)) continue;
                // Once small, a key stays small: a character met first at normal size and later
                // inside a small tag is counted once, with true.
                added[key] = added[key] || small;
            }
        });
    if (added.empty()) return false;

    // Measuring costs a glyph load each: only when cells four times the
    // fonts' own cell would not fit is it worth it.
    int32_t cellWidth = 0, cellHeight = 0, rubyWidth = 0, rubyHeight = 0;
    font->getCellSize(cellWidth, cellHeight);
    rubyFont->getCellSize(rubyWidth, rubyHeight);
    std::vector<std::pair<int32_t, int32_t>> roomy = cells;
    // Twice the larger side both ways gives the four times. With a 24x24 text cell and a 12x12
    // ruby cell, each new character is guessed at 48x48; cells already shown keep their real size.
    roomy.insert(roomy.end(), added.size(), {2 * std::max(cellWidth, rubyWidth), 2 * std::max(cellHeight, rubyHeight)});
    if (!atlasCannotHold(roomy)) return false;

    for (const auto& [key, everSmall] : added) {
        const uint32_t code = key & ~kItalic;
        const int slanted = (key & kItalic) ? 1 : 0;
        int32_t w = 0, h = 0;
        font->measureGlyph(code, slanted, w, h);
        if (everSmall) {
            int32_t rw = 0, rh = 0;
            rubyFont->measureGlyph(code, slanted, rw, rh);
            // Which font will draw the character depends on the layout, so the smaller area counts
            // and a text is not refused on the larger guess. At 30x32 (960) against 14x16 (224),
            // 14x16 is taken. The 64-bit product cannot overflow.
            if (int64_t{rw} * rh < int64_t{w} * h) {
                w = rw;
                h = rh;
            }
        }
        cells.emplace_back(w, h);
    }
    if (!atlasCannotHold(cells)) {
        // Forgets the last message, so the same refusal is reported again if it comes back after a
        // measured text that did fit.
        m_atlasRefusalSaid.clear();
        return false;
    }
    const std::string line = "quillmere_Trial: a text is not shown: the glyphs of its " +
                             std::to_string(added.size()) + " new characters need a glyph atlas past the largest " +
                             std::to_string(Zelta::kMaxTextureSide) + "x" + std::to_string(Zelta::kMaxTextureSide) +
                             " texture\n";
    // Compares the whole line, so repeated attempts with the same number of new characters print
    // once, while another count prints again.
    if (line != m_atlasRefusalSaid) std::fputs(line.c_str(), stderr);
    m_atlasRefusalSaid = line;
    return true;
}

void CText::startTyping()
{
    typingEnabled = 1;
    allShown = 0;
    // The qualification is needed: inside the class the plain name finds this member function, not
    // the free one that works out the range and duration.
    const STypingStart start = Ostrel::startTyping(records, {typingSpeed, slowTypingRate, fastTypingRate});
    typingTween.setAction(0.0f, start.range, start.durationMs, 0);
    // clear replaces the typing tween with a fresh one, and layout may have added records; this
    // hands the text's time scale to all of them.
    setTimeScale(timeScale);
    geometryDirty = recordsDirty = 1;
}

int CText::create(const std::string& newText)
{
    // Runs before the empty check, so an empty text still wipes what was shown, although the
    // result is -1.
    clear();
    if (newText.empty()) return -1;
    text = newText;
    return layout(newText) == 0 ? 0 : -1;
}

int CText::print(const std::string& appended)
{
    if (appended.empty()) return -1;
    if (text.empty()) return create(appended);
    if (!atLineStart) {
        // The first unit that is no line break nor markup decides the pitch.
        WideString units;
        multiByteToWide(kCodePageUtf8, appended, units);
        for (char16_t unit : units) {
            if (unit == u'\n' || unit == u'\r' || unit == u'#' || unit == u'{' || unit == u'}') continue;
            // The wide pitch needs a wide character on both sides of the join: after a wide one,
            // U+3042 gets pitchWide but 'A' gets pitchNarrow. Adding in double avoids the overflow
            // a 32-bit sum could have.
            printPen() = clampedPen(static_cast<double>(printPen()) +
                                    (static_cast<uint32_t>(unit) > 255 && prevWide ? pitchWide : pitchNarrow));
            break;
        }
    }
    if (layout(appended) != 0) return -1;
    // Stored only once the layout has accepted it, so a failed addition never becomes part of the
    // text that relayout uses.
    text += appended;
    return 0;
}

void CText::clear()
{
    text.clear();
    // Qualified to reach the base version; the plain name would call this method again without
    // end.
    CTextLayout::clear();
    allShown = typingEnabled = atlasDirty = 0;
    typingTween = CAction<float>{};
}

void CText::relayout()
{
    // The empty string asks layout to place the stored text again. With no text stored, a changed
    // setting simply waits for the next create.
    if (!text.empty()) layout(std::string());
}

void CText::setField(int32_t width, int32_t height, int32_t type)
{
    fieldWidth = width;
    fieldHeight = height;
    fieldType = type;
    // Comes after all three assignments, so the text is laid out once, with a matching set of
    // values.
    relayout();
}

void CText::setPitchSpace(int32_t wide, int32_t narrow)
{
    pitchWide = wide;
    pitchNarrow = narrow;
    relayout();
}

void CText::setRowSpace(int32_t space)
{
    rowSpace = space;
    relayout();
}

void CText::setRubyOffset(int32_t offset)
{
    rubyOffset = offset;
    relayout();
}

void CText::setRubyMarginRate(float rate)
{
    rubyMarginRate = rate;
    relayout();
}

Zelta::Vector2D CText::getExtent() const
{
    return Zelta::Vector2D(static_cast<float>(extentWidth), static_cast<float>(extentHeight));
}

void CText::getCharacterRect(int32_t index, float out[4])
{
    // Zeros go in first, so an index outside the list leaves a defined result.
    std::fill(out, out + 4, 0.0f);
    const STextCharacter* r = recordAt(false, index);
    if (!r) return;
    const Zelta::Vector2D& move = moveTween.now;
    const Zelta::Vector2D s(scaleTween.now.x * r->scaleTween.now.x, scaleTween.now.y * r->scaleTween.now.y);
    // Offsets add up and scale does not affect them. With move 10, pos 100 and overhang 2, x is
    // 112; with width 24, advanceAdjust 1 and scale 1.5, the width is (1 + 24 - 2) * 1.5 = 34.5.
    out[0] = move.x + r->pos.x + r->moveTween.now.x + static_cast<float>(r->overhang);
    out[1] = move.y + r->pos.y + r->moveTween.now.y;
    out[2] = s.x * static_cast<float>(r->advanceAdjust + r->width - r->overhang);
    float height = static_cast<float>(r->height);
    // A small character reports the text font's cell height instead of its own, so its box is as
    // tall as the line's. If the font is not found the height is 0.
    if (r->small) {
        CFontPool* pool = fontPool ? fontPool : appFontPool();
        int32_t cellWidth = 0, cellHeight = 0;
        if (CFont* font = pool ? pool->find(fontName) : nullptr) font->getCellSize(cellWidth, cellHeight);
        height = static_cast<float>(cellHeight);
    }
    out[3] = s.y * height;
}

void CText::getRubyRect(int32_t index, float out[4])
{
    std::fill(out, out + 4, 0.0f);
    const STextCharacter* r = recordAt(true, index);
    if (!r) return;
    const Zelta::Vector2D s(scaleTween.now.x * r->scaleTween.now.x, scaleTween.now.y * r->scaleTween.now.y);
    // Unlike a character's box, this one uses no overhang or advance adjustment, just the ruby's
    // own position and size.
    out[0] = moveTween.now.x + r->pos.x + r->moveTween.now.x;
    out[1] = moveTween.now.y + r->pos.y + r->moveTween.now.y;
    out[2] = s.x * static_cast<float>(r->width);
    out[3] = s.y * static_cast<float>(r->height);
}

STextCharacter* CText::recordAt(bool ruby, int32_t index)
{
    const auto& list = ruby ? rubies : characters;
    // The one range check behind the rectangle getters and the record effects: its null is what
    // makes them ignore a bad index.
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<size_t>(index)];
}

// Typing.

void CText::setTypingSpeed(float speed)
{
    typingSpeed = speed;
    const float rate = typingRate({typingSpeed, slowTypingRate, fastTypingRate});
    // Keeps the share already typed when the speed changes. With dst 10 and rate 1 the duration is
    // 160; at timer 80, a change to rate 2 gives duration 80 and timer 40. A tween without
    // duration counts as finished.
    const float fraction = typingTween.actionTime > 0.0f ? typingTween.timer / typingTween.actionTime : 1.0f;
    const float duration = rate != 0.0f ? 16.0f / rate * typingTween.dst : 0.0f;
    typingTween.actionTime = static_cast<float>(Zelta::SaturatingCast<uint32_t>(duration + 0.5f));
    // The duration was rounded to a whole number, so the timer can end up above it: 80.4 becomes
    // 80, and a finished timer of 80.4 is cut to 80.
    typingTween.timer = std::clamp(duration * fraction, 0.0f, typingTween.actionTime);
    if (typingTween.actionTime > 0.0f) typingTween.active = 1;
    typingTween.resetNow();
}

void CText::setTypingTweenTimer(float time)
{
    typingTween.setTimer(time);
    // update advances this tween without raising a flag, so a jump of the timer raises them here.
    recordsDirty = geometryDirty = 1;
}

void CText::setTypingTimer(float time) { setTypingTweenTimer(time); }

void CText::pushAll()
{
    allShown = 1;
    // Sets every record to full typed alpha directly, and the timer then goes to the end, so
    // records and tween agree that typing is over.
    for (STextCharacter& record : records) record.typedAlpha = 255.0f;
    setTypingTweenTimer(std::max(typingTween.actionTime, 0.0f));
}

// Whole-object values.

void CText::shake(const STextShakeParameters& p)
{
    // Replaces a shake still running; the new effect knows nothing of the text's time scale until
    // it is set below.
    shakeEffect.reset(new CEffectShake());
    shakeEffect->start(&p.from, &p.to, p.period, p.flag, p.duration, p.curve, p.swingCurve);
    shakeEffect->setTimeScale(timeScale);
}

void CText::randomShake(const STextShakeParameters& p)
{
    shakeEffect.reset(new CEffectRandomShake());
    shakeEffect->start(&p.from, &p.to, p.period, p.flag, p.duration, p.curve, p.swingCurve);
    shakeEffect->setTimeScale(timeScale);
}

// Stores the scale as well as passing it on, because the record effects and shakes started later
// read it from the member.
void CText::setTimeScale(float scale)
{
    timeScale = scale;
    fadeTween.timeScale = moveTween.timeScale = scaleTween.timeScale = rotateTween.timeScale = scale;
    transitionTween.timeScale = typingTween.timeScale = bezier.timeline.timeScale = scale;
    if (shakeEffect) shakeEffect->setTimeScale(scale);
    for (auto& tween : fontColorTweens) tween.timeScale = scale;
    for (STextCharacter& r : records) {
        r.moveTween.timeScale = r.fadeTween.timeScale = r.scaleTween.timeScale = r.rotateTween.timeScale = scale;
        if (r.shake) r.shake->setTimeScale(scale);
        for (auto& tween : r.colorTweens) tween.timeScale = scale;
    }
}

void CText::followPath(const Zelta::Vector3D& point)
{
    // Sets both forms of the position, past the tween's own interpolation. With power 0.5, point
    // (100, 40) gives nowNoPower (100, 40) and now (50, 20), so a later move starts from the
    // unscaled point. The z of the path is dropped.
    moveTween.nowNoPower = Zelta::Vector2D(point.x, point.y);
    moveTween.now = Zelta::Vector2D(point.x * moveTween.power, point.y * moveTween.power);
}

void CText::resetSpline()
{
    // moveTween is not touched, so the text stays where the path left it.
    spline.reset();
    spline.timeline.finish();
}

void CText::beginSpline(uint32_t duration, int32_t curve)
{
    spline.begin(duration, curve);
    // Places the text on the path's first point at once instead of at the next update.
    followPath(spline.current);
    recordsDirty = 1;
}

void CText::setSplineTimer(float time)
{
    spline.setTimer(time);
    followPath(spline.current);
    recordsDirty = 1;
}

void CText::setBezierTimer(float time)
{
    bezier.timeline.setTimer(time);
    // The timer is set on the timeline alone, so the point must be evaluated before current is
    // read.
    bezier.evaluate();
    followPath(bezier.current);
    recordsDirty = 1;
}

void CText::setFontColor(int32_t corner, float r, float g, float b, uint32_t duration, int32_t curve)
{
    // Returns before the flags, so a corner that selects nothing causes no colour work.
    if (corner >= 4) return;
    forCorners(fontColorTweens, corner, [&](CAction<Zelta::Vector3D>& tween) {
        retarget(tween, Zelta::Vector3D(r, g, b), duration, curve, tween.timeScale);
    });
    fontColorDirty = recordsDirty = 1;
}

Zelta::Vector4D CText::getFontColor(int32_t corner) const
{
    // A negative corner means all four in the setter, but there is no single colour to return for
    // that, so it gives zeros here.
    if (corner < 0 || corner > 3) return Zelta::Vector4D(0, 0, 0, 0);
    const Zelta::Vector3D& c = fontColorTweens[corner].now;
    return Zelta::Vector4D(c.x, c.y, c.z, fadeTween.now);
}

void CText::setColorTimer(int32_t corner, float time)
{
    forCorners(fontColorTweens, corner, [&](CAction<Zelta::Vector3D>& tween) { tween.setTimer(time); });
    fontColorDirty = 1;
}

void CText::setShadowColor(int32_t corner, float r, float g, float b, uint32_t duration, int32_t curve)
{
    // The shadow colours keep their own time scale.
    forCorners(shadowColorTweens, corner, [&](CAction<Zelta::Vector3D>& tween) {
        retarget(tween, Zelta::Vector3D(r, g, b), duration, curve, tween.timeScale);
    });
    // A timed change needs no flag here: update raises it as the tween advances.
    if (duration == 0) shadowColorDirty = 1;
}

Zelta::Vector4D CText::getShadowColor(int32_t corner) const
{
    if (corner < 0 || corner > 3) return Zelta::Vector4D(0, 0, 0, 0);
    const Zelta::Vector3D& c = shadowColorTweens[corner].now;
    return Zelta::Vector4D(c.x, c.y, c.z, shadowAlpha);
}

// Per-record effects.

void CText::fadeRecord(bool ruby, int32_t index, float alpha, uint32_t duration, int32_t curve)
{
    STextCharacter* r = recordAt(ruby, index);
    if (!r) return;
    retarget(r->fadeTween, alpha, duration, curve, timeScale);
    // fadeActive is the gate in update: without it the new tween would never advance. The move,
    // scale and rotate versions below follow the same pattern with their own gates.
    r->fadeActive = r->dirty = recordsDirty = 1;
}

void CText::moveRecord(bool ruby, int32_t index, int32_t x, int32_t y, uint32_t duration, int32_t curve)
{
    STextCharacter* r = recordAt(ruby, index);
    if (!r) return;
    // The target is an offset added to the record's laid-out position, not a place on the screen.
    retarget(r->moveTween, Zelta::Vector2D(static_cast<float>(x), static_cast<float>(y)), duration, curve, timeScale);
    r->moveActive = r->dirty = recordsDirty = 1;
}

void CText::scaleRecord(bool ruby, int32_t index, float x, float y, uint32_t duration, int32_t curve)
{
    STextCharacter* r = recordAt(ruby, index);
    if (!r) return;
    // Multiplies with the whole text's scale: 2 here under a text scale of 1.5 shows the record at
    // 3.
    retarget(r->scaleTween, Zelta::Vector2D(x, y), duration, curve, timeScale);
    r->scaleActive = r->dirty = recordsDirty = 1;
}

void CText::rotateRecord(bool ruby, int32_t index, float x, float y, float z, uint32_t duration, int32_t curve)
{
    STextCharacter* r = recordAt(ruby, index);
    if (!r) return;
    retarget(r->rotateTween, Zelta::Vector3D(x, y, z), duration, curve, timeScale);
    r->rotateActive = r->dirty = recordsDirty = 1;
}

void CText::shakeRecord(bool ruby, int32_t index, const STextShakeParameters& p)
{
    STextCharacter* r = recordAt(ruby, index);
    if (!r) return;
    r->shake.reset(new CEffectShake());
    r->shake->start(&p.from, &p.to, p.period, p.flag, p.duration, p.curve, p.swingCurve);
    r->shake->setTimeScale(timeScale);
}

void CText::randomShakeRecord(bool ruby, int32_t index, const STextShakeParameters& p, uint32_t seed)
{
    STextCharacter* r = recordAt(ruby, index);
    if (!r) return;
    auto* effect = new CEffectRandomShake();
    // Seeded before start, so any number drawn from there on comes from the caller's seed. The
    // typed pointer is needed to reach random; after reset the record holds the effect.
    effect->random.Seed(static_cast<int>(seed));
    r->shake.reset(effect);
    r->shake->start(&p.from, &p.to, p.period, p.flag, p.duration, p.curve, p.swingCurve);
    r->shake->setTimeScale(timeScale);
}

void CText::setRecordColor(bool ruby, int32_t index, int32_t corner, float r, float g, float b, uint32_t duration,
                           int32_t curve)
{
    STextCharacter* record = recordAt(ruby, index);
    if (!record) return;
    for (int k = 0; k < 4; ++k) {
        if (corner >= 0 && corner != k) continue;
        CAction<Zelta::Vector3D>& tween = record->colorTweens[k];
        retarget(tween, Zelta::Vector3D(r, g, b), duration, curve, timeScale);
        // A tween left inactive has nothing more for update to report, so its colour goes into the
        // packed value now. An active one is written by update step by step.
        if (!tween.active) record->colors[k] = withRgb(record->colors[k], tween.now);
    }
    record->dirty = record->ownColor = recordsDirty = 1;
}

// The frame.

int CText::update()
{
    // The order decides who sets the position: the move tween first, then the bezier, then the
    // spline, each overwriting the one before. With both paths running, the spline wins.
    if (moveTween.update()) geometryDirty = 1;
    const int32_t mx = Zelta::SaturatingCast<int32_t>(moveTween.now.x);
    const int32_t my = Zelta::SaturatingCast<int32_t>(moveTween.now.y);
    // Catches positions set without the tween advancing, such as a path timer set by hand. The
    // offsets are whole numbers, so a shift that leaves both unchanged raises nothing here.
    if (mx != moveOffsetX || my != moveOffsetY) {
        geometryDirty = 1;
        moveOffsetX = mx;
        moveOffsetY = my;
    }
    if (fadeTween.update()) geometryDirty = 1;
    if (scaleTween.update()) geometryDirty = 1;
    if (rotateTween.update()) geometryDirty = 1;
    if (bezier.update()) {
        followPath(bezier.current);
        geometryDirty = 1;
    }
    if (spline.update()) {
        followPath(spline.current);
        geometryDirty = 1;
    }
    if (typingEnabled) typingTween.update();
    if (shakeEffect && shakeEffect->isActive()) {
        shakeEffect->update();
        geometryDirty = 1;
    }
    if (transitionTween.update()) transitionDirty = 1;

    const auto updateRecord = [](STextCharacter& r) {
        if (r.moveActive && r.moveTween.update()) r.dirty = 1;
        if (r.fadeActive && r.fadeTween.update()) r.dirty = 1;
        if (r.scaleActive && r.scaleTween.update()) r.dirty = 1;
        if (r.rotateActive && r.rotateTween.update()) r.dirty = 1;
        if (r.shake) {
            if (!r.shake->isActive())
                r.shake.reset();
            else
                r.shake->update();
            // Also raised in the pass that drops a finished shake, so the record is rebuilt once
            // more without its last displacement.
            r.dirty = 1;
        }
        // Colour tweens run only for records that were given a colour of their own through
        // setRecordColor.
        if (r.ownColor)
            for (int k = 0; k < 4; ++k)
                if (r.colorTweens[k].update()) {
                    r.colors[k] = withRgb(r.colors[k], r.colorTweens[k].now);
                    r.dirty = 1;
                }
    };
    for (STextCharacter* r : characters) updateRecord(*r);
    for (STextCharacter* r : rubies) updateRecord(*r);
    for (int k = 0; k < 4; ++k) {
        if (fontColorTweens[k].update()) fontColorDirty = 1;
        if (shadowColorTweens[k].update()) shadowColorDirty = 1;
    }
    return 0;
}

CText* CTask::createText(int type)
{
    // The screen size becomes the starting field. Types other than 1 and 2 give the horizontal
    // text, and the caller takes over the new object.
    const int width = appScreenWidth();
    const int height = appScreenHeight();
    if (type == 1) return new CTextEnglish(std::string(), width, height);
    if (type == 2) return new CTextVertical(std::string(), width, height);
    return new CText(std::string(), width, height);
}

// Saving.

int CText::serialize(CFile& stream)
{
    // The members are listed in the same order as in deserialize; a change to one list has to be
    // made in the other.
    return serializeTextState(stream, {shakeEffect, characters, rubies, characterAfterImage, rubyAfterImage,
                                       positionFixRules});
}

int CText::deserialize(CFile& stream)
{
    const int result = deserializeTextState(
        stream, {shakeEffect, characters, rubies, characterAfterImage, rubyAfterImage, positionFixRules});
    // Raised whatever the result is, so a failed restore also leaves the capacities marked for
    // another look.
    capacityDirty = 1;
    return result;
}

}  // namespace Ostrel

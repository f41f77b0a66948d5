/*
 * Gives scripts a textured quad standing in 3D space, showing a picture or a movie, with its own
 * shader constants and device state. Script calls start tweens or change settings and raise
 * m_colorDirty or m_transformDirty. Per frame, update advances the tweens and the movie,
 * prepareDraw turns raised flags into vertices and a world matrix, and addToScene adds the
 * camera's matrices, uploads the constants and queues the draw. That order matters, since the
 * upload must come after the world matrix is written. The tweens, constants and device state
 * outlive a quad, so a new create inherits most settings.
 */
#include "sprite/SQSprite3D.h"

#include <array>

#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "app/AppServices.h"
#include "app/Maths.h"
#include "app/Task.h"
#include "animation/SoundGroups.h"
#include "app/script/ScriptMath.h"
#include "scene/Scene.h"
#include "sprite/Sprite.h"
#include "sprite/SpriteMethodTable.h"

namespace Ostrel::Squirrel {

namespace {

// Room for four matrices of four registers, each register 16 bytes: 4 x 4 x 16 = 256. The register
// numbers below therefore go up in fours, and a fifth matrix would need a larger buffer.
constexpr int kConstantBytes = 256;
constexpr int kWorldRegister = 0;
constexpr int kViewRegister = 4;
constexpr int kProjectionRegister = 8;
// Written once, by the constructor, since its matrix does not depend on quad or camera. It takes x
// from -1..1 to 0..1 and flips y: y = 1 gives 1 * -0.5 + 0.5 = 0, and y = -1 gives 1.
constexpr int kTextureRegister = 12;


unsigned duration(int ms) { return static_cast<unsigned>(ms); }

// Script getters built on this return void in C++; the values reach the script through
// putScriptMathResult, as four floats with 0 in the last.
void putVector(const Zelta::Vector3D& v)
{
    const float values[4] = {v.x, v.y, v.z, 0.0f};
    putScriptMathResult(values, 4);
}

// Starts from where the value stands now, so a tween broken off halfway goes on without a jump. It
// takes nowNoPower and not now, because now already has the power applied and would have it
// applied a second time.
template <class Tween>
void start(Tween& tween, const decltype(tween.dst)& to, int ms, int curve)
{
    tween.setAction(tween.nowNoPower, to, duration(ms), curve);
}

// The matrices here are built with the first step leftmost, and the constants hold them
// transposed. A missing buffer is skipped, which lets callers pass vertexConstants() untested.
void storeTransposed(Zelta::IConstantBuffer* buffer, int registerIndex, const Zelta::Matrix4x4& m)
{
    if (!buffer) return;
    Zelta::Matrix4x4 t;
    t.Transpose(m);
    buffer->SetData(registerIndex, 0, &t, sizeof(t));
}

}  // namespace

SQSprite3D::SQSprite3D(const char* name) : SQRenderingObject(name ? name : "")
{
    const Zelta::Vector3D one(1.0f, 1.0f, 1.0f);
    // Start and target are equal and the time is 0, so scale, colour, fade and volume rest at 1
    // from the beginning; zero would leave the quad without size, black, transparent and silent.
    m_scale.setAction(one, one, 0, 0);
    m_color.setAction(one, one, 0, 0);
    m_fade.setAction(1.0f, 1.0f, 0, 0);
    m_volume.setAction(1.0f, 1.0f, 0, 0);
    Zelta::IGraphics* device = appGraphics();
    // Without a device the object still exists and takes calls; the other methods test m_constants
    // and m_deviceState before using them.
    if (!device) return;
    m_constants = device->CreateConstantBufferSet();
    if (m_constants) m_constants->CreateVSBuffer(0, kConstantBytes);
    m_deviceState = device->CreateDeviceState();
    if (m_deviceState) {
        const float border[4] = {0, 0, 0, 0};
        m_deviceState->SetShader(0x2C, 1);
        m_deviceState->SetConstantBufferSet(m_constants);
        m_deviceState->SetCullMode(2);
        m_deviceState->SetDepth(1, 1, 3);
        m_deviceState->SetTexture(0, nullptr);
        m_deviceState->SetSampler(0, 2, 1, border);
        // The same values that setBlendMode(1) sends, so a quad starts out in alpha mode.
        m_deviceState->SetBlendSeparate(1, 0, 4, 5, 0, 1, 1, 1, 1, 1, 1);
    }
    // Clip space to texture space.
    storeTransposed(
        vertexConstants(), kTextureRegister,
        Zelta::Matrix4x4::GetScaling(0.5f, -0.5f, 1.0f) * Zelta::Matrix4x4::GetTranslation(0.5f, 0.5f, 0.0f));
}

SQSprite3D::~SQSprite3D()
{
    // Must come first: releaseQuad still uses m_deviceState to take the texture out of its slot.
    releaseQuad();
    if (m_deviceState) m_deviceState->Release();
    if (m_constants) m_constants->Release();
}

Zelta::IConstantBuffer* SQSprite3D::vertexConstants() { return m_constants ? m_constants->GetVSBuffer(0) : nullptr; }

// Lets go of what belongs to one quad and nulls the pointers, so it can run again or with nothing
// held. The device state and constants stay, which is why a blend mode set before a create still
// holds after it.
void SQSprite3D::releaseQuad()
{
    if (m_deviceState) m_deviceState->SetTexture(0, nullptr);
    if (m_sprite) m_sprite->Release();
    if (m_movie) m_movie->Release();
    if (m_movieTexture) m_movieTexture->Release();
    deleteMovieVolumeControl(m_volumeControl);
    m_sprite = nullptr;
    m_movie = nullptr;
    m_movieTexture = nullptr;
}

// Common end of both creates. It needs a texture and an m_sprite that are not null, which the
// callers check.
void SQSprite3D::placeQuad(Zelta::ITexture* texture, float x, float y, float z)
{
    // Start and target are the same point, so the quad stands there at once and an earlier move is
    // replaced. Scale, rotation, colour and fade keep their values from before.
    m_move.setAction(Zelta::Vector3D(x, y, z), Zelta::Vector3D(x, y, z), 0, 0);
    const int* size = texture->GetTextureSize();
    m_sourceRect[0] = m_sourceRect[1] = 0;
    m_sourceRect[2] = size ? size[0] : 0;
    m_sourceRect[3] = size ? size[1] : 0;
    m_size = Zelta::Vector2D(static_cast<float>(m_sourceRect[2]), static_cast<float>(m_sourceRect[3]));
    // Writes the indices alone; the vertices follow in prepareDraw, which opens the sprite with
    // the two arguments swapped.
    m_sprite->Begin(0, 1);
    // The index width is the sprite's choice, so the list exists in 32 and 16 bits. Its two
    // triangles, 0-1-2 and 2-1-3, share the edge between corners 1 and 2.
    if (m_sprite->GetIndexSize() == 4) {
        const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
        m_sprite->AddIndices(indices, 6);
    } else {
        const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        m_sprite->AddIndices(indices, 6);
    }
    m_sprite->End();
    // The new sprite has no vertices yet and the size may have changed, so both must be rebuilt
    // even if no colour or position call follows.
    m_transformDirty = m_colorDirty = 1;
    if (m_deviceState) m_deviceState->SetTexture(0, texture);
}

// A second create gives back what the first made; a failed one leaves no
// quad (and so no scene entry).
int SQSprite3D::create(float x, float y, float z, const char* file)
{
    releaseQuad();
    Zelta::IGraphics* device = appGraphics();
    Zelta::ITexture* texture = device ? device->GetTexture(file ? file : "", 0, nullptr) : nullptr;
    if (!texture) return sayIfNotFound(-1, "picture", file ? file : "");
    m_sprite = device->CreateSprite3D(1, texture);
    if (m_sprite) placeQuad(texture, x, y, z);
    // Comes after placeQuad, which still reads the texture's size and puts it in the device state.
    texture->Release();
    return m_sprite ? 0 : -1;
}

int SQSprite3D::createMovie(float x, float y, float z, const char* file, int alphaFromLowerHalf)
{
    releaseQuad();
    Zelta::IGraphics* device = appGraphics();
    Zelta::ICore* core = appCore();
    m_movie = core && device ? core->CreateMovie() : nullptr;
    if (!m_movie) return -1;
    if (m_movie->Open(file ? file : "", alphaFromLowerHalf) < 0) return sayIfNotFound(-1, "movie", file ? file : "");
    // A time scale set before there was a movie was kept in m_timeScale and is handed on here.
    m_movie->SetTimeScale(m_timeScale);
    // Unlike the texture in create, this one stays in a member, because update has the movie write
    // into it.
    m_movieTexture = createMovieTexture(*device, *m_movie);
    m_sprite = m_movieTexture ? device->CreateSprite3D(1, m_movieTexture) : nullptr;
    // By now a movie is open, and perhaps a texture made, so a failure here gives them back before
    // reporting -1.
    if (!m_sprite) {
        releaseQuad();
        return -1;
    }
    placeQuad(m_movieTexture, x, y, z);
    m_volumeControl = newMovieVolumeControl();
    return 0;
}

void SQSprite3D::addSoundGroup(const char* group, int priority, float level)
{
    // The script gives priority before level, while joinSoundGroup takes level first. Without a
    // volume control, as on a picture, the call does nothing.
    if (m_volumeControl) joinSoundGroup(*m_volumeControl, group ? group : "", level, priority);
}

void SQSprite3D::setVolumeControlFadeTime(int upTime, int upCurve, int downTime, int downCurve)
{
    if (m_volumeControl) m_volumeControl->setFadeTimes(upTime, upCurve, downTime, downCurve);
}

void SQSprite3D::setPriority(int priority) { setRenderPriority(*this, priority); }
int SQSprite3D::getPriority() { return renderPriority(*this); }

// enable, op, source, destination per mode: none, alpha, additive,
// subtractive.
void SQSprite3D::setBlendMode(int mode)
{
    static constexpr std::array<std::array<int, 4>, 4> kModes = {{
        {0, 0, 1, 0},
        {1, 0, 4, 5},
        {1, 0, 4, 1},
        {1, 2, 4, 1},
    }};
    // A mode outside 0 to 3 leaves the blending as it was.
    if (mode < 0 || mode > 3 || !m_deviceState) return;
    const auto& m = kModes[static_cast<size_t>(mode)];
    m_deviceState->SetBlendSeparate(m[0], m[1], m[2], m[3], 0, 1, 1, 1, 1, 1, 1);
}

void SQSprite3D::setColor(float r, float g, float b, int ms, int curve)
{
    start(m_color, Zelta::Vector3D(r, g, b), ms, curve);
    // Raised here and not left to update, because a change that takes effect at once may leave no
    // running tween to raise it later. The other tween setters do the same with their flag.
    m_colorDirty = 1;
}

void SQSprite3D::getColor() { putVector(m_color.now); }

void SQSprite3D::move(float x, float y, float z, int ms, int curve)
{
    start(m_move, Zelta::Vector3D(x, y, z), ms, curve);
    m_transformDirty = 1;
}

void SQSprite3D::scale(float x, float y, float z, int ms, int curve)
{
    start(m_scale, Zelta::Vector3D(x, y, z), ms, curve);
    m_transformDirty = 1;
}

void SQSprite3D::rotate(float x, float y, float z, int ms, int curve)
{
    start(m_rotate, Zelta::Vector3D(x, y, z), ms, curve);
    m_transformDirty = 1;
}

void SQSprite3D::fade(float alpha, int ms, int curve)
{
    start(m_fade, alpha, ms, curve);
    m_colorDirty = 1;
}

void SQSprite3D::resetSpline()
{
    // Drops the keys and ends the run, but leaves m_move alone, so the quad stays where the spline
    // had brought it.
    m_spline.keys.clear();
    m_spline.timeline.finish();
}

void SQSprite3D::setSpline(float x, float y, float z, int time, float k)
{
    m_spline.addKey(Zelta::Vector3D(x, y, z), static_cast<float>(duration(time)), k);
}

void SQSprite3D::beginSpline(int ms, int curve)
{
    m_spline.begin(duration(ms), curve);
    // Hands the object's time scale to the new run, so a scale set earlier holds for this spline
    // too.
    m_spline.timeline.timeScale = m_timeScale;
    m_transformDirty = 1;
}

void SQSprite3D::setTimeScale(float scale)
{
    m_timeScale = scale;
    // Reaches the tweens for fade, scale, rotation, position and colour; the volume tween is not
    // among them.
    m_fade.timeScale = m_scale.timeScale = m_rotate.timeScale = m_move.timeScale = m_color.timeScale = scale;
    m_spline.timeline.timeScale = scale;
    if (m_movie) m_movie->SetTimeScale(scale);
}

// ---- movie ----

void SQSprite3D::play(int loops)
{
    // A loop count of 1 from the script is passed on as -1 and other values go through unchanged:
    // play(1) sends -1, play(3) sends 3. setLoop follows the same rule. The sound starts at the
    // volume the tween has now.
    if (m_movie) startMovieSound(*m_movie, m_volumeControl, m_volume.now, false, loops == 1 ? -1 : loops);
}

void SQSprite3D::stop()
{
    if (m_movie) stopMovieSound(*m_movie, m_volumeControl, false);
}

void SQSprite3D::pause()
{
    // Differs from stop just in the last argument, and onResume pairs with it by passing true
    // where play passes false.
    if (m_movie) stopMovieSound(*m_movie, m_volumeControl, true);
}

void SQSprite3D::onResume()
{
    if (m_movie) startMovieSound(*m_movie, m_volumeControl, m_volume.now, true, 0);
}

void SQSprite3D::setLoop(int loops)
{
    if (m_movie) m_movie->SetLoop(loops == 1 ? -1 : loops);
}

void SQSprite3D::seek(int ms)
{
    if (m_movie) m_movie->Seek(ms);
}

int SQSprite3D::getDurationTime() { return m_movie ? m_movie->GetTotalTime() : 0; }

int SQSprite3D::getRemainTime()
{
    if (!m_movie) return 0;
    const int total = m_movie->GetTotalTime();
    // With a total of 5000 and a current time of 1200 this gives 3800.
    return total - m_movie->GetCurrentTime();
}

int SQSprite3D::isPlaying() { return m_movie ? m_movie->IsPlaying() : 0; }
int SQSprite3D::isPaused() { return m_movie ? m_movie->IsPaused() : 0; }

void SQSprite3D::setVolume(float volume, int ms, int curve)
{
    start(m_volume, volume, ms, curve);
    // update applies the volume while the tween is running, so a change that is already finished
    // has to be applied here or it would not be heard.
    if (!m_volume.active) applyMovieVolume();
}

// The volume tween through the sound groups and the movies' sound type.
void SQSprite3D::applyMovieVolume()
{
    // The Ostrel:: prefix is needed: inside the class the plain name finds this member, which
    // hides the namespace function.
    if (m_movie && m_volumeControl) Ostrel::applyMovieVolume(*m_movie, *m_volumeControl, m_volume.now);
}

// The centre is a fraction of the quad's size, where 0.5 is the middle; the pivot below is an
// offset in the size's own units. On a quad 200 wide, a centre x of 0 with a pivot x of 30 shifts
// by (0 - 0.5) * 200 + 30 = -70.
void SQSprite3D::setCenter(float x, float y)
{
    m_center = Zelta::Vector3D(x, y, 0.0f);
    m_transformDirty = 1;
}

void SQSprite3D::setPivot(float x, float y)
{
    m_pivot = Zelta::Vector3D(x, y, 0.0f);
    m_transformDirty = 1;
}

// Gives the size of the source picture; the scale tween does not enter into it.
void SQSprite3D::getSizeVector() { putVector(Zelta::Vector3D(m_size.x, m_size.y, 0.0f)); }
void SQSprite3D::getMove() { putVector(m_move.now); }
void SQSprite3D::getScaleVector() { putVector(m_scale.now); }
void SQSprite3D::getRotate() { putVector(m_rotate.now); }

// ---- timers: the seek rule ----

void SQSprite3D::setFadeTimer(float t)
{
    m_fade.setTimer(t);
    m_colorDirty = 1;
}

void SQSprite3D::setColorTimer(float t)
{
    m_color.setTimer(t);
    m_colorDirty = 1;
}

void SQSprite3D::setScaleTimer(float t)
{
    m_scale.setTimer(t);
    m_transformDirty = 1;
}

void SQSprite3D::setRotateTimer(float t)
{
    m_rotate.setTimer(t);
    m_transformDirty = 1;
}

void SQSprite3D::setMoveTimer(float t)
{
    m_move.setTimer(t);
    m_transformDirty = 1;
}

void SQSprite3D::setSplineTimer(float t)
{
    m_spline.setTimer(t);
    // The spline has no place of its own in the world matrix: its point is written over m_move.
    // Setting nowNoPower as well lets a later move start from here.
    m_move.nowNoPower = m_spline.current;
    m_move.now = ActionDetail::scaled(m_spline.current, m_move.power);
    m_transformDirty = 1;
}

void SQSprite3D::setVolumeTimer(float t)
{
    m_volume.setTimer(t);
    // Applied at once, so that the sound follows a seek even when no tween is running.
    applyMovieVolume();
}

// ---- frame hooks ----

int SQSprite3D::update()
{
    if (m_movie) {
        m_movie->UpdateTexture(m_movieTexture);
        const bool fading = m_volume.update() != 0;
        // The volume control can be changing by itself while the tween rests, so its own activity
        // is also a reason to apply the volume again.
        if (fading || (m_volumeControl && m_volumeControl->isActive())) applyMovieVolume();
    }
    if (m_color.update()) m_colorDirty = 1;
    if (m_fade.update()) m_colorDirty = 1;
    // The single | is deliberate in effect: it runs the three updates whatever they return. With
    // || a moving position would keep scale and rotation from advancing in that frame.
    if (m_move.update() | m_scale.update() | m_rotate.update()) m_transformDirty = 1;
    // Comes after m_move.update(), so while a spline runs its point wins over a move.
    if (m_spline.update()) {
        m_transformDirty = 1;
        m_move.nowNoPower = m_spline.current;
        m_move.now = ActionDetail::scaled(m_spline.current, m_move.power);
    }
    return 0;
}

int SQSprite3D::prepareDraw()
{
    // With no sprite the flag stays raised, so a colour or fade set before a create reaches the
    // vertices once there is a quad.
    if (m_colorDirty && m_sprite) {
        m_colorBytes[0] = colorByte(m_color.now.x);
        m_colorBytes[1] = colorByte(m_color.now.y);
        m_colorBytes[2] = colorByte(m_color.now.z);
        // The fade travels as the fourth colour byte, which is why fade calls raise m_colorDirty.
        m_colorBytes[3] = colorByte(m_fade.now);
        const Zelta::Matrix4x4 identity;
        const float size[2] = {static_cast<float>(m_sourceRect[2]), static_cast<float>(m_sourceRect[3])};
        const float rect[4] = {static_cast<float>(m_sourceRect[0]), static_cast<float>(m_sourceRect[1]), size[0],
                               size[1]};
        // Rewrites the vertices alone; the indices from placeQuad stay in use.
        m_sprite->Begin(1, 0);
        m_sprite->AddQuad(&identity, size, m_colorBytes, rect);
        m_sprite->End();
        m_colorDirty = 0;
    }
    if (m_transformDirty) {
        // The centre point to the origin, then scale, rotate, move.
        const Zelta::Vector3D shift((m_center.x - 0.5f) * m_size.x + m_pivot.x,
                                    (m_center.y - 0.5f) * m_size.y + m_pivot.y, m_pivot.z);
        // Read from left to right. The shift must come first so that scaling and rotation turn
        // about the chosen point, and the move last so that neither affects the position. With
        // centre 0.5 and pivot 0 the shift is 0.
        m_world = Zelta::Matrix4x4::GetTranslation(-shift.x, -shift.y, -shift.z) *
                  Zelta::Matrix4x4::GetScaling(m_scale.now.x, m_scale.now.y, m_scale.now.z) *
                  Zelta::Matrix4x4::GetRotationZXY(m_rotate.now.x, m_rotate.now.y, m_rotate.now.z) *
                  Zelta::Matrix4x4::GetTranslation(m_move.now.x, m_move.now.y, m_move.now.z);
        storeTransposed(vertexConstants(), kWorldRegister, m_world);
        m_transformDirty = 0;
    }
    return 0;
}

// The scene's camera gives the view and projection; the quad is drawn when
// the scene's passes reach its entry (none while start-up keeps the default
// pipeline off). A quad that was never made takes no place in a scene.
int SQSprite3D::addToScene(CScene* scene)
{
    if (getErase() || !m_sprite || !scene) return 0;
    if (Zelta::ICamera* camera = scene->getCamera()) {
        // A matrix the camera does not supply leaves the registers with what they held before.
        if (const Zelta::Matrix4x4* view = camera->GetViewMatrix())
            storeTransposed(vertexConstants(), kViewRegister, *view);
        if (const Zelta::Matrix4x4* projection = camera->GetProjectionMatrix())
            storeTransposed(vertexConstants(), kProjectionRegister, *projection);
    }
    // Uploads the world matrix from prepareDraw together with the camera's two, so it has to
    // follow both.
    if (m_constants) m_constants->UpdateAll();
    // The draw callback holds this pointer and not the object, so a later create does not change
    // which quad the entry draws.
    Zelta::ISprite3D* sprite = m_sprite;
    scene->addRenderEntry(
        sprite, m_deviceState, m_constants, [](CScene&, Zelta::IConstantBufferSet*) {}, {},
        [sprite](CScene&) { sprite->Draw(); }, nullptr);
    return 1;
}

// ---- registration ----

void SQSprite3D::registerClass()
{
    using T = SQSprite3D;
    SqPlus::SQClassDef<T> definition("SQSprite3D");
    SquirrelObject& c = definition.RegisterNamedConstructor();
#define OSTREL_OWN(name) OSTREL_METHOD(SQSprite3D, name)
    // Script names and C++ names differ in three places: getSize, getScale and getTotalTime. The
    // last is bound to getDurationTime, so both names give the same number.
    static const auto own = std::to_array<MethodEntry>({
        OSTREL_OWN(create), OSTREL_OWN(createMovie), OSTREL_OWN(setBlendMode), OSTREL_OWN(setColor),
        OSTREL_OWN(getColor), OSTREL_OWN(move), OSTREL_OWN(scale), OSTREL_OWN(rotate), OSTREL_OWN(fade),
        OSTREL_OWN(resetSpline), OSTREL_OWN(setSpline), OSTREL_OWN(beginSpline), OSTREL_OWN(setTimeScale),
        OSTREL_OWN(play), OSTREL_OWN(stop), OSTREL_OWN(pause), OSTREL_OWN(onResume), OSTREL_OWN(setVolume),
        OSTREL_OWN(setLoop), OSTREL_OWN(seek), OSTREL_OWN(setCenter), OSTREL_OWN(setPivot),
        MethodEntry{"getSize", &bindEntry<T, &SQSprite3D::getSizeVector>}, OSTREL_OWN(getFade),
        OSTREL_OWN(getMove), MethodEntry{"getScale", &bindEntry<T, &SQSprite3D::getScaleVector>},
        OSTREL_OWN(getRotate), OSTREL_OWN(getDurationTime), OSTREL_OWN(getRemainTime),
        MethodEntry{"getTotalTime", &bindEntry<T, &SQSprite3D::getDurationTime>}, OSTREL_OWN(getVolume),
        OSTREL_OWN(isFading), OSTREL_OWN(isMoving), OSTREL_OWN(isScaling), OSTREL_OWN(isRotating),
        OSTREL_OWN(isPlaying), OSTREL_OWN(isPaused), OSTREL_OWN(addSoundGroup), OSTREL_OWN(setVolumeControlFadeTime),
        OSTREL_OWN(getFadeTimer), OSTREL_OWN(getScaleTimer), OSTREL_OWN(getRotateTimer), OSTREL_OWN(getMoveTimer),
        OSTREL_OWN(getColorTimer), OSTREL_OWN(getSplineTimer), OSTREL_OWN(getVolumeTimer), OSTREL_OWN(setFadeTimer),
        OSTREL_OWN(setScaleTimer), OSTREL_OWN(setRotateTimer), OSTREL_OWN(setMoveTimer), OSTREL_OWN(setColorTimer),
        OSTREL_OWN(setSplineTimer), OSTREL_OWN(setVolumeTimer),
    });
#undef OSTREL_OWN
    registerRenderingMethods<T>(definition.VM(), c);
    const std::vector<std::string> order = methodNames(
        "create createMovie setBlendMode setColor getColor move scale "
        "rotate fade resetSpline setSpline beginSpline setTimeScale play stop pause onResume setVolume setLoop seek "
        "setCenter setPivot getSize getFade getMove getScale getRotate getDurationTime getRemainTime getTotalTime "
        "getVolume isFading isMoving isScaling isRotating isPlaying isPaused addSoundGroup "
        "setVolumeControlFadeTime getFadeTimer getScaleTimer getRotateTimer getMoveTimer getColorTimer "
        "getSplineTimer getVolumeTimer setFadeTimer setScaleTimer setRotateTimer setMoveTimer setColorTimer "
        "setSplineTimer setVolumeTimer");
    // The shared table is empty here, unlike in SQSprite, so each name in order needs its entry in
    // own.
    bindMethods(definition.VM(), c, order, own, {});
}

}  // namespace Ostrel::Squirrel

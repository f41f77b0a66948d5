/*
 * Builds and steers a smoke object drawn as layers of textured ribbons, and exposes it to Squirrel
 * scripts. Script creates the smoke from a picture, adds layers from tables, then calls setters
 * that mostly start CAction tweens from the present value. Create has to succeed before blend
 * mode, mask or displacement map take effect, since these act on the sprite made there. Layers
 * live in one list that table reading can change, because a table's delegate may run script, so
 * values are gathered before a layer is touched. Reaction to a vanished transition surface goes
 * through a callback registered with the texture watcher, which ends up back in the mask loader.
 */
#include "particle/SQSmoke.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <new>
#include <optional>

#include <sys/mman.h>

#include "Zelta/Allocation.h"
#include "Zelta/Graphics.h"
#include "Zelta/Matrix4x4.h"
#include "app/AppServices.h"
#include "sprite/SQRenderObject.h"
#include "sprite/SpriteDisplacementMap.h"
#include "sprite/SpriteMask.h"
#include "sprite/SpriteRenderTarget.h"
#include "app/Task.h"
#include "app/script/ScriptMath.h"
#include "app/script/RenderingMethods.h"
#include "app/script/SqPlus.h"
#include "app/script/TableReaders.h"
#include "sprite/TextureWacher.h"

namespace Ostrel::Squirrel {

namespace {

// Script durations in frames; a negative one runs no time at all.
unsigned frames(int value) { return value < 0 ? 0u : static_cast<unsigned>(value); }

// Settles an action on one value: start and target are equal and the duration is zero, so any
// tween in progress is replaced. Used for starting values and to cut short a noise leg.
template <class T>
void setNow(CAction<T>& action, const T& value)
{
    action.setAction(value, value, 0, 0);
}

// Retargets an action from where it stands, taken from nowNoPower and not from now, so a call in
// mid-tween carries on without going back to the old start. The duration passes through frames():
// a plain cast would turn -1 into 4294967295 frames.
template <class T>
void moveTo(CAction<T>& action, const T& target, int time, int tempo)
{
    action.setAction(action.nowNoPower, target, frames(time), tempo);
}

// The vector getters return void and hand their result to script through here. The result has four
// floats, so the last is filled with 0.
void putVector(const Zelta::Vector3D& v)
{
    const float values[4] = {v.x, v.y, v.z, 0.0f};
    putScriptMathResult(values, 4);
}

// May be null; both callers test it before use.
CTextureWacher* watcher() { return appTextureWatcher(); }

// The noise bounds a table gives under one key; what it leaves out stays
// unset.
struct NoiseBounds {
    bool present = false;
    std::optional<float> min, max;
    std::optional<int> minTime, maxTime, tempo;
};

// Only reads, and leaves the parameter alone, so a caller can collect everything before it touches
// a layer. A key that is there but gives no bounds still counts as present, which is enough for
// setLayerParameter to end the running leg.
NoiseBounds readNoiseBounds(const SquirrelObject& table, const char* key)
{
    NoiseBounds bounds;
    if (table.GetType() != OT_TABLE || !table.HasSlot(key)) return bounds;
    bounds.present = true;
    const SquirrelObject given = table.GetSlotValue(key);
    bounds.min = tableFloat(given, "min");
    bounds.max = tableFloat(given, "max");
    bounds.minTime = tableInt(given, "min_time");
    bounds.maxTime = tableInt(given, "max_time");
    bounds.tempo = tableInt(given, "tempo");
    return bounds;
}

// Puts the bounds given over the parameter's (its value stays); whether
// the key was present.
bool applyNoiseBounds(const NoiseBounds& bounds, SQSmoke::NoiseParameter& noise)
{
    if (!bounds.present) return false;
    noise.min = bounds.min.value_or(noise.min);
    noise.max = bounds.max.value_or(noise.max);
    noise.min_time = bounds.minTime.value_or(noise.min_time);
    noise.max_time = bounds.maxTime.value_or(noise.max_time);
    noise.tempo = bounds.tempo.value_or(noise.tempo);
    // Times compare unsigned: a negative time counts as very long.
    if (static_cast<uint32_t>(noise.min_time) > static_cast<uint32_t>(noise.max_time))
        std::swap(noise.min_time, noise.max_time);
    // Filling in one bound from the old pair can cross them. With 0.9 to 1.1 stored and only min =
    // 1.5 given, the pair becomes 1.5 and 1.1, and the swap leaves 1.1 to 1.5.
    if (noise.min > noise.max) std::swap(noise.min, noise.max);
    return true;
}


}  // namespace

// Tells its smoke when the transition's mask surface goes away, so the
// smoke stops using the texture.
class SQSmoke::CTransitionCallback : public CTextureWacher::ICallback {
public:
    explicit CTransitionCallback(SQSmoke* smoke) : m_smoke(smoke) {}
    void onTextureDeleted() override
    {
        // The smoke releases this callback on the way: touch nothing after.
        SQSmoke* smoke = m_smoke;
        // A callback is kept only for a mask stored under a non-empty name, so this empty name
        // gets past the loader's same-name check. The loader then drops the texture reference and
        // gives the sprite a null transition texture.
        smoke->loadTransitionMask(std::string(), 0);
    }

private:
    // Plain pointer, not a counted reference. It stays valid because the smoke's destructor takes
    // the callback out of the watcher first.
    SQSmoke* m_smoke;
};

// Builds the curves for the default tempos at once, so that a layer has matching curves even
// before any table is read.
SQSmoke::Layer::Layer()
{
    rebuildCurves();
}

// The two curves are derived from alpha_tempo and tail_alpha_tempo. Call this after changing
// either, or the layer keeps fading by the old shape.
void SQSmoke::Layer::rebuildCurves()
{
    alphaCurve = makeAlphaCurve(alpha_tempo);
    tailAlphaCurve = makeTailAlphaCurve(tail_alpha_tempo);
}

// Takes the store straight from the system as an anonymous private mapping, whose pages read as
// zero and use memory only once touched. Follows the allocator contract by throwing bad_alloc on
// failure.
template <class T>
T* SQSmoke::ZeroPages<T>::allocate(size_t count)
{
    // Guards the multiplication below: a count above this limit would wrap to a small byte size
    // and map far too little.
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    // mmap refuses a length of zero, so a count of 0 asks for 0 + 1 = 1 byte, which the system
    // rounds up to a page. Failure is reported as MAP_FAILED, not as null.
    void* mapped = ::mmap(nullptr, count * sizeof(T) + (count == 0), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    // A ribbon mostly reaches a small part of its store: where the system
    // would back any mapping with 2 MiB pages, this one keeps small ones.
    ::madvise(mapped, count * sizeof(T) + (count == 0), MADV_NOHUGEPAGE);
    return static_cast<T*>(mapped);
}

// The length has to be computed just as in allocate, including the extra byte for a count of 0,
// since munmap also refuses a zero length.
template <class T>
void SQSmoke::ZeroPages<T>::deallocate(T* points, size_t count) noexcept
{
    if (points) ::munmap(points, count * sizeof(T) + (count == 0));
}

// The member bodies are defined in this source file, so this instantiation provides them to any
// other file that uses the allocator for ribbon points.
template struct SQSmoke::ZeroPages<SQSmoke::RibbonPoint>;

// Gives every action a neutral settled value: no offset or rotation, unit scale, white, and 1 for
// fade, transition and frequency. No sprite exists until create is called.
SQSmoke::SQSmoke(const char* name) : SQRenderingObject(name ? name : "")
{
    setNow(m_move, Zelta::Vector3D(0.0f, 0.0f, 0.0f));
    setNow(m_fade, 1.0f);
    setNow(m_scale, Zelta::Vector3D(1.0f, 1.0f, 1.0f));
    setNow(m_rotation, Zelta::Vector3D(0.0f, 0.0f, 0.0f));
    setNow(m_colour, Zelta::Vector4D(1.0f, 1.0f, 1.0f, 1.0f));
    setNow(m_transition, 1.0f);
    setNow(m_frequency, 1.0f);
}

SQSmoke::~SQSmoke()
{
    // Has to happen while the smoke is still whole, because the callback holds a plain pointer to
    // it and the watcher could otherwise call into a destroyed object.
    dropTransitionCallback();
    releaseAndClear(m_displacementMap);
    releaseAndClear(m_mask);
}

// The sprite is detached from the mask and the map before the references are released, so it is
// not left pointing at engine objects whose owners may go away with them.
void SQSmoke::dropRelations()
{
    SQRenderingObject::dropRelations();
    if (m_sprite) {
        m_sprite->SetMask(nullptr);
        m_sprite->SetDisplacementMap(nullptr);
    }
    releaseAndClear(m_displacementMap);
    releaseAndClear(m_mask);
}

// Unregisters before releasing, so the watcher is not left with a callback the smoke has given up.
// Does nothing when no callback is held, which lets create, the mask loader and the destructor
// call it freely.
void SQSmoke::dropTransitionCallback()
{
    if (!m_transitionCallback) return;
    if (CTextureWacher* w = watcher()) w->removeCallback(m_transitionCallback);
    releaseAndClear(m_transitionCallback);
}

void SQSmoke::setPriority(int priority) { setRenderPriority(*this, priority); }

int SQSmoke::getPriority() { return renderPriority(*this); }

// Returns 0 on success and -1 on failure. May be called again: the sprite, mask, map and camera of
// the earlier call are dropped first, even if this one then fails. Layers and running tweens are
// left as they are.
int SQSmoke::create(const char* file)
{
    dropTransitionCallback();
    m_sprite.Reset();
    releaseAndClear(m_displacementMap);
    releaseAndClear(m_mask);
    m_transitionMask.Reset();
    m_camera.Reset();

    Zelta::IGraphics* device = appGraphics();
    if (!device) return -1;
    auto texture = Zelta::Ref<Zelta::ITexture>::Adopt(device->GetTexture(file ? file : "", 0, nullptr));
    // The smoke is made without its picture all the same.
    if (!texture) sayIfNotFound(-1, "picture", file ? file : "");
    const int* size = texture ? texture->GetTextureSize() : nullptr;
    // Without a picture both sizes are 0, and the sprite is still requested with a null texture.
    m_textureWidth = size ? static_cast<float>(size[0]) : 0.0f;
    m_textureHeight = size ? static_cast<float>(size[1]) : 0.0f;
    // With a picture, the batch is refused only when the room for its
    // quads cannot be had; a missing picture was said above.
    const bool hadPicture = texture.Get() != nullptr;
    m_sprite = Zelta::Ref<Zelta::ISprite2D>::Adopt(device->CreateSprite2D(texture.Get(), kQuadCapacity, 1, 1));
    if (!m_sprite) {
        if (hadPicture)
            std::fprintf(stderr,
                         "quillmere_Trial: the smoke \"%s\" cannot be made: memory ran out for its batch of %d "
                         "quads\n",
                         getName().c_str(), kQuadCapacity);
        return -1;
    }
    m_sprite->SetBlendMode(Zelta::Alpha);
    m_sprite->SetTextureFiltering(1);
    const float uvOffset[2] = {0.0f, 0.00001f};
    m_sprite->SetUVOffset(uvOffset);
    texture.Reset();

    // The count goes back to zero before the store is replaced, so it does not refer to points of
    // the old store. The new store is swapped in whole, and the old one is freed with the
    // temporary.
    m_pointCount = 0;
    if (!Zelta::TryAllocate([&] { PointStore(kPointCapacity).swap(m_points); })) {
        m_points.clear();
        // Dropping the sprite marks the smoke as not made: the setters that need it test this
        // pointer.
        m_sprite.Reset();
        std::fprintf(stderr, "quillmere_Trial: the smoke \"%s\" cannot be made: memory ran out for its %u ribbon points\n",
                     getName().c_str(), kPointCapacity);
        return -1;
    }
    // Comes last, so a create that fails returns without attaching the smoke to its task.
    setParent(getOwnerTask());
    return 0;
}

// Builds the local matrix from the current tween values, then the world matrix from it and the
// parent's. Factors apply from left to right: scale, rotation, translation.
bool SQSmoke::transformSelf()
{
    Zelta::Vector2D size;
    getParentSize(size);
    const Zelta::Vector3D& s = m_scale.now;
    const Zelta::Vector3D& r = m_rotation.now;
    Zelta::Vector3D m = m_move.now;
    Zelta::Matrix4x4 local = Zelta::Matrix4x4::GetScaling(s.x, s.y, s.z) * Zelta::Matrix4x4::GetRotationZXY(-r.x, -r.y, -r.z);
    if (m_camera) {
        // Scales the position about the centre of the parent's area instead of its corner. With a
        // width of 1280 and a factor of 0.5, x = 0 becomes 0 + (1280 - 640) * 0.5 = 320, while x =
        // 640 stays 640.
        m.x = m.x * m_cameraScale.x + (size.x - size.x * m_cameraScale.x) * 0.5f;
        m.y = m.y * m_cameraScale.y + (size.y - size.y * m_cameraScale.y) * 0.5f;
    }
    // Script positions start at the top left with y downwards; the matrix wants the origin in the
    // centre with y upwards. In a 1280 by 720 parent, (0, 0) ends at (-640, 360) and (640, 360) at
    // (0, 0).
    local = local * Zelta::Matrix4x4::GetTranslation(m.x, -m.y, m.z) *
            Zelta::Matrix4x4::GetTranslation(-0.5f * size.x, 0.5f * size.y, 0.0f);
    localMatrix = local;
    if (CFrame* parent = getParent()) {
        worldMatrix = local * parent->worldMatrix;
        const Zelta::Vector3D own = getScale();
        const Zelta::Vector3D theirs = parent->getScale();
        const Zelta::Vector3D position = parent->worldMatrix.GetPosition();
        // Stretches the offset that came from the parent by the ratio of the two scales. A parent
        // at x = 100 with scale 1 and a smoke with scale 2 gives 200, so 100 is added below; equal
        // scales add nothing.
        const Zelta::Vector3D scaled(position.x * own.x / theirs.x, position.y * own.y / theirs.y,
                                     position.z * own.z / theirs.z);
        worldMatrix = worldMatrix * Zelta::Matrix4x4::GetTranslation(scaled.x - position.x, scaled.y - position.y,
                                                                     scaled.z - position.z);
    } else {
        worldMatrix = local;
    }
    return true;
}

// Anything but a table is ignored. Each missing key falls back to the default given here, so an
// empty table still yields a complete layer.
void SQSmoke::addLayer(SquirrelObject table)
{
    if (table.GetType() != OT_TABLE) return;
    // The layer is built apart and added last: reading the table runs script
    // when it has a delegate, and that script may add or remove layers of this
    // very smoke meanwhile.
    Layer layer;
    setNow(layer.pinch, 0.0f);
    layer.phase = 0.0f;
    layer.scroll = 0.0f;

    auto plain = [&](const char* key, CAction<float>& value, float fallback) {
        setNow(value, tableFloat(table, key).value_or(fallback));
    };
    // Defaults go in first and the table's bounds over them, so a table may give just some: with
    // min = 0.5 alone, a 0.9 to 1.1 parameter ranges from 0.5 to 1.1. The value starts settled,
    // whatever bounds are given.
    auto noise = [&](const char* key, NoiseParameter& parameter, float min, float max, float value) {
        parameter.min = min;
        parameter.max = max;
        parameter.min_time = 3000;
        parameter.max_time = 5000;
        parameter.tempo = 17;
        setNow(parameter.value, value);
        applyNoiseBounds(readNoiseBounds(table, key), parameter);
    };
    layer.base_uv = tableFloat(table, "base_uv").value_or(layer.base_uv);
    plain("width", layer.width, 400.0f);
    noise("width_noise", layer.width_noise, 0.9f, 1.1f, 1.0f);
    noise("width_phase_noise", layer.width_phase_noise, 0.0f, 0.3f, 0.0f);
    plain("wave_x", layer.wave_x, 1.5f);
    plain("wave_y", layer.wave_y, 2.5f);
    plain("break_y", layer.break_y, 0.5f);
    noise("break_y_noise", layer.break_y_noise, 0.9f, 1.1f, 1.0f);
    plain("spread_x", layer.spread_x, 0.09f);
    plain("amp_y", layer.amp_y, 45.0f);
    noise("amp_y_noise", layer.amp_y_noise, 0.9f, 1.1f, 1.0f);
    plain("speed_y", layer.speed_y, 3.0f);
    plain("tickness", layer.tickness, 3.0f);
    plain("length", layer.length, 1024.0f);
    plain("phase_shift", layer.phase_shift, 0.0f);
    noise("phase_noise", layer.phase_noise, 0.0f, 0.3f, 0.0f);
    plain("fade", layer.fade, 1.0f);
    // Channels are optional one by one here, unlike in setLayerParameter: a missing one stays at
    // 1. The fourth component is not read from the table.
    Zelta::Vector4D colour(1.0f, 1.0f, 1.0f, 1.0f);
    if (table.HasSlot("color")) {
        const SquirrelObject rgb = table.GetSlotValue("color");
        colour.x = tableFloat(rgb, "r").value_or(colour.x);
        colour.y = tableFloat(rgb, "g").value_or(colour.y);
        colour.z = tableFloat(rgb, "b").value_or(colour.z);
    }
    setNow(layer.color, colour);
    plain("wind", layer.wind, 0.0f);
    noise("wind_noise", layer.wind_noise, 0.9f, 1.1f, 1.0f);
    layer.alpha_tempo = tableInt(table, "alpha_tempo").value_or(1);
    plain("tail_length", layer.tail_length, 16.0f);
    layer.tail_alpha_tempo = tableInt(table, "tail_alpha_tempo").value_or(2);
    // The constructor built the curves for the default tempos, so they are made again now that
    // both tempos are read. setLayerParameter does not offer these keys and so needs no rebuild.
    layer.rebuildCurves();
    m_layers.push_back(layer);
}

// Changes an existing layer: plain values and colour glide to their targets over the given time
// and tempo, while noise parameters take new bounds at once. Keys that are absent leave their
// tweens running.
void SQSmoke::setLayerParameter(int index, SquirrelObject table, int time, int tempo)
{
    // The cast covers negative indices too: -1 becomes 4294967295 and fails the size test.
    if (table.GetType() != OT_TABLE || static_cast<uint32_t>(index) >= m_layers.size()) return;
    // Every value is read before the layer is touched, and the layer is
    // looked up again after: reading runs script when the table has a
    // delegate, and that script may add or remove layers meanwhile.
    struct Entry {
        const char* key;
        // Each entry sets exactly one of the two member pointers. The loops below rely on that: a
        // null plain pointer means the noise pointer is used.
        CAction<float> Layer::*plain;
        NoiseParameter Layer::*noise;
    };
    static constexpr Entry kEntries[] = {
        {"width", &Layer::width, nullptr},
        {"width_noise", nullptr, &Layer::width_noise},
        {"width_phase_noise", nullptr, &Layer::width_phase_noise},
        {"wave_x", &Layer::wave_x, nullptr},
        {"wave_y", &Layer::wave_y, nullptr},
        {"break_y", &Layer::break_y, nullptr},
        {"break_y_noise", nullptr, &Layer::break_y_noise},
        {"spread_x", &Layer::spread_x, nullptr},
        {"amp_y", &Layer::amp_y, nullptr},
        {"amp_y_noise", nullptr, &Layer::amp_y_noise},
        {"speed_y", &Layer::speed_y, nullptr},
        {"tickness", &Layer::tickness, nullptr},
        {"length", &Layer::length, nullptr},
        {"tail_length", &Layer::tail_length, nullptr},
        {"phase_shift", &Layer::phase_shift, nullptr},
        {"phase_noise", nullptr, &Layer::phase_noise},
        {"fade", &Layer::fade, nullptr},
        {"wind", &Layer::wind, nullptr},
        {"wind_noise", nullptr, &Layer::wind_noise},
    };
    constexpr size_t kCount = std::size(kEntries);
    std::optional<float> targets[kCount];
    NoiseBounds bounds[kCount];
    for (size_t i = 0; i < kCount; ++i) {
        if (kEntries[i].plain) targets[i] = tableFloat(table, kEntries[i].key);
        else bounds[i] = readNoiseBounds(table, kEntries[i].key);
    }
    std::optional<Zelta::Vector4D> colour;
    if (table.HasSlot("color")) {
        const SquirrelObject rgb = table.GetSlotValue("color");
        std::optional<float> r, g, b;
        // A colour needs all three channels. With r and g but no b the condition fails, the colour
        // stays unset and the layer keeps its tween.
        if ((r = tableFloat(rgb, "r")) && (g = tableFloat(rgb, "g")) && (b = tableFloat(rgb, "b")))
            colour = Zelta::Vector4D(*r, *g, *b, 1.0f);
    }

    if (static_cast<uint32_t>(index) >= m_layers.size()) return;
    Layer& layer = m_layers[static_cast<size_t>(index)];
    for (size_t i = 0; i < kCount; ++i) {
        if (kEntries[i].plain) {
            if (targets[i]) moveTo(layer.*kEntries[i].plain, *targets[i], time, tempo);
            continue;
        }
        // New bounds end the running leg, so the next update starts one in them.
        NoiseParameter& noise = layer.*kEntries[i].noise;
        // Settling on the present value avoids a jump, even when that value lies outside the new
        // bounds.
        if (applyNoiseBounds(bounds[i], noise)) setNow(noise.value, noise.value.nowNoPower);
    }
    if (colour) moveTo(layer.color, *colour, time, tempo);
}

// The scale is copied into the actions themselves, both the smoke's own and those of each layer
// now in the list. An action added to Layer later has to be named here as well, or it will run at
// its own pace.
void SQSmoke::setTimeScale(float scale)
{
    m_timeScale = scale;
    m_move.timeScale = m_fade.timeScale = m_scale.timeScale = m_rotation.timeScale = scale;
    m_transition.timeScale = m_frequency.timeScale = m_colour.timeScale = scale;
    for (Layer& layer : m_layers) {
        for (NoiseParameter* noise : {&layer.width_noise, &layer.break_y_noise, &layer.amp_y_noise,
                                      &layer.width_phase_noise, &layer.phase_noise, &layer.wind_noise})
            noise->value.timeScale = scale;
        for (CAction<float>* value :
             {&layer.pinch, &layer.width, &layer.wave_x, &layer.wave_y, &layer.break_y, &layer.spread_x, &layer.amp_y,
              &layer.speed_y, &layer.tickness, &layer.length, &layer.phase_shift, &layer.fade, &layer.tail_length,
              &layer.wind})
            value->timeScale = scale;
        layer.color.timeScale = scale;
    }
}

// Has no effect before create, and create sets alpha blending again, so a script has to choose its
// mode after each create.
void SQSmoke::setBlendMode(int mode)
{
    if (m_sprite) m_sprite->SetBlendMode(mode);
}

// The old target is cleared before the lookup, so a null or empty name is enough to leave a
// surface.
void SQSmoke::setSurface(const char* name)
{
    setRenderTarget(nullptr);
    CTask* owner = getOwnerTask();
    if (!name || !*name || !owner) return;
    // Only an object that drives a render target gives a surface; anything
    // else of that name leaves the smoke on its task's back buffer.
    setRenderTarget(owner->findDriven<CSpriteRenderTarget>(name));
}

void SQSmoke::setMask(const char* name)
{
    releaseAndClear(m_mask);
    // The engine keeps the mask it was given last: an empty name, or one
    // that names no mask object, leaves that mask in use.
    CTask* owner = getOwnerTask();
    CSpriteMask* mask = m_sprite && owner ? owner->findDriven<CSpriteMask>(name) : nullptr;
    if (!mask) return;
    // The smoke keeps its own counted reference to the mask object while the sprite uses the
    // engine mask taken from it; releaseAndClear gives that reference back.
    mask->addRef();
    m_mask = mask;
    m_sprite->SetMask(mask->getEngineMask());
}

void SQSmoke::setDisplacementMap(const char* name)
{
    releaseAndClear(m_displacementMap);
    // Unlike setMask, this detaches the sprite before the lookup, so a name that finds no map
    // switches displacement off.
    if (m_sprite) m_sprite->SetDisplacementMap(nullptr);
    CTask* owner = getOwnerTask();
    CSpriteDisplacementMap* map = m_sprite && owner ? owner->findDriven<CSpriteDisplacementMap>(name) : nullptr;
    if (!map) return;
    map->addRef();
    m_displacementMap = map;
    m_sprite->SetDisplacementMap(map->getDisplacementMap());
}

void SQSmoke::setCamera(const char* name, float distance, float fov)
{
    // Reset before any of the returns below, so the factor of an earlier camera does not outlive
    // it. The factor stays 1 for an orthographic camera or a distance that is not positive.
    m_cameraScale = Zelta::Vector3D(1.0f, 1.0f, 1.0f);
    m_camera.Reset();
    CTask* owner = getOwnerTask();
    if (!name || !*name || !owner) return;
    CTaskObject* found = owner->findObject(name);
    // Only a camera object hands out an engine camera.
    if (!found || !found->isCamera()) return;
    m_camera = Zelta::Ref<Zelta::ICamera>::Share(static_cast<Zelta::ICamera*>(found->getCamera()));
    if (m_sprite) m_sprite->SetCamera(m_camera.Get());
    m_cameraDistance = distance;
    if (m_camera && distance > 0.0f && !m_camera->IsOrthographic()) {
        const float degrees = fov > 0.0f ? fov : m_camera->GetFovDegrees();
        float width = 0.0f, height = 0.0f;
        targetSize(width, height);
        // Height of the view at that distance divided by the target's height in pixels, so one
        // script unit covers one pixel there. For 90 degrees the tangent's argument is 0.7854 and
        // the tangent 1; with distance 360 and height 720 the factor is 1 * 360 * 2 / 720 = 1. It
        // is worked out once here, and transformSelf uses the stored result.
        const float m = std::tan(degrees * 0.008726646f) * distance * 2.0f / height;
        m_cameraScale = Zelta::Vector3D(m, m, m);
    }
}

// The present depth becomes the target depth, so a depth change begun by move3D stops instead of
// finishing: on its way from 0 to 100 and now at 40, it is sent to 40.
void SQSmoke::move(float x, float y, int time, int tempo)
{
    moveTo(m_move, Zelta::Vector3D(x, y, m_move.now.z), time, tempo);
}

void SQSmoke::move3D(float x, float y, float z, int time, int tempo)
{
    moveTo(m_move, Zelta::Vector3D(x, y, z), time, tempo);
}

void SQSmoke::fade(float value, int time, int tempo) { moveTo(m_fade, value, time, tempo); }

void SQSmoke::scale(float x, float y, int time, int tempo)
{
    // As in move, the third component is held at its present value.
    moveTo(m_scale, Zelta::Vector3D(x, y, m_scale.now.z), time, tempo);
}

void SQSmoke::rotate(float x, float y, float z, int time, int tempo)
{
    moveTo(m_rotation, Zelta::Vector3D(x, y, z), time, tempo);
}

void SQSmoke::setFrequency(float value, int time, int tempo) { moveTo(m_frequency, value, time, tempo); }

void SQSmoke::setColor(int, float r, float g, float b, int time, int tempo)
{
    moveTo(m_colour, Zelta::Vector4D(r, g, b, 1.0f), time, tempo);
}

void SQSmoke::getMove() { putVector(m_move.now); }
void SQSmoke::getScaleValue() { putVector(m_scale.now); }
void SQSmoke::getRotate() { putVector(m_rotation.now); }

// Script receives red, green and blue followed by 0; the stored fourth component is not passed on.
void SQSmoke::getColor(int)
{
    putVector(Zelta::Vector3D(m_colour.now.x, m_colour.now.y, m_colour.now.z));
}

// Besides moving the timer this raises the changed flag, as transition and loadTransitionMask do,
// since the transition's value may now differ.
void SQSmoke::setTransitionTimer(float t)
{
    m_transition.setTimer(t);
    m_transitionChanged = 1;
}

void SQSmoke::loadTransitionMask(const std::string& name, int)
{
    // Asking again for the mask in use keeps its texture and its callback, so a script can restart
    // a transition without a reload.
    if (name == m_transitionMaskName) return;
    dropTransitionCallback();
    m_transitionMask.Reset();
    Zelta::IGraphics* device = appGraphics();
    if (!name.empty() && device) {
        m_transitionMask = Zelta::Ref<Zelta::ITexture>::Adopt(device->GetTexture(name.c_str(), 0, nullptr));
        if (!m_transitionMask) sayIfNotFound(-1, "picture", name);
    }
    m_transitionChanged = 1;
    // A mask that could not be loaded leaves the stored name empty, so the next request for it
    // tries again instead of stopping at the check above.
    m_transitionMaskName = m_transitionMask ? name : std::string();
    // Runs without a mask too: the null texture takes the old one off the sprite. If the sprite
    // refuses the texture, no callback is made for it.
    if (m_sprite && m_sprite->SetTransitionTexture(m_transitionMask.Get()) < 0) return;
    if (!m_transitionMask) return;
    // A mask drawn into a named surface: forget it when the surface goes.
    m_transitionCallback = new CTransitionCallback(this);
    CTextureWacher* w = watcher();
    // When the watcher does not take the callback, the smoke lets it go as well, so a callback
    // held here is one that is registered.
    if (!w || !w->addCallback(name, m_transitionCallback)) releaseAndClear(m_transitionCallback);
}

// Starts at the value given in from, not at the present one as the other tweens do. A null mask
// counts as an empty name and removes the current mask.
void SQSmoke::transition(float from, float to, float parameter, const char* mask, int time, int tempo)
{
    loadTransitionMask(mask ? mask : "", 0);
    m_transition.setAction(from, to, frames(time), tempo);
    m_transitionParameter = parameter;
    // Raised here as well because the loader returns early for an unchanged mask, though the range
    // and parameter may be new.
    m_transitionChanged = 1;
}

void SQSmoke::registerClass()
{
    using T = SQSmoke;
    SqPlus::SQClassDef<T> definition("SQSmoke");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    // Adds the script methods that rendering objects share; the registrations below are those of
    // the smoke itself.
    registerRenderingMethods<T>(v, c);
    SqPlus::RegisterMethod(v, c, &T::create, "create");
    SqPlus::RegisterMethod(v, c, &T::addLayer, "addLayer");
    SqPlus::RegisterMethod(v, c, &T::setLayerParameter, "setLayerParameter");
    SqPlus::RegisterMethod(v, c, &T::link, "link");
    SqPlus::RegisterMethod(v, c, &T::setTimeScale, "setTimeScale");
    SqPlus::RegisterMethod(v, c, &T::setBlendMode, "setBlendMode");
    SqPlus::RegisterMethod(v, c, &T::setSurface, "setSurface");
    SqPlus::RegisterMethod(v, c, &T::setMask, "setMask");
    SqPlus::RegisterMethod(v, c, &T::setCamera, "setCamera");
    SqPlus::RegisterMethod(v, c, &T::setDisplacementMap, "setDisplacementMap");
    SqPlus::RegisterMethod(v, c, &T::move, "move");
    SqPlus::RegisterMethod(v, c, &T::move3D, "move3D");
    SqPlus::RegisterMethod(v, c, &T::fade, "fade");
    SqPlus::RegisterMethod(v, c, &T::scale, "scale");
    SqPlus::RegisterMethod(v, c, &T::rotate, "rotate");
    SqPlus::RegisterMethod(v, c, &T::transition, "transition");
    SqPlus::RegisterMethod(v, c, &T::setFrequency, "setFrequency");
    SqPlus::RegisterMethod(v, c, &T::setColor, "setColor");
    SqPlus::RegisterMethod(v, c, &T::getMove, "getMove");
    SqPlus::RegisterMethod(v, c, &T::getFade, "getFade");
    // The script name differs from the C++ one because getScale is already the frame method that
    // returns a vector, used in transformSelf.
    SqPlus::RegisterMethod(v, c, &T::getScaleValue, "getScale");
    SqPlus::RegisterMethod(v, c, &T::getRotate, "getRotate");
    SqPlus::RegisterMethod(v, c, &T::getTransitionFilename, "getTransitionFilename");
    SqPlus::RegisterMethod(v, c, &T::getFrequency, "getFrequency");
    SqPlus::RegisterMethod(v, c, &T::getColor, "getColor");
    SqPlus::RegisterMethod(v, c, &T::getFadeTimer, "getFadeTimer");
    SqPlus::RegisterMethod(v, c, &T::getMoveTimer, "getMoveTimer");
    SqPlus::RegisterMethod(v, c, &T::getScaleTimer, "getScaleTimer");
    SqPlus::RegisterMethod(v, c, &T::getRotateTimer, "getRotateTimer");
    SqPlus::RegisterMethod(v, c, &T::getTransitionTimer, "getTransitionTimer");
    SqPlus::RegisterMethod(v, c, &T::getFrequencyTimer, "getFrequencyTimer");
    SqPlus::RegisterMethod(v, c, &T::getColorTimer, "getColorTimer");
    SqPlus::RegisterMethod(v, c, &T::setFadeTimer, "setFadeTimer");
    SqPlus::RegisterMethod(v, c, &T::setMoveTimer, "setMoveTimer");
    SqPlus::RegisterMethod(v, c, &T::setScaleTimer, "setScaleTimer");
    SqPlus::RegisterMethod(v, c, &T::setRotateTimer, "setRotateTimer");
    SqPlus::RegisterMethod(v, c, &T::setTransitionTimer, "setTransitionTimer");
    SqPlus::RegisterMethod(v, c, &T::setFrequencyTimer, "setFrequencyTimer");
    SqPlus::RegisterMethod(v, c, &T::setColorTimer, "setColorTimer");
    SqPlus::RegisterMethod(v, c, &T::serialize, "serialize");
    SqPlus::RegisterMethod(v, c, &T::deserialize, "deserialize");
}

}  // namespace Ostrel::Squirrel

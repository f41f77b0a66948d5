#include "particle/SQSmoke.h"

#include <algorithm>
#include <cmath>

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

template <class T>
void setNow(CAction<T>& action, const T& value)
{
    action.setAction(value, value, 0, 0);
}

template <class T>
void moveTo(CAction<T>& action, const T& target, int time, int tempo)
{
    action.setAction(action.nowNoPower, target, frames(time), tempo);
}

void putVector(const Zelta::Vector3D& v)
{
    const float values[4] = {v.x, v.y, v.z, 0.0f};
    putScriptMathResult(values, 4);
}

CTextureWacher* watcher() { return appTextureWatcher(); }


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
        smoke->loadTransitionMask(std::string(), 0);
    }

private:
    SQSmoke* m_smoke;
};

SQSmoke::Layer::Layer()
{
    rebuildCurves();
}

void SQSmoke::Layer::rebuildCurves()
{
    alphaCurve = makeAlphaCurve(alpha_tempo);
    tailAlphaCurve = makeTailAlphaCurve(tail_alpha_tempo);
}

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
    dropTransitionCallback();
    releaseAndClear(m_displacementMap);
    releaseAndClear(m_mask);
}

void SQSmoke::dropTransitionCallback()
{
    if (!m_transitionCallback) return;
    if (CTextureWacher* w = watcher()) w->removeCallback(m_transitionCallback);
    releaseAndClear(m_transitionCallback);
}

void SQSmoke::setPriority(int priority) { setRenderPriority(*this, priority); }

int SQSmoke::getPriority() { return renderPriority(*this); }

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
    m_textureWidth = size ? static_cast<float>(size[0]) : 0.0f;
    m_textureHeight = size ? static_cast<float>(size[1]) : 0.0f;
    m_sprite = Zelta::Ref<Zelta::ISprite2D>::Adopt(device->CreateSprite2D(texture.Get(), kQuadCapacity, 1, 1));
    if (!m_sprite) return -1;
    m_sprite->SetBlendMode(Zelta::Alpha);
    m_sprite->SetTextureFiltering(1);
    const float uvOffset[2] = {0.0f, 0.00001f};
    m_sprite->SetUVOffset(uvOffset);
    texture.Reset();

    m_points.assign(kPointCapacity, RibbonPoint());
    m_pointCount = 0;
    setParent(getOwnerTask());
    return 0;
}

int SQSmoke::updateTransform()
{
    Zelta::Vector2D size;
    getParentSize(size);
    const Zelta::Vector3D& s = m_scale.now;
    const Zelta::Vector3D& r = m_rotation.now;
    Zelta::Vector3D m = m_move.now;
    Zelta::Matrix4x4 local = Zelta::Matrix4x4::GetScaling(s.x, s.y, s.z) * Zelta::Matrix4x4::GetRotationZXY(-r.x, -r.y, -r.z);
    if (m_camera) {
        m.x = m.x * m_cameraScale.x + (size.x - size.x * m_cameraScale.x) * 0.5f;
        m.y = m.y * m_cameraScale.y + (size.y - size.y * m_cameraScale.y) * 0.5f;
    }
    local = local * Zelta::Matrix4x4::GetTranslation(m.x, -m.y, m.z) *
            Zelta::Matrix4x4::GetTranslation(-0.5f * size.x, 0.5f * size.y, 0.0f);
    localMatrix = local;
    if (CFrame* parent = getParent()) {
        worldMatrix = local * parent->worldMatrix;
        const Zelta::Vector3D own = getScale();
        const Zelta::Vector3D theirs = parent->getScale();
        const Zelta::Vector3D position = parent->worldMatrix.GetPosition();
        const Zelta::Vector3D scaled(position.x * own.x / theirs.x, position.y * own.y / theirs.y,
                                     position.z * own.z / theirs.z);
        worldMatrix = worldMatrix * Zelta::Matrix4x4::GetTranslation(scaled.x - position.x, scaled.y - position.y,
                                                                     scaled.z - position.z);
    } else {
        worldMatrix = local;
    }
    for (CFrame* child : std::vector<CFrame*>(getChildren())) child->updateTransform();
    return 0;
}

void SQSmoke::addLayer(SquirrelObject table)
{
    if (table.GetType() != OT_TABLE) return;
    Layer& layer = m_layers.emplace_back();
    setNow(layer.pinch, 0.0f);
    layer.phase = 0.0f;
    layer.scroll = 0.0f;

    auto plain = [&](const char* key, CAction<float>& value, float fallback) {
        getTableFloat(table, key, fallback);
        setNow(value, fallback);
    };
    auto noise = [&](const char* key, NoiseParameter& parameter, float min, float max, float value) {
        parameter.min = min;
        parameter.max = max;
        parameter.min_time = 3000;
        parameter.max_time = 5000;
        parameter.tempo = 17;
        setNow(parameter.value, value);
        readNoiseParameter(table, key, parameter);
    };
    getTableFloat(table, "base_uv", layer.base_uv);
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
    Zelta::Vector4D colour(1.0f, 1.0f, 1.0f, 1.0f);
    if (table.HasSlot("color")) {
        const SquirrelObject rgb = table.GetSlotValue("color");
        getTableFloat(rgb, "r", colour.x);
        getTableFloat(rgb, "g", colour.y);
        getTableFloat(rgb, "b", colour.z);
    }
    setNow(layer.color, colour);
    plain("wind", layer.wind, 0.0f);
    noise("wind_noise", layer.wind_noise, 0.9f, 1.1f, 1.0f);
    layer.alpha_tempo = 1;
    getTableInt(table, "alpha_tempo", layer.alpha_tempo);
    plain("tail_length", layer.tail_length, 16.0f);
    layer.tail_alpha_tempo = 2;
    getTableInt(table, "tail_alpha_tempo", layer.tail_alpha_tempo);
    layer.rebuildCurves();
}

void SQSmoke::setLayerParameter(int index, SquirrelObject table, int time, int tempo)
{
    if (table.GetType() != OT_TABLE || static_cast<uint32_t>(index) >= m_layers.size()) return;
    Layer& layer = m_layers[static_cast<size_t>(index)];
    auto plain = [&](const char* key, CAction<float>& value) {
        float target = 0.0f;
        if (getTableFloat(table, key, target)) moveTo(value, target, time, tempo);
    };
    // New bounds end the running leg, so the next update starts one in them.
    auto noise = [&](const char* key, NoiseParameter& parameter) {
        if (readNoiseParameter(table, key, parameter)) setNow(parameter.value, parameter.value.nowNoPower);
    };
    plain("width", layer.width);
    noise("width_noise", layer.width_noise);
    noise("width_phase_noise", layer.width_phase_noise);
    plain("wave_x", layer.wave_x);
    plain("wave_y", layer.wave_y);
    plain("break_y", layer.break_y);
    noise("break_y_noise", layer.break_y_noise);
    plain("spread_x", layer.spread_x);
    plain("amp_y", layer.amp_y);
    noise("amp_y_noise", layer.amp_y_noise);
    plain("speed_y", layer.speed_y);
    plain("tickness", layer.tickness);
    plain("length", layer.length);
    plain("tail_length", layer.tail_length);
    plain("phase_shift", layer.phase_shift);
    noise("phase_noise", layer.phase_noise);
    plain("fade", layer.fade);
    plain("wind", layer.wind);
    noise("wind_noise", layer.wind_noise);
    if (table.HasSlot("color")) {
        const SquirrelObject rgb = table.GetSlotValue("color");
        Zelta::Vector4D colour(0.0f, 0.0f, 0.0f, 1.0f);
        if (getTableFloat(rgb, "r", colour.x) && getTableFloat(rgb, "g", colour.y) &&
            getTableFloat(rgb, "b", colour.z))
            moveTo(layer.color, colour, time, tempo);
    }
}

bool SQSmoke::readNoiseParameter(const SquirrelObject& table, const char* key, NoiseParameter& noise)
{
    if (table.GetType() != OT_TABLE || !table.HasSlot(key)) return false;
    const SquirrelObject bounds = table.GetSlotValue(key);
    getTableFloat(bounds, "min", noise.min);
    getTableFloat(bounds, "max", noise.max);
    getTableInt(bounds, "min_time", noise.min_time);
    getTableInt(bounds, "max_time", noise.max_time);
    getTableInt(bounds, "tempo", noise.tempo);
    // Times compare unsigned: a negative time counts as very long.
    if (static_cast<uint32_t>(noise.min_time) > static_cast<uint32_t>(noise.max_time))
        std::swap(noise.min_time, noise.max_time);
    if (noise.min > noise.max) std::swap(noise.min, noise.max);
    return true;
}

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

void SQSmoke::setBlendMode(int mode)
{
    if (m_sprite) m_sprite->SetBlendMode(mode);
}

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
    mask->addRef();
    m_mask = mask;
    m_sprite->SetMask(mask->getEngineMask());
}

void SQSmoke::setDisplacementMap(const char* name)
{
    releaseAndClear(m_displacementMap);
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
        const float m = std::tan(degrees * 0.008726646f) * distance * 2.0f / height;
        m_cameraScale = Zelta::Vector3D(m, m, m);
    }
}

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

void SQSmoke::getColor(int)
{
    putVector(Zelta::Vector3D(m_colour.now.x, m_colour.now.y, m_colour.now.z));
}

void SQSmoke::setTransitionTimer(float t)
{
    m_transition.setTimer(t);
    m_transitionChanged = 1;
}

void SQSmoke::loadTransitionMask(const std::string& name, int)
{
    if (name == m_transitionMaskName) return;
    dropTransitionCallback();
    m_transitionMask.Reset();
    Zelta::IGraphics* device = appGraphics();
    if (!name.empty() && device) {
        m_transitionMask = Zelta::Ref<Zelta::ITexture>::Adopt(device->GetTexture(name.c_str(), 0, nullptr));
        if (!m_transitionMask) sayIfNotFound(-1, "picture", name);
    }
    m_transitionChanged = 1;
    m_transitionMaskName = m_transitionMask ? name : std::string();
    if (m_sprite && m_sprite->SetTransitionTexture(m_transitionMask.Get()) < 0) return;
    if (!m_transitionMask) return;
    // A mask drawn into a named surface: forget it when the surface goes.
    m_transitionCallback = new CTransitionCallback(this);
    CTextureWacher* w = watcher();
    if (!w || !w->addCallback(name, m_transitionCallback)) releaseAndClear(m_transitionCallback);
}

void SQSmoke::transition(float from, float to, float parameter, const char* mask, int time, int tempo)
{
    loadTransitionMask(mask ? mask : "", 0);
    m_transition.setAction(from, to, frames(time), tempo);
    m_transitionParameter = parameter;
    m_transitionChanged = 1;
}

void SQSmoke::registerClass()
{
    using T = SQSmoke;
    SqPlus::SQClassDef<T> definition("SQSmoke");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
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

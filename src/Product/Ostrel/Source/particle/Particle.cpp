#include "particle/Particle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Zelta/Allocation.h"
#include "Zelta/Core.h"
#include "Zelta/Scene3D.h"
#include "app/AppServices.h"
#include "app/Task.h"
#include "particle/ParticleCache.h"
#include "particle/ParticleCollision.h"
#include "particle/ParticleEmitter.h"
#include "particle/ParticleObject.h"
#include "sound/Sound.h"
#include "text/Font.h"

namespace Ostrel {

using Particle::CParticleObject;
using Particle::kEpsilon;

namespace {

uint32_t seedFor(const void* address)
{
    const uint32_t time = appTime();
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) * time);
}

int64_t smallestCount(const SParticleParameter& p)
{
    const auto& num = p.occur.particle_num;
    return num.use_random ? std::min<int64_t>(num.num, num.random_range) : num.num;
}

CTask* topTask() { return appTopTask(); }

}  // namespace

int64_t CParticle::capacity() const
{
    const auto& num = definition.parameter.occur.particle_num;
    return num.use_random ? std::max<int64_t>(num.num, num.random_range) : num.num;
}

SParticleDefinition& CParticle::findParameter(const std::string& name) { return findParticleParameter(name); }

void CParticle::getNameList(const std::string& name, std::vector<std::string>& list)
{
    getParticleNameList(name, list);
}

void CParticle::getFileList(std::vector<std::string>& list) { getParticleFileList(list); }

CParticle::CParticle(const std::string& name, const SParticleDefinition& source)
    : CRenderingTaskObject(name), definition(source)
{
    random.Seed(static_cast<int>(seedFor(this)));
    setCamera(nullptr, 512.0f, 45.0f);
}

CParticle::~CParticle()
{
    releaseParticles();
    releaseSounds();
    m_camera.Reset();
    releaseAndClear(emitter);
    releaseAndClear(collision);
    releaseResources();
    releaseAndClear(font);
    if (CFontPool* pool = appFontPool()) pool->purgeUnused();
    animationRows.clear();
}

std::string CParticle::fontKey() const
{
    const auto& f = definition.parameter.font;
    return "ParticleFont_" + particleText(f.name) + "_" + std::to_string(f.size) + "_" + std::to_string(f.width);
}

int CParticle::create()
{
    const SParticleParameter& p = definition.parameter;
    // 1. The glyph font, only for a definition that draws glyphs: most name
    // no font, and a face loaded for nothing would be looked up (and a
    // stand-in said) for a name nobody gave.
    const bool drawsGlyphs = std::any_of(definition.textures.begin(), definition.textures.end(),
                                         [](const std::string& name) { return isGlyphTextureName(name); });
    releaseAndClear(font);
    if (CFontPool* pool = drawsGlyphs ? appFontPool() : nullptr) {
        const std::string key = fontKey();
        if (!pool->find(key)) {
            SSystemFontDesc desc;
            desc.size = p.font.size;
            desc.weight = p.font.width;
            desc.charset = 10;
            desc.vertical = 0;
            desc.noAA = 0;
            desc.bias = 0;
            desc.autoRelease = 1;
            desc.name = key;
            desc.system_font_name = particleText(p.font.name);
            pool->loadSystemFont(desc);
        }
        font = pool->find(key);
        if (font) font->addRef();
    }

    // 2. The texture count must stay within the names the definition has,
    // or the per-texture arrays would index past the list.
    if (p.texture_count < 0 || static_cast<size_t>(p.texture_count) > definition.textures.size()) return -1;
    const auto textureCount = static_cast<size_t>(p.texture_count);
    releaseResources();
    textures.assign(textureCount, {});
    batches.assign(textureCount, {});
    states.assign(textureCount, {});
    constantSets.assign(textureCount, {});
    sourceRects.assign(textureCount, {0, 0, 0, 0});
    releaseSounds();

    // 3. One batch per texture stays under 16-bit indices. A negative count
    // must not pass, nor one whose vertices wrap: each factor is checked
    // against the budget before the product is formed.
    trailPoints = p.polyline.num;
    trailTime = p.polyline.time;
    if (trailTime < 0.0f) trailPoints = 0;
    if (smallestCount(p) < 0) return -1;
    const int64_t largest = capacity();
    const int64_t perParticle = trailPoints > 0 ? int64_t{trailPoints} * 2 * 4 : 4;
    if (largest >= kMaxVertices || perParticle >= kMaxVertices || largest * perParticle >= kMaxVertices) return -1;

    auto fail = [this] {
        releaseSounds();
        releaseAndClear(emitter);
        releaseAndClear(collision);
        releaseResources();
        return -1;
    };

    // 4, 5. Collisions and emitter.
    billboard = p.sprite.use_billboard != 0;
    releaseAndClear(collision);
    collision = new Particle::CParticleCollision(this);
    if (collision->setup() < 0) return fail();
    releaseAndClear(emitter);
    emitter = new Particle::CParticleEmitter(this);
    if (emitter->setup() < 0) return fail();

    // 6. Sounds played once for the system (or per particle).
    m_startSound.clear();
    m_endSound.clear();
    m_startLoop = m_endLoop = 0;
    const std::string startName = particleText(p.sound.same_time_play.filename);
    loadSound(startName);
    if (!p.sound.same_time_play.play_per_particle) {
        m_startSound = startName;
        if (!startName.empty()) m_startLoop = p.sound.same_time_play.loop;
    }
    const std::string endName = particleText(p.sound.lost_time_play.filename);
    loadSound(endName);
    if (!p.sound.lost_time_play.play_per_particle) {
        m_endSound = endName;
        if (!endName.empty()) m_endLoop = p.sound.lost_time_play.loop;
    }

    // 7 to 9.
    loadAnimationRows();
    setUpTextureQueues();
    for (size_t i = 0; i < textureCount; ++i)
        if (loadTexture(static_cast<int>(i)) < 0) return fail();

    // 10. Children, then the particles.
    releaseParticles();
    createChildFromEntry(p.occur.same_time_make_particle, kSameTime);
    createChildFromEntry(p.occur.endress_make_particle, kEndless);
    createChildFromEntry(p.occur.lost_time_make_particle, kLostTime);
    int64_t count = p.occur.particle_num.num;
    const auto& num = p.occur.particle_num;
    if (num.use_random && num.num != num.random_range)
        count = random.GetInt(std::min(num.num, num.random_range), std::max(num.num, num.random_range));
    particleCount = static_cast<uint32_t>(count);
    for (uint32_t i = 0; i < particleCount; ++i) {
        auto* particle = new CParticleObject(this, static_cast<int>(i));
        particles.push_back(particle);
        if (particle->initialize() < 0) return fail();
    }
    return 0;
}

bool CParticle::onCreationChain(const std::string& name) const
{
    for (const CParticle* system = this; system; system = system->m_creator)
        if (particleText(system->definition.parameter.particle_name) == name) return true;
    return false;
}

void CParticle::createChildFromEntry(const SParticleMakeEntry& entry, int slot)
{
    ChildSlot& target = slots[slot];
    releaseAndClear(target.system);
    target.definition = SParticleDefinition{};
    const std::string name = particleText(entry.particle_name);
    // A child named after a system on its own creating chain would build
    // the chain again without end: that slot stays empty.
    if (!entry.enable || name.empty() || onCreationChain(name)) return;
    target.definition = findParameter(name);
    if (target.definition.parameter.is_use_particle != 0 && entry.execute_particle_level == 0)
        target.system = createChild(target.definition);
}

CParticle* CParticle::createChild(const SParticleDefinition& childDefinition)
{
    const std::string name = particleText(childDefinition.parameter.particle_name);
    if (onCreationChain(name)) return nullptr;
    auto* child = new CParticle(name, childDefinition);
    child->m_creator = this;
    child->m_sceneMode = m_sceneMode;
    if (child->create() < 0) {
        child->release();
        return nullptr;
    }
    if (CTask* task = topTask()) {
        task->removeObject(child);
        task->removeRenderObject(child);
    }
    child->setParent(this);
    if (child->emitter) child->emitter->setParent(emitter);
    child->setTimeScale(timeScale);
    child->setMask(m_maskEnable, m_maskWidth, m_maskHeight, m_maskTexture);
    children.push_back(child);
    return child;
}

int CParticle::removeChild(CParticle* child)
{
    auto it = std::find(children.begin(), children.end(), child);
    if (it == children.end()) return -1;
    if (child) child->setParent(nullptr);
    children.erase(it);
    return 0;
}

void CParticle::releaseParticles()
{
    // The particles let go of their own children first.
    releaseParticleObjects();
    for (ChildSlot& slot : slots) releaseAndClear(slot.system);
    children.clear();
    const int reset = 1;
    for (auto& batch : batches) {
        if (!batch) continue;
        batch->Begin(&reset, &reset);
        batch->End();
    }
}

void CParticle::releaseResources()
{
    for (size_t i = 0; i < textures.size(); ++i) releaseTexture(static_cast<int>(i));
}

void CParticle::releaseTexture(int index)
{
    if (index < 0) return;
    const auto i = static_cast<size_t>(index);
    if (i < textures.size()) textures[i].Reset();
    if (i < batches.size()) batches[i].Reset();
    if (i < states.size()) states[i].Reset();
    if (i < constantSets.size()) constantSets[i].Reset();
}

int CParticle::loadSound(const std::string& name)
{
    if (name.empty() || m_sounds.count(name)) return 0;
    CTask* task = getOwnerTask() ? getOwnerTask() : topTask();
    CSound* sound = task ? task->loadSound(name) : nullptr;
    if (!sound) return -1;
    sound->setType(2);
    m_sounds[name] = sound;
    return 0;
}

int CParticle::playSound(const std::string& name, int loop)
{
    auto it = m_sounds.find(name);
    if (it == m_sounds.end() || !it->second) return -1;
    if (loop) it->second->setLoop(-1, 0, 0);
    it->second->play();
    return 0;
}

void CParticle::releaseSounds()
{
    for (auto& [name, sound] : m_sounds) releaseAndClear(sound);
    m_sounds.clear();
}

void CParticle::loadAnimationRows()
{
    animationRows.clear();
    const std::string name = particleText(definition.parameter.animation_filename);
    std::vector<uint8_t> bytes;
    if (name.empty() || !readWholeFile(name, bytes) || bytes.empty()) return;
    // The text and its rows take as much again as the file: a file larger
    // than the memory left animates nothing, as a missing one does.
    std::vector<Particle::SAnimationRow> rows;
    const bool read = Zelta::TryAllocate([&] {
        std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{0}));
        bytes = std::vector<uint8_t>();
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        if (text.empty() || text.back() != '\n') text.push_back('\n');
        size_t pos = 0;
        while (pos < text.size()) {
            std::string fields[5];
            for (int f = 0; f < 5; ++f) {
                const size_t end = text.find(f < 4 ? ',' : '\n', pos);
                if (end == std::string::npos) return;
                fields[f] = text.substr(pos, end - pos);
                pos = end + 1;
            }
            Particle::SAnimationRow row;
            row.duration = static_cast<float>(std::atoi(fields[0].c_str()));
            for (int f = 0; f < 4; ++f) row.rect[f] = std::atoi(fields[f + 1].c_str());
            rows.push_back(row);
            if (text.find(',', pos) == std::string::npos) return;
        }
    });
    if (read) animationRows = std::move(rows);
}

void CParticle::setUpTextureQueues()
{
    const SParticleParameter& p = definition.parameter;
    inUseTextures.clear();
    spareTextures.clear();
    for (int i = 0; i < p.texture_count; ++i) spareTextures.push_back(i);
    if (p.texture_use_count > 1 && !spareTextures.empty()) {
        spareTextures.push_front(spareTextures.back());
        spareTextures.pop_back();
    }
    for (int n = 0; n < p.texture_use_count && !spareTextures.empty(); ++n) {
        size_t k = 0;
        if (p.texture_random && spareTextures.size() > 1)
            k = static_cast<size_t>(random.GetInt(0, static_cast<int>(spareTextures.size()) - 1));
        inUseTextures.push_back(spareTextures[k]);
        spareTextures.erase(spareTextures.begin() + static_cast<std::ptrdiff_t>(k));
    }
}

int CParticle::pickTexture()
{
    const SParticleParameter& p = definition.parameter;
    if (inUseTextures.empty()) return 0;
    size_t element = 0;
    if (p.texture_count == 1 || p.texture_use_count == 1) element = 0;
    else if (p.texture_use_count == 2) element = 1;
    else if (p.texture_use_count > 2) element = static_cast<size_t>(random.GetInt(1, p.texture_use_count - 1));
    // A use count beyond the queue (or below one) keeps within it.
    return inUseTextures[std::min(element, inUseTextures.size() - 1)];
}

void CParticle::rotateTextures()
{
    if (definition.parameter.texture_count == 0 || inUseTextures.empty()) return;
    retiredTexture = -1;
    const int front = inUseTextures.front();
    for (const CParticleObject* particle : particles)
        if (particle->texture == front) return;
    spareTextures.push_back(front);
    retiredTexture = front;
    inUseTextures.pop_front();
    size_t k = 0;
    if (definition.parameter.texture_random && spareTextures.size() > 1)
        k = static_cast<size_t>(random.GetInt(0, static_cast<int>(spareTextures.size()) - 1));
    inUseTextures.push_back(spareTextures[k]);
    spareTextures.erase(spareTextures.begin() + static_cast<std::ptrdiff_t>(k));
}

void CParticle::foldLongestLife(float life)
{
    if (longestLife < 0.0f) return;
    longestLife = life < 0.0f ? -1.0f : std::max(longestLife, life);
}

void CParticle::reset()
{
    active = 1;
    started = 0;
    longestLife = 0.0f;
    for (CParticleObject* particle : particles) {
        particle->born = 0;
        particle->initialize();
        foldLongestLife(particle->life);
    }
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->reset();
        foldLongestLife(children[i]->longestLife);
    }
}

void CParticle::begin()
{
    for (CParticle* system = this; system;) {
        system->started = 1;
        if (!system->m_startSound.empty()) system->playSound(system->m_startSound, system->m_startLoop);
        CParticle* next = system->slots[kSameTime].system;
        if (next) next->reset();
        system = next;
    }
}

void CParticle::end()
{
    active = 0;
    started = 0;
    for (CParticle* child : children) child->end();
}

void CParticle::advance(float ms)
{
    CParticle* sameTime = slots[kSameTime].system;
    if (!started) {
        startDelay = -ms;
        if (sameTime) sameTime->advance(ms);
    }
    if (ms > 0.0f) {
        update(ms);
        if (sameTime) sameTime->update(ms);
    }
}

void CParticle::updateChildren(float ms)
{
    childrenRunning = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        CParticle* child = children[i];
        child->update(ms);
        childrenRunning |= (child->active && child->started) || child->childrenRunning;
    }
}

int CParticle::update(float ms)
{
    if (!(active && started)) {
        updateChildren(ms);
        return 0;
    }
    if (std::fabs(startDelay) > kEpsilon) startDelay -= ms;
    if (startDelay > 0.0f) return 0;
    float step = ms;
    if (startDelay < 0.0f) {
        step = -startDelay;
        startDelay = 0.0f;
    }
    updateChildren(step);

    active = 0;
    float earliest = -1.0f;
    for (size_t i = 0; i < particles.size(); ++i) {
        CParticleObject* particle = particles[i];
        if (!particle->alive) continue;
        particle->update(step);
        active |= particle->alive;
        if (!particle->alive && particle->life > 0.0f && particle->age > particle->life) {
            const float d = std::fmod(particle->age - particle->life, particle->life);
            earliest = earliest < 0.0f ? d : std::min(earliest, d);
        }
    }

    if (CParticle* endless = slots[kEndless].system;
        endless && !(endless->active && endless->started) && !endless->childrenRunning) {
        endless->reset();
        endless->begin();
        endless->update(step);
        childrenRunning |= (endless->active && endless->started) || endless->childrenRunning;
    }

    rotateTextures();

    if (!active) {
        if (!m_endSound.empty()) playSound(m_endSound, m_endLoop);
        if (CParticle* lost = slots[kLostTime].system) {
            lost->reset();
            lost->begin();
            if (earliest > 0.0f) lost->update(earliest);
            childrenRunning = 1;
        }
    }
    elapsed += step;
    return 0;
}

void CParticle::setAlpha(float value)
{
    alpha = value;
    for (CParticle* child : children) child->setAlpha(value);
}

void CParticle::setColor(const Zelta::Vector3D& colour)
{
    m_colour = colour;
    for (CParticle* child : children) child->setColor(colour);
}

void CParticle::setTimeScale(float scale)
{
    timeScale = scale;
    for (CParticle* child : children) child->setTimeScale(scale);
}

void CParticle::setSceneMode(int mode)
{
    m_sceneMode = mode;
    for (CParticle* child : children) child->setSceneMode(mode);
}

void CParticle::setOwnerTask(CTask* task)
{
    CRenderingTaskObject::setOwnerTask(task);
    for (CParticle* child : children) child->setOwnerTask(task);
}

Zelta::Vector3D CParticle::getScale() { return m_sceneMode ? Zelta::Vector3D(1.0f, 1.0f, 1.0f) : m_pixelScale; }

Zelta::Vector3D CParticle::getCameraRatio() const
{
    return m_sceneMode ? Zelta::Vector3D(1.0f, 1.0f, 1.0f) : m_cameraRatio;
}

bool CParticle::transformSelf()
{
    localMatrix = matrix;
    if (!m_sceneMode) {
        const Zelta::Vector3D p = localMatrix.GetPosition();
        localMatrix.SetPosition(p * m_pixelScale);
    }
    if (CFrame* parent = getParent()) {
        const Zelta::Vector3D p = parent->worldMatrix.GetPosition();
        Zelta::Vector3D shifted = p;
        if (!m_sceneMode) {
            // Script positions of the parent are screen pixels already
            // scaled once: take that scale back out.
            const Zelta::Vector3D s = parent->getScale();
            if (s.x != 0.0f) shifted.x = p.x / s.x;
            if (s.y != 0.0f) shifted.y = p.y / s.y;
            if (s.z != 0.0f) shifted.z = p.z / s.z;
        }
        const Zelta::Vector3D d = shifted - p;
        worldMatrix = localMatrix * parent->worldMatrix * Zelta::Matrix4x4::GetTranslation(d.x, d.y, d.z);
    } else {
        worldMatrix = localMatrix;
    }
    return true;
}

// The task hands out particle systems as it hands out sprites.
CParticle* CTask::createParticle(const std::string& name, const SParticleDefinition& definition)
{
    auto* system = new CParticle(name, definition);
    if (system->create() < 0) {
        system->release();
        return nullptr;
    }
    return system;
}

}  // namespace Ostrel

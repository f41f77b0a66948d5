#include "particle/Particle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <utility>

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

int64_t largestCount(const SParticleParameter& p)
{
    const auto& num = p.occur.particle_num;
    return num.use_random ? std::max<int64_t>(num.num, num.random_range) : num.num;
}

// The points of each particle's trail, 0 for quads: a negative trail time
// draws quads.
int32_t trailPointsOf(const SParticleParameter& p) { return p.polyline.time < 0.0f ? 0 : p.polyline.num; }

// Why the definition's counts cannot be made, or empty: the texture count
// within the names it has (the per-texture arrays would index past the
// list), and one batch per texture under 16-bit indices. A negative count
// must not pass, nor one whose vertices wrap: each factor is checked
// against the budget before the product is formed.
std::string countFault(const SParticleDefinition& d)
{
    const SParticleParameter& p = d.parameter;
    if (p.texture_count < 0 || static_cast<size_t>(p.texture_count) > d.textures.size())
        return "its texture count (texture_count) is " + std::to_string(p.texture_count) + ", and it names " +
               std::to_string(d.textures.size()) + (d.textures.size() == 1 ? " texture" : " textures");
    if (smallestCount(p) < 0)
        return "its particle count (occur.particle_num) reaches " + std::to_string(smallestCount(p)) +
               ", below zero";
    const int32_t points = trailPointsOf(p);
    const int64_t largest = largestCount(p);
    const int64_t perParticle = points > 0 ? int64_t{points} * 2 * 4 : 4;
    if (largest < CParticle::kMaxVertices && perParticle < CParticle::kMaxVertices &&
        largest * perParticle < CParticle::kMaxVertices)
        return {};
    const std::string each = points > 0 ? " particles with trails of " + std::to_string(points) +
                                              " points (polyline.num) take " + std::to_string(perParticle) +
                                              " vertices each"
                                        : " particles take 4 vertices each";
    return "its " + std::to_string(largest) + each + ", and a system draws fewer than " +
           std::to_string(CParticle::kMaxVertices) + " vertices (at most 16383 particles, fewer with trails)";
}

// The names of the systems on a creating chain, the root's first.
using CreationChain = std::vector<std::string>;

bool onChain(const CreationChain& chain, const std::string& name)
{
    return std::find(chain.begin(), chain.end(), name) != chain.end();
}

}  // namespace

// One create's view of the definitions its tree names: each name is looked
// up once for the whole create (the count before anything is made, then
// every system made), so a file that is missing or refused is said once,
// and each child whose own counts cannot be made is said once, with why.
struct CParticle::TreeDefinitions {
    std::map<std::string, std::shared_ptr<const SParticleDefinition>> found;
    std::vector<std::pair<std::string, std::string>> refusedCounts;  // name, why

    const std::shared_ptr<const SParticleDefinition>& find(const std::string& name)
    {
        auto it = found.find(name);
        if (it == found.end())
            it = found.emplace(name, std::make_shared<const SParticleDefinition>(CParticle::findParameter(name))).first;
        return it->second;
    }
    void refuseCounts(const std::string& name, std::string why)
    {
        for (const auto& refused : refusedCounts)
            if (refused.first == name) return;
        refusedCounts.emplace_back(name, std::move(why));
    }
};

namespace {

// treeCost over a chain, with the same choices create makes: a system
// child is made from a definition that uses particles, a per-particle child
// from any definition found, never one named on its own chain, and one
// whose counts cannot be made makes nothing. Each child's tree is counted
// once and multiplied, and the count stops once its cost is past the limit,
// so the walk costs at most about the limit whatever the definitions ask.
CParticle::TreeCost countTree(const SParticleDefinition& d, CreationChain& chain, int64_t limit,
                              CParticle::TreeDefinitions& definitions)
{
    const SParticleParameter& p = d.parameter;
    const int64_t particles = largestCount(p);
    CParticle::TreeCost total{1 + particles, CParticle::kSystemCost + particles};
    const CParticle::TreeCost past{limit + 1, limit + 1};
    if (total.cost > limit) return past;
    chain.push_back(particleText(p.particle_name));
    const SParticleMakeEntry* entries[] = {&p.occur.same_time_make_particle, &p.occur.endress_make_particle,
                                           &p.occur.lost_time_make_particle};
    for (const SParticleMakeEntry* entry : entries) {
        const std::string name = particleText(entry->particle_name);
        if (!entry->enable || name.empty() || onChain(chain, name)) continue;
        const SParticleDefinition& child = *definitions.find(name);
        const bool perParticle = entry->execute_particle_level != 0;
        if (perParticle ? child.parameter.particle_name[0] == '\0' : child.parameter.is_use_particle == 0) continue;
        if (std::string why = countFault(child); !why.empty()) {
            definitions.refuseCounts(name, std::move(why));
            continue;
        }
        const int64_t left = limit - total.cost;
        CParticle::TreeCost added{0, 0};
        if (!perParticle) {
            added = countTree(child, chain, left, definitions);
        } else if (particles > 0) {
            const CParticle::TreeCost each = countTree(child, chain, left / particles, definitions);
            added = each.cost > left / particles ? past
                                                 : CParticle::TreeCost{each.members * particles, each.cost * particles};
        }
        total.members += added.members;
        total.cost += added.cost;
        if (total.cost > limit) {
            total = past;
            break;
        }
    }
    chain.pop_back();
    return total;
}

}  // namespace

int64_t CParticle::capacity() const { return largestCount(definition.parameter); }

CParticle::TreeCost CParticle::treeCost(const SParticleDefinition& d, int64_t limit)
{
    TreeDefinitions definitions;
    return treeCost(d, limit, definitions);
}

CParticle::TreeCost CParticle::treeCost(const SParticleDefinition& d, int64_t limit, TreeDefinitions& definitions)
{
    if (!countFault(d).empty()) return {0, 0};
    CreationChain chain;
    return countTree(d, chain, limit, definitions);
}

SParticleDefinition& CParticle::findParameter(const std::string& name) { return findParticleParameter(name); }

void CParticle::getNameList(const std::string& name, std::vector<std::string>& list)
{
    getParticleNameList(name, list);
}

void CParticle::getFileList(std::vector<std::string>& list) { getParticleFileList(list); }

CParticle::CParticle(const std::string& name, const SParticleDefinition& made)
    : CRenderingTaskObject(name),
      source("the particle definition \"media/particle/" + particleText(made.parameter.particle_name) + ".particle\""),
      definition(made)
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
    if (m_creator) return build();
    // A system refused by its own counts is said with why, as a tree past
    // its bound is: the script sees only -1.
    if (const std::string why = countFault(definition); !why.empty()) {
        std::fprintf(stderr, "quillmere_Trial: %s cannot be used: %s\n", source.c_str(), why.c_str());
        return -1;
    }
    // A root bounds its whole tree before making any of it: the systems
    // below take their parts of the work from it.
    TreeCost tree{0, 0};
    TreeDefinitions definitions;
    int made = -1;
    const bool allocated = Zelta::TryAllocate([&] {
        tree = treeCost(definition, kMostTreeCost, definitions);
        for (const auto& [name, why] : definitions.refusedCounts)
            std::fprintf(stderr,
                         "quillmere_Trial: the particle definition \"media/particle/%s.particle\" cannot be used "
                         "for the systems %s makes: %s\n",
                         name.c_str(), source.c_str(), why.c_str());
        if (tree.cost > kMostTreeCost) return;
        const int64_t parts = std::max<int64_t>(tree.members, 1);
        subStepShare = static_cast<int32_t>(std::clamp<int64_t>(kMostStepSubSteps / parts, 1, kMaxSubSteps));
        trailPointShare = static_cast<int32_t>(std::max<int64_t>(kMostTrailPoints / parts, 2));
        struct Building {
            TreeDefinitions*& held;
            Building(TreeDefinitions*& h, TreeDefinitions& d) : held(h) { held = &d; }
            ~Building() { held = nullptr; }
        } building(m_definitions, definitions);
        made = build();
    });
    // Said without allocating: memory may have run out.
    if (!allocated) {
        // What was made is given back now, not when the object goes: the
        // game needs that memory for its next frame.
        releaseMade();
        std::fprintf(stderr,
                     "quillmere_Trial: %s cannot be used: memory ran out while its particles and the systems it "
                     "makes were made\n",
                     source.c_str());
        return -1;
    }
    if (tree.cost > kMostTreeCost) {
        std::fprintf(stderr,
                     "quillmere_Trial: %s cannot be used: with the systems it makes it would cost more than %lld "
                     "particles do (each system costing as much as %lld particles), and making and playing so much "
                     "would stall the game\n",
                     source.c_str(), static_cast<long long>(kMostTreeCost), static_cast<long long>(kSystemCost));
        return -1;
    }
    return made;
}

std::shared_ptr<const SParticleDefinition> CParticle::findForTree(const std::string& name)
{
    const CParticle* root = this;
    while (root->m_creator) root = root->m_creator;
    if (root->m_definitions) return root->m_definitions->find(name);
    return std::make_shared<const SParticleDefinition>(findParameter(name));
}

void CParticle::releaseMade()
{
    releaseParticles();
    releaseSounds();
    releaseAndClear(emitter);
    releaseAndClear(collision);
    releaseResources();
}

int CParticle::build()
{
    // Children made from here on fail the whole tree when memory runs out.
    struct Creating {
        bool& flag;
        explicit Creating(bool& f) : flag(f) { flag = true; }
        ~Creating() { flag = false; }
    } creating(m_creating);
    if (m_creator) {
        subStepShare = m_creator->subStepShare;
        trailPointShare = m_creator->trailPointShare;
    }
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

    // 2, 3. The counts: textures within the names, the batches' budget.
    if (!countFault(definition).empty()) return -1;
    const auto textureCount = static_cast<size_t>(p.texture_count);
    releaseResources();
    textures.assign(textureCount, {});
    batches.assign(textureCount, {});
    states.assign(textureCount, {});
    constantSets.assign(textureCount, {});
    sourceRects.assign(textureCount, {0, 0, 0, 0});
    releaseSounds();
    trailPoints = trailPointsOf(p);
    trailTime = p.polyline.time;

    auto fail = [this] {
        releaseMade();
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
    // Room first: a particle is listed (and so given back) the moment it
    // is made, whatever fails after.
    particles.reserve(particleCount);
    for (uint32_t i = 0; i < particleCount; ++i) {
        particles.push_back(new CParticleObject(this, static_cast<int>(i)));
        if (particles.back()->initialize() < 0) return fail();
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
    target.definition.reset();
    const std::string name = particleText(entry.particle_name);
    // A child named after a system on its own creating chain would build
    // the chain again without end: that slot stays empty.
    if (!entry.enable || name.empty() || onCreationChain(name)) return;
    std::shared_ptr<const SParticleDefinition> found = findForTree(name);
    // A child whose own counts cannot be made is never made (the root's
    // create said so), nor one of a missing definition: an empty slot, so
    // no particle tries it again.
    if (found->parameter.particle_name[0] == '\0' || !countFault(*found).empty()) return;
    target.definition = std::move(found);
    if (target.definition->parameter.is_use_particle != 0 && entry.execute_particle_level == 0)
        target.system = createChild(*target.definition);
}

CParticle* CParticle::createChild(const SParticleDefinition& childDefinition)
{
    const std::string name = particleText(childDefinition.parameter.particle_name);
    if (onCreationChain(name)) return nullptr;
    auto* child = new CParticle(name, childDefinition);
    child->m_creator = this;
    child->m_sceneMode = m_sceneMode;
    int made = -1;
    const bool allocated = Zelta::TryAllocate([&] {
        made = child->create();
        if (made < 0) return;
        children.push_back(child);
        child->setParent(this);
        if (child->emitter) child->emitter->setParent(emitter);
        child->setTimeScale(timeScale);
        child->setMask(m_maskEnable, m_maskWidth, m_maskHeight, m_maskTexture);
    });
    if (allocated && made == 0) return child;
    removeChild(child);
    child->release();
    // Memory ran out while this system is made: the whole tree fails, at
    // its root. Later (a particle reborn) the child is not made, as one
    // that cannot be made is not.
    if (!allocated && m_creating) throw std::bad_alloc();
    return nullptr;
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
    if (!task) return -1;
    // The entry first: a sound loaded is held at once, whatever fails after.
    CSound*& sound = m_sounds[name];
    sound = task->loadSound(name);
    if (!sound) {
        m_sounds.erase(name);
        return -1;
    }
    sound->setType(2);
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
    // A time that is not a finite number is no time: it would leave every
    // clock of the tree not a number for good.
    if (!std::isfinite(ms)) ms = 0.0f;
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
    if (!std::isfinite(ms)) ms = 0.0f;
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
CParticle* CTask::createParticle(const std::string& name, const SParticleDefinition& definition,
                                 const std::string& source)
{
    CParticle* system = nullptr;
    if (!Zelta::TryAllocate([&] {
            system = new CParticle(name, definition);
            if (!source.empty()) system->source = source;
        })) {
        if (system) system->release();
        std::fprintf(stderr, "quillmere_Trial: the particle system \"%s\" cannot be made: memory ran out\n",
                     name.c_str());
        return nullptr;
    }
    if (system->create() < 0) {
        system->release();
        return nullptr;
    }
    return system;
}

}  // namespace Ostrel

#pragma once

// A running particle effect: a drawable task object built from one
// particle definition. It owns the record's copy, its own random generator,
// the emitter, the collision set, one particle object per slot, the drawing
// resources of each texture, a font for glyph textures, the effect's sounds,
// the sprite-animation rows and up to three child effects. A system and its
// children form a tree that is advanced, started, stopped, drawn and saved
// through its root.
//
// Time is a float number of milliseconds.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Zelta/DeviceState.h"
#include "Zelta/Interface.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Random.h"
#include "Zelta/Scene3D.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "app/Object.h"
#include "particle/ParticleBehaviours.h"
#include "particle/ParticleParameter.h"

namespace Ostrel {

class CFile;
class CFont;
class CSound;

namespace Particle {
class CParticleCollision;
class CParticleEmitter;
class CParticleObject;
}  // namespace Particle

class CParticle : public CRenderingTaskObject {
public:
    static constexpr int kMaxVertices = 65536;
    // The work of one step (a frame, or a seek) of a system with all the
    // systems it makes is bounded, whatever its definitions or the script's
    // values ask, and so is what making the tree costs. A tree costs at
    // most kMostTreeCost: a particle costs one, and a system kSystemCost.
    // Making a system (its object of about 9 KB with its record and
    // generator, then its emitter, collision set and frame) costs 15 to 90
    // times what making a particle does, and drawing one with a texture a
    // draw of its own; a tree of 49,149 empty systems that counted as one
    // each took seconds and 1.5 GB to make. A definition
    // whose tree would cost more is refused. A sub-step costs about as much
    // as a particle's ordinary frame, so a step costs at most about four
    // frames of the largest tree; the trails' points allow the largest
    // trail system (4,095 particles) a half-second trail at 60 frames a
    // second. Its particles share kMostStepSubSteps sub-steps and its
    // trails kMostTrailPoints kept points, each particle an equal part of
    // the tree's systems and particles (a step of a particle takes at most
    // kMaxSubSteps in any tree): past its part a catch-up takes its rest in
    // one last sub-step, and a trail keeps every other point.
    static constexpr int64_t kMostTreeCost = 65536;
    static constexpr int64_t kSystemCost = 64;
    static constexpr int64_t kMostStepSubSteps = 65536;
    static constexpr int64_t kMostTrailPoints = 131072;
    static constexpr int32_t kMaxSubSteps = 4096;

    struct ChildSlot {
        // Null for an empty slot. Shared by every system of one create that
        // names it: a tree may hold thousands of systems, and three copies
        // of a record would be two thirds of each system's bytes.
        std::shared_ptr<const SParticleDefinition> definition;
        CParticle* system = nullptr;  // the system-level child, owned
    };
    enum { kSameTime, kEndless, kLostTime, kChildSlots };

    CParticle(const std::string& name, const SParticleDefinition& definition);
    ~CParticle() override;

    // 0, or -1 with nothing made. A root (a system no other one made) is
    // refused, and said with its source and why, when its own counts cannot
    // be made or its tree would cost more than kMostTreeCost; when memory
    // runs out anywhere in its tree the whole tree is given back at once,
    // said once, and -1 answered.
    int create();
    // What the definition came from, as a refusal names it: "the particle
    // definition "media/particle/NAME.particle"" unless the maker says
    // otherwise (a script's table).
    std::string source;
    // The systems and particles a system of that definition would hold
    // with all the systems it makes, and what they cost, counted from the
    // definitions before anything is made; a cost above limit answers
    // limit + 1 for both.
    struct TreeCost {
        int64_t members, cost;
    };
    static TreeCost treeCost(const SParticleDefinition& definition, int64_t limit = kMostTreeCost);
    // The definitions one create looks up (each name once).
    struct TreeDefinitions;

    // The definition cache (loading "media/particle/NAME.particle").
    static SParticleDefinition& findParameter(const std::string& name);
    static void getNameList(const std::string& name, std::vector<std::string>& list);
    static void getFileList(std::vector<std::string>& list);

    int update(float ms);
    void advance(float ms);
    void reset();
    void begin();
    void end();
    void setAlpha(float alpha);
    void setColor(const Zelta::Vector3D& colour);
    void setTimeScale(float scale);
    void setSceneMode(int mode);
    Zelta::Vector3D getColor() const { return m_colour; }
    Zelta::Vector3D getCameraRatio() const;

    // Framework overrides.
    bool transformSelf() override;
    Zelta::Vector3D getScale() override;
    void setOwnerTask(CTask* task) override;
    int isSceneObject() override { return m_sceneMode; }
    int addToScene(CScene* scene) override;
    int draw() override;
    int prepareDraw() override;

    // Drawing.
    int loadTexture(int index);
    void releaseTexture(int index);
    void setCamera(Zelta::ICamera* camera, float distance, float angle);
    void setMask(int enable, int width, int height, const std::string& texture);

    // State stream. A restore takes the whole tree of blocks or nothing: a
    // block that fails anywhere leaves the system, its particles and its
    // children as they were.
    bool serialize(CFile& stream);
    [[nodiscard]] bool deserialize(CFile& stream);

    // Services for the emitter, the collisions and the particles.
    int pickTexture();
    int loadSound(const std::string& name);
    int playSound(const std::string& name, int loop);
    // A child system of that definition, driven and drawn through this one;
    // null when it cannot be made or would contain itself.
    CParticle* createChild(const SParticleDefinition& definition);
    int removeChild(CParticle* child);

    Zelta::CRandom random;
    SParticleDefinition definition;
    const SParticleParameter& parameter() const { return definition.parameter; }

    int32_t sceneMode() const { return m_sceneMode; }
    int32_t active = 1;
    int32_t started = 0;
    int32_t childrenRunning = 0;
    int32_t retiredTexture = -1;
    std::deque<int> inUseTextures, spareTextures;
    Zelta::Matrix4x4 matrix;  // the local matrix the script sets each frame
    float alpha = 1.0f;
    uint32_t particleCount = 0;
    std::vector<Particle::CParticleObject*> particles;
    float elapsed = 0.0f;
    Particle::CParticleCollision* collision = nullptr;
    Particle::CParticleEmitter* emitter = nullptr;
    int32_t billboard = 0;
    Zelta::Matrix4x4 billboardMatrix;
    float timeScale = 1.0f;
    std::vector<CParticle*> children;
    ChildSlot slots[kChildSlots];
    float startDelay = 0.0f;
    float trailTime = 500.0f;
    int32_t trailPoints = 0;
    CFont* font = nullptr;
    float longestLife = 0.0f;
    std::vector<Particle::SAnimationRow> animationRows;
    // Each particle's part of its tree's work (see kMostStepSubSteps), set
    // by the root's create and handed down to the systems it makes.
    int32_t subStepShare = kMaxSubSteps;
    int32_t trailPointShare = static_cast<int32_t>(kMostTrailPoints);
    // Sub-steps this system's particles have taken: the work the bound
    // holds, counted.
    uint64_t subSteps = 0;

    // Per texture.
    std::vector<Zelta::Ref<Zelta::ITexture>> textures;
    std::vector<Zelta::Ref<Zelta::IParticle3D>> batches;
    std::vector<Zelta::Ref<Zelta::IDeviceState>> states;
    std::vector<Zelta::Ref<Zelta::IConstantBufferSet>> constantSets;
    // x, y, width, height of each texture's picture: the whole texture, or
    // a glyph's cell.
    std::vector<std::array<int32_t, 4>> sourceRects;

    // The most particles the record asks for (the batches' capacity).
    int64_t capacity() const;

    Zelta::ICamera* camera() const { return m_camera.Get(); }
    const Zelta::Vector3D& pixelScale() const { return m_pixelScale; }
    const std::map<std::string, CSound*>& sounds() const { return m_sounds; }

private:
    // A restore read apart from the system (defined with the state stream).
    struct SavedState;
    bool readState(CFile& stream, SavedState& state);
    void takeState(SavedState& state);
    void dropState(SavedState& state);
    // create without the root's memory guard: a failure of memory unwinds
    // to the root, through createChild, which gives back the child it made.
    int build();
    static TreeCost treeCost(const SParticleDefinition& definition, int64_t limit, TreeDefinitions& definitions);
    // A definition a system of this tree names, through the root's create.
    std::shared_ptr<const SParticleDefinition> findForTree(const std::string& name);
    void releaseMade();
    void createChildFromEntry(const SParticleMakeEntry& entry, int slot);
    void releaseParticles();
    // The particle objects only (with their own children).
    void releaseParticleObjects();
    void releaseSounds();
    void releaseResources();
    void loadAnimationRows();
    void setUpTextureQueues();
    void rotateTextures();
    void updateChildren(float ms);
    void foldLongestLife(float life);
    void updateBillboard(Zelta::ICamera* camera);
    std::string fontKey() const;
    // A texture name with a colon draws one glyph of the system's font.
    static bool isGlyphTextureName(const std::string& name) { return name.find(':') != std::string::npos; }
    // Whether a system of that name is this one or one it hangs below.
    bool onCreationChain(const std::string& name) const;

    int32_t m_sceneMode = 1;
    Zelta::Vector3D m_colour{1.0f, 1.0f, 1.0f};
    std::map<std::string, CSound*> m_sounds;
    std::string m_startSound, m_endSound;
    int32_t m_startLoop = 0, m_endLoop = 0;
    Zelta::Ref<Zelta::ICamera> m_camera;
    Zelta::Vector3D m_pixelScale{1.0f, 1.0f, 1.0f}, m_cameraRatio{1.0f, 1.0f, 1.0f};
    int32_t m_maskEnable = 0, m_maskWidth = 0, m_maskHeight = 0;
    std::string m_maskTexture;
    // The system whose create made this one (null for a root).
    const CParticle* m_creator = nullptr;
    // While create builds this system.
    bool m_creating = false;
    // A root's, while its create builds the tree.
    TreeDefinitions* m_definitions = nullptr;
};

}  // namespace Ostrel

#pragma once

// The 3D world of one render target. During a frame the target's scene
// objects (models, particle systems, 3D sprites) queue render entries and
// register shadow casters; render replays the entries through the ordered
// passes into the target's texture and forgets them. The scene owns its
// camera, its render and depth targets (by small integer ids), the
// constant-buffer set the passes share and the per-frame material counters.

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/Object.h"
#include "scene/MoveOnlyFunction.h"
#include "scene/ParallelLightShadow.h"

namespace Zelta {
class ICamera;
class IConstantBufferSet;
class IDeviceState;
class IGraphics;
class IMesh;
class IParticle3D;
class ISprite3D;
class ITexture;
}  // namespace Zelta

namespace Ostrel {

class CScene : public CObject {
public:
    // Per-material switches that models give their entries: 17 words.
    struct SPassFlags {
        int32_t blendMode = 0;            // nonzero: the translucent pass
        uint8_t materialKind = 0;         // index of the material counter
        uint8_t reserved[3] = {0, 0, 0};
        int32_t shadowAttribute = 0;
        int32_t geometryBuffer = 0;
        int32_t forward = 0;
        int32_t selfShadowCaster = 0;
        int32_t selfShadowReceiver = 0;
        int32_t dropShadowCaster = 0;
        int32_t dropShadowReceiver = 0;
        int32_t derivedShadow[4] = {0, 0, 0, 0};
        int32_t cullMode = 0;
        int32_t hidden = 0;               // outside the view frustum this frame
        int32_t outsideSelfShadow = 0;
        int32_t outsideDropShadow = 0;
    };

    using UpdateConstants = CMoveOnlyFunction<void(CScene&, Zelta::IConstantBufferSet*)>;
    using SetUpState = CMoveOnlyFunction<void(CScene&, Zelta::IDeviceState*)>;
    using DrawCallback = CMoveOnlyFunction<void(CScene&)>;

    // One queued piece of drawing; the non-null object slot says whose.
    struct SRenderEntry {
        Zelta::IParticle3D* particle = nullptr;
        Zelta::ISprite3D* sprite = nullptr;
        void* spareObjects[2] = {nullptr, nullptr};
        Zelta::IMesh* mesh = nullptr;
        const SPassFlags* flags = nullptr;
        UpdateConstants updateConstants;
        SetUpState setUpState;
        DrawCallback draw;
        Zelta::IDeviceState* deviceState = nullptr;
        Zelta::IConstantBufferSet* constants = nullptr;
    };

    // A step of the frame: binds its targets, then draws its share.
    class CPass : public CObject {
    public:
        CPass() = default;
        ~CPass() override;

        virtual int getReferenceCount() { return getRefCount(); }
        virtual void attach(CScene* /*scene*/) {}
        virtual int render(CScene& scene) = 0;
        // Whether the pass draws a model's entry with these flags.
        virtual bool drawsModelEntry(const SPassFlags& /*flags*/) const { return false; }
        // Binds the depth target and the render targets, a null entry
        // standing for the scene's current target.
        virtual int bindTargets(CScene& scene);

        // The pass keeps a reference to each.
        void addRenderTarget(Zelta::ITexture* texture);
        void setDepthTarget(Zelta::ITexture* texture);
        const std::vector<Zelta::ITexture*>& getRenderTargets() const { return m_renderTargets; }
        Zelta::ITexture* getDepthTarget() const { return m_depthTarget; }

    protected:
        // The render targets with null entries replaced by the current one.
        std::vector<Zelta::ITexture*> resolvedTargets(CScene& scene) const;
        int bindResolvedTargets(CScene& scene);

    private:
        std::vector<Zelta::ITexture*> m_renderTargets;
        Zelta::ITexture* m_depthTarget = nullptr;
    };

    // Process-wide: nonzero builds the default pipeline. Start-up leaves it
    // at 0, so scenes carry no passes.
    static int defaultPipelineSwitch;

    // The graphics device defaults to the application's.
    CScene();
    explicit CScene(Zelta::IGraphics* graphics);
    ~CScene() override;

    void initialize(int x, int y, int width, int height);
    void buildDefaultPipeline();
    void setPass(int priority, CPass* pass);
    void clearPasses();
    // Whether a pass of the scene draws a model's entry with these flags:
    // a model need not prepare what none draws.
    bool drawsModelEntry(const SPassFlags& flags) const;
    void setRenderTarget(int id, Zelta::ITexture* texture);
    void setDepthTarget(int id, Zelta::ITexture* texture);
    Zelta::ITexture* getRenderTarget(int id) const;
    Zelta::ITexture* getDepthTarget(int id) const;

    void addRenderEntry(Zelta::IMesh* mesh, Zelta::IDeviceState* state, Zelta::IConstantBufferSet* constants,
                        UpdateConstants updateConstants, SetUpState setUpState, DrawCallback draw,
                        const SPassFlags* flags);
    void addRenderEntry(Zelta::IParticle3D* particle, Zelta::IDeviceState* state,
                        Zelta::IConstantBufferSet* constants, UpdateConstants updateConstants,
                        SetUpState setUpState, DrawCallback draw, const SPassFlags* flags);
    void addRenderEntry(Zelta::ISprite3D* sprite, Zelta::IDeviceState* state, Zelta::IConstantBufferSet* constants,
                        UpdateConstants updateConstants, SetUpState setUpState, DrawCallback draw,
                        const SPassFlags* flags);

    // Draws the frame's entries into the target (null: the screen target)
    // and forgets them and the shadow casters. A frame without entries does
    // nothing at all.
    int render(Zelta::ITexture* target);
    // The self shadow, then the drop shadow, each with its light and the
    // scene camera.
    void updateShadows();
    void releaseResources();

    // Draws one entry in the order every pass shares: set-up and constants
    // callbacks, the device state, optionally the scene's constants, the
    // draw callback; false when the state could not be applied.
    bool drawEntry(SRenderEntry& entry, bool withSceneConstants);

    Zelta::IGraphics* graphics() const { return m_graphics; }
    Zelta::ICamera* getCamera() const { return m_camera; }
    // The scene keeps its own reference to the new camera.
    void setCamera(Zelta::ICamera* camera);
    CParallelLightShadow& selfShadow() { return m_selfShadow; }
    CParallelLightShadow& dropShadow() { return m_dropShadow; }
    const int* viewport() const { return m_viewport; }
    Zelta::ITexture* currentTarget() const { return m_currentTarget; }
    Zelta::ITexture* colorTarget() const { return m_colorTarget; }
    Zelta::IConstantBufferSet* constantBufferSet() const { return m_constants; }
    bool isPipelineBuilt() const { return m_pipelineBuilt != 0; }
    std::vector<SRenderEntry>& entries() { return m_entries; }
    const std::vector<std::pair<int, CPass*>>& passes() const { return m_passes; }
    int materialCount(int kind) const { return m_materialCounters[kind & 0xFF]; }
    void countMaterial(int kind) { ++m_materialCounters[kind & 0xFF]; }

private:
    void appendEntry(SRenderEntry&& entry);
    void uploadFrameConstants();

    Zelta::IGraphics* m_graphics = nullptr;
    Zelta::ITexture* m_currentTarget = nullptr;
    Zelta::ITexture* m_colorTarget = nullptr;
    int m_viewport[4] = {0, 0, 0, 0};
    Zelta::ICamera* m_camera = nullptr;
    int m_pipelineBuilt = 0;
    CParallelLightShadow m_selfShadow{CParallelLightShadow::kSelfShadow};
    CParallelLightShadow m_dropShadow{CParallelLightShadow::kDropShadow};
    std::vector<SRenderEntry> m_entries;
    std::vector<std::pair<int, CPass*>> m_passes;
    int m_materialCounters[256] = {};
    std::unordered_map<int, Zelta::ITexture*> m_renderTargets;
    std::unordered_map<int, Zelta::ITexture*> m_depthTargets;
    Zelta::IConstantBufferSet* m_constants = nullptr;
};

}  // namespace Ostrel

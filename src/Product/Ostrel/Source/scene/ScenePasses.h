#pragma once

// The passes of a scene frame and the default pipeline's pieces: clearing,
// the model passes (geometry buffer, shadow maps, shadows, forward and
// translucent models), the blurs, ambient occlusion, subsurface scattering,
// 3D sprites, particles and full-screen effects. Effects are made from
// pixel-shader files; a pass whose effect is missing draws nothing.

#include <array>
#include <utility>
#include <vector>

#include "scene/Scene.h"

namespace Zelta {
class ICustomEffect;
}

namespace Ostrel {

using ScenePassHook = CMoveOnlyFunction<int(CScene&)>;
using SceneEffectHook = CMoveOnlyFunction<void(CScene&, Zelta::ICustomEffect*)>;

class CPass_ClearTarget : public CScene::CPass {
public:
    ~CPass_ClearTarget() override;
    void addColorClear(Zelta::ITexture* texture, const float colour[4]);
    void addDepthClear(Zelta::ITexture* texture);
    int render(CScene& scene) override;
    int bindTargets(CScene&) override { return 0; }

private:
    std::vector<std::pair<Zelta::ITexture*, std::array<float, 4>>> m_colorClears;
    std::vector<Zelta::ITexture*> m_depthClears;
};

// A pass over the model entries its filter admits.
class CModelPass : public CScene::CPass {
public:
    using Filter = bool (*)(const CScene::SPassFlags&);
    CModelPass(Filter filter, bool sceneConstants, bool countsMaterials)
        : m_filter(filter), m_sceneConstants(sceneConstants), m_countsMaterials(countsMaterials)
    {
    }
    int render(CScene& scene) override;
    bool drawsModelEntry(const CScene::SPassFlags& flags) const override { return m_filter(flags); }

protected:
    void drawModels(CScene& scene);

private:
    Filter m_filter;
    bool m_sceneConstants;
    bool m_countsMaterials;
};

class CPass_GBuffer : public CModelPass {
public:
    CPass_GBuffer();
};

class CPass_SelfShadowMap : public CModelPass {
public:
    CPass_SelfShadowMap();
};

// Draws the casters once per cascade of the drop shadow, binding that
// cascade's targets (depth id i + 1, render-target id i + 10).
class CPass_DropShadowMap : public CModelPass {
public:
    CPass_DropShadowMap();
    int render(CScene& scene) override;
    int bindTargets(CScene&) override { return 0; }
};

class CPass_SelfShadow : public CModelPass {
public:
    CPass_SelfShadow();
};

class CPass_DropShadow : public CModelPass {
public:
    CPass_DropShadow();
};

class CPass_ForwardRendering : public CModelPass {
public:
    CPass_ForwardRendering();
};

class CPass_AlphaModel : public CModelPass {
public:
    CPass_AlphaModel();
};

class CPass_Sprite3D : public CScene::CPass {
public:
    int render(CScene& scene) override;
};

class CPass_Particle : public CScene::CPass {
public:
    int render(CScene& scene) override;
};

// Shared by the passes that draw full-screen effects: the effects, the
// temporary targets and the enable hook they own.
class CEffectChainPass : public CScene::CPass {
public:
    ~CEffectChainPass() override;
    ScenePassHook enableHook;

protected:
    // False when the hook says no or an effect is missing.
    bool ready(CScene& scene);
    // Binds one target alone and draws one effect over it.
    void drawInto(CScene& scene, Zelta::ITexture* target, Zelta::ICustomEffect* effect);
    // Binds the pass's own targets and draws one effect.
    void drawIntoOwnTargets(CScene& scene, Zelta::ICustomEffect* effect);
    Zelta::ICustomEffect* makeEffect(CScene& scene, const char* file);
    Zelta::ITexture* temporaryTarget(CScene& scene, unsigned index, int width, int height, int format);

    std::vector<Zelta::ICustomEffect*> m_effects;
    std::vector<Zelta::ITexture*> m_temporaries;
};

// Two effects: the first into a temporary target, the second from it into
// the pass's targets.
class CTwoStepBlurPass : public CEffectChainPass {
public:
    int render(CScene& scene) override;
    int bindTargets(CScene&) override { return 0; }
};

class CScenePass_BlurMSM : public CTwoStepBlurPass {
public:
    // -1 when an effect cannot be made.
    int setup(CScene& scene, const int rect[4], Zelta::ITexture* source);
};

class CScenePass_SSSSS : public CTwoStepBlurPass {
public:
    int setup(CScene& scene, const int rect[4], Zelta::ITexture* a, Zelta::ITexture* b, Zelta::ITexture* c,
              Zelta::ITexture* d);
    // Writes the camera's depth range and field of view; binds nothing.
    int bindTargets(CScene& scene) override;
};

class CScenePass_HBAO : public CEffectChainPass {
public:
    int setup(CScene& scene, const int rect[4], Zelta::ITexture* a, Zelta::ITexture* b);
    int render(CScene& scene) override;
    // Binds the depth target and writes the occlusion constants.
    int bindTargets(CScene& scene) override;
};

class CScenePass_Effect : public CScene::CPass {
public:
    ~CScenePass_Effect() override;
    // False when the effect cannot be made from the file.
    bool create(CScene& scene, const char* file);
    Zelta::ICustomEffect* effect() const { return m_effect; }
    int render(CScene& scene) override;

    ScenePassHook enableHook;
    SceneEffectHook parameterHook;

private:
    Zelta::ICustomEffect* m_effect = nullptr;
};

// The 25 samples (weight, weight, weight, offset) of the subsurface blur,
// centre first.
std::array<std::array<float, 4>, 25> subsurfaceKernel();
// The eight weights of the shadow-map blur.
std::array<float, 8> shadowBlurWeights();

}  // namespace Ostrel

#pragma once

// Every pass that draws models, as the default pipeline has them, for a
// scene that is to draw its models (the running program's scenes carry none).

#include "scene/Scene.h"
#include "scene/ScenePasses.h"

namespace ModelTest {

inline void addModelPasses(Ostrel::CScene& scene)
{
    Ostrel::CScene::CPass* passes[] = {new Ostrel::CPass_GBuffer(),          new Ostrel::CPass_SelfShadowMap(),
                                       new Ostrel::CPass_DropShadowMap(),    new Ostrel::CPass_SelfShadow(),
                                       new Ostrel::CPass_DropShadow(),       new Ostrel::CPass_ForwardRendering(),
                                       new Ostrel::CPass_AlphaModel()};
    int priority = 0;
    for (Ostrel::CScene::CPass* pass : passes) {
        scene.setPass(priority++, pass);
        pass->release();
    }
}

}  // namespace ModelTest

#pragma once

// The model's base: owns the bones, meshes and motions, places the whole
// model with animated position, rotation and scale, a shake and a position
// spline, and moves the bones every frame.

#include <map>
#include <string>
#include <vector>

#include "Zelta/Graphics.h"
#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "animation/EffectShake.h"
#include "animation/Spline.h"
#include "app/Object.h"
#include "model/ModelData.h"
#include "model/ModelMotion.h"

namespace Ostrel {

class CRigidBody;

class CModelBase : public CRenderingTaskObject {
public:
    // graphics: the device the meshes are made on; null takes the
    // application's.
    explicit CModelBase(Zelta::IGraphics* graphics = nullptr);
    ~CModelBase() override;

    // Lookups; names compare as whole byte strings.
    CModelFrame* findFrame(const std::string& name) const;
    SModelMesh* findMeshByName(const std::string& name);
    SModelMesh* findMesh(const std::string& modelName, const std::string& meshName);
    int countMeshes(const std::string& modelName) const;
    SModelMesh* getMeshOfModel(const std::string& modelName, int index);
    void eraseMeshes(const std::string& modelName);
    SModelSubset* findSubset(const std::string& meshName, const std::string& materialName);
    SModelSubset* findSubset(const std::string& modelName, const std::string& meshName,
                             const std::string& materialName);

    // Placement.
    void move(float x, float y, float z, unsigned frames, int tempo);
    void shake(const Zelta::Vector3D& from, const Zelta::Vector3D& to, unsigned period, int flag, unsigned frames,
               int tempo, int swingTempo);
    void randomShake(const Zelta::Vector3D& from, const Zelta::Vector3D& to, unsigned period, int flag,
                     unsigned frames, int tempo, int swingTempo);
    void resetSpline();
    void beginSpline(unsigned frames, int tempo);
    void setSplineTimer(float t);

    // Snapshot of every bone's local matrix, then a fade from weight to 0.
    void startCrossFade(float weight);
    // Takes a reference to the bone; the model owns it from now on.
    void addBone(CModelFrame* bone) { bones.push_back(bone); }
    // The engine device meshes and states are made on (may be null).
    Zelta::IGraphics* graphics() const { return m_graphics.Get(); }

    virtual void updateLocalMatrix();
    virtual void registerMotion(const std::string& name, CModelAnimation* motion);
    virtual int eraseMotion(const std::string& name);
    virtual void setTimeScale(float t);
    virtual int serialize(CFile&) { return 1; }
    [[nodiscard]] virtual int deserialize(CFile&) { return 1; }

    bool transformSelf() override;
    // Its bones are moved by the model itself, not by the walk.
    bool walksInto(const CFrame* child) const override;
    Zelta::Vector3D getScale() override { return inheritedScale(); }
    bool passesScale() const override { return true; }
    int isSceneObject() override { return 1; }
    int prepareDraw() override { return 0; }

    int transformChanged = 1;
    CAction<Zelta::Vector3D> scale;
    CAction<Zelta::Vector3D> rotation;
    CAction<Zelta::Vector3D> position;
    CAction<float> crossFade;
    CEffectShake* shakeEffect = nullptr;
    CTimedNouniformSpline<Zelta::Vector3D> spline;
    // Rigid bodies by name, each with the bone it hangs on; owned.
    std::map<std::string, std::pair<CModelFrame*, CRigidBody*>> physicsObjects;
    float timeScale = 1.0f;
    std::vector<SModelMesh> meshes;
    std::vector<CModelFrame*> bones;
    std::map<std::string, CModelAnimation*> motions;

protected:
    // The base part of the per-frame update: the cross-fade, the placement
    // actions, the spline and the shake.
    void updatePlacement();

private:
    void startShake(CEffectShake* effect, const Zelta::Vector3D& from, const Zelta::Vector3D& to, unsigned period,
                    int flag, unsigned frames, int tempo, int swingTempo);
    void takeSplinePosition();

    Zelta::Ref<Zelta::IGraphics> m_graphics;
};

}  // namespace Ostrel

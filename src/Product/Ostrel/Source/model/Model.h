#pragma once

// The drawable 3D model: loading through the model readers, motion layers,
// morph weights, material setters, texture animation entries and the
// per-frame update. It draws only through the 3D scene of its render target.

#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "Zelta/FileManager.h"
#include "model/ModelBase.h"
#include "model/ModelSubsetSetup.h"
#include "model/TextureAnimation.h"

namespace Ostrel {

class CMdlLoader;

// Script strings may arrive as null: they read as empty.
inline std::string textOrEmpty(const char* s) { return s ? std::string(s) : std::string(); }
inline bool isEmpty(const char* s) { return !s || !*s; }

struct SModelMorphState {
    std::string startTarget;
    std::string endTarget;
    CAction<float> weight;
    int changed = 0;
};

class CModel : public CModelBase {
public:
    // graphics and files: the device and file manager to use; null takes the
    // application's.
    explicit CModel(Zelta::IGraphics* graphics = nullptr, Zelta::IFileManager* files = nullptr);
    ~CModel() override;

    // Loading; 0 or -1.
    virtual int loadModel(const char* path);
    virtual int loadMotion(const char* path);
    virtual int loadMesh() { return 0; }
    virtual int loadMorph(const char* meshName, const char* path);
    virtual int loadMorphList(const char* csvPath);
    virtual int loadMaterial(const char* modelName, const char* meshName, const char* materialName,
                             const char* path);
    virtual int checkHitCollisionPoint(const char*, const char*, const char*, const void*) { return 0; }

    // Materials; an empty model name looks the material up by mesh name.
    virtual int setMaterialVisible(const char* modelName, const char* meshName, const char* materialName,
                                   int visible);
    virtual int getMaterialVisible(const char* modelName, const char* meshName, const char* materialName);
    virtual int setMaterialState(const char* modelName, const char* meshName, const char* materialName,
                                 int blendMode, int lighting, int cullMode, int shadowAttribute);
    virtual int setMaterialTexture(const char* modelName, const char* meshName, const char* materialName,
                                   int stage, const char* texturePath);
    virtual int setMaterialSampler(const char* modelName, const char* meshName, const char* materialName,
                                   int stage, int filter, int address);
    virtual int propagateMaterialResources(const char* modelName, const char* meshName, const char* materialName);
    virtual int setMaterialDiffuseColor(const char*, const char*, const char*, const float*) { return 0; }
    virtual void clearMaterial() {}
    virtual void remake() {}

    // Motions.
    virtual void setMotionSpeed(const char* name, float speed);
    virtual void setMotionLoop(const char* name, int loop);
    virtual void setMotion(const char* name);
    virtual void addMotion(const char* name, int frames);
    virtual void setStopAllMotion(int flag) { m_stopAllMotion = flag; }
    virtual int getStopAllMotion() { return m_stopAllMotion; }
    virtual void setLayerMotion(int layer, const char* name);
    virtual void addLayerMotion(int layer, const char* name, int frames);
    virtual int changeLayerActiveMotionFrameTime(int layer, float time, int ignored);
    virtual void setLayerActiveMotionIndex(int layer, unsigned index);
    virtual unsigned getLayerActiveMotionIndex(int layer);
    virtual float getLayerActiveMotionTimer(int layer);
    virtual void setLayerActiveMotionTimer(int layer, float value);
    virtual void switchMotion(int flag);
    virtual void getMotionNameFromPath(const char* path, std::string& name);
    virtual float getMotionMaxFrameTimeByName(const char* name);
    virtual float getOriginalMotionSpeedByName(const char* name);
    virtual int isMotionOver(int layer);
    virtual int isRemainMotion(int layer);
    virtual float getLayerMotionTime(int layer);
    virtual float getLayerMotionLength(int layer);

    // Morphs.
    virtual int setMorph(const char* meshName, const char* startTarget, const char* endTarget);
    virtual void setMorphWeight(const char* meshName, float weight, unsigned frames, int tempo);
    virtual SModelMorphState* findMorph(const char* meshName);
    float getMorphTimer(const char* meshName);
    void setMorphTimer(float t, const char* meshName);
    int eraseMorph(const char* meshName, const char* targetName);
    int clearMorph(const char* meshName);

    // Texture animation entries.
    virtual void setAnimationColorUV(const char* first, const char* second, const Zelta::Vector2D& speed);
    virtual void setAnimationBumpUV(const char* first, const char* second, const Zelta::Vector2D& speed);
    virtual void setAnimationExtraUV(const char* first, const char* second, const Zelta::Vector2D& speed);
    virtual void setDiffuseColor(const float*) {}
    virtual void resetPhysics() {}
    virtual void resetPose();

    void erasePhysicsObject(const char* name);
    // Physics-setting files: 0, -2 wrong magic, -3 not opened (import);
    // 0, -1 bad arguments or unknown bone, -3 not opened (export).
    int importPhysicsSetting(const char* path, const char* group, int worldId);
    int exportPhysicsSetting(const char* boneName, const char* path);
    void setTimeScale(float t) override;
    int update() override;
    int prepareScene(CScene* scene) override;
    int addToScene(CScene* scene) override;

    // The material by its three names; an empty model name looks it up by
    // mesh name alone.
    SModelSubset* lookUpSubset(const char* modelName, const char* meshName, const char* materialName);

    const std::string& getModelName() const { return m_modelName; }
    // Why the last load failed (empty after a success), for logs and tests.
    const std::string& lastLoadError() const { return m_lastLoadError; }
    // What the last load, though it succeeded, left out of the model and
    // why (empty when it left nothing out that needs saying).
    const std::string& lastLoadNote() const { return m_lastLoadNote; }
    const std::map<int, CModelMotionManager*>& layers() const { return m_layers; }
    CModelTextureAnimationManager* textureAnimation() const { return m_textureAnimation; }

private:
    // The reader for the file's first three bytes ("BIN" or text), or null
    // when the file does not open.
    CMdlLoader* createLoader(const char* path);
    // Runs one reader entry point, turning its failures into -1.
    int runLoader(CMdlLoader* loader, const std::function<int(CMdlLoader&)>& entry);
    CModelMotionManager* layer(int number) const;
    CModelMotionManager* takeLayer(int number);
    void releaseLayers(bool keepLayerZero);
    void writeMorphConstants(SModelMesh& mesh, const SModelMorphState& state);
    CAction<float>* morphWeightOf(const char* meshName);

    std::string m_modelName;
    std::string m_lastLoadError;
    std::string m_lastLoadNote;
    std::map<std::string, SModelMorphState> m_morphStates;
    std::map<int, CModelMotionManager*> m_layers;
    CModelTextureAnimationManager* m_textureAnimation;
    int m_stopAllMotion = 0;
    Zelta::Ref<Zelta::IFileManager> m_files;
};

}  // namespace Ostrel

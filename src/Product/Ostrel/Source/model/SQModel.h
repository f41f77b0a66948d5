/*
 * Gives Squirrel scripts a handle for loading, dressing and animating a 3D model, while the engine
 * drives the same object through the overridden scene calls. Both sides meet in m_model, which
 * stays null until a load supplies a model, so loading comes before any work on meshes, materials
 * or motions. Scripts pick out parts by name strings and motion layers by number. The wait flag
 * and the time scale are kept here in the wrapper, where C++ code reads them through inline
 * accessors.
 */
#pragma once

// "SQModel": the script object through which a game creates and drives a 3D
// model. It holds one counted model and forwards almost every method to it;
// it replaces the model on load, links it into the frame tree, applies
// material tables, moves its tweens to a time and writes its save block.

#include <string>

#include "Zelta/Vector.h"
#include "app/Object.h"
#include "app/script/SquirrelObject.h"

namespace Ostrel {
// A forward declaration is enough because this header only handles pointers to the type. Code that
// calls through model() needs the full definition as well.
class CModel;
}

namespace Ostrel::Squirrel {

class SQModel : public SQRenderingObject {
public:
    explicit SQModel(const char* name);
    ~SQModel() override;

    // Static, so it works on the class as a whole and needs no SQModel instance.
    static void registerClass();

    // The model's own frame (null before the first load), so that other
    // objects link to the model under this object's name.
    CFrame* getFrame() override;
    int update() override;
    int isSceneObject() override;
    int prepareScene(CScene* scene) override;
    int addToScene(CScene* scene) override;
    int prepareDraw() override;
    int serialize(const char* fileObjectName) override;
    int deserialize(const char* fileObjectName) override;

    // Hands out the held pointer without adding a reference. It can be null before the first load,
    // and a later load can replace the model, so a caller that keeps the pointer needs a reference
    // of its own.
    CModel* model() const { return m_model; }

    // Script methods.
    void setPriority(int priority);
    int getPriority();
    // Goes through the virtual serialize, so a derived class that overrides it also changes what
    // scripts get from this call. The same holds for deserializeState below.
    int serializeState(const char* name) { return serialize(name); }
    int deserializeState(const char* name) { return deserialize(name); }
    void setTimeScale(float scale);

    int loadModel(const char* path);
    int loadEmotion(const char* path);
    int loadMotion(const char* path);
    int loadMesh(const char* path);
    int loadMorph(const char* meshName, const char* path);
    int loadMorphList(const char* path);
    // The names run from the outermost part inwards: model, mesh, material, then the path. All
    // four are plain strings, so swapped arguments still compile.
    int loadMaterial(const char* modelName, const char* meshName, const char* materialName, const char* path);
    void link(const char* name);

    void eraseMesh(const char* modelName);
    int getMeshNum(const char* modelName);
    const char* getMeshName(const char* modelName, int index);
    int getMeshVisible(const char* modelName, const char* meshName);
    const char* getModelName(const char* meshName);
    void setMeshVisible(const char*, const char*, int) {}
    void setMeshDrawToEnd(const char*, const char*) {}

    // The table handle is passed by value, so the method works on its own SquirrelObject and not
    // on the caller's variable.
    int setMaterialTable(const char* modelName, const char* meshName, const char* materialName,
                         SquirrelObject table);
    int setMaterialVisible(const char* modelName, const char* meshName, const char* materialName, int visible);
    int getMaterialVisible(const char* modelName, const char* meshName, const char* materialName);
    int setMaterialTexture(const char* modelName, const char* meshName, const char* materialName, int slot,
                           const char* path);
    int setMaterialSampler(const char* modelName, const char* meshName, const char* materialName, int slot,
                           int filter, int address);
    int setMaterialDiffuseColor(const char* modelName, const char* meshName, const char* materialName, float r,
                                float g, float b, int flag);
    int getMaterialNum(const char* modelName, const char* meshName);
    const char* getMaterialName(const char* modelName, const char* meshName, int index);
    void clearMaterial();
    void remake();
    void setDiffuseColor(float r, float g, float b, int flag);
    void setAnimationColorUV(const char* first, const char* second, float u, float v);
    void setAnimationBumpUV(const char* first, const char* second, float u, float v);

    int setMorph(const char* meshName, const char* startTarget, const char* endTarget);
    // The weight is a float but frames is a whole number: a C++ caller passing 2.5 for frames has
    // it cut to 2. The tween methods further down take their frames the same way.
    void setMorphWeight(const char* meshName, float weight, int frames, int tempo);
    float getMorphWeight(const char* meshName);
    float getMorphTimer(const char* meshName);
    void setMorphTimer(const char* meshName, float time);
    int eraseMorph(const char* meshName, const char* targetName);
    int clearMorph(const char* meshName);
    int getMorphNum(const char*) { return 0; }
    const char* getMorphName(const char*, int) { return ""; }
    SquirrelObject getActiveMorphName(const char*);

    void setMotion(const char* name);
    void addMotion(const char* name, int frames);
    void setLayerMotion(int layer, const char* name);
    void addLayerMotion(int layer, const char* name, int frames);
    void eraseMotion(const char* name);
    void switchMotion();
    void resetPose();
    // Returns at once and blocks nothing. It only raises the flag, and whoever reads waitFlag()
    // has to do the actual waiting.
    void waitMotion() { m_waitFlag = 1; }
    void setStopAllMotion(int flag);
    void setMotionSpeed(const char* name, int speed);
    void setMotionLoop(const char* name, int loop);
    int changeLayerActiveMotionFrameTime(int layer, float time, int flag);
    void setLayerActiveMotionIndex(int layer, int index);
    void setLayerActiveMotionTimer(int layer, float timer);
    float getLayerActiveMotionFrameTime(int layer);
    int getLayerActiveMotionIndex(int layer);
    float getLayerActiveMotionTimer(int layer);
    int isMotionOver(int layer);
    int isRemainMotion(int layer);
    float getMotionMaxFrameTimeByName(const char* name);
    float getOriginalMotionSpeedByName(const char* name);

    void move(float x, float y, float z, int frames, int tempo);
    void scale(float x, float y, float z, int frames, int tempo);
    void rotate(float x, float y, float z, int frames, int tempo);
    void shake(int period, int flag, int frames, int tempo, int swingTempo);
    void randomShake(int period, int flag, int frames, int tempo, int swingTempo);
    void resetSpline();
    void setSpline(float x, float y, float z, int time, float third);
    void beginSpline(int frames, int tempo);
    int isMoving();
    int isScaling();
    int isRotating();
    // This and the next two getters return void, so a C++ caller gets no value back from the call
    // itself.
    void getMove();
    void getScaleValue();
    void getRotate();
    float getMoveTimer();
    float getScaleTimer();
    float getRotateTimer();
    float getSplineTimer();
    float getShakeTimer();
    void setMoveTimer(float t);
    void setScaleTimer(float t);
    void setRotateTimer(float t);
    void setSplineTimer(float t);
    void setShakeTimer(float t);

    int checkHitCollisionLine(const char*, float, float, float, float, float, float) { return 0; }
    int checkHitCollisionPoint(const char*, float, float, float) { return 0; }
    // Takes its vectors by non-const reference, so a caller must pass named Vector3D variables,
    // not temporaries, and must allow for their being changed.
    const char* checkSortHitCollisionLine(Zelta::Vector3D&, Zelta::Vector3D&, Zelta::Vector3D&);
    int exportPhysicsSetting(const char* boneName, const char* path);
    int importPhysicsSetting(const char* path, const char* group, int worldId);
    void erasePhysicsObject(const char* name);
    void resetPhysics();
    void enablePhysics(int) {}
    void physicsKinematic(int) {}

    int waitFlag() const { return m_waitFlag; }
    float timeScale() const { return m_timeScale; }

protected:
    // The model a load starts from: a new, empty model named after this
    // object.
    virtual CModel* createModel();
    // Holds the model (a reference added) in place of the one held.
    void holdModel(CModel* model);

private:
    // Returns an int as the loaders do, which lets a loader report a failure and leave in a single
    // return statement.
    int sayLoadFailure(const char* kind, const char* path);
    // Says once what a load that succeeded left out, when it says anything.
    void sayLoadNote(const char* kind, const char* path);

    // A raw pointer does not adjust the reference count when assigned. Changes belong in
    // holdModel, since a direct assignment would leave the old model's reference unreleased and
    // the new one uncounted.
    CModel* m_model = nullptr;
    int m_waitFlag = 0;
    // Starts as an empty string and has room for 255 characters plus the terminating zero, so
    // longer text must be cut before it is stored.
    char m_hitName[256] = {};
    float m_timeScale = 1.0f;
};

}  // namespace Ostrel::Squirrel

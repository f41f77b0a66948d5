#pragma once

// A model with a face: the face state made by each successful load, the gaze
// and face-effect queues, an optional voice whose loudness opens the mouth,
// overrides for the mouth and the channel A blend weight, and the names of
// four skeleton frames. All of it is state for the scripts; nothing draws it.

#include <string>

#include "model/Model.h"
#include "model/ModelFace.h"

namespace Ostrel {

class CSound;

class CModelCharacter : public CModel {
public:
    // graphics and files: as for the plain model.
    explicit CModelCharacter(const std::string& name, Zelta::IGraphics* graphics = nullptr,
                             Zelta::IFileManager* files = nullptr);
    ~CModelCharacter() override;

    // The face logic, then the model's update, then the queues; 0.
    int update() override;
    // Also the queues' time and delay scales.
    void setTimeScale(float t) override;
    // A block holding the face state (8 bytes without a face); 1 when the
    // face was written (read back) completely, else 0. The reader always
    // leaves the stream at the block's end.
    int serialize(CFile& stream) override;
    int deserialize(CFile& stream) override;
    // The model's load; on success a new face replaces the old one. 0 or -1
    // (the old face kept).
    int loadModel(const char* path) override;

    // Face operations; without a face (no successful load yet) they do
    // nothing.
    virtual void initFace(const char* channelA, const char* channelB);
    virtual void makeFace(const char* name, const char* a, const char* b, const char* c, const char* d);
    virtual void setChangeFaceSpeed(const char* name, unsigned milliseconds);
    virtual void setFace(const char* name);
    virtual void addFace(const char* name, int milliseconds);

    // Gaze and face-effect queues: focus* and faceEffect empty their queue
    // first, add* append.
    virtual void focusFace(unsigned frames, float value, int tempo, unsigned delay);
    virtual void addFocusFace(unsigned frames, float value, int tempo, unsigned delay);
    virtual void setFocusFaceRate(float rate) { m_focusFaceRate = rate; }
    virtual float getFocusFaceRate() { return m_focusFaceRate; }
    virtual void focusEye(unsigned frames, float value, int tempo, unsigned delay);
    virtual void addFocusEye(unsigned frames, float value, int tempo, unsigned delay);
    virtual void setFocusEyeRate(float rate) { m_focusEyeRate = rate; }
    virtual float getFocusEyeRate() { return m_focusEyeRate; }
    virtual void faceLookAt(float, float, float) {}
    virtual void faceEffect(const char* name, unsigned frames, float value, int tempo, unsigned delay);
    virtual void addFaceEffect(const char* name, unsigned frames, float value, int tempo, unsigned delay);

    // Mouth and blend overrides, applied every frame while enabled.
    virtual void setMouthWeightEnable(int enabled) { m_mouthWeightEnabled = enabled; }
    virtual void setMouthWeight(float weight) { m_mouthWeight = weight; }
    virtual void setFaceBlendEnable(int enabled) { m_faceBlendEnabled = enabled; }
    virtual void setFaceBlend(float blend) { m_faceBlend = blend; }
    // Holds a reference to the sound (or none), giving up the old one.
    virtual void setVoice(CSound* voice);

    virtual void setFrameNameEyeL(const char* name);
    virtual void setFrameNameEyeR(const char* name);
    virtual void setFrameNameHead(const char* name);
    virtual void setFrameNameSpineRoot(const char* name);
    virtual const char* getFrameNameEyeL() { return m_eyeFrameNameL.c_str(); }
    virtual const char* getFrameNameEyeR() { return m_eyeFrameNameR.c_str(); }
    virtual const char* getFrameNameHead() { return m_headFrameName.c_str(); }
    virtual const char* getFrameNameSpineRoot() { return m_spineRootFrameName.c_str(); }
    // Nothing links the frames: always 0.
    virtual uint32_t getFrameLinkEyeL() { return m_frameLinks[0]; }
    virtual uint32_t getFrameLinkEyeR() { return m_frameLinks[1]; }
    virtual uint32_t getFrameLinkHead() { return m_frameLinks[2]; }
    virtual uint32_t getFrameLinkSpineRoot() { return m_frameLinks[3]; }
    virtual void applyFrameNames();

    // Null before the first successful load.
    virtual CModelFace* getFace() { return m_face; }
    virtual float getFocusEyeTimer();
    virtual float getFocusFaceTimer();
    virtual void setFocusEyeTimer(float t);
    virtual void setFocusFaceTimer(float t);

    CModelFaceActionManager* actionManager() const { return m_actionManager; }
    CSound* voice() const { return m_voice; }
    // The mouth level the face follows this frame: the voice's level while
    // it plays unpaused, else 0.
    float voiceLevel();

private:
    CModelFace* m_face = nullptr;
    CModelFaceActionManager* m_actionManager;
    float m_focusFaceRate = 1.0f;
    float m_focusEyeRate = 1.0f;
    int m_mouthWeightEnabled = 0;
    float m_mouthWeight = 0.0f;
    int m_faceBlendEnabled = 0;
    float m_faceBlend = 0.0f;
    CSound* m_voice = nullptr;
    std::string m_eyeFrameNameL = "eye_L1";
    std::string m_eyeFrameNameR = "eye_R1";
    std::string m_headFrameName = "Bip01Head";
    std::string m_spineRootFrameName;
    uint32_t m_frameLinks[4] = {0, 0, 0, 0};
};

}  // namespace Ostrel

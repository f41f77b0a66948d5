#pragma once

// "SQModelCharacter": the script class of characters. Next to the model it
// drives (see "SQModel") it keeps one character model that receives the
// face, gaze, face-effect, voice and mouth calls, and plays a lip timeline
// (timed mouth weights from a file) against the wall clock.
//
// Until the first loadModel the driven model is the character itself; a
// load replaces it by a plain model like any "SQModel" load, and from then
// on the character only keeps the state the character methods give it.

#include <vector>

#include "model/SQModel.h"

namespace Ostrel {
class CModelCharacter;
}

namespace Ostrel::Squirrel {

class SQModelCharacter : public SQModel {
public:
    explicit SQModelCharacter(const char* name);
    ~SQModelCharacter() override;

    static void registerClass();

    // The lip timeline's step, then the driven model's update.
    int update() override;

    // Stored, given to the driven model and always to the character.
    void setTimeScale(float scale);

    void initFace(const char* channelA, const char* channelB);
    void makeFace(const char* name, const char* a, const char* b, const char* c, const char* d);
    void setFace(const char* name);
    void addFace(const char* name, int milliseconds);
    void setChangeFaceSpeed(const char* name, int milliseconds);
    void focusFace(float value, int frames, int tempo, int delay);
    void addFocusFace(float value, int frames, int tempo, int delay);
    void focusEye(float value, int frames, int tempo, int delay);
    void addFocusEye(float value, int frames, int tempo, int delay);
    void faceEffect(const char* name, float value, int frames, int tempo, int delay);
    void addFaceEffect(const char* name, float value, int frames, int tempo, int delay);
    void faceLookAt(float x, float y, float z);
    void setFrameNameEyeL(const char* name);
    void setFrameNameEyeR(const char* name);
    void setFrameNameHead(const char* name);
    void setFrameNameSpineRoot(const char* name);
    void setMouthWeight(float weight);
    // The sound of the owner task's sound object of that name; none for an
    // empty name, an unknown one or an object of another kind.
    void setVoice(const char* name);
    // Replaces the lip timeline by the file's keys: an int32 count, then
    // (time in seconds, weight) float pairs. A count beyond the file's data
    // is cut to the keys it holds; a file that cannot be read leaves the
    // timeline empty. Always 0.
    int loadLipTimeline(const char* path);
    float getFocusEyeTimer();
    float getFocusFaceTimer();
    void setFocusEyeTimer(float t);
    void setFocusFaceTimer(float t);

    CModelCharacter* character() const { return m_character; }
    size_t lipKeyCount() const { return m_lipKeys.size(); }
    int lipIndex() const { return m_lipIndex; }

private:
    struct LipKey {
        float time;
        float value;
    };
    void stepLipTimeline();

    CModelCharacter* m_character;
    std::vector<LipKey> m_lipKeys;
    float m_lipElapsed = 0.0f;
    float m_lipLastTime = 0.0f;
    int m_lipIndex = 0;
};

}  // namespace Ostrel::Squirrel

#pragma once

// "SQSprite3D": a textured (or movie) quad placed in a render target's 3D
// scene, with its own device state and 256 bytes of vertex-shader constants
// (world, view, projection, and the clip-to-texture matrix). It draws
// nothing in the 2D pass: it hands the scene one entry per frame, which the
// scene's passes draw.

#include <cstdint>

#include "Zelta/DeviceState.h"
#include "Zelta/Interface.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Scene3D.h"
#include "Zelta/Sound.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "animation/Spline.h"
#include "app/Object.h"

namespace Ostrel {
class CVolumeControl;
}

namespace Ostrel::Squirrel {

class SQSprite3D : public SQRenderingObject {
public:
    explicit SQSprite3D(const char* name);
    ~SQSprite3D() override;

    static void registerClass();

    void setPriority(int priority);
    int getPriority();
    int create(float x, float y, float z, const char* file);
    int createMovie(float x, float y, float z, const char* file, int alphaFromLowerHalf);
    void setBlendMode(int mode);
    void setColor(float r, float g, float b, int duration, int curve);
    void getColor();
    void move(float x, float y, float z, int duration, int curve);
    void scale(float x, float y, float z, int duration, int curve);
    void rotate(float x, float y, float z, int duration, int curve);
    void fade(float alpha, int duration, int curve);
    void resetSpline();
    void setSpline(float x, float y, float z, int time, float k);
    void beginSpline(int duration, int curve);
    void setTimeScale(float scale);
    void play(int loops);
    void stop();
    void pause();
    void onResume();
    void setVolume(float volume, int duration, int curve);
    void setLoop(int loops);
    void seek(int ms);
    void setCenter(float x, float y);
    void setPivot(float x, float y);
    void getSizeVector();
    float getFade() { return m_fade.now; }
    void getMove();
    void getScaleVector();
    void getRotate();
    int getDurationTime();
    int getRemainTime();
    float getVolume() { return 0.0f; }
    int isFading() { return m_fade.active; }
    int isMoving() { return m_move.active; }
    int isScaling() { return m_scale.active; }
    int isRotating() { return m_rotate.active; }
    int isPlaying();
    int isPaused();
    // A movie's sound in the sound groups; nothing for a picture.
    void addSoundGroup(const char* group, int priority, float level);
    void setVolumeControlFadeTime(int upTime, int upCurve, int downTime, int downCurve);
    float getFadeTimer() { return m_fade.timer; }
    float getScaleTimer() { return m_scale.timer; }
    float getRotateTimer() { return m_rotate.timer; }
    float getMoveTimer() { return m_move.timer; }
    float getColorTimer() { return m_color.timer; }
    float getSplineTimer() { return m_spline.timeline.timer; }
    float getVolumeTimer() { return m_volume.timer; }
    void setFadeTimer(float t);
    void setScaleTimer(float t);
    void setRotateTimer(float t);
    void setMoveTimer(float t);
    void setColorTimer(float t);
    void setSplineTimer(float t);
    void setVolumeTimer(float t);

    int update() override;
    int prepareDraw() override;
    int isSceneObject() override { return 1; }
    int addToScene(CScene* scene) override;

    // For tests and the scene: the quad's constants and state.
    Zelta::ISprite3D* getEngineSprite() const { return m_sprite; }
    Zelta::IConstantBufferSet* getConstants() const { return m_constants; }
    Zelta::IDeviceState* getDeviceState() const { return m_deviceState; }
    const uint8_t* getColorBytes() const { return m_colorBytes; }
    const Zelta::Matrix4x4& getWorld() const { return m_world; }
    CVolumeControl* getVolumeControl() const { return m_volumeControl; }

private:
    // Drops the quad, the movie and its texture before a (re)creation.
    void releaseQuad();
    // The quad over the texture's allocated size, placed at (x, y, z).
    void placeQuad(Zelta::ITexture* texture, float x, float y, float z);
    void applyMovieVolume();
    Zelta::IConstantBuffer* vertexConstants();

    Zelta::ISprite3D* m_sprite = nullptr;
    Zelta::IMovie* m_movie = nullptr;
    Zelta::ITexture* m_movieTexture = nullptr;
    CVolumeControl* m_volumeControl = nullptr;
    Zelta::IDeviceState* m_deviceState = nullptr;
    Zelta::IConstantBufferSet* m_constants = nullptr;
    CAction<Zelta::Vector3D> m_move;
    CAction<Zelta::Vector3D> m_scale;
    CAction<Zelta::Vector3D> m_rotate;
    CAction<Zelta::Vector3D> m_color;
    CAction<float> m_fade;
    CAction<float> m_volume;
    CTimedNouniformSpline<Zelta::Vector3D> m_spline;
    int32_t m_sourceRect[4] = {0, 0, 0, 0};
    Zelta::Vector2D m_size;
    Zelta::Vector3D m_center{0.5f, 0.5f, 0.0f};
    Zelta::Vector3D m_pivot;
    int32_t m_transformDirty = 0;
    int32_t m_colorDirty = 0;
    float m_timeScale = 1.0f;
    uint8_t m_colorBytes[4] = {255, 255, 255, 255};
    Zelta::Matrix4x4 m_world;
};

}  // namespace Ostrel::Squirrel

/*
 * Supplies a still camera, a movie without decoding and effect targets backed by a test's texture.
 * The camera answers from its fields and ignores its setters. The movie moves between playing and
 * paused as it is told, logs those calls and samples its volume whenever sound starts, so a test
 * can compare that level with the current one. The effect targets pass a resize on to the texture
 * they were given.
 */
#pragma once

// Fake engine objects the sprite family holds: a camera, a movie and the two
// effect targets, each recording what the sprite asked of it.

#include <string>
#include <vector>

#include "FakeEngine.h"
#include "Zelta/Scene3D.h"
#include "Zelta/Sound.h"
#include "Zelta/Sprite2D.h"

namespace OstrelTest {

// To place the camera a test writes the fields, since the setters do nothing.
class FakeCamera : public Counted<Zelta::ICamera> {
public:
    void SetPerspective(float, float, float) override {}
    void SetPerspectiveAspect(float, float, float, float) override {}
    void SetOrthographic(float, float, float, float) override {}
    void SetLookAtVectors(const Zelta::Vector3D*, const Zelta::Vector3D*, const Zelta::Vector3D*) override {}
    void SetLookAt(const Zelta::Vector3D*, const Zelta::Vector3D*, const Zelta::Vector3D*) override {}
    void GetLookAt(Zelta::Vector3D* e, Zelta::Vector3D* t, Zelta::Vector3D* u) override
    {
        *e = eye;
        *t = target;
        *u = up;
    }
    // Leaves `out` as the caller filled it.
    Zelta::Vector3D* GetDirection(Zelta::Vector3D* out) override { return out; }
    void Update() override {}
    void ResetMatrices() override {}
    // This getter and the other matrix getters share one identity matrix, so positions pass
    // through them unchanged.
    const Zelta::Matrix4x4* GetViewMatrix() override { return &identity; }
    const Zelta::Matrix4x4* GetViewProjectionMatrix() override { return &identity; }
    const Zelta::Matrix4x4* GetInverseViewMatrix() override { return &identity; }
    const Zelta::Matrix4x4* GetInverseViewProjectionMatrix() override { return &identity; }
    const Zelta::Matrix4x4* GetProjectionMatrix() override { return &identity; }
    const Zelta::Vector3D* GetLookAtVectors() override { return &eye; }
    const float* GetNear() override { return &nearZ; }
    const float* GetFar() override { return &farZ; }
    float GetFovDegrees() override { return fov; }
    const float* GetAspect() override { return &aspect; }
    const float* GetOrthoWidth() override { return &aspect; }
    const float* GetOrthoHeight() override { return &aspect; }
    int IsOrthographic() override { return orthographic; }
    void SetViewMatrix(const Zelta::Matrix4x4*) override {}
    void SetProjectionMatrix(const Zelta::Matrix4x4*) override {}

    Zelta::Vector3D eye{0.0f, 0.0f, -1000.0f}, target{0.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f};
    float nearZ = 1.0f, farZ = 5000.0f, fov = 45.0f, aspect = 16.0f / 9.0f;
    int orthographic = 0;
    Zelta::Matrix4x4 identity = Zelta::Matrix4x4::MatrixIdentity();
};

// SetVolume is not logged in `calls`; its effect shows in `volume` and `startVolume`.
class FakeMovie : public Counted<Zelta::IMovie> {
public:
    std::vector<std::string> calls;
    int Open(const char* name, int flag) override
    {
        calls.push_back(std::string("Open ") + name + " " + std::to_string(flag));
        // A test sets openResult beforehand to choose what opening reports.
        return openResult;
    }
    int Play(int loops) override
    {
        calls.push_back("Play " + std::to_string(loops));
        playing = 1;
        // Keeps the level in force at this moment; a SetVolume that comes later changes `volume`
        // but not this.
        startVolume = volume;
        return 0;
    }
    int Stop() override
    {
        calls.push_back("Stop");
        playing = 0;
        return 0;
    }
    // `playing` stays 1, so a paused movie reports both IsPlaying and IsPaused.
    int Pause() override
    {
        calls.push_back("Pause");
        paused = 1;
        return 0;
    }
    int Resume() override
    {
        calls.push_back("Resume");
        paused = 0;
        // Sound starts again here, so the level is sampled anew and replaces the one from Play.
        startVolume = volume;
        return 0;
    }
    int Seek(int) override { return 0; }
    int UpdateTexture(Zelta::ITexture*) override
    {
        ++frameCopies;
        return 0;
    }
    int CopyFrameToTexture(Zelta::ITexture*) override { return 0; }
    int GetWidth() override { return 320; }
    int GetHeight() override { return 180; }
    int IsPlaying() override { return playing; }
    int IsPaused() override { return paused; }
    int SetVolume(float v) override
    {
        volume = v;
        return 0;
    }
    int SetLoop(int) override { return 0; }
    int GetLoop() override { return 0; }
    // Clamps to the range 0 to 1, so 1.5 is kept as 1 and -0.2 as 0. The result is -1 whatever the
    // scale.
    int SetTimeScale(float s) override
    {
        timeScale = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
        return -1;
    }
    int GetTotalTime() override { return 0; }
    int GetCurrentTime() override { return 0; }
    // Reports an empty name, and leaves a buffer of size 0 untouched.
    void GetFileName(char* out, unsigned size) override
    {
        if (size) out[0] = '\0';
    }

    int openResult = 0, playing = 0, paused = 0, frameCopies = 0;
    // startVolume: the volume when the sound last started (Play or Resume).
    float volume = -1.0f, timeScale = 1.0f, startVolume = -1.0f;
};

// The target of an effect object is a texture the test owns.
template <class Interface>
class FakeEffectTarget : public Counted<Interface> {
public:
    // Holds a plain pointer, so the texture must outlive this target.
    explicit FakeEffectTarget(FakeTexture& t) : texture(&t) {}
    int Create() override { return 0; }
    Zelta::ITexture* GetTexture() override { return texture; }
    // Writes the new size into the test's own texture, where both the test and the sprite see it;
    // `resizes` shows whether a resize was repeated.
    int Resize(const int size[2]) override
    {
        ++resizes;
        texture->size[0] = size[0];
        texture->size[1] = size[1];
        return 0;
    }
    FakeTexture* texture;
    int resizes = 0;
};

using FakeDisplacementMap = FakeEffectTarget<Zelta::IDisplacementMap>;
using FakeShadeMask = FakeEffectTarget<Zelta::IShadeMask>;

}  // namespace OstrelTest

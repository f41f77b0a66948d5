/*
 * Test doubles for a render pass: several objects and targets append to one log owned by the test,
 * so the order of its entries shows the order of calls across them. An entry is the call's word, a
 * space and the object's name, such as "draw a". Queries answer from public fields and leave no
 * entry.
 */
#pragma once

// A drawing object that writes every render-pass call it receives into a
// shared log, with the answers of its queries set by the test.

#include <functional>
#include <string>
#include <vector>

#include "app/Object.h"
#include "scene/Scene.h"
#include "sprite/SpriteRenderTarget.h"

namespace OstrelTest {

class RecordingObject : public Ostrel::Squirrel::SQRenderingObject {
public:
    RecordingObject(const std::string& name, std::vector<std::string>& log) : SQRenderingObject(name), m_log(log) {}

    int draw() override
    {
        // Logged before the hook runs, so whatever the hook adds to the log follows this entry.
        note("draw");
        if (onDraw) onDraw();
        return 0;
    }
    int prepareDraw() override { return note("prepareDraw"); }
    int beginBatch(std::vector<uint8_t>&) override { return note("beginBatch"); }
    int addToBatch(std::vector<uint8_t>&) override { return note("addToBatch"); }
    int flushBatch(std::vector<uint8_t>&) override { return note("flushBatch"); }
    int capture() override { return note("capture"); }
    int prepareScene(Ostrel::CScene*) override { return note("prepareScene"); }
    int addToScene(Ostrel::CScene*) override { return note("addToScene"); }
    int update() override
    {
        note("update");
        if (onUpdate) onUpdate();
        return 0;
    }
    void onTerminate() override { note("terminate"); }

    // Follows from the key alone: an object is batchable once batchKey is non-empty.
    int isBatchable() override { return batchKey.empty() ? 0 : 1; }
    std::string getBatchKey() override { return batchKey; }
    int isCapturing() override { return capturing; }
    int isSceneObject() override { return sceneObject; }
    // Compares addresses only; while the field is null, just a null query matches.
    bool isOnCamera(void* camera) override { return camera == this->camera; }
    float getCameraDepth(void*) override { return depth; }
    bool isCamera() override { return cameraOf != nullptr; }
    void* getCamera() override { return cameraOf; }

    std::string batchKey;
    int capturing = 0;
    int sceneObject = 0;
    void* camera = nullptr;
    void* cameraOf = nullptr;
    float depth = 0.0f;
    std::function<void()> onUpdate;
    std::function<void()> onDraw;

private:
    // Returns 0 so that an override can log and return its result in one statement.
    int note(const char* what)
    {
        m_log.push_back(std::string(what) + " " + getName());
        return 0;
    }
    // Held by reference, so the log must outlive the object.
    std::vector<std::string>& m_log;
};

// A render target that logs its passes.
class RecordingTarget : public Ostrel::CSpriteRenderTarget {
public:
    RecordingTarget(const std::string& name, std::vector<std::string>& log) : m_log(log) { setName(name); }
    // The base part still exists here, so the name can be read; the log must outlive the target.
    ~RecordingTarget() override { m_log.push_back("freed " + getName()); }
    int beginRender() override
    {
        // Unlike the two passes below, this one does not go on to the base class.
        m_log.push_back("beginRender " + getName());
        return 0;
    }
    int endRender() override
    {
        m_log.push_back("endRender " + getName());
        return CSpriteRenderTarget::endRender();
    }
    int renderScene() override
    {
        m_log.push_back("renderScene " + getName());
        return CSpriteRenderTarget::renderScene();
    }

private:
    std::vector<std::string>& m_log;
};

}  // namespace OstrelTest

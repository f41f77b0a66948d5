#pragma once

// "SQSpriteRenderTarget": a script object that owns a surface other objects
// draw into (their setSurface names it). The surface is drawn where the
// object stands in its own target's draw order. It renders live, or paused
// on a snapshot of its last picture; it can take its picture from another
// surface each frame (copy source) or be rendered in the middle of the back
// buffer's drawing (delayed rendering).

#include <cstdint>
#include <string>

#include "sprite/SQRenderObject.h"
#include "sprite/SpriteRenderTarget.h"

namespace Zelta {
class ITexture;
}

namespace Ostrel::Squirrel {

class SQSpriteRenderTarget : public SQSpriteObject {
public:
    explicit SQSpriteRenderTarget(const char* name);
    ~SQSpriteRenderTarget() override;

    static void registerClass();

    // The surface: the owner task's back buffer until create succeeds.
    virtual CSpriteRenderTarget* getSurface() { return m_surface; }
    // The shared methods act on the surface, the back buffer's included.
    HeldSprite* heldSprite() override { return m_surface; }

    int create(int width, int height, int unused);
    void setSurface(const char* name) override;
    void getSizeVector() override;
    void setCapture(int on);
    void play(int loop) override;
    void stop() override;
    void pause() override;
    void onResume() override;
    int isCaptureEnabled() override { return m_live; }
    int isPaused() override { return m_live ? 0 : 1; }
    void setCopyTarget(const char* name);
    void setCaptureTarget(const char* name);
    void setDelayRendering(int on);
    int isDelayedRendering();
    void clear() { m_clearRequested = 1; }
    int createCustomEffect(const char* shader, SquirrelObject parameters);
    int setCustomEffectParameter(SquirrelObject parameters);
    // play as scripts call it here: without a loop count.
    void playLive() { play(0); }

    CFrame* getFrame() override { return m_surface; }
    int update() override;
    int draw() override;
    int prepareDraw() override;
    bool isOnCamera(void* camera) override;
    int isCapturing() override;
    int capture() override;
    int serialize(const char* fileObjectName) override;
    int deserialize(const char* fileObjectName) override;

    const std::string& getCaptureTarget() const { return m_captureTarget; }

protected:
    // Has the owner task render the surface now, unless it was rendered
    // already in this frame.
    void renderOnce(CSpriteRenderTarget* surface);

private:
    Zelta::ITexture* surfaceTexture();
    void releaseSnapshot();
    // Frozen exactly when a copy source is held.
    void followCopySource();
    void goLive();
    void dropSurface();

    CSpriteRenderTarget* m_surface = nullptr;
    int32_t m_live = 1;
    int32_t m_snapshotPending = 0;
    std::string m_captureTarget;
    Zelta::ITexture* m_copySource = nullptr;
    int32_t m_clearRequested = 0;
};

}  // namespace Ostrel::Squirrel

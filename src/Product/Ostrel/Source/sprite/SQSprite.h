#pragma once

// "SQSprite": the script class of plain pictures, coloured rectangles and
// surface sprites. A surface sprite's texture is the named render target
// "suf://" + its own name: a screen sprite copies the screen into it every
// frame, a scene sprite shows what other objects draw into it; either can be
// frozen on its last picture (capture off).

#include <cstdint>

#include "sprite/SQRenderObject.h"

namespace Ostrel::Squirrel {

class SQSprite : public SQSpriteObject {
public:
    explicit SQSprite(const char* name);
    ~SQSprite() override;

    static void registerClass();

    int create(const char* name, int x, int y, int w, int h);
    int createSubresource(const char* name, int a, int b, int c, int d);
    int createColor(int w, int h, float r, float g, float b);
    int createScreen(int x, int y, int w, int h);
    int createScene(int x, int y, int w, int h);
    int createMovie(const char* name, int flag) override;
    void setCapture(int flag);
    void setClickable(int clickable, int pixelTest);
    void setChangeCursor(int flag);
    int isOver();
    // The balance's fourth value is 1.0 here.
    void getOpaqueColorBalance() { putColorBalance(1.0f); }

    int isCaptureEnabled() override { return captureEnabled; }
    void play(int loop) override;
    void stop() override;
    void pause() override;
    void onResume() override;
    int isPaused() override;

    CFrame* getFrame() override;
    int update() override;
    int prepareDraw() override;
    int draw() override;
    bool isOnCamera(void* camera) override;
    float getCameraDepth(void* camera) override;
    int isCapturing() override;
    int capture() override;
    int serialize(const char* fileObjectName) override;
    int deserialize(const char* fileObjectName) override;

    int32_t snapshotPending = 0;
    int32_t captureEnabled = 0;
    int32_t isScreen = 0;
    int32_t isScene = 0;

private:
    // Set by the create that made the held sprite a surface sprite, and
    // cleared by every create: a sprite made again as a picture, a colour
    // or a movie neither copies the screen into its texture nor is frozen.
    bool isSurface() const { return isScreen || isScene; }
    void forgetSurface();
    bool playsMovie() { return m_sprite && m_sprite->getMovie(); }
    Zelta::ITexture* surfaceTexture();
    // The texture whose pixels a save keeps and a load restores: a
    // surface's while it is frozen (not capturing).
    Zelta::ITexture* frozenSurface(int32_t capturing) { return isSurface() && !capturing ? surfaceTexture() : nullptr; }
    int createSurface(int x, int y, int w, int h, int32_t& kind);
    void freeze();
    void goLive();
};

}  // namespace Ostrel::Squirrel

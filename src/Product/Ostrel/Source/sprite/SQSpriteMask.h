#pragma once

// "SQSpriteMask": the script class of mask pictures. It draws before every
// object of higher priority (it starts at -65536), and naming another mask
// object in setMask moves it directly behind that mask in the render order.

#include "sprite/SQRenderObject.h"

namespace Ostrel::Squirrel {

class SQSpriteMask : public SQSpriteObject {
public:
    static constexpr int kInitialPriority = -65536;

    explicit SQSpriteMask(const char* name);

    static void registerClass();

    int create(const char* name, int x, int y, int w, int h);
    int createColor(int w, int h, float r, float g, float b);
    int createMovie(const char* name, int flag) override;
    void setMask(const char* name) override;
    // The mask sprite it holds, so that objects naming it (smoke) find the
    // mask itself.
    CFrame* getFrame() override { return m_sprite; }
    void setDiffuseOnly(int on);
    void setInverseAlpha(int on);

    int update() override;
    int prepareDraw() override;
    int draw() override;
    bool isOnCamera(void* camera) override;
    float getCameraDepth(void* camera) override;
    int serialize(const char* fileObjectName) override { return writeSpriteBlock(fileObjectName, nullptr, {}); }
    int deserialize(const char* fileObjectName) override { return readSpriteBlock(fileObjectName, nullptr, {}); }
};

}  // namespace Ostrel::Squirrel

#pragma once

// A straight line, 1 to 10 pixels thick with rounded caps, between two end
// points. Each end is a frame placed in screen pixels relative to its
// parent (the line, or the frame of an object it is linked to), with its
// own animated alpha, position and colour. The line projects the ends
// through a view of the screen or through a camera and draws them with the
// engine's 2D line batch. "SQLine" creates one and forwards to it.

#include <cstdint>

#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "app/Object.h"

namespace Zelta {
class ICamera;
class ILinePrimitive2D;
}  // namespace Zelta

namespace Ostrel {

class CLine;

class CLinePoint : public CFrame {
public:
    explicit CLinePoint(CLine* line);

    bool transformSelf() override;
    bool passesScale() const override { return true; }
    void getSize(Zelta::Vector2D& out) override { out = Zelta::Vector2D(); }
    Zelta::Vector3D getScale() override { return inheritedScale(); }
    // The line: a link to nothing, or a parent that goes away, gives the
    // end back to it.
    CFrame* homeFrame() override;

    CAction<float> alpha;
    CAction<Zelta::Vector3D> position;
    CAction<Zelta::Vector3D> colour;

private:
    CLine* m_line;
};

class CLine : public CRenderingTaskObject {
public:
    CLine();
    ~CLine() override;

    Zelta::Vector3D getScale() override { return m_pixelSize; }
    int update() override;
    int draw() override;
    int prepareDraw() override;
    bool isOnCamera(void* camera) override { return m_camera && camera == m_camera; }
    float getCameraDepth(void* camera) override;

    // Index 0 or 1 names an end; others change nothing and read 0.
    virtual int create(int count);
    virtual int isCreated() { return m_primitive ? 1 : 0; }
    virtual int rebuild();
    virtual void markDirty() { m_dirty = 1; }
    virtual void setVisible(int visible) { m_visible = visible; }
    virtual void setColor(int index, float r, float g, float b, int frames, int tempo);
    virtual Zelta::Vector4D getColor(int index);
    virtual void setBlendMode(int mode);
    virtual int getBlendMode() { return m_blendMode; }
    virtual void setCamera(Zelta::ICamera* camera, float distance, float fov);
    virtual void fade(int index, float alpha, int frames, int tempo);
    virtual void moveVector(int index, const Zelta::Vector2D& p, int frames, int tempo);
    virtual void move(int index, float x, float y, int frames, int tempo);
    virtual void move3D(int index, float x, float y, float z, int frames, int tempo);
    virtual void setTimeScale(float scale);
    virtual float getFade(int index);
    virtual Zelta::Vector3D getMove(int index);
    virtual int isFading(int index);
    virtual int isMoving(int index);
    virtual int& visibleFlag() { return m_visible; }
    virtual float getFadeTimer(int index);
    virtual float getMoveTimer(int index);
    virtual float getColorTimer(int index);
    virtual void setFadeTimer(int index, float t);
    virtual void setMoveTimer(int index, float t);
    virtual void setColorTimer(int index, float t);

    CLinePoint* end(int index) const { return index == 0 || index == 1 ? m_ends[index] : nullptr; }
    uint32_t packedColour(int index) const { return m_packed[index & 1]; }
    const Zelta::Vector4D& projectedEnd(int index) const { return m_projected[index & 1]; }
    int lineCount() const { return m_lineCount; }
    Zelta::ICamera* camera() const { return m_camera; }

private:
    // The size of what the line draws into: its render target's texture,
    // else the application's screen.
    Zelta::Vector2D drawingSize();

    CLinePoint* m_ends[2];
    uint32_t m_packed[2] = {0, 0};
    Zelta::Vector4D m_projected[2];
    Zelta::ILinePrimitive2D* m_primitive = nullptr;
    int m_blendMode = 1;
    int m_visible = 1;
    int m_dirty = 1;
    int m_previousDirty = 1;
    float m_timeScale = 1.0f;
    int m_lineCount = 2;
    Zelta::ICamera* m_camera = nullptr;
    Zelta::Vector3D m_pixelSize{1.0f, 1.0f, 1.0f};
    float m_cameraDistance = -1.0f;
};

namespace Squirrel {

class SQLine : public SQRenderingObject {
public:
    SQLine() : SQLine("") {}
    explicit SQLine(const char* name) : SQRenderingObject(name ? name : "") {}
    ~SQLine() override;

    static void registerClass();

    int update() override { return m_line ? m_line->update() : 0; }
    int prepareDraw() override { return m_line ? m_line->prepareDraw() : 0; }
    int draw() override { return m_line && !getErase() ? m_line->draw() : 0; }
    bool isOnCamera(void* camera) override { return m_line && m_line->isOnCamera(camera); }
    float getCameraDepth(void* camera) override { return m_line ? m_line->getCameraDepth(camera) : -1.0f; }

    void setPriority(int priority);
    int getPriority();
    int create(int count);
    void link(int index, const char* name);
    void fade(int index, float alpha, int frames, int tempo);
    void move(int index, float x, float y, int frames, int tempo);
    void move3D(int index, float x, float y, float z, int frames, int tempo);
    void setBlendMode(int mode);
    float getFade(int index);
    void getMove(int index);
    void setColor(int index, float r, float g, float b, int frames, int tempo);
    void getColor(int index);
    void setTimeScale(float scale);
    void setSurface(const char* name);
    void setCamera(const char* name, float distance, float fov);
    int isFading(int index);
    int isMoving(int index);
    float getFadeTimer(int index);
    float getMoveTimer(int index);
    float getColorTimer(int index);
    void setFadeTimer(int index, float t);
    void setMoveTimer(int index, float t);
    void setColorTimer(int index, float t);

    CLine* line() const { return m_line; }
    // The line carries the place: what links to this object by its name
    // hangs below the line, where the frame walk reaches it (this object
    // hangs below nothing once the line is made).
    CFrame* getFrame() override { return m_line; }

private:
    float m_timeScale = 1.0f;
    CLine* m_line = nullptr;
};

}  // namespace Squirrel
}  // namespace Ostrel

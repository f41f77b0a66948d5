/*
 * Declares a node whose whole pose is one position action and one rotation action, with two kinds
 * of path as further sources for the position. Scripts drive it through the public methods, and
 * the protected overrides feed the result into the frame tree.
 */
#pragma once

// "SQNull3D": an invisible transform node that scripts place, turn and move
// along paths, and to which lines and other nodes attach by name.

#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "animation/Spline.h"
#include "app/Object.h"

namespace Ostrel::Squirrel {

class SQNull3D : public SQObject {
public:
    SQNull3D() : SQNull3D("") {}
    explicit SQNull3D(const char* name) : SQObject(name ? name : "") {}

    static void registerClass();

    void getSize(Zelta::Vector2D& out) override { out = Zelta::Vector2D(); }
    // The node has no scale of its own, so it reports the one it inherits.
    Zelta::Vector3D getScale() override { return inheritedScale(); }
    int update() override;

    int create();
    void link(const char* name);
    void move(float x, float y, float z, int frames, int tempo);
    void rotate(float x, float y, float z, int frames, int tempo);
    void resetSpline();
    void setSpline(float x, float y, float z, int time, float param);
    void beginSpline(int frames, int tempo);
    void setTimeScale(float scale);
    void getMove();
    void getRotate();
    int isMoving();
    // One flag is enough here because no path writes the rotation, unlike the three sources
    // isMoving() checks.
    int isRotating() { return m_rotate.active ? 1 : 0; }
    void resetBezier();
    void setBezier3D(float x, float y, float z);
    void beginBezier(int frames, int tempo);
    float getMoveTimer() { return m_move.timer; }
    float getRotateTimer() { return m_rotate.timer; }
    float getSplineTimer() { return m_spline.timeline.timer; }
    float getBezierTimer() { return m_bezier.timeline.timer; }
    void setMoveTimer(float t) { m_move.setTimer(t); }
    void setRotateTimer(float t) { m_rotate.setTimer(t); }
    void setSplineTimer(float t);
    void setBezierTimer(float t);

    // Refers to the live value, which changes with later updates; copy it to keep a position.
    const Zelta::Vector3D& position() const { return m_move.now; }

protected:
    bool transformSelf() override;
    // Lets the inherited scale travel on through this node.
    bool passesScale() const override { return true; }

private:
    CAction<Zelta::Vector3D> m_move;
    CAction<Zelta::Vector3D> m_rotate;
    float m_timeScale = 1.0f;
    CBezier m_bezier;
    CTimedNouniformSpline<Zelta::Vector3D> m_spline;
};

}  // namespace Ostrel::Squirrel

#pragma once

// "SQAction1D": a free-standing tween of one number for scripts, a thin
// wrapper of one CAction<float>. The object is owned by the task on top at
// its creation but not entered in that task's object list, so nothing
// advances it: scripts move it with setTimer, resetTimer and the setters.

#include "animation/Action.h"
#include "app/Object.h"

namespace Ostrel::Squirrel {

class SQAction1D : public CTaskObject {
public:
    SQAction1D() = default;
    explicit SQAction1D(const char* name) : CTaskObject(name ? name : "") {}
    ~SQAction1D() override;

    static void registerClass();

    // The per-frame step of a task object (never reached from the task).
    int update() override;

    void setAction(float src, float dst, int time, int tempo);
    int finish() { return action.finish(); }
    void resetNow() { action.resetNow(); }
    void resetTimer() { action.resetTimer(); }
    void setTimer(float t) { action.setTimer(t); }
    float getTimer() { return action.timer; }
    // A negative time is taken as unsigned: a very long action.
    void setActionTime(int time);
    float getActionTime() { return action.actionTime; }
    void setSrc(float x);
    void setDst(float x);
    void setNow(float x);
    float getSrc() { return action.src; }
    float getDst() { return action.dst; }
    float getNow() { return action.now; }
    float getNowNoPower() { return action.nowNoPower; }
    // timer / action time; 0 for an action time of 0.
    float getRate();
    int isActive() { return action.active || wasActive ? 1 : 0; }
    void setActive(int flag) { action.active = flag; }
    void setPower(float x);
    float getPower() { return action.power; }
    // Any index is stored; one outside the curve tables evaluates linearly.
    void setTempo(int index);
    float getTimeScale() { return action.timeScale; }
    void setTimeScale(float x) { action.timeScale = x; }
    int getTempo() { return action.tempo; }

    CAction<float> action;
    int32_t wasActive = 0;
};

} // namespace Ostrel::Squirrel

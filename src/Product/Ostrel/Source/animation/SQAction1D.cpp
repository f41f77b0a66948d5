/*
 * Lets Squirrel scripts drive one float tween: registerClass binds the methods to script names,
 * and the setters write straight into the held action. Changing the time, start, end or curve is
 * followed by resetNow, so the action takes up the new input at once. The value is kept with and
 * without the power factor, and setNow and setPower write both.
 */
#include "animation/SQAction1D.h"

#include "app/Task.h"
#include "app/script/SqPlus.h"

namespace Ostrel::Squirrel {

SQAction1D::~SQAction1D()
{
    if (CTask* owner = getOwnerTask()) owner->removeObject(this);
}

int SQAction1D::update()
{
    // Taken before the update, so isActive still returns 1 after the update in which the action
    // ends.
    wasActive = action.active;
    action.update();
    return 0;
}

void SQAction1D::setAction(float src, float dst, int time, int tempo)
{
    action.setAction(src, dst, static_cast<unsigned>(time), tempo);
}

void SQAction1D::setActionTime(int time)
{
    // The inner cast wraps a negative time: -1 becomes 4294967295.
    action.actionTime = static_cast<float>(static_cast<unsigned>(time));
    action.resetNow();
}

void SQAction1D::setSrc(float x)
{
    action.src = x;
    action.resetNow();
}

void SQAction1D::setDst(float x)
{
    action.dst = x;
    action.resetNow();
}

void SQAction1D::setNow(float x)
{
    // With a power of 0.5, an x of 10 stores 10 here and 5 in now.
    action.nowNoPower = x;
    action.now = action.power * x;
}

float SQAction1D::getRate()
{
    return action.actionTime != 0.0f ? action.timer / action.actionTime : 0.0f;
}

void SQAction1D::setPower(float x)
{
    action.power = x;
    if (action.active) {
        action.resetNow();
    } else {
        // An inactive action is put at its end, which discards a value left by setNow: dst 10 and
        // x 0.5 give 10 and 5.
        action.nowNoPower = action.dst;
        action.now = action.dst * x;
    }
}

void SQAction1D::setTempo(int index)
{
    action.tempo = index;
    action.resetNow();
}

void SQAction1D::registerClass()
{
    SqPlus::SQClassDef<SQAction1D> definition("SQAction1D");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    // The string is the name scripts call, so changing it breaks scripts that use it. The
    // per-frame update is not bound.
    SqPlus::RegisterMethod(v, c, &SQAction1D::setAction, "setAction");
    SqPlus::RegisterMethod(v, c, &SQAction1D::finish, "finish");
    SqPlus::RegisterMethod(v, c, &SQAction1D::resetNow, "resetNow");
    SqPlus::RegisterMethod(v, c, &SQAction1D::resetTimer, "resetTimer");
    SqPlus::RegisterMethod(v, c, &SQAction1D::setTimer, "setTimer");
    SqPlus::RegisterMethod(v, c, &SQAction1D::getTimer, "getTimer");
    SqPlus::RegisterMethod(v, c, &SQAction1D::setActionTime, "setActionTime");
    SqPlus::RegisterMethod(v, c, &SQAction1D::getActionTime, "getActionTime");
    SqPlus::RegisterMethod(v, c, &SQAction1D::setSrc, "setSrc");
    SqPlus::RegisterMethod(v, c, &SQAction1D::setDst, "setDst");
    SqPlus::RegisterMethod(v, c, &SQAction1D::setNow, "setNow");
    SqPlus::RegisterMethod(v, c, &SQAction1D::getSrc, "getSrc");
    SqPlus::RegisterMethod(v, c, &SQAction1D::getDst, "getDst");
    SqPlus::RegisterMethod(v, c, &SQAction1D::getNow, "getNow");
    SqPlus::RegisterMethod(v, c, &SQAction1D::getNowNoPower, "getNowNoPower");
    SqPlus::RegisterMethod(v, c, &SQAction1D::getRate, "getRate");
    SqPlus::RegisterMethod(v, c, &SQAction1D::isActive, "isActive");
    SqPlus::RegisterMethod(v, c, &SQAction1D::setActive, "setActive");
    SqPlus::RegisterMethod(v, c, &SQAction1D::setPower, "setPower");
    SqPlus::RegisterMethod(v, c, &SQAction1D::getPower, "getPower");
    SqPlus::RegisterMethod(v, c, &SQAction1D::setTempo, "setTempo");
    SqPlus::RegisterMethod(v, c, &SQAction1D::getTimeScale, "getTimeScale");
    SqPlus::RegisterMethod(v, c, &SQAction1D::setTimeScale, "setTimeScale");
    SqPlus::RegisterMethod(v, c, &SQAction1D::getTempo, "getTempo");
}

} // namespace Ostrel::Squirrel

#pragma once

// The four methods every drawing script class registers first, in this
// order: "setPriority", "getPriority", "setErase", "getErase".

#include "app/Object.h"
#include "app/script/SqPlus.h"

namespace Ostrel::Squirrel {

template <class T>
void registerRenderingMethods(HSQUIRRELVM v, SquirrelObject& c)
{
    void (T::*setErase)(int) = &T::setErase;
    int (T::*getErase)() = &T::getErase;
    // Called on T's object also when T inherits them.
    SqPlus::RegisterMethodAs<T>(v, c, &T::setPriority, "setPriority");
    SqPlus::RegisterMethodAs<T>(v, c, &T::getPriority, "getPriority");
    SqPlus::RegisterMethod(v, c, setErase, "setErase");
    SqPlus::RegisterMethod(v, c, getErase, "getErase");
}

}  // namespace Ostrel::Squirrel

// Compiles: the renderer builds on the core and the platform.
#include "core/root/CoreObject.h"
#include "platform/WindowSystem.h"

// Must not compile: the platform builds on nothing of the engine.
#include "core/root/CoreObject.h"

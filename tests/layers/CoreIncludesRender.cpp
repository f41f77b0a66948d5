// Must not compile: the core builds on the platform only.
#include "render/GraphicsDevice.h"

// Must not compile: audio and render are neighbours, not layers of each other.
#include "render/GraphicsDevice.h"

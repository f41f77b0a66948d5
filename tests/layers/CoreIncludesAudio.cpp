// Must not compile: the core builds on the platform only.
#include "audio/SoundManager.h"

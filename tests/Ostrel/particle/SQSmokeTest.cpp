// placeholder
#include "SmokeFixture.h"

#pragma once

namespace Zelta {

// Engine key code of a virtual key (0 for keys the engine does not know).
int EngineKeyFromVirtualKey(unsigned virtualKey);

}  // namespace Zelta

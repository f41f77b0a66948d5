#pragma once

// The post-effect shader sources of the graphics object, built into the
// library; looked up before the renderer's own set.

#include <cstdint>
#include <string>
#include <vector>

namespace Zelta {

// Null when this set has no source of that name.
const std::vector<uint8_t>* FindGraphicsShader(const std::string& name);

}  // namespace Zelta

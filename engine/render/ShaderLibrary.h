#pragma once

// The built-in shaders. Each shader file is built into the library once; a
// template file (NAME.glsl.in) declares the variants made from it, each its
// own set of #defines put in after the #version line:
//   // @variant <name> [SWITCH | SWITCH=value ...]
//   // @product <pattern> <AXIS>=<value>[:SWITCH[,SWITCH...]][|<value>...] ...
// A @product line stands for one variant per combination of the axes'
// values: the pattern's {AXIS} takes the value's word, and the variant gets
// every switch of the values chosen. A bare SWITCH is defined as 1.
//
// The renderer asks for shaders by the names it has always used:
// shaders/<dir>/<file>.glsl is "shader/<dir>/<file>.cso", and a variant
// <name> of shaders/<dir>/<template>.glsl.in is "shader/<dir>/<name>.cso".
// A variant's text is made the first time it is asked for and kept.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zelta {

struct EmbeddedShaderFile {
    const char* path;  // under the shader folder, "sprite/ps2D.glsl.in"
    std::string_view text;
};

// Every shader file, once each (generated at build time).
std::span<const EmbeddedShaderFile> EmbeddedShaderFiles();

// The source of a built-in shader by name; null when there is none.
const std::vector<uint8_t>* FindEmbeddedShader(const std::string& name);

// Every built-in shader name, plain files and variants, sorted.
std::vector<std::string> BuiltInShaderNames();

}  // namespace Zelta

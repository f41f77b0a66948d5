# Writes a C++ source holding every shader file given, as bytes, keyed by its
# renderer name: shaders/<path>.glsl becomes "shader/<path>.cso".
# Run with -DOUTPUT=file -DROOT=shader-folder -DFILES=a|b|...
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
  file(RELATIVE_PATH rel ${ROOT} ${file})
  string(REGEX REPLACE "\\.glsl$" ".cso" key "shader/${rel}")
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char kShader${index}[] = {${bytes}};\n")
  string(APPEND entries "        {\"${key}\", std::vector<uint8_t>(kShader${index}, kShader${index} + sizeof(kShader${index}))},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from the shader sources; do not edit.
#include <string>
#include <unordered_map>
#include <vector>

#include \"render/ShaderManager.h\"

namespace Zelta {
namespace {
${body}}  // namespace

const std::vector<uint8_t>* FindEmbeddedShader(const std::string& name)
{
    static const std::unordered_map<std::string, std::vector<uint8_t>> shaders = {
${entries}    };
    auto it = shaders.find(name);
    return it == shaders.end() ? nullptr : &it->second;
}

}  // namespace Zelta
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.tmp ${OUTPUT})

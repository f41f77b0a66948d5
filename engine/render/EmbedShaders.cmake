# Writes a C++ source holding every shader file given, once each, as text
# keyed by its path under the shader folder ("sprite/ps2D.glsl.in"). The
# variants a template declares are made from it at run time (ShaderLibrary):
# building them here multiplied the library's source by the variant count.
#
# Run with -DOUTPUT=file -DROOT=shader-folder -DFILES=a|b|...
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" FILES "${FILES}")
list(SORT FILES)
set(body "")
set(entries "")
set(index 0)
set(delimiter "zelta_shader")
foreach(file IN LISTS FILES)
  file(RELATIVE_PATH rel ${ROOT} ${file})
  file(READ ${file} text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file}: holds the text that ends an embedded shader, )${delimiter}\"")
  endif()
  string(APPEND body "const char kFile${index}[] = R\"${delimiter}(${text})${delimiter}\";\n")
  string(APPEND entries "    {\"${rel}\", {kFile${index}, sizeof(kFile${index}) - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from the shader files; do not edit.
#include \"render/ShaderLibrary.h\"

namespace Zelta {
namespace {

${body}
const EmbeddedShaderFile kFiles[] = {
${entries}};

}  // namespace

std::span<const EmbeddedShaderFile> EmbeddedShaderFiles() { return kFiles; }

}  // namespace Zelta
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.tmp ${OUTPUT})
file(REMOVE ${OUTPUT}.tmp)

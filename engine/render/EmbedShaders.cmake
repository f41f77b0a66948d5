# Writes a C++ source holding every shader file given, as bytes, keyed by its
# renderer name: shaders/<path>.glsl becomes "shader/<path>.cso".
#
# A template, shaders/<dir>/<family>.glsl.in, stands for a family of shaders
# that differ only in preprocessor switches. Each line
#   // @variant <name> [SWITCH | SWITCH=value ...]
# makes "shader/<dir>/<name>.cso": the template's #version line, a #define
# per switch, then the rest of the template, numbered as in the template so
# the driver's compile errors point at its lines.
#
# A line
#   // @product <pattern> <AXIS>=<value>[:SWITCH[,SWITCH...]][|<value>...] ...
# stands for one variant per combination of the axes' values: the pattern's
# {AXIS} takes the value's word, and the variant gets every switch of the
# values chosen (SWITCH or SWITCH=value, as for @variant).
#
# The lookup is FindEmbeddedShader, declared in render/ShaderManager.h; a
# module with a table of its own names another function and its header, so
# several tables live in one library.
#
# Run with -DOUTPUT=file -DROOT=shader-folder -DFILES=a|b|...
#          [-DLOOKUP=function -DHEADER=header]
cmake_minimum_required(VERSION 3.20)
if(NOT LOOKUP)
  set(LOOKUP FindEmbeddedShader)
endif()
if(NOT HEADER)
  set(HEADER render/ShaderManager.h)
endif()
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(entries "")
set(index 0)
set(seen "")

# Appends one shader's bytes (read from a file) under the given key.
macro(embed_file key path)
  if("${key}" IN_LIST seen)
    message(FATAL_ERROR "shader ${key} is given twice")
  endif()
  list(APPEND seen ${key})
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char kShader${index}[] = {${bytes}};\n")
  string(APPEND entries "        {\"${key}\", std::vector<uint8_t>(kShader${index}, kShader${index} + sizeof(kShader${index}))},\n")
  math(EXPR index "${index} + 1")
endmacro()

# One variant of the template being read: its #version line, a #define per
# switch, then the template's text.
macro(emit_variant name words)
  set(defines "")
  foreach(word IN ITEMS ${words})
    if(word MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$")
      string(APPEND defines "#define ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
    elseif(word MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      string(APPEND defines "#define ${word} 1\n")
    else()
      message(FATAL_ERROR "${file}: bad switch '${word}' for ${name}")
    endif()
  endforeach()
  set(expanded ${OUTPUT}.variant.glsl)
  file(WRITE ${expanded} "${version}${defines}#line 2\n${rest}")
  embed_file("shader/${dir}${name}.cso" ${expanded})
endmacro()

foreach(file IN LISTS FILES)
  file(RELATIVE_PATH rel ${ROOT} ${file})
  if(NOT rel MATCHES "\\.glsl\\.in$")
    string(REGEX REPLACE "\\.glsl$" ".cso" key "shader/${rel}")
    embed_file(${key} ${file})
    continue()
  endif()

  file(READ ${file} text)
  string(REGEX MATCH "^#version[^\n]*\n" version "${text}")
  if(NOT version)
    message(FATAL_ERROR "${file}: a shader template starts with its #version line")
  endif()
  string(LENGTH "${version}" skip)
  string(SUBSTRING "${text}" ${skip} -1 rest)
  string(REGEX MATCHALL "// @variant [^\n]*" variants "${rest}")
  if(NOT variants AND NOT rest MATCHES "// @product ")
    message(FATAL_ERROR "${file}: a shader template names at least one // @variant or // @product")
  endif()
  get_filename_component(dir ${rel} DIRECTORY)
  if(dir)
    set(dir "${dir}/")
  endif()
  foreach(line IN LISTS variants)
    string(REGEX REPLACE "^// @variant +" "" line "${line}")
    string(STRIP "${line}" line)
    string(REGEX REPLACE " +" ";" words "${line}")
    list(POP_FRONT words name)
    emit_variant("${name}" "${words}")
  endforeach()

  # Each product line multiplies out its axes, one axis at a time.
  string(REGEX MATCHALL "// @product [^\n]*" products "${rest}")
  foreach(line IN LISTS products)
    string(REGEX REPLACE "^// @product +" "" line "${line}")
    string(STRIP "${line}" line)
    string(REGEX REPLACE " +" ";" axes "${line}")
    list(POP_FRONT axes pattern)
    # A combination is "name#switch,switch,...".
    set(combos "${pattern}#")
    foreach(axis IN LISTS axes)
      if(NOT axis MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$")
        message(FATAL_ERROR "${file}: bad axis '${axis}'")
      endif()
      set(key ${CMAKE_MATCH_1})
      string(REPLACE "|" ";" values "${CMAKE_MATCH_2}")
      set(next "")
      foreach(combo IN LISTS combos)
        string(REGEX MATCH "^([^#]*)#(.*)$" parts "${combo}")
        set(base_name "${CMAKE_MATCH_1}")
        set(base_switches "${CMAKE_MATCH_2}")
        foreach(value IN LISTS values)
          string(FIND "${value}" ":" colon)
          if(colon EQUAL -1)
            set(word "${value}")
            set(switches "")
          else()
            string(SUBSTRING "${value}" 0 ${colon} word)
            math(EXPR after "${colon} + 1")
            string(SUBSTRING "${value}" ${after} -1 switches)
          endif()
          string(REPLACE "{${key}}" "${word}" named "${base_name}")
          set(joined "${base_switches}")
          if(switches)
            if(joined)
              set(joined "${joined},${switches}")
            else()
              set(joined "${switches}")
            endif()
          endif()
          list(APPEND next "${named}#${joined}")
        endforeach()
      endforeach()
      set(combos "${next}")
    endforeach()
    foreach(combo IN LISTS combos)
      string(REGEX MATCH "^([^#]*)#(.*)$" parts "${combo}")
      set(name "${CMAKE_MATCH_1}")
      string(REPLACE "," ";" words "${CMAKE_MATCH_2}")
      emit_variant("${name}" "${words}")
    endforeach()
  endforeach()
  file(REMOVE ${OUTPUT}.variant.glsl)
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from the shader sources; do not edit.
#include <string>
#include <unordered_map>
#include <vector>

#include \"${HEADER}\"

namespace Zelta {
namespace {
${body}}  // namespace

const std::vector<uint8_t>* ${LOOKUP}(const std::string& name)
{
    static const std::unordered_map<std::string, std::vector<uint8_t>> shaders = {
${entries}    };
    auto it = shaders.find(name);
    return it == shaders.end() ? nullptr : &it->second;
}

}  // namespace Zelta
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.tmp ${OUTPUT})

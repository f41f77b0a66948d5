# Building blocks shared by every area of the tree.
#
# The engine library is assembled from static modules, one or more per layer
# (platform, core, render, audio), so that each module and its tests build on
# their own; the Zelta shared library takes every module whole.
#
# Layers are enforced by the include path: a module sees the public headers,
# its own layer's folder and the folders of the layers its layer builds on,
# nothing else, so an include that crosses the layering fails to compile.
# Each include root under the build tree holds a link named after the layer
# (layers/core/core -> engine/core), which keeps includes spelled from the
# engine folder ("core/root/EngineCore.h") whatever the layer.

set(ZELTA_PUBLIC_INCLUDE ${PROJECT_SOURCE_DIR}/engine/include)
set(ZELTA_INCLUDE_ROOTS ${PROJECT_BINARY_DIR}/include-roots)

# zelta_include_root(VAR NAME FOLDER) makes ${ZELTA_INCLUDE_ROOTS}/NAME hold
# a link FOLDER (relative to engine/) to the engine's folder of that name,
# and stores the root in VAR.
function(zelta_include_root var name folder)
  set(root ${ZELTA_INCLUDE_ROOTS}/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/engine/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${var} ${root} PARENT_SCOPE)
endfunction()

# zelta_add_layer(NAME [DEPENDS layer ...])
# Declares the layer whose sources live in engine/NAME and the layers it may
# include from. Layers are declared bottom-up.
function(zelta_add_layer name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(target zelta_layer_${name})
  add_library(${target} INTERFACE)
  zelta_include_root(root ${name} ${name})
  target_include_directories(${target} INTERFACE ${ZELTA_PUBLIC_INCLUDE} ${root})
  foreach(dependency IN LISTS ARG_DEPENDS)
    if(NOT TARGET zelta_layer_${dependency})
      message(FATAL_ERROR "Layer ${name} builds on ${dependency}, which is not declared (yet)")
    endif()
    target_link_libraries(${target} INTERFACE zelta_layer_${dependency})
  endforeach()
  set_property(GLOBAL PROPERTY ZELTA_LAYER_DEPENDS_${name} ${ARG_DEPENDS})
endfunction()

# The layer of the calling folder: the first folder below engine/.
function(zelta_current_layer var)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/engine ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" layer "${relative}")
  if(NOT TARGET zelta_layer_${layer})
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} is in no engine layer")
  endif()
  set(${var} ${layer} PARENT_SCOPE)
endfunction()

# zelta_add_module(NAME SOURCES ... [DEPENDS module ...] [LIBS library ...]
#                  [PRIVATE_LIBS library ...])
# Creates the static library zelta_NAME in the calling folder's layer,
# compiled with hidden symbols and the export macro switched on, and records
# it for the Zelta shared library. DEPENDS names the engine modules it links
# (zelta_ prefix left off); each must be in the same layer or one the layer
# builds on. LIBS are outside libraries its headers need, PRIVATE_LIBS those
# only its sources use.
function(zelta_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LIBS;PRIVATE_LIBS" ${ARGN})
  zelta_current_layer(layer)
  set(target zelta_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON
    ZELTA_LAYER ${layer})
  target_compile_definitions(${target} PUBLIC ZELTA_BUILDING_LIBRARY=1)
  target_link_libraries(${target} PUBLIC zelta_layer_${layer})
  zelta_module_depends(${name} ${ARG_DEPENDS})
  if(ARG_LIBS)
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  endif()
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZELTA_MODULES ${target})
endfunction()

# Compiler options for the tests' own code only (the code under test keeps
# the build's): scripts/test compiles it for quick building, as most of
# the build's time is spent on the test programs' sources.
set(ZELTA_TEST_CODE_FLAGS "" CACHE STRING "Compiler options for the test programs' own sources")

# The screen of the X server a window test runs on when it names none: each
# window test has a server of its own, so that they run side by side.
set(ZELTA_TEST_SCREEN 1280x1024)

# zelta_test_command(VAR LABELS labels SCREEN size [WINDOW_MANAGER]
#                    [MANAGER_CONFIG file] COMMAND ...)
# The command that runs a test: as it is, or, for a test labelled window or
# given a screen, on an X server of its own (tests/support/OnXScreen.sh),
# under openbox when asked. A window test never shares its display, so the
# window tests run beside each other and beside the rest.
function(zelta_test_command var)
  cmake_parse_arguments(ARG "WINDOW_MANAGER" "SCREEN;MANAGER_CONFIG" "LABELS;COMMAND" ${ARGN})
  set(command ${ARG_COMMAND})
  if(NOT ARG_SCREEN AND "window" IN_LIST ARG_LABELS)
    set(ARG_SCREEN ${ZELTA_TEST_SCREEN})
  endif()
  if(ARG_SCREEN)
    set(manager "")
    if(ARG_MANAGER_CONFIG)
      set(manager --window-manager=${ARG_MANAGER_CONFIG})
    elseif(ARG_WINDOW_MANAGER)
      set(manager --window-manager)
    endif()
    set(command bash ${PROJECT_SOURCE_DIR}/tests/support/OnXScreen.sh ${manager} ${ARG_SCREEN} ${command})
  endif()
  set(${var} ${command} PARENT_SCOPE)
endfunction()

# zelta_test_properties(NAME LABELS labels TIMEOUT seconds [ENVIRONMENT ...])
# The properties every test gets: its labels, its limit, and a cost by that
# limit, so that a run on a fresh build starts the longest programs first
# instead of leaving one of them to run alone at the end. A window test
# talks to X: SDL is told so whatever driver the run gives the rest.
function(zelta_test_properties name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  set(environment ${ARG_ENVIRONMENT})
  if("window" IN_LIST ARG_LABELS)
    list(APPEND environment SDL_VIDEODRIVER=x11)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} COST ${ARG_TIMEOUT})
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

# zelta_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds]
#                [SHARDS n])
# One GoogleTest executable, run by CTest as one test. The shared main sets the
# headless defaults (offscreen video, dummy audio). Every test has a time
# limit (ZELTA_TEST_TIMEOUT unless TIMEOUT gives a longer one for a slow
# program); a little before CTest's, the program itself names the test that is
# still running and fails. With SHARDS, CTest runs the program's tests as n
# parts (NAME_part_1 ... NAME_part_n), each with the whole limit: a slow
# machine stretches each part, not the sum of them. A program labelled window
# runs on an X server of its own.
function(zelta_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${ZELTA_TEST_TIMEOUT})
  endif()
  math(EXPR own_limit "${ARG_TIMEOUT} * 9 / 10")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zelta_test_main ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${ZELTA_TEST_CODE_FLAGS})
  zelta_test_command(command LABELS ${ARG_LABELS}
    COMMAND $<TARGET_FILE:${name}> --gtest_brief=1 --zelta_time_limit=${own_limit})
  if(NOT ARG_SHARDS)
    add_test(NAME ${name} COMMAND ${command})
    zelta_test_properties(${name} LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT})
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR part "${index} + 1")
    add_test(NAME ${name}_part_${part} COMMAND ${command})
    zelta_test_properties(${name}_part_${part} LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS}" "GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# zelta_add_test_run(NAME TARGET program [SCREEN WxH [WINDOW_MANAGER]
#                    [MANAGER_CONFIG file]] [ARGS ...] [LABELS ...])
# One more CTest run of a program made by zelta_add_test, with arguments of
# its own (a test filter, say) and the same time limits. With SCREEN it runs
# on an X server of its own whose screen has that size (a window test
# without one gets the usual screen); with WINDOW_MANAGER openbox runs on it
# too, with MANAGER_CONFIG as its configuration.
function(zelta_add_test_run name)
  cmake_parse_arguments(ARG "WINDOW_MANAGER" "TARGET;SCREEN;MANAGER_CONFIG" "ARGS;LABELS" ${ARGN})
  math(EXPR own_limit "${ZELTA_TEST_TIMEOUT} * 9 / 10")
  set(options "")
  if(ARG_WINDOW_MANAGER)
    set(options WINDOW_MANAGER)
  endif()
  zelta_test_command(command LABELS ${ARG_LABELS} SCREEN ${ARG_SCREEN} MANAGER_CONFIG ${ARG_MANAGER_CONFIG} ${options}
    COMMAND $<TARGET_FILE:${ARG_TARGET}> --gtest_brief=1 --zelta_time_limit=${own_limit} ${ARG_ARGS})
  add_test(NAME ${name} COMMAND ${command})
  zelta_test_properties(${name} LABELS ${ARG_LABELS} TIMEOUT ${ZELTA_TEST_TIMEOUT})
endfunction()

# zelta_add_fuzz_target(NAME SOURCES ... LIBS ... CORPUS dir)
# SOURCES define LLVMFuzzerTestOneInput. Every build gets NAME_replay, an
# ordinary test that feeds each file of the corpus to the target; with
# ZELTA_FUZZ on a clang build, NAME is also built as a libFuzzer binary.
function(zelta_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(ZELTA_BUILD_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # The corpus is named relative to the source folder, as one names it on
    # the command line when fuzzing: a target that leaves the working
    # directory elsewhere cannot read the inputs after its first, and fails.
    file(RELATIVE_PATH corpus ${PROJECT_SOURCE_DIR} ${ARG_CORPUS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${corpus} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(${name}_replay PROPERTIES LABELS "fuzz" TIMEOUT ${ZELTA_TEST_TIMEOUT})
  endif()
  if(ZELTA_FUZZING)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    set_property(GLOBAL APPEND PROPERTY ZELTA_FUZZ_LIBS ${ARG_LIBS})
  endif()
endfunction()

# zelta_static_libraries(OUT item ...)
# The static libraries of this project among the items and everything they
# link, followed through interface libraries and link groups.
function(zelta_static_libraries out)
  set(queue ${ARGN})
  set(seen "")
  set(found "")
  while(queue)
    list(POP_FRONT queue item)
    # $<LINK_ONLY:a>, $<LINK_LIBRARY:FEATURE,a>, $<LINK_GROUP:FEATURE,a,b>
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      list(APPEND queue ${CMAKE_MATCH_1})
      continue()
    elseif(item MATCHES "^\\$<LINK_(LIBRARY|GROUP):[^,]+,(.+)>$")
      string(REPLACE "," ";" inner "${CMAKE_MATCH_2}")
      list(APPEND queue ${inner})
      continue()
    endif()
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${item})
      get_target_property(links ${item} LINK_LIBRARIES)
      if(links)
        list(APPEND queue ${links})
      endif()
    endif()
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND queue ${links})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# zelta_module_depends(NAME module ...)
# Links the module zelta_NAME to more engine modules, checking the layers.
# Modules that call each other both ways (the root and the input devices)
# declare the second direction with this once both exist.
function(zelta_module_depends name)
  get_target_property(layer zelta_${name} ZELTA_LAYER)
  get_property(allowed GLOBAL PROPERTY ZELTA_LAYER_DEPENDS_${layer})
  list(APPEND allowed ${layer})
  foreach(dependency IN LISTS ARGN)
    if(NOT TARGET zelta_${dependency})
      message(FATAL_ERROR "Module ${name} depends on zelta_${dependency}, which is not declared (yet)")
    endif()
    get_target_property(dependency_layer zelta_${dependency} ZELTA_LAYER)
    if(NOT dependency_layer IN_LIST allowed)
      message(FATAL_ERROR "Module ${name} (layer ${layer}) may not depend on ${dependency} (layer ${dependency_layer})")
    endif()
    target_link_libraries(zelta_${name} PUBLIC zelta_${dependency})
  endforeach()
endfunction()

# zelta_sanitizer_defaults()
# Builds cmake/SanitizerDefaults.c into every program of the project, so the
# sanitizer runtime's settings there hold however a program is started, with
# the leak suppressions of tests/support/lsan.supp. Call it once, after every
# folder has been added.
function(zelta_sanitizer_defaults)
  set(suppressions_file ${PROJECT_SOURCE_DIR}/tests/support/lsan.supp)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${suppressions_file})
  file(STRINGS ${suppressions_file} lines)
  set(suppressions "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line AND NOT line MATCHES "^#")
      string(APPEND suppressions "    \"${line}\\n\" \\\n")
    endif()
  endforeach()
  set(generated ${PROJECT_BINARY_DIR}/sanitizer)
  file(WRITE ${generated}/LeakSuppressions.h.new
    "/* Written by CMake from tests/support/lsan.supp. */\n"
    "#define ZELTA_LEAK_SUPPRESSIONS \\\n${suppressions}    \"\"\n")
  file(COPY_FILE ${generated}/LeakSuppressions.h.new ${generated}/LeakSuppressions.h ONLY_IF_DIFFERENT)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.c)
        set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.c TARGET_DIRECTORY ${target}
          PROPERTIES INCLUDE_DIRECTORIES ${generated})
      endif()
    endforeach()
  endwhile()
endfunction()

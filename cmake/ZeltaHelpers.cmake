# Building blocks shared by every area of the tree.
#
# The engine library is assembled from one static "part" library per area so
# that each area (and its tests) builds on its own; Zelta links them all whole.

set(ZELTA_PUBLIC_INCLUDE ${PROJECT_SOURCE_DIR}/engine/include)

# zelta_add_part(NAME SOURCES ... [DEPENDS part-or-lib ...])
# Creates the static library zelta_NAME, compiled with hidden symbols and the
# export macro switched on, and records it for the Zelta shared library.
function(zelta_add_part name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  set(target zelta_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(${target} PUBLIC ZELTA_BUILDING_LIBRARY=1)
  target_include_directories(${target} PUBLIC ${ZELTA_PUBLIC_INCLUDE} ${PROJECT_SOURCE_DIR}/engine)
  if(ARG_DEPENDS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZELTA_PARTS ${target})
endfunction()

# zelta_add_test(NAME SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable, run by CTest as one test. The shared main sets the
# headless defaults (offscreen video, dummy audio).
function(zelta_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zelta_test_main ${ARG_LIBS} GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "ZELTA_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;ZELTA_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared")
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
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${ARG_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS "fuzz")
  endif()
  if(ZELTA_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
endfunction()

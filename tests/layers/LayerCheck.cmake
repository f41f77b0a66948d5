# cmake -DBUILD_DIR=dir -DCASES=layer|name|header|fails-or-compiles,... -P LayerCheck.cmake
# Builds each case's object library: a forbidden include must fail for want
# of the header, an allowed one must compile (so the check cannot pass just
# because nothing builds).
string(REPLACE "," ";" cases "${CASES}")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 layer)
  list(GET fields 1 name)
  list(GET fields 2 header)
  list(GET fields 3 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layer_case_${name}
    RESULT_VARIABLE code
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  set(problem "")
  if(expected STREQUAL "compiles")
    if(NOT code EQUAL 0)
      set(problem "does not compile")
    endif()
  elseif(code EQUAL 0)
    set(problem "compiles, but ${layer} may not include ${header}")
  else()
    string(FIND "${output}" "${header}: No such file" missing)
    if(missing EQUAL -1)
      set(problem "fails for another reason than the missing ${header}")
    endif()
  endif()
  if(problem)
    math(EXPR failures "${failures} + 1")
    message("FAILED ${name}: ${problem}\n--- output ---\n${output}--------------")
  else()
    message("ok ${name}")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer case(s) failed")
endif()

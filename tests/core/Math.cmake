zelta_add_test(test_math
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/math/RandomTest.cpp
  LIBS zelta_math
  LABELS core)

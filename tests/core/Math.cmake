zelta_add_test(test_math
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/math/VectorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/math/QuaternionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/math/MatrixTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/math/RandomTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/math/GeometryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/math/Collision2DTest.cpp
  LIBS zelta_math
  LABELS core)

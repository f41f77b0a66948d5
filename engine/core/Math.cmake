# Math value classes, random numbers and geometry.
zelta_add_module(math SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/math/Vector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math/Quaternion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math/Matrix4x4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math/Random.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math/Geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math/Collision2D.cpp
)

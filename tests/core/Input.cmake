# Keyboard, mouse, touch and gamepads.
zelta_add_test(zelta_input_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/input/GamepadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/KeyboardTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/MouseTouchTest.cpp
  LIBS zelta_input zelta_root)

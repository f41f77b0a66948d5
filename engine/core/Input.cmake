# Input hub, keyboard, mouse, touch and gamepads. The devices ask the root
# for the window and the screen mapping: that direction is declared with the
# root (Root.cmake).
zelta_add_module(input
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/input/Gamepad.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/Input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/KeyCodes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/Keyboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/Mouse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/Touch.cpp
  DEPENDS threads platform)

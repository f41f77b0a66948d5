# Input hub, keyboard, mouse, touch and gamepads.
zelta_add_part(input
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/input/Gamepad.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/Input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/KeyCodes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/Keyboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/Mouse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input/Touch.cpp
  DEPENDS PkgConfig::SDL2)

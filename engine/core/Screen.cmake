# The window-to-virtual-screen rule (letterbox and client mapping), below
# both the root's devices and the renderer's.
zelta_add_module(screen
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/screen/ScreenMapping.cpp)

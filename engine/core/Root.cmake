# The engine root: object model glue, window and frame pacing, platform
# start-up, the engine's window procedure and the factory seams through
# which the renderer, sound and movies are registered.
zelta_add_module(root
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/root/Core.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/CoreWindowProc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/GraphicsDeviceHooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/Platform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/Window.cpp
  DEPENDS input network files screen threads platform platform_dialog)
zelta_module_depends(input root)

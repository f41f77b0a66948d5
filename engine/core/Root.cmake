# The engine root: object model glue, window and frame pacing, platform
# start-up, the engine's window procedure and the graphics-device seam.
zelta_add_part(root
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/root/Core.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/CoreWindowProc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/GraphicsDeviceHooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/Platform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/Window.cpp
  DEPENDS PkgConfig::SDL2 Threads::Threads)

# Parts link whole into the engine library and must not name each other; a
# program or test that uses the root without the library links this group.
add_library(zelta_core_runtime INTERFACE)
target_link_libraries(zelta_core_runtime INTERFACE
  "$<LINK_GROUP:RESCAN,zelta_root,zelta_input,zelta_network,zelta_audio,zelta_platform,zelta_files,zelta_threads>"
  PkgConfig::SDL2 Threads::Threads)

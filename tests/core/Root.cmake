# Engine root, window, frame pacing, platform start-up.
zelta_add_test(zelta_root_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/root/CloseSignalTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/CoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/FramePacingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/GraphicsMappingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/SlotOrderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/SystemInfoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root/WindowMessageTest.cpp
  LIBS zelta_root zelta_audio)

# A real window on an X display (an Xvfb server of its own).
zelta_add_test(zelta_root_window_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/root/WindowSmokeTest.cpp
  LIBS zelta_root zelta_platform_gl zelta_test_xdisplay
  LABELS window)

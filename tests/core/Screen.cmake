zelta_add_test(screen_mapping_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen/ScreenMappingTest.cpp
  LIBS zelta_screen
  LABELS core)

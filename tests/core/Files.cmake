zelta_add_test(files_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/file/TextCodecTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/PlainFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/FileManagerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/FileAccessCashTest.cpp
  LIBS zelta_files
  LABELS core)
target_include_directories(files_test PRIVATE ${PROJECT_SOURCE_DIR}/engine)

zelta_add_test(files_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/file/TextCodecTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/PlainFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/KeptTransfersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/FileManagerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/FileAccessCashTest.cpp
  LIBS zelta_files
  LABELS core)

zelta_add_fuzz_target(text_codec_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file/TextCodecFuzz.cpp
  LIBS zelta_files
  CORPUS ${PROJECT_SOURCE_DIR}/tests/data/file/codec_corpus)

zelta_add_test(files_container_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file/ContainerThroughManagerTest.cpp
  LIBS zelta_packages
  LABELS core)

zelta_add_test(files_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/file/TextCodecTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/PlainFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/FileManagerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/FileAccessCashTest.cpp
  LIBS zelta_files
  LABELS core)
target_include_directories(files_test PRIVATE ${PROJECT_SOURCE_DIR}/engine)

zelta_add_fuzz_target(text_codec_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file/TextCodecFuzz.cpp
  LIBS zelta_files
  CORPUS ${PROJECT_SOURCE_DIR}/tests/data/file/codec_corpus)

# The manager finds the container through weak factories, which do not pull
# objects out of a static library: link that part whole.
zelta_add_test(files_container_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file/ContainerThroughManagerTest.cpp
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,zelta_packages>" zelta_files
  LABELS core)
target_include_directories(files_container_test PRIVATE ${PROJECT_SOURCE_DIR}/engine)

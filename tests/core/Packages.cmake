# Package reader, package tool and compressed-file container tests.
add_library(zelta_package_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/package/PackageTestSupport.cpp)
target_include_directories(zelta_package_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zelta_package_test_support PUBLIC qvtpack_writer OpenSSL::Crypto)

zelta_add_test(zelta_package_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package/PackageReaderTest.cpp
  LIBS zelta_package_reader zelta_package_test_support
  LABELS core)

zelta_add_test(zelta_qvtpack_tool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package/QvtpackToolTest.cpp
  LIBS zelta_package_test_support
  LABELS core tools)
target_compile_definitions(zelta_qvtpack_tool_test PRIVATE QVTPACK_PATH="$<TARGET_FILE:qvtpack>")
add_dependencies(zelta_qvtpack_tool_test qvtpack)

zelta_add_test(zelta_compressed_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package/CompressedFileTest.cpp
  LIBS zelta_packages zelta_package_test_support
  LABELS core)

# The file manager finds the adapters through weak factories, which do not
# pull objects out of a static library; link the parts whole.
zelta_add_test(zelta_package_archive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package/PackageArchiveTest.cpp
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,zelta_packages>" zelta_files zelta_package_test_support
  LABELS core)

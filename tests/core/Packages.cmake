# Package reader, package tool and compressed-file container tests.
add_library(zelta_package_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/package/PackageTestSupport.cpp)
target_include_directories(zelta_package_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zelta_package_test_support PUBLIC qvtpack_writer OpenSSL::Crypto)

zelta_add_test(zelta_package_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package/PackageReaderTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/RefusedAllocations.cpp ${PROJECT_SOURCE_DIR}/tests/support/RefusedMappings.cpp
  LIBS zelta_package_reader zelta_package_test_support
  LABELS core)

zelta_add_test(zelta_qvtpack_tool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package/QvtpackToolTest.cpp
  LIBS zelta_package_test_support
  LABELS core tools
  SHARDS 2)
target_compile_definitions(zelta_qvtpack_tool_test PRIVATE QVTPACK_PATH="$<TARGET_FILE:qvtpack>")
add_dependencies(zelta_qvtpack_tool_test qvtpack)

zelta_add_test(zelta_compressed_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package/CompressedFileTest.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/RefusedAllocations.cpp ${PROJECT_SOURCE_DIR}/tests/support/RefusedMappings.cpp
  LIBS zelta_packages zelta_package_test_support PkgConfig::ZSTD
  LABELS core)

zelta_add_test(zelta_package_archive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package/PackageArchiveTest.cpp
  LIBS zelta_packages zelta_package_test_support
  LABELS core)

# Fuzz targets; their seed corpora are written by package_fuzz_corpus.
zelta_add_fuzz_target(package_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package/PackageFuzz.cpp
  LIBS zelta_package_reader zelta_package_test_support
  CORPUS ${PROJECT_SOURCE_DIR}/tests/data/package/corpus-package)
zelta_add_fuzz_target(compressed_file_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/package/CompressedFileFuzz.cpp
  LIBS zelta_packages
  CORPUS ${PROJECT_SOURCE_DIR}/tests/data/package/corpus-zlcf)
target_include_directories(package_fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_include_directories(compressed_file_fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
foreach(target package_fuzz compressed_file_fuzz)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  endif()
endforeach()

add_executable(package_fuzz_corpus ${CMAKE_CURRENT_LIST_DIR}/package/MakeFuzzCorpus.cpp)
target_link_libraries(package_fuzz_corpus PRIVATE zelta_packages zelta_package_test_support)

# The reader is compiled into the engine library and the game program; the
# library must export none of it, so neither copy can bind to the other's.
find_program(ZELTA_NM nm REQUIRED)
add_test(NAME zelta_package_reader_not_exported
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/package/ReaderNotExported.sh ${ZELTA_NM} $<TARGET_FILE:Zelta>)
set_tests_properties(zelta_package_reader_not_exported PROPERTIES LABELS core TIMEOUT ${ZELTA_TEST_TIMEOUT})

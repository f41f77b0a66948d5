# Package archives and the compressed-file container.

# The package reader is compiled into the engine library and into the game
# program, each with its own state: it is a plain static library with hidden
# symbols that both link, never a part exported from the engine.
add_library(zelta_package_reader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/package/PackageFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package/PackageReader.cpp)
set_target_properties(zelta_package_reader PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  POSITION_INDEPENDENT_CODE ON)
target_include_directories(zelta_package_reader PUBLIC ${ZELTA_PUBLIC_INCLUDE} ${PROJECT_SOURCE_DIR}/engine)
target_compile_definitions(zelta_package_reader PRIVATE ZSTD_STATIC_LINKING_ONLY)
target_link_libraries(zelta_package_reader PUBLIC OpenSSL::Crypto PkgConfig::ZSTD Threads::Threads)

# The engine's side: the compressed-file container and the package adapters.
zelta_add_part(packages
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/compress/CompressedFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/package/PackageArchive.cpp
  DEPENDS zelta_package_reader PkgConfig::ZSTD)
target_compile_definitions(zelta_packages PRIVATE ZSTD_STATIC_LINKING_ONLY)

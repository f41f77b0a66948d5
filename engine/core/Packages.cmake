# Package archives and the compressed-file container.

# The package reader is compiled into the engine library and into the game
# program, each with its own state: it is a plain static library with hidden
# symbols that both link, never a module exported from the engine. Its users
# see its own folder only, not the rest of the core.
add_library(zelta_package_reader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/package/GrowingBytes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package/PackageFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package/PackageReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package/ZstdFrames.cpp)
set_target_properties(zelta_package_reader PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  POSITION_INDEPENDENT_CODE ON)
zelta_include_root(package_reader_root package_reader core/package)
target_include_directories(zelta_package_reader PUBLIC ${ZELTA_PUBLIC_INCLUDE} ${package_reader_root})
target_link_libraries(zelta_package_reader PUBLIC OpenSSL::Crypto PkgConfig::ZSTD Threads::Threads)

# The engine's side: the compressed-file container and the package adapters.
zelta_add_module(packages
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/compress/CompressedFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/package/PackageArchive.cpp
  DEPENDS files
  LIBS zelta_package_reader
  PRIVATE_LIBS PkgConfig::ZSTD)

# Plain files, the file interface and its objects, the file manager, the
# text codecs and the read-ahead cache.
zelta_add_module(files
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/file/TextCodec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/PathRules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/File.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/FileManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/FileReplace.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file/FileAccessCash.cpp
  DEPENDS threads platform)

# UDP sockets over POSIX, each with a worker serving its request queue.
zelta_add_module(network
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/network/Network.cpp
  DEPENDS threads platform)

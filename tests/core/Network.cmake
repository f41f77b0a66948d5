# UDP sockets, on the loopback interface only.
zelta_add_test(zelta_network_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/network/SocketTest.cpp
  LIBS zelta_network)

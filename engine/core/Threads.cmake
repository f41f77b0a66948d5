# Locks, event sets and worker threads over POSIX threads.
zelta_add_module(threads
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/system/CriticalSection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system/Event.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system/Thread.cpp
  LIBS Threads::Threads)

zelta_add_test(threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads/ThreadTest.cpp
  LIBS zelta_threads
  LABELS core)

vorna_host_test(is_single_threaded SOURCES tests/unit/lib/is_single_threaded_test.cpp
  KERNEL lib/is_single_threaded.cpp lib/list_debug.cpp mm/util.cpp)

vorna_test(sort
  SOURCES tests/unit/lib/sort_test.cpp
  HOST_SOURCES tests/unit/lib/sort_host_test.cpp
  LIBS k_lib TARGET)

vorna_test(glob
  SOURCES tests/unit/lib/glob_test.cpp
  LIBS k_lib TARGET)
vorna_test(glob_host
  SOURCES tests/unit/lib/glob_host_test.cpp
  LIBS k_lib)

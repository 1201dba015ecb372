vorna_test(is_single_threaded
  SOURCES tests/unit/lib/is_single_threaded_test.cpp
  LIBS k_lib k_mm TARGET)

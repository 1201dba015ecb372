vorna_test(string_helpers
  SOURCES tests/unit/lib/string_helpers_test.cpp tests/unit/lib/string_helpers_env.cpp
  LIBS k_lib k_lib_string_helpers k_lib_math TARGET)

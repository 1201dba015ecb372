vorna_test(extable
  SOURCES tests/unit/lib/extable_test.cpp
  LIBS k_lib TARGET)

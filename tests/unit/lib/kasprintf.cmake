vorna_test(kasprintf
  SOURCES tests/unit/lib/kasprintf_test.cpp
  LIBS k_lib TARGET)

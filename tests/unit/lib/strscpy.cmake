vorna_test(strscpy
  SOURCES tests/unit/lib/strscpy_test.cpp
  LIBS k_lib TARGET)
vorna_test(debug_locks
  SOURCES tests/unit/lib/debug_locks_test.cpp
  LIBS k_lib TARGET)

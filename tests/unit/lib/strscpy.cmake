vorna_host_test(strscpy SOURCES tests/unit/lib/strscpy_test.cpp tests/unit/support/warn.cpp
  KERNEL lib/string.cpp)
vorna_host_test(debug_locks SOURCES tests/unit/lib/debug_locks_test.cpp
  KERNEL lib/debug_locks.cpp lib/bust_spinlocks.cpp)

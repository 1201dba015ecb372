vorna_host_test(kasprintf SOURCES tests/unit/lib/kasprintf_test.cpp tests/unit/support/warn.cpp
  KERNEL lib/kasprintf.cpp)

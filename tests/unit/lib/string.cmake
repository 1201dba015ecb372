# The string routines under qemu-mips (the host tests use the C library's).
vorna_test(string
  SOURCES tests/unit/lib/string_test.cpp
  LIBS k_lib TARGET_ONLY)

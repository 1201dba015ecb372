vorna_test(math64
  SOURCES tests/unit/lib/math/math64_test.cpp
  LIBS k_lib_math TARGET)
vorna_test(math_host
  SOURCES tests/unit/lib/math/math_host_test.cpp
  LIBS k_lib_math)
# The compiler's 64-bit helpers, which only the 32-bit target calls.
vorna_test(libgcc
  SOURCES tests/unit/lib/math/libgcc_test.cpp
  LIBS k_lib_math TARGET_ONLY)

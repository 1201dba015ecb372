set(VORNA_MATH_SRCS lib/math/div64.cpp lib/math/gcd.cpp lib/math/lcm.cpp lib/math/int_pow.cpp
  lib/math/int_sqrt.cpp lib/math/int_log.cpp lib/math/reciprocal_div.cpp lib/math/rational.cpp)
vorna_host_test(math64 SOURCES tests/unit/lib/math/math64_test.cpp tests/unit/support/warn.cpp
  KERNEL ${VORNA_MATH_SRCS})
vorna_host_test(math_host SOURCES tests/unit/lib/math/math_host_test.cpp tests/unit/support/warn.cpp
  KERNEL ${VORNA_MATH_SRCS})

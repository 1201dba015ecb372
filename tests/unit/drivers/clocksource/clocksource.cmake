# The board timers: the i8253 on a model of its ports.
vorna_host_test(i8253 SOURCES tests/unit/drivers/clocksource/i8253_test.cpp
  KERNEL drivers/clocksource/i8253.cpp lib/cpumask.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp)
target_include_directories(i8253 PRIVATE ${VORNA_ROOT}/tests/unit/support/include ${VORNA_ROOT}/arch/mips/include)

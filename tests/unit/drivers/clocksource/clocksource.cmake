# The board timers: the i8253 on a model of its ports, and the GIC timer on a
# counting register file with its neighbours recorded, over the real tree code.
vorna_host_test(i8253 SOURCES tests/unit/drivers/clocksource/i8253_test.cpp
  KERNEL drivers/clocksource/i8253.cpp lib/cpumask.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp)
target_include_directories(i8253 PRIVATE ${VORNA_ROOT}/tests/unit/support/include ${VORNA_ROOT}/arch/mips/include)
vorna_host_test(gic_timer SOURCES tests/unit/drivers/clocksource/gic_timer_test.cpp
  KERNEL drivers/clocksource/mips-gic-timer.cpp drivers/clocksource/timer-probe.cpp drivers/of/base.cpp
  drivers/of/kobj.cpp drivers/base/property.cpp lib/cpumask.cpp lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/string.cpp lib/kstrtox.cpp
  kernel/locking/mutex.cpp lib/list_debug.cpp)
target_include_directories(gic_timer PRIVATE ${VORNA_ROOT}/tests/unit/support/include ${VORNA_ROOT}/arch/mips/include)

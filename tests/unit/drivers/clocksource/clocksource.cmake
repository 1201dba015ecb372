# The board timers: the i8253 on a model of its ports, and the GIC timer on a
# counting register file with its neighbours recorded, over the real tree code.
vorna_test(i8253
  SOURCES tests/unit/drivers/clocksource/i8253_test.cpp
  LIBS k_drivers_clocksource k_lib)
vorna_test(gic_timer
  SOURCES tests/unit/drivers/clocksource/gic_timer_test.cpp
  LIBS k_drivers_base k_drivers_clocksource k_drivers_of k_kernel_locking k_lib)

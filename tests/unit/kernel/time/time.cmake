# Time units, conversions and the driver counter clock.
vorna_test(time_units
  SOURCES tests/unit/kernel/time/time_test.cpp
  LIBS k_kernel_time k_lib_math TARGET)
vorna_test(clocksource
  SOURCES tests/unit/kernel/time/clocksource_test.cpp
  FAKES jiffies
  LIBS k_kernel_locking k_kernel_time k_lib k_lib_math k_mm TARGET)
vorna_test(timer_wheel
  SOURCES tests/unit/kernel/time/timer_test.cpp
  LIBS k_kernel_locking k_kernel_time k_lib k_lib_math k_mm TARGET)
vorna_test(ntp
  SOURCES tests/unit/kernel/time/ntp_test.cpp
  LIBS k_kernel_time k_lib k_lib_math TARGET)
vorna_test(timekeeping
  SOURCES tests/unit/kernel/time/timekeeping_test.cpp tests/unit/kernel/time/timekeeping_readers_test.cpp tests/unit/kernel/time/ntp_env.cpp
  FAKES jiffies
  LIBS k_kernel k_kernel_locking k_kernel_rcu k_kernel_time k_lib k_lib_math k_mm TARGET)
# Clock-event devices and the periodic tick on fake devices.
vorna_test(clockevents
  SOURCES tests/unit/kernel/time/clockevents_test.cpp
  FAKES jiffies nr_cpu_ids clocksource_watchdog
  LIBS k_kernel k_kernel_locking k_kernel_time k_lib k_lib_math k_mm)
# The RTC read, the board's clock measurement and the CP0 timer's minimum delta.
vorna_test(board_time
  SOURCES tests/unit/kernel/time/board_time_test.cpp
  LIBS k_drivers_rtc k_lib)
# High-resolution timers with clocks, tick device and a second processor set by hand.
vorna_test(hrtimer
  SOURCES tests/unit/kernel/time/hrtimer_test.cpp
  LIBS k_kernel_time k_lib k_lib_math)
# The scheduler clock against a recording refresh timer.
vorna_test(sched_clock
  SOURCES tests/unit/kernel/time/sched_clock_test.cpp
  FAKES jiffies clocksource_watchdog
  LIBS k_kernel_locking k_kernel_time k_lib k_lib_math k_mm)
# The oneshot tick and tickless idle against a stand-in wheel and tick device.
vorna_test(tick_sched
  SOURCES tests/unit/kernel/time/tick_sched_test.cpp
  FAKES jiffies
  LIBS k_kernel_time k_kernel_locking k_lib k_lib_math TARGET)
# The timer-migration hierarchy on two simulated processors, with the wheel's
# remote operations and the hot-plug states stood in by the test.
vorna_test(timer_migration
  SOURCES tests/unit/kernel/time/timer_migration_test.cpp
  LIBS k_kernel_time k_kernel_locking k_lib k_lib_math k_mm)

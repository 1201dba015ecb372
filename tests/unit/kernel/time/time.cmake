# Time units, conversions and the driver counter clock.
vorna_host_test(time_units SOURCES tests/unit/kernel/time/time_test.cpp tests/unit/support/warn.cpp
  KERNEL kernel/time/time.cpp kernel/time/timecounter.cpp lib/math/div64.cpp)
vorna_host_test(clocksource SOURCES tests/unit/kernel/time/clocksource_test.cpp tests/unit/support/warn.cpp
  KERNEL kernel/time/clocksource.cpp kernel/time/jiffies.cpp lib/math/div64.cpp lib/string.cpp
  kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp)
vorna_host_test(timer_wheel SOURCES tests/unit/kernel/time/timer_test.cpp tests/unit/support/warn.cpp
  tests/unit/support/dump_stack.cpp
  KERNEL kernel/time/timer.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp lib/math/div64.cpp
  kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp)
vorna_host_test(ntp SOURCES tests/unit/kernel/time/ntp_test.cpp KERNEL kernel/time/ntp.cpp lib/math/div64.cpp
  lib/kstrtox.cpp)
vorna_host_test(timekeeping SOURCES tests/unit/kernel/time/timekeeping_test.cpp
  tests/unit/kernel/time/timekeeping_readers_test.cpp tests/unit/kernel/time/ntp_env.cpp
  tests/unit/support/warn.cpp lib/vsprintf.cpp lib/ctype.cpp
  KERNEL kernel/time/timekeeping.cpp kernel/time/vsyscall.cpp kernel/time/ntp.cpp kernel/time/time.cpp
  kernel/stop_machine.cpp kernel/notifier.cpp kernel/locking/rwsem.cpp kernel/locking/mutex.cpp lib/list_debug.cpp
  mm/util.cpp kernel/rcu/srcutree.cpp kernel/cpu.cpp lib/cpumask.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp
  lib/atomic64.cpp lib/math/div64.cpp lib/kstrtox.cpp)
# Host replacements first, then the architecture headers they do not replace.
target_include_directories(timekeeping PRIVATE ${VORNA_ROOT}/tests/unit/support/include)
# Clock-event devices and the periodic tick on fake devices.
vorna_host_test(clockevents SOURCES tests/unit/kernel/time/clockevents_test.cpp tests/unit/support/warn.cpp
  KERNEL kernel/time/clockevents.cpp kernel/time/tick-common.cpp kernel/time/tick-oneshot.cpp
  kernel/time/clocksource.cpp kernel/time/jiffies.cpp lib/cpumask.cpp kernel/cpu.cpp lib/find_bit.cpp lib/bitmap.cpp
  lib/hweight.cpp lib/math/div64.cpp
  lib/string.cpp kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp)
# The RTC read, the board's clock measurement and the CP0 timer's minimum delta.
vorna_host_test(board_time SOURCES tests/unit/kernel/time/board_time_test.cpp
  KERNEL drivers/rtc/lib-mc146818.cpp lib/bcd.cpp lib/string.cpp)
target_include_directories(board_time PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)
# High-resolution timers with clocks, tick device and a second processor set by hand.
vorna_host_test(hrtimer SOURCES tests/unit/kernel/time/hrtimer_test.cpp tests/unit/support/warn.cpp
  KERNEL kernel/time/hrtimer.cpp kernel/time/time.cpp lib/timerqueue.cpp lib/rbtree.cpp lib/string.cpp
  lib/kstrtox.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp lib/math/div64.cpp)
# The scheduler clock against a recording refresh timer.
vorna_host_test(sched_clock SOURCES tests/unit/kernel/time/sched_clock_test.cpp tests/unit/support/warn.cpp
  KERNEL kernel/time/sched_clock.cpp kernel/time/clocksource.cpp kernel/time/jiffies.cpp lib/math/div64.cpp
  lib/string.cpp kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp)
target_include_directories(sched_clock PRIVATE ${VORNA_ROOT}/tests/unit/support/include)

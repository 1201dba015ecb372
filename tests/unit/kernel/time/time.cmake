# Time units, conversions and the driver counter clock.
vorna_host_test(time_units SOURCES tests/unit/kernel/time/time_test.cpp tests/unit/support/warn.cpp
  KERNEL kernel/time/time.cpp kernel/time/timecounter.cpp lib/math/div64.cpp)
vorna_host_test(clocksource SOURCES tests/unit/kernel/time/clocksource_test.cpp tests/unit/support/warn.cpp
  KERNEL kernel/time/clocksource.cpp kernel/time/jiffies.cpp lib/math/div64.cpp lib/string.cpp
  kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp)
vorna_host_test(timer_wheel SOURCES tests/unit/kernel/time/timer_test.cpp tests/unit/support/warn.cpp
  KERNEL kernel/time/timer.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp)
vorna_host_test(ntp SOURCES tests/unit/kernel/time/ntp_test.cpp KERNEL kernel/time/ntp.cpp lib/math/div64.cpp
  lib/kstrtox.cpp)
vorna_host_test(timekeeping SOURCES tests/unit/kernel/time/timekeeping_test.cpp tests/unit/kernel/time/ntp_env.cpp tests/unit/support/warn.cpp lib/vsprintf.cpp lib/ctype.cpp
  KERNEL kernel/time/timekeeping.cpp kernel/time/ntp.cpp kernel/time/time.cpp lib/math/div64.cpp lib/kstrtox.cpp)
# Host replacements first, then the architecture headers they do not replace.
target_include_directories(timekeeping PRIVATE ${VORNA_ROOT}/tests/unit/support/include)

# Time units, conversions and the driver counter clock.
$(eval $(call target_test,time_units,tests/unit/kernel/time/time_test.cpp tests/unit/support/warn.cpp,kernel/time/time.cpp kernel/time/timecounter.cpp lib/math/div64.cpp lib/vsprintf.cpp lib/ctype.cpp))
$(eval $(call target_test,clocksource,tests/unit/kernel/time/clocksource_test.cpp tests/unit/support/warn.cpp,kernel/time/clocksource.cpp kernel/time/jiffies.cpp lib/math/div64.cpp lib/string.cpp kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp lib/vsprintf.cpp lib/ctype.cpp))
$(eval $(call target_test,timer_wheel,tests/unit/kernel/time/timer_test.cpp tests/unit/support/warn.cpp,kernel/time/timer.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp lib/vsprintf.cpp lib/ctype.cpp))
$(eval $(call target_test,ntp,tests/unit/kernel/time/ntp_test.cpp,kernel/time/ntp.cpp lib/math/div64.cpp lib/kstrtox.cpp))
$(eval $(call target_test,timekeeping,tests/unit/kernel/time/timekeeping_test.cpp tests/unit/kernel/time/ntp_env.cpp tests/unit/support/warn.cpp,kernel/time/timekeeping.cpp kernel/time/ntp.cpp kernel/time/time.cpp lib/math/div64.cpp lib/kstrtox.cpp lib/vsprintf.cpp lib/ctype.cpp))

# Time units, conversions and the driver counter clock.
vorna_host_test(time_units SOURCES tests/unit/kernel/time/time_test.cpp tests/unit/support/warn.cpp
  KERNEL kernel/time/time.cpp kernel/time/timecounter.cpp lib/math/div64.cpp)

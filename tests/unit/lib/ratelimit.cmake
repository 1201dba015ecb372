vorna_host_test(ratelimit SOURCES tests/unit/lib/ratelimit_test.cpp tests/unit/support/warn.cpp
  KERNEL lib/ratelimit.cpp)

vorna_host_test(prandom SOURCES tests/unit/lib/prandom_test.cpp KERNEL lib/random32.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp)

vorna_host_test(siphash SOURCES tests/unit/lib/siphash_test.cpp KERNEL lib/siphash.cpp)

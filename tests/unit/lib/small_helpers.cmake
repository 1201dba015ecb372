vorna_host_test(bcd SOURCES tests/unit/lib/bcd_test.cpp KERNEL lib/bcd.cpp)
vorna_host_test(union_find SOURCES tests/unit/lib/union_find_test.cpp KERNEL lib/union_find.cpp)
vorna_host_test(memcat_p SOURCES tests/unit/lib/memcat_p_test.cpp KERNEL lib/memcat_p.cpp)

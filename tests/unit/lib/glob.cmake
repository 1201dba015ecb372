vorna_host_test(glob SOURCES tests/unit/lib/glob_test.cpp KERNEL lib/glob.cpp lib/bsearch.cpp)
vorna_host_test(glob_host SOURCES tests/unit/lib/glob_host_test.cpp KERNEL lib/glob.cpp)

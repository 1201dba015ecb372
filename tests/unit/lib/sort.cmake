vorna_host_test(sort SOURCES tests/unit/lib/sort_test.cpp tests/unit/lib/sort_host_test.cpp
  KERNEL lib/sort.cpp)

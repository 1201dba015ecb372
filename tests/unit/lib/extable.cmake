vorna_host_test(extable SOURCES tests/unit/lib/extable_test.cpp
  KERNEL lib/extable.cpp lib/sort.cpp lib/bsearch.cpp)

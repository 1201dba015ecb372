# CPU grouping for interrupt vectors, on tables of present and possible CPUs.
vorna_test(group_cpus
  SOURCES tests/unit/lib/group_cpus_test.cpp
  LIBS k_lib TARGET)

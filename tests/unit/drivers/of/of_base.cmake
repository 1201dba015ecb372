# Matching, typed readers and property changes of the live tree on nodes built
# by the test.
vorna_test(of_base
  SOURCES tests/unit/drivers/of/of_base_test.cpp
  LIBS k_drivers_base k_drivers_of k_kernel_locking k_lib)

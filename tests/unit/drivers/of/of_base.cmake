# Matching, typed readers and property changes of the live tree on nodes built
# by the test.
vorna_test(of_base
  SOURCES tests/unit/drivers/of/of_base_test.cpp
  LIBS k_drivers_base k_drivers_of k_kernel_locking k_lib)
target_include_directories(of_base PRIVATE ${VORNA_ROOT}/tests/unit/support/include ${VORNA_ROOT}/arch/mips/include)

# Matching, typed readers and property changes of the live tree on nodes built
# by the test.
vorna_host_test(of_base SOURCES tests/unit/drivers/of/of_base_test.cpp
  KERNEL drivers/of/base.cpp drivers/of/kobj.cpp drivers/base/property.cpp lib/string.cpp lib/kstrtox.cpp
  kernel/locking/mutex.cpp lib/list_debug.cpp)
target_include_directories(of_base PRIVATE ${VORNA_ROOT}/tests/unit/support/include ${VORNA_ROOT}/arch/mips/include)

vorna_test(resource
  SOURCES tests/unit/kernel/resource_test.cpp
  HOST_SOURCES tests/unit/kernel/resource_host_test.cpp
  LIBS k_kernel k_lib k_mm TARGET)

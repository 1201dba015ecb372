# The XArray, the radix tree and the ID allocators; the host-only tests run
# readers against a writer and hold the containers to std::map and std::set.
vorna_test(xarray
  SOURCES tests/unit/lib/xarray_test.cpp tests/unit/lib/xarray_env.cpp
  HOST_SOURCES tests/unit/lib/xarray_host_test.cpp
  LIBS k_lib TARGET)
vorna_test(radix_tree
  SOURCES tests/unit/lib/radix_tree_test.cpp tests/unit/lib/xarray_env.cpp
  LIBS k_lib TARGET)
vorna_test(idr
  SOURCES tests/unit/lib/idr_test.cpp tests/unit/lib/xarray_env.cpp
  HOST_SOURCES tests/unit/lib/idr_host_test.cpp
  LIBS k_lib TARGET)

# The XArray, the radix tree and the ID allocators; the host-only tests run
# readers against a writer and hold the containers to std::map and std::set.
vorna_host_test(xarray SOURCES tests/unit/lib/xarray_test.cpp tests/unit/lib/xarray_host_test.cpp
  tests/unit/lib/xarray_env.cpp KERNEL lib/xarray.cpp lib/radix-tree.cpp)
vorna_host_test(radix_tree SOURCES tests/unit/lib/radix_tree_test.cpp tests/unit/lib/xarray_env.cpp
  KERNEL lib/xarray.cpp lib/radix-tree.cpp)
vorna_host_test(idr SOURCES tests/unit/lib/idr_test.cpp tests/unit/lib/idr_host_test.cpp
  tests/unit/lib/xarray_env.cpp KERNEL lib/idr.cpp lib/xarray.cpp lib/radix-tree.cpp)

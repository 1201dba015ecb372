# Node cache, locks and RCU come from the test support.
vorna_benchmark(xarray_bench SOURCES tests/bench/lib/xarray_bench.cpp tests/unit/lib/xarray_env.cpp
  KERNEL lib/xarray.cpp lib/radix-tree.cpp)
target_link_libraries(xarray_bench PRIVATE vorna_test_support)

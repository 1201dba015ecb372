# Node cache, locks and RCU come from the test support.
vorna_benchmark(xarray_bench SOURCES tests/bench/lib/xarray_bench.cpp tests/unit/lib/xarray_env.cpp
  LIBS k_lib)

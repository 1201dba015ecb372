# Node cache, locks and RCU come from the test support.
vorna_benchmark(maple_tree_bench SOURCES tests/bench/lib/maple_tree_bench.cpp LIBS k_lib)

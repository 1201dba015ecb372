vorna_benchmark(rbtree_bench SOURCES tests/bench/lib/rbtree_bench.cpp LIBS k_lib)

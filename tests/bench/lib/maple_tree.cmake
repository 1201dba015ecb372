# Node cache, locks and RCU come from the test support.
vorna_benchmark(maple_tree_bench SOURCES tests/bench/lib/maple_tree_bench.cpp KERNEL lib/maple_tree.cpp)
target_link_libraries(maple_tree_bench PRIVATE vorna_test_support)

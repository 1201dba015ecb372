# The maple tree, with its reference model and structural checker; the host-only
# test races RCU readers on other threads against a writer.
vorna_host_test(maple_tree SOURCES tests/unit/lib/maple_tree_test.cpp tests/unit/lib/maple_check.cpp
  KERNEL lib/maple_tree.cpp)
vorna_host_test(maple_tree_rcu SOURCES tests/unit/lib/maple_tree_host_test.cpp tests/unit/lib/maple_check.cpp
  KERNEL lib/maple_tree.cpp)

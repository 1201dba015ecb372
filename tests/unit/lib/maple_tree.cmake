# The maple tree, with its reference model and structural checker; the host-only
# test races RCU readers on other threads against a writer.
vorna_test(maple_tree
  SOURCES tests/unit/lib/maple_tree_test.cpp tests/unit/lib/maple_check.cpp
  LIBS k_lib TARGET)
vorna_test(maple_tree_rcu
  SOURCES tests/unit/lib/maple_tree_host_test.cpp tests/unit/lib/maple_check.cpp
  LIBS k_lib)

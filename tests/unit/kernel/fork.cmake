# The thread limit computed from the machine's memory.
vorna_test(fork_limit
  SOURCES tests/unit/kernel/fork_test.cpp
  LIBS k_lib TARGET)

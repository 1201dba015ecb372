# Per-CPU counters on two simulated CPUs.
vorna_test(percpu_counter
  SOURCES tests/unit/lib/percpu_counter_test.cpp
  LIBS k_lib TARGET)

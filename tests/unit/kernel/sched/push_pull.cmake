# Real-time push, pull and the push chain between the core's two test run
# queues, with interrupt work and stopper requests recorded.
vorna_test(sched_push_pull
  SOURCES tests/unit/kernel/sched/push_pull_test.cpp tests/unit/kernel/sched/core_env.cpp
  LIBS k_kernel_sched_core k_kernel_sched TARGET)

# Scheduling domains on the core's two test run queues: one and two
# processors, level removal, relax level, partitions and the verbose output.
vorna_test(sched_topology
  SOURCES tests/unit/kernel/sched/topology_test.cpp tests/unit/kernel/sched/core_env.cpp
  LIBS k_kernel_sched_core k_kernel_sched k_lib TARGET)
# Membarrier registration and the expedited targets over the test run queues.
vorna_test(sched_membarrier
  SOURCES tests/unit/kernel/sched/membarrier_test.cpp tests/unit/kernel/sched/core_env.cpp
  LIBS k_kernel_sched_core k_kernel_sched TARGET)

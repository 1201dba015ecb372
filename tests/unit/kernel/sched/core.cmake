# The scheduler core on two run queues: the run-queue clock, local and remote
# wake-ups with the wake-list drain, and the fork-time reset.
vorna_test(sched_core
  SOURCES tests/unit/kernel/sched/core_test.cpp tests/unit/kernel/sched/core_env.cpp
  LIBS k_kernel_sched_core k_kernel_sched TARGET)
# Run-queue lock order and deferred wake-up lists between real host threads.
vorna_test(sched_rq_lock
  SOURCES tests/unit/kernel/sched/rq_lock_test.cpp tests/unit/kernel/sched/core_env.cpp
  LIBS k_kernel_sched_core k_kernel_sched)
vorna_test(wake_q
  SOURCES tests/unit/kernel/sched/wake_q_test.cpp)
# The real-time class's queues, round-robin tick and the processor priority
# map on the same run queues, against reference models.
vorna_test(sched_rt
  SOURCES tests/unit/kernel/sched/rt_test.cpp tests/unit/kernel/sched/core_env.cpp
  LIBS k_kernel_sched_core k_kernel_sched TARGET)
# Affinity changes: the hand-shake with the stopper and its pending record,
# refusals, user masks.
vorna_test(sched_affinity
  SOURCES tests/unit/kernel/sched/affinity_test.cpp tests/unit/kernel/sched/core_env.cpp
  LIBS k_kernel_sched_core k_kernel_sched TARGET)

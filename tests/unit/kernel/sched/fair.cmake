# The fair class on a stand-in run queue, against a brute-force reference queue.
vorna_test(sched_fair
  SOURCES tests/unit/kernel/sched/fair_test.cpp tests/unit/kernel/sched/fair_ref.cpp
  LIBS k_kernel_sched_core k_kernel_sched k_lib k_lib_math TARGET)
# Load tracking against the closed form and on a stand-in run queue.
vorna_test(sched_pelt
  SOURCES tests/unit/kernel/sched/pelt_test.cpp
  LIBS k_kernel_sched_core k_kernel_sched TARGET)
# The load average's folds, decays and catch-up.
vorna_test(sched_loadavg
  SOURCES tests/unit/kernel/sched/loadavg_test.cpp
  LIBS k_kernel_sched_core k_kernel_sched TARGET)
# Tick accounting and the adjusted user and system split.
vorna_test(sched_cputime
  SOURCES tests/unit/kernel/sched/cputime_test.cpp
  LIBS k_kernel_sched_core k_kernel_sched TARGET)
# The scheduling calls' attribute-record sizes and permission rules.
vorna_test(sched_attr
  SOURCES tests/unit/kernel/sched/sched_attr_test.cpp
  LIBS k_kernel_sched_core k_kernel_sched TARGET)

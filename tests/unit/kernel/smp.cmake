# Cross-processor calls and interrupt work on two simulated processors: the test
# thread switches its processor number to play the target, and the board's call
# interrupts, the scheduler and the tick are recorded by smp_env.cpp.
vorna_test(smp
  SOURCES tests/unit/kernel/smp_test.cpp tests/unit/kernel/smp_env.cpp
  LIBS k_kernel k_lib)
vorna_test(irq_work
  SOURCES tests/unit/kernel/irq_work_test.cpp tests/unit/kernel/smp_env.cpp
  LIBS k_kernel k_lib)
# Stop-machine with a host thread playing each processor's stopper thread.
vorna_test(stop_machine
  SOURCES tests/unit/kernel/stop_machine_test.cpp
  LIBS k_kernel k_kernel_locking k_kernel_sched k_lib k_mm)

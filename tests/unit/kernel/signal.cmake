# Signal generation and delivery on hand-made processes: sets and class masks,
# the ignore rules, the thread a process-wide signal wakes, queueing, dequeue
# order, actions, forced signals and the alternate stack.
vorna_test(signal
  SOURCES tests/unit/kernel/signal_test.cpp
  LIBS k_kernel_signal k_kernel_sched k_lib)

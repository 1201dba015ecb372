# Wait queues, bit waits, completions and simple wait queues on a recording
# scheduler: tasks are records whose state the test sets, wake-ups are recorded
# and applied, and each sleep runs the test's action in place of other tasks.
vorna_test(wait
  SOURCES tests/unit/kernel/sched/wait_test.cpp tests/unit/kernel/sched/fake_sched.cpp
  LIBS k_kernel_sched TARGET)
vorna_test(completion
  SOURCES tests/unit/kernel/sched/completion_test.cpp tests/unit/kernel/sched/fake_sched.cpp
  LIBS k_kernel_sched TARGET)
# The same between real host threads that sleep until woken.
vorna_test(wait_threads
  SOURCES tests/unit/kernel/sched/wait_threads_test.cpp
  LIBS k_kernel_sched)

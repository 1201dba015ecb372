# The thread limit computed from the machine's memory.
vorna_test(fork_limit
  SOURCES tests/unit/kernel/fork_test.cpp
  LIBS k_lib TARGET)
# Creation and release of tasks: links, sharing, failures and their unwinding,
# the reference counts, and the process-tree walk.
vorna_test(fork
  SOURCES tests/unit/kernel/fork_host_test.cpp tests/unit/kernel/fork_env.cpp
  LIBS k_kernel_process k_init k_fs k_kernel k_kernel_locking k_kernel_sched k_fs_proc k_lib)

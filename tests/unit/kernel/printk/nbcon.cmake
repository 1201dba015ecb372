# The ownership word of a non-blocking console, with host threads playing the
# two processors (host only: the scenarios run in child processes).
vorna_test(nbcon
  SOURCES tests/unit/kernel/printk/nbcon_test.cpp tests/unit/kernel/printk/printk_env.cpp
  LIBS k_kernel_locking k_kernel_printk k_kernel_rcu k_lib k_mm)

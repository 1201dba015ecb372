# The generic interrupt layer over the real descriptor table, with handler
# threads on host threads. Lines have no domain: activation only marks them.
vorna_test(irqcore
  SOURCES tests/unit/kernel/irq/irqcore_test.cpp tests/unit/kernel/irq/irqcore_env.cpp
  LIBS k_arch_mips_kernel k_drivers_base k_kernel_irq k_kernel_locking k_kernel_sched k_lib k_mm)

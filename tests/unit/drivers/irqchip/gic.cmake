# The GIC driver on a register file of the test's own, under the real interrupt
# core and domains.
vorna_test(mips_gic
  SOURCES tests/unit/drivers/irqchip/gic_test.cpp tests/unit/drivers/irqchip/gic_env.cpp
  LIBS k_arch_mips_kernel k_drivers_base k_drivers_irqchip k_drivers_of k_kernel_irq k_kernel_locking k_kernel_sched k_lib k_mm)

# Interrupt domains over a small descriptor table of the tests' own.
vorna_test(irqdomain
  SOURCES tests/unit/kernel/irq/irqdomain_test.cpp tests/unit/kernel/irq/irq_fixture.cpp tests/unit/lib/xarray_env.cpp
  LIBS k_arch_mips_kernel k_drivers_base k_kernel_irq k_kernel_locking k_lib k_mm)
# Inter-processor interrupt ranges and their senders, over the same table.
vorna_test(ipi
  SOURCES tests/unit/kernel/irq/ipi_test.cpp tests/unit/kernel/irq/irq_fixture.cpp tests/unit/lib/xarray_env.cpp
  LIBS k_arch_mips_kernel k_drivers_base k_kernel_irq k_kernel_locking k_lib k_mm)
# Spreading a device's vectors over the CPUs, with the real CPU grouping.
vorna_test(affinity_spread
  SOURCES tests/unit/kernel/irq/affinity_spread_test.cpp
  LIBS k_kernel_irq k_lib TARGET)
# Generic chips on a simulated register bank, over the same table.
vorna_test(generic_chip
  SOURCES tests/unit/kernel/irq/generic_chip_test.cpp tests/unit/kernel/irq/irq_fixture.cpp tests/unit/lib/xarray_env.cpp
  LIBS k_arch_mips_kernel k_drivers_base k_kernel_irq k_kernel_locking k_lib k_mm)

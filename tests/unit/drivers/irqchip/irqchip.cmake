# The i8259 pair against a model of the controllers on a fake port space.
vorna_test(i8259
  SOURCES tests/unit/drivers/irqchip/i8259_test.cpp tests/unit/drivers/irqchip/i8259_env.cpp
  LIBS k_drivers_irqchip)
# The processor's controller on a simulated coprocessor 0.
vorna_test(mips_cpu_intc
  SOURCES tests/unit/drivers/irqchip/mips_cpu_test.cpp tests/unit/arch/mips/cpu_fixture.cpp
  LIBS k_drivers_irqchip k_arch_mips_kernel)

# The i8259 pair against a model of the controllers on a fake port space.
vorna_host_test(i8259 SOURCES tests/unit/drivers/irqchip/i8259_test.cpp tests/unit/drivers/irqchip/i8259_env.cpp
  KERNEL drivers/irqchip/irq-i8259.cpp)
# Host replacements first, then the architecture headers they do not replace.
target_include_directories(i8259 PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)
# The processor's controller on a simulated coprocessor 0.
vorna_host_test(mips_cpu_intc SOURCES tests/unit/drivers/irqchip/mips_cpu_test.cpp tests/unit/arch/mips/cpu_fixture.cpp
  KERNEL drivers/irqchip/irq-mips-cpu.cpp)
target_include_directories(mips_cpu_intc PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)

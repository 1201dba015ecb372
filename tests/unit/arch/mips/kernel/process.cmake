# The processor's share of task management: stack top and alignment, a new
# program's registers, the FP mode queries, the register block, the record copy.
vorna_test(arch_process
  SOURCES tests/unit/arch/mips/kernel/process_test.cpp
  LIBS k_arch_mips_kernel TARGET)

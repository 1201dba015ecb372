# The processor's share of task management: stack top and alignment, a new
# program's registers, the FP mode queries, the register block, the record copy,
# and what a new task's first switch finds.
vorna_test(arch_process
  SOURCES tests/unit/arch/mips/kernel/process_test.cpp tests/unit/arch/mips/kernel/process_entry.cpp
  HOST_SOURCES tests/unit/arch/mips/kernel/copy_thread_test.cpp
  LIBS k_arch_mips_kernel TARGET)

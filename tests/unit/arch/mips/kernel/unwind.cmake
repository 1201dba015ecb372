# Stack unwinding over real MIPS prologues, under qemu-mips.
vorna_test(unwind
  SOURCES tests/unit/arch/mips/kernel/unwind_test.cpp
  LIBS k_arch_mips_kernel TARGET_ONLY)

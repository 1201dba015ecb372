# Branch emulation and the unaligned-access decoder on tables of instruction words.
vorna_test(traps_decode
  SOURCES tests/unit/arch/mips/kernel/branch_test.cpp
  LIBS k_arch_mips_kernel TARGET)

# Cache parity and ECC set-up over a simulated ErrCtl and coherence manager.
vorna_test(parity
  SOURCES tests/unit/arch/mips/kernel/parity_test.cpp tests/unit/arch/mips/cpu_fixture.cpp
  LIBS k_arch_mips_kernel)

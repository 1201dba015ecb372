# Signal frames on a simulated user stack, as the 32-bit big-endian kernel lays
# them out: the two frames, the way back, the restart table, the frame's place.
vorna_test(arch_signal
  SOURCES tests/unit/arch/mips/kernel/signal_test.cpp
  LIBS k_arch_mips_kernel TARGET_ONLY)
# The vDSO mappings of a new program and the "[vvar]" fault handler, against
# recording stand-ins of the address-space calls.
vorna_test(arch_vdso
  SOURCES tests/unit/arch/mips/kernel/vdso_test.cpp tests/unit/arch/mips/kernel/process_entry.cpp
    lib/vdso/datastore.cpp
  LIBS k_arch_mips_kernel TARGET_ONLY)

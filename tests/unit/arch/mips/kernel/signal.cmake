# Signal frames on a simulated user stack, as the 32-bit big-endian kernel lays
# them out: the two frames, the way back, the restart table, the frame's place.
vorna_test(arch_signal
  SOURCES tests/unit/arch/mips/kernel/signal_test.cpp
  LIBS k_arch_mips_kernel TARGET_ONLY)

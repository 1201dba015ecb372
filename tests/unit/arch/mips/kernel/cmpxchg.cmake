# The architecture's own sub-word atomics (not the host replacement): a misaligned
# value stops the program. Their lanes are big-endian, tested under qemu-mips.
vorna_test(cmpxchg_small
  SOURCES tests/unit/arch/mips/kernel/cmpxchg_host_test.cpp arch/mips/kernel/cmpxchg.cpp)
target_include_directories(cmpxchg_small BEFORE PRIVATE ${VORNA_ROOT}/arch/mips/include)
vorna_test(cmpxchg
  SOURCES tests/unit/arch/mips/kernel/cmpxchg_test.cpp
  LIBS k_arch_mips_kernel TARGET_ONLY)

# The architecture's string, copy, checksum, bit and delay routines, assembled and
# run under qemu-mips.
vorna_test(csum
  SOURCES tests/unit/arch/mips/lib/csum_test.cpp
  LIBS k_arch_mips_lib TARGET_ONLY)
vorna_test(delay
  SOURCES tests/unit/arch/mips/lib/delay_test.cpp
  LIBS k_arch_mips_lib TARGET_ONLY)
vorna_test(mips_bitops
  SOURCES tests/unit/arch/mips/lib/bitops_test.cpp
  LIBS k_arch_mips_lib TARGET_ONLY)
vorna_test(usercopy
  SOURCES tests/unit/arch/mips/lib/usercopy_test.cpp
  LIBS k_arch_mips_lib TARGET_ONLY)
vorna_test(ustring
  SOURCES tests/unit/arch/mips/lib/ustring_test.cpp
  LIBS k_arch_mips_lib TARGET_ONLY)

# The generated page clear and copy routines, run under qemu-mips.
vorna_test(page
  SOURCES tests/unit/arch/mips/mm/page_test.cpp
  LIBS k_arch_mips_mm TARGET_ONLY)

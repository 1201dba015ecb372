# The cache driver over a simulated register file, its cache instructions recorded.
vorna_test(cache
  SOURCES tests/unit/arch/mips/mm/cache_test.cpp tests/unit/arch/mips/cpu_fixture.cpp
  LIBS k_arch_mips_kernel k_arch_mips_mm k_lib k_mm)

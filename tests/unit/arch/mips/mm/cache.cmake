# The cache driver over a simulated register file, its cache instructions recorded.
vorna_host_test(cache SOURCES tests/unit/arch/mips/mm/cache_test.cpp tests/unit/arch/mips/cpu_fixture.cpp
  KERNEL arch/mips/mm/c-r4k.cpp arch/mips/mm/cache.cpp arch/mips/mm/sc-mips.cpp
  arch/mips/kernel/cpu-probe.cpp lib/cmdline.cpp lib/sscanf.cpp lib/kstrtox.cpp lib/ctype.cpp mm/util.cpp)
# Host replacements first, then the architecture headers they do not replace.
target_include_directories(cache PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)

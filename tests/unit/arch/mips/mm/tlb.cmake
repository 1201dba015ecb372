# TLB management, ASIDs, the machine-wide flushes and the generated TLB handlers,
# on a simulated TLB; the handlers are checked against golden words that GNU as
# makes at build time.
set(TLBEX_GOLDEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/tlbex_golden)
add_custom_command(OUTPUT ${TLBEX_GOLDEN_DIR}/tlbex_golden.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TLBEX_GOLDEN_DIR}
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/tests/unit/arch/mips/mm/tlbex_golden.py
    --out ${TLBEX_GOLDEN_DIR}/tlbex_golden.h
  DEPENDS ${VORNA_ROOT}/tests/unit/arch/mips/mm/tlbex_golden.py
  COMMENT "Assembling the TLB handlers' golden words")
vorna_test(tlb
  SOURCES tests/unit/arch/mips/mm/tlb_test.cpp tests/unit/arch/mips/mm/tlbex_test.cpp tests/unit/arch/mips/kernel/smp_tlb_test.cpp
    tests/unit/arch/mips/mm/tlb_fixture.cpp tests/unit/arch/mips/cpu_fixture.cpp
  LIBS k_arch_mips_mm k_arch_mips_kernel k_lib)
target_sources(tlb PRIVATE ${TLBEX_GOLDEN_DIR}/tlbex_golden.h)
# Host replacements first, then the architecture headers they do not replace.
target_include_directories(tlb PRIVATE ${TLBEX_GOLDEN_DIR} ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)

# Branch emulation and the unaligned-access decoder on tables of instruction words.
vorna_host_test(traps_decode SOURCES tests/unit/arch/mips/kernel/branch_test.cpp
  KERNEL arch/mips/kernel/branch.cpp arch/mips/kernel/unaligned-decode.cpp)
target_include_directories(traps_decode PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)

# Cache parity and ECC set-up over a simulated ErrCtl and coherence manager.
vorna_host_test(parity SOURCES tests/unit/arch/mips/kernel/parity_test.cpp tests/unit/arch/mips/cpu_fixture.cpp
  KERNEL arch/mips/kernel/traps-parity.cpp arch/mips/kernel/cpu-probe.cpp)
target_include_directories(parity PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)

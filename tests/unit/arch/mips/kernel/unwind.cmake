# The prologue reader (both tiers) and the stack unwinder with the wait channel
# (qemu-mips: stack words are 32-bit code addresses), over functions that GNU as
# assembles from unwind_fixture.S at build time.
set(UNWIND_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/unwind_fixture)
add_custom_command(OUTPUT ${UNWIND_FIXTURE_DIR}/unwind_fixture.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UNWIND_FIXTURE_DIR}
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/tests/unit/arch/mips/kernel/unwind_fixture.py
    --out ${UNWIND_FIXTURE_DIR}/unwind_fixture.h
  DEPENDS ${VORNA_ROOT}/tests/unit/arch/mips/kernel/unwind_fixture.py
    ${VORNA_ROOT}/tests/unit/arch/mips/kernel/unwind_fixture.S
  COMMENT "Assembling the unwinder's fixture functions")
vorna_test(frame_info
  SOURCES tests/unit/arch/mips/kernel/frame_info_test.cpp
  LIBS k_arch_mips_kernel TARGET)
target_sources(frame_info PRIVATE ${UNWIND_FIXTURE_DIR}/unwind_fixture.h)
target_include_directories(frame_info PRIVATE ${UNWIND_FIXTURE_DIR})
vorna_test(unwind
  SOURCES tests/unit/arch/mips/kernel/unwind_test.cpp
  LIBS k_arch_mips_kernel TARGET_ONLY)

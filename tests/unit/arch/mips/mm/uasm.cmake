# The micro-assembler, against golden words that GNU as makes at build time.
set(UASM_GOLDEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/uasm_golden)
add_custom_command(OUTPUT ${UASM_GOLDEN_DIR}/uasm_golden.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UASM_GOLDEN_DIR}
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/tests/unit/arch/mips/mm/uasm_golden.py
    --out ${UASM_GOLDEN_DIR}/uasm_golden.h
  DEPENDS ${VORNA_ROOT}/tests/unit/arch/mips/mm/uasm_golden.py
  COMMENT "Assembling the micro-assembler's golden words")
vorna_test(uasm
  SOURCES tests/unit/arch/mips/mm/uasm_test.cpp
  HOST_SOURCES tests/unit/arch/mips/mm/uasm_host_test.cpp
  LIBS k_arch_mips_mm TARGET)
target_sources(uasm PRIVATE ${UASM_GOLDEN_DIR}/uasm_golden.h)
target_include_directories(uasm PRIVATE ${UASM_GOLDEN_DIR} ${VORNA_ROOT}/arch/mips/include)

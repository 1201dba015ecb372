# The page-table entry interface on a table in host memory, the walker faked.
vorna_test(pgtable
  SOURCES tests/unit/arch/mips/mm/pgtable_test.cpp)
# Host replacements first, then the architecture headers they do not replace.
target_include_directories(pgtable PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)

# The page-table entry interface on a table in host memory, the walker faked.
vorna_test(pgtable
  SOURCES tests/unit/arch/mips/mm/pgtable_test.cpp)

# The word a static-branch site gets, on a table of sites and targets.
vorna_test(jump_label_insn
  SOURCES tests/unit/arch/mips/kernel/jump_label_test.cpp TARGET)

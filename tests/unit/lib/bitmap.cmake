vorna_test(bitmap
  SOURCES tests/unit/lib/bitmap_test.cpp
  LIBS k_lib TARGET)
vorna_test(find_bit
  SOURCES tests/unit/lib/find_bit_test.cpp
  LIBS k_lib TARGET)
vorna_test(cpumask
  SOURCES tests/unit/lib/cpumask_test.cpp tests/unit/lib/report_capture.cpp
  LIBS k_lib TARGET)
# The thread record the CPU number is read from.
target_include_directories(cpumask PRIVATE ${VORNA_ROOT}/arch/mips/include)

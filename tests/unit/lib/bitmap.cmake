vorna_host_test(bitmap SOURCES tests/unit/lib/bitmap_test.cpp
  KERNEL lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp)
vorna_host_test(find_bit SOURCES tests/unit/lib/find_bit_test.cpp
  KERNEL lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp)
vorna_host_test(cpumask SOURCES tests/unit/lib/cpumask_test.cpp tests/unit/lib/report_capture.cpp
  KERNEL lib/cpumask.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp)
# The thread record the CPU number is read from.
target_include_directories(cpumask PRIVATE ${VORNA_ROOT}/arch/mips/include)

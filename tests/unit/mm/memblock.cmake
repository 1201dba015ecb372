vorna_test(memblock
  SOURCES tests/unit/mm/memblock_test.cpp
  HOST_SOURCES tests/unit/mm/memblock_death_test.cpp
  LIBS k_kernel_locking k_lib k_mm TARGET)

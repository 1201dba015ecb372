# Page-table ranges on simulated tables in host memory: fork copy, unmap with
# its options and markers, table freeing between neighbours, gather capacity.
vorna_test(memory_range
  SOURCES tests/unit/mm/memory_range_test.cpp
  LIBS k_kernel_locking k_kernel k_lib k_mm)

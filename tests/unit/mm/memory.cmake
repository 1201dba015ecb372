# Faults, copy on write, insertion and the walkers on page tables in host
# memory, with fake pages, TLB and reverse map.
vorna_test(memory
  SOURCES tests/unit/mm/memory_test.cpp
  LIBS k_mm_memory k_kernel_locking k_lib)

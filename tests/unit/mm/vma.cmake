# Address-space areas on the real maple tree: the free-range search, mmap,
# merging and splitting, munmap, brk, stack growth and special mappings.
vorna_test(vma
  SOURCES tests/unit/mm/vma_test.cpp
  LIBS k_mm_vma k_kernel_locking k_kernel k_lib)
# The same areas against a reference model: random steps with failures injected.
vorna_test(vma_model
  SOURCES tests/unit/mm/vma_model_test.cpp
  LIBS k_mm_vma k_kernel_locking k_kernel k_lib TARGET)

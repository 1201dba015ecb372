# The area layer of the vmalloc window: free, busy and lazy trees, purging and
# the per-CPU allocator's groups, with the TLB, work queue and vmap blocks faked.
vorna_test(vmalloc
  SOURCES tests/unit/mm/vmalloc_test.cpp
  FAKES nr_cpu_ids
  LIBS k_kernel k_kernel_locking k_kernel_rcu k_lib k_mm)
# The window's kernel page tables on a directory and tables in host memory.
vorna_test(vmalloc_pgtable
  SOURCES tests/unit/mm/vmalloc_pgtable_test.cpp
  LIBS k_mm)
# vmalloc, vmap and vfree over the real area layer, with counted pages and
# recorded page-table writes.
vorna_test(vmalloc_api
  SOURCES tests/unit/mm/vmalloc_api_test.cpp
  LIBS k_kernel k_kernel_locking k_kernel_rcu k_lib k_mm)

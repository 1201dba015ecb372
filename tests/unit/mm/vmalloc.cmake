# The area layer of the vmalloc window: free, busy and lazy trees, purging and
# the per-CPU allocator's groups, with the TLB, work queue and vmap blocks faked.
vorna_host_test(vmalloc SOURCES tests/unit/mm/vmalloc_test.cpp
  KERNEL kernel/notifier.cpp kernel/locking/rwsem.cpp kernel/locking/mutex.cpp lib/list_debug.cpp
  lib/rbtree.cpp kernel/rcu/srcutree.cpp mm/shrinker.cpp)
# Host replacements first, then the architecture headers they do not replace.
target_include_directories(vmalloc PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)
# The window's kernel page tables on a directory and tables in host memory.
vorna_host_test(vmalloc_pgtable SOURCES tests/unit/mm/vmalloc_pgtable_test.cpp
  KERNEL mm/vmalloc_pgtable.cpp)
target_include_directories(vmalloc_pgtable PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)
# vmalloc, vmap and vfree over the real area layer, with counted pages and
# recorded page-table writes.
vorna_host_test(vmalloc_api SOURCES tests/unit/mm/vmalloc_api_test.cpp
  KERNEL mm/vmap_area.cpp kernel/notifier.cpp kernel/locking/rwsem.cpp kernel/locking/mutex.cpp
  lib/list_debug.cpp lib/rbtree.cpp kernel/rcu/srcutree.cpp mm/shrinker.cpp lib/llist.cpp
  lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp tests/unit/support/dump_stack.cpp)
target_include_directories(vmalloc_api PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)

# The object allocator on a simulated page allocator with two CPUs.
vorna_host_test(slab SOURCES tests/unit/mm/slab_test.cpp tests/unit/mm/slab_env.cpp
  KERNEL mm/slub.cpp mm/slab_common.cpp mm/sheaves.cpp mm/util.cpp lib/math/reciprocal_div.cpp lib/math/div64.cpp
  kernel/locking/mutex.cpp lib/list_debug.cpp lib/kstrtox.cpp lib/find_bit.cpp
  lib/bitmap.cpp lib/hweight.cpp tests/unit/support/dump_stack.cpp)
target_compile_options(slab PRIVATE -fpermissive)

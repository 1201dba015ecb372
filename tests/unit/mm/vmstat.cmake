# Memory statistics: differences, folding, fragmentation figures and the text
# views, on the page allocator's simulated machine.
vorna_host_test(vmstat SOURCES tests/unit/mm/vmstat_test.cpp tests/unit/mm/page_alloc_env.cpp
  KERNEL mm/page_alloc.cpp mm/mm_init.cpp mm/vmstat.cpp mm/memblock.cpp mm/vmscan.cpp
  mm/compaction.cpp mm/oom_kill.cpp mm/util.cpp mm/swapfile.cpp mm/page-writeback.cpp kernel/cpu.cpp
  kernel/sysctl.cpp fs/proc/proc_sysctl.cpp fs/proc/root.cpp fs/buffer.cpp lib/seq_buf.cpp lib/cmdline.cpp
  lib/string.cpp lib/kstrtox.cpp lib/list_debug.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp
  lib/sscanf.cpp lib/math/int_sqrt.cpp kernel/locking/mutex.cpp tests/unit/support/dump_stack.cpp)

# The page allocator's settings handlers and the late memory report, on a small
# simulated machine; the text parsing of /proc/sys is the test's own.
vorna_host_test(page_alloc_sysctl SOURCES tests/unit/mm/page_alloc_sysctl_test.cpp tests/unit/mm/page_alloc_env.cpp
  KERNEL mm/page_alloc.cpp mm/mm_init.cpp mm/vmstat.cpp mm/memblock.cpp mm/vmscan.cpp
  mm/compaction.cpp mm/oom_kill.cpp mm/util.cpp mm/swapfile.cpp mm/page-writeback.cpp fs/proc/root.cpp lib/seq_buf.cpp kernel/cpu.cpp fs/proc/proc_sysctl.cpp fs/buffer.cpp
  lib/cmdline.cpp lib/string.cpp lib/kstrtox.cpp lib/list_debug.cpp lib/find_bit.cpp lib/bitmap.cpp
  lib/hweight.cpp lib/sscanf.cpp lib/math/int_sqrt.cpp kernel/locking/mutex.cpp tests/unit/support/dump_stack.cpp)

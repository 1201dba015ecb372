vorna_host_test(memblock SOURCES tests/unit/mm/memblock_test.cpp tests/unit/mm/memblock_death_test.cpp
  KERNEL mm/memblock.cpp tests/unit/support/dump_stack.cpp lib/cmdline.cpp lib/string.cpp lib/kstrtox.cpp
  lib/sscanf.cpp mm/util.cpp kernel/locking/mutex.cpp lib/list_debug.cpp)

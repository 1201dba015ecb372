# Memory utilities: copies of kernel and user memory, and the committed-memory
# accounting against the three overcommit policies with its settings handlers.
vorna_host_test(util SOURCES tests/unit/mm/util_test.cpp
  KERNEL mm/util.cpp mm/util_vm.cpp mm/swapfile.cpp lib/percpu_counter.cpp kernel/cpu.cpp fs/proc/proc_sysctl.cpp
  lib/string.cpp lib/find_bit.cpp lib/bitmap.cpp lib/hweight.cpp tests/unit/support/dump_stack.cpp)
# Host replacements first, then the page-table layout the folio helpers read.
target_include_directories(util PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)

# The per-CPU allocator's chunk logic and first chunk on a simulated machine.
vorna_host_test(percpu SOURCES tests/unit/mm/percpu_test.cpp tests/unit/mm/percpu_env.cpp
  KERNEL mm/percpu.cpp kernel/locking/mutex.cpp lib/list_debug.cpp lib/find_bit.cpp lib/bitmap.cpp
  lib/hweight.cpp tests/unit/support/dump_stack.cpp)
# Host replacements first, then the architecture headers they do not replace.
target_include_directories(percpu PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)

vorna_host_test(panic SOURCES tests/unit/kernel/panic_test.cpp tests/unit/kernel/panic_env.cpp
  tests/unit/kernel/panic_host.cpp
  KERNEL kernel/panic.cpp kernel/notifier.cpp kernel/locking/rwsem.cpp kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp
  kernel/rcu/srcutree.cpp lib/debug_locks.cpp lib/bust_spinlocks.cpp lib/kstrtox.cpp lib/string.cpp)
# Host replacements first, then the architecture headers they do not replace.
target_include_directories(panic PRIVATE ${VORNA_ROOT}/tests/unit/support/include
  ${VORNA_ROOT}/arch/mips/include)

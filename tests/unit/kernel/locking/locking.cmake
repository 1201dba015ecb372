# The lock cores with real host threads. The queued spin lock is sized for more
# contenders than the board has processors; the sleeping locks run on the test
# support's spin locks and its scheduler, whose sleeps wait for real wake-ups.
vorna_host_test(qspinlock SOURCES tests/unit/kernel/locking/qspinlock_test.cpp
  KERNEL kernel/locking/qspinlock.cpp)
target_compile_definitions(qspinlock PRIVATE QSPIN_NODE_CPUS=8)
vorna_host_test(qrwlock SOURCES tests/unit/kernel/locking/qrwlock_test.cpp
  KERNEL kernel/locking/qrwlock.cpp kernel/locking/qspinlock.cpp)
target_compile_definitions(qrwlock PRIVATE QSPIN_NODE_CPUS=8)
vorna_host_test(mutex SOURCES tests/unit/kernel/locking/mutex_test.cpp
  KERNEL kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp)
vorna_host_test(semaphore SOURCES tests/unit/kernel/locking/semaphore_test.cpp
  KERNEL kernel/locking/semaphore.cpp lib/list_debug.cpp mm/util.cpp)
vorna_host_test(rwsem SOURCES tests/unit/kernel/locking/rwsem_test.cpp
  KERNEL kernel/locking/rwsem.cpp lib/list_debug.cpp mm/util.cpp)
# Scoped guards of the spin locks, the mutex and RCU read sections.
vorna_host_test(lock_guards SOURCES tests/unit/kernel/locking/guard_test.cpp
  KERNEL kernel/locking/mutex.cpp lib/list_debug.cpp mm/util.cpp)
# The ordering of the lock entry points in the built image.
add_test(NAME target-check.lock_barriers
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/tests/unit/kernel/locking/lock_barriers_check.py
  ${VORNA_BUILD}/vmvorna)

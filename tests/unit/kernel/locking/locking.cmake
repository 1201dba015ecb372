# The lock cores with real host threads. The queued spin lock is sized for more
# contenders than the board has processors; the sleeping locks run on the test
# support's spin locks and its scheduler, whose sleeps wait for real wake-ups.
vorna_test(qspinlock
  SOURCES tests/unit/kernel/locking/qspinlock_test.cpp
  LIBS k_kernel_locking)
vorna_test(qrwlock
  SOURCES tests/unit/kernel/locking/qrwlock_test.cpp
  LIBS k_kernel_locking)
vorna_test(mutex
  SOURCES tests/unit/kernel/locking/mutex_test.cpp
  LIBS k_kernel_locking k_lib k_mm)
vorna_test(semaphore
  SOURCES tests/unit/kernel/locking/semaphore_test.cpp
  LIBS k_kernel_locking k_lib k_mm)
vorna_test(rwsem
  SOURCES tests/unit/kernel/locking/rwsem_test.cpp
  LIBS k_kernel_locking k_lib k_mm)
# Scoped guards of the spin locks, the mutex and RCU read sections.
vorna_test(lock_guards
  SOURCES tests/unit/kernel/locking/guard_test.cpp
  LIBS k_kernel_locking)
# The ordering of the lock entry points in the built image.
add_test(NAME target-check.lock_barriers
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/tests/unit/kernel/locking/lock_barriers_check.py
  ${VORNA_BUILD}/vmvorna)
# Sequence-count readers against writers inside the read and a writer thread.
vorna_test(seqlock
  SOURCES tests/unit/kernel/locking/seqlock_test.cpp TARGET)
# Priority inheritance through the proxy operations: blocking tasks on locks
# without sleeping, one thread.
vorna_test(rtmutex
  SOURCES tests/unit/kernel/locking/rtmutex_test.cpp
  LIBS k_kernel_locking k_lib k_mm)
# Wound-wait mutexes: the stamp-ordered waiter list and wait-die deaths.
vorna_test(ww_mutex
  SOURCES tests/unit/kernel/locking/ww_mutex_test.cpp
  LIBS k_kernel_locking k_lib k_mm)

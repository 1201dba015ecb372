// The reader-writer spin lock's contended paths. Waiting readers and writers take
// the wait lock in turn, so they are served in arrival order; readers in interrupt
// context never wait behind a writer that is only waiting.
#include <arch/processor.h>
#include <arch/thread_info.h>
#include <vorna/qrwlock.h>
#include <vorna/spinlock.h>

namespace {

// Soft or hard interrupt, NMI, or bottom halves disabled.
bool in_interrupt_context()
{
	return current_thread_info()->preempt_count & 0x00ffff00;
}

void wait_for_writer_byte(qrwlock *lock)
{
	while (__atomic_load_n(&lock->wlocked, __ATOMIC_RELAXED))
		cpu_relax();
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
}

}

__lockfunc void queued_read_lock_slowpath(qrwlock *lock)
{
	if (unlikely(in_interrupt_context())) {
		// Keep the bias: only a writer that holds the lock is waited for.
		wait_for_writer_byte(lock);
		return;
	}
	__atomic_fetch_sub(&lock->cnts, QR_BIAS, __ATOMIC_RELAXED);

	queued_spin_lock(&lock->wait_lock);
	__atomic_fetch_add(&lock->cnts, QR_BIAS, __ATOMIC_RELAXED);
	wait_for_writer_byte(lock);
	// The next waiter in the queue becomes its head.
	queued_spin_unlock(&lock->wait_lock);
}

__lockfunc void queued_write_lock_slowpath(qrwlock *lock)
{
	queued_spin_lock(&lock->wait_lock);

	u32 cnts = 0;
	if (__atomic_load_n(&lock->cnts, __ATOMIC_RELAXED) == 0 &&
	    __atomic_compare_exchange_n(&lock->cnts, &cnts, QW_LOCKED, false, __ATOMIC_ACQUIRE,
					__ATOMIC_RELAXED))
		goto unlock;

	// From here new readers' fast paths fail and they queue behind us.
	__atomic_fetch_or(&lock->cnts, QW_WAITING, __ATOMIC_RELAXED);
	do {
		while (__atomic_load_n(&lock->cnts, __ATOMIC_RELAXED) != QW_WAITING)
			cpu_relax();
		cnts = QW_WAITING;
	} while (!__atomic_compare_exchange_n(&lock->cnts, &cnts, QW_LOCKED, false,
					      __ATOMIC_ACQUIRE, __ATOMIC_RELAXED));
unlock:
	queued_spin_unlock(&lock->wait_lock);
}

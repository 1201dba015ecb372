// Out-of-line lock entry points: the lock operations with what each does to local
// interrupts and bottom halves. They and the slow paths form the lock text range.
#include <arch/irqflags.h>
#include <arch/thread_info.h>
#include <vorna/compiler.h>
#include <vorna/interrupt.h>
#include <vorna/spinlock.h>

extern "C" char __lock_text_start[], __lock_text_end[];

#define RET_IP reinterpret_cast<unsigned long>(__builtin_return_address(0))

namespace {

// Bottom halves are held off by raising the count directly.
__always_inline void bh_disable()
{
	current_thread_info()->preempt_count += SOFTIRQ_DISABLE_OFFSET;
	barrier();
}

}

bool in_lock_functions(unsigned long addr)
{
	return addr >= reinterpret_cast<unsigned long>(__lock_text_start) &&
	       addr < reinterpret_cast<unsigned long>(__lock_text_end);
}

__lockfunc void _raw_spin_lock(raw_spinlock_t *lock)
{
	queued_spin_lock(&lock->raw_lock);
}

__lockfunc void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	local_irq_disable();
	queued_spin_lock(&lock->raw_lock);
}

// The slow path runs with interrupts still disabled.
__lockfunc unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	unsigned long flags;

	local_irq_save(flags);
	queued_spin_lock(&lock->raw_lock);
	return flags;
}

__lockfunc void _raw_spin_lock_bh(raw_spinlock_t *lock)
{
	bh_disable();
	queued_spin_lock(&lock->raw_lock);
}

__lockfunc int _raw_spin_trylock_bh(raw_spinlock_t *lock)
{
	bh_disable();
	if (queued_spin_trylock(&lock->raw_lock))
		return 1;
	__local_bh_enable_ip(RET_IP, SOFTIRQ_DISABLE_OFFSET);
	return 0;
}

__lockfunc void _raw_spin_unlock_bh(raw_spinlock_t *lock)
{
	queued_spin_unlock(&lock->raw_lock);
	__local_bh_enable_ip(RET_IP, SOFTIRQ_DISABLE_OFFSET);
}

__lockfunc void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	queued_spin_unlock(&lock->raw_lock);
	local_irq_restore(flags);
}

__lockfunc void _raw_read_lock(rwlock_t *lock)
{
	queued_read_lock(&lock->raw_lock);
}

__lockfunc void _raw_read_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	queued_read_lock(&lock->raw_lock);
}

__lockfunc unsigned long _raw_read_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags;

	local_irq_save(flags);
	queued_read_lock(&lock->raw_lock);
	return flags;
}

__lockfunc void _raw_read_lock_bh(rwlock_t *lock)
{
	bh_disable();
	queued_read_lock(&lock->raw_lock);
}

__lockfunc int _raw_read_trylock(rwlock_t *lock)
{
	return queued_read_trylock(&lock->raw_lock);
}

__lockfunc void _raw_read_unlock_bh(rwlock_t *lock)
{
	queued_read_unlock(&lock->raw_lock);
	__local_bh_enable_ip(RET_IP, SOFTIRQ_DISABLE_OFFSET);
}

__lockfunc void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	queued_read_unlock(&lock->raw_lock);
	local_irq_restore(flags);
}

__lockfunc void _raw_write_lock(rwlock_t *lock)
{
	queued_write_lock(&lock->raw_lock);
}

__lockfunc void _raw_write_lock_nested(rwlock_t *lock, int subclass)
{
	(void)subclass;
	queued_write_lock(&lock->raw_lock);
}

__lockfunc void _raw_write_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	queued_write_lock(&lock->raw_lock);
}

__lockfunc unsigned long _raw_write_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags;

	local_irq_save(flags);
	queued_write_lock(&lock->raw_lock);
	return flags;
}

__lockfunc void _raw_write_lock_bh(rwlock_t *lock)
{
	bh_disable();
	queued_write_lock(&lock->raw_lock);
}

__lockfunc int _raw_write_trylock(rwlock_t *lock)
{
	return queued_write_trylock(&lock->raw_lock);
}

__lockfunc void _raw_write_unlock_bh(rwlock_t *lock)
{
	queued_write_unlock(&lock->raw_lock);
	__local_bh_enable_ip(RET_IP, SOFTIRQ_DISABLE_OFFSET);
}

__lockfunc void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	queued_write_unlock(&lock->raw_lock);
	local_irq_restore(flags);
}

// The lock entry points on the processor itself: the uncontended paths of every
// lock, the interrupt-saving and bottom-half forms, the byte lanes of the lock
// words on this big-endian machine, and the lock text range.
#include <arch/cmpxchg.h>
#include <arch/irqflags.h>
#include <arch/thread_info.h>
#include <vorna/errno.h>
#include <vorna/ktest.h>
#include <vorna/mutex.h>
#include <vorna/rwsem.h>
#include <vorna/sched.h>
#include <vorna/semaphore.h>
#include <vorna/spinlock.h>

namespace {

int preempt_count() { return current_thread_info()->preempt_count; }

const u8 *bytes(const void *p) { return static_cast<const u8 *>(p); }

void spin_lock_word()
{
	DEFINE_SPINLOCK(lock);

	spin_lock(&lock);
	KTEST_EXPECT_EQ(lock.rlock.raw_lock.val, 1);
	KTEST_EXPECT_EQ(bytes(&lock)[3], 1);	// the locked byte is the last in memory
	KTEST_EXPECT(spin_is_locked(&lock));
	KTEST_EXPECT(!spin_trylock(&lock));
	spin_unlock(&lock);
	KTEST_EXPECT_EQ(lock.rlock.raw_lock.val, 0);
	KTEST_EXPECT(spin_trylock(&lock));
	spin_unlock(&lock);
}

void spin_trylock_never_spins()
{
	DEFINE_RAW_SPINLOCK(lock);
	const u32 words[] = {Q_PENDING_VAL, 1u << Q_TAIL_CPU_OFFSET, 2u << Q_TAIL_CPU_OFFSET | 1};

	for (u32 w : words) {
		lock.raw_lock.val = w;
		KTEST_EXPECT(!raw_spin_trylock(&lock));
		KTEST_EXPECT_EQ(lock.raw_lock.val, w);
	}
}

// The pending store of the slow path lands on the locked and pending bytes.
void slowpath_on_a_free_word_takes_the_lock()
{
	DEFINE_RAW_SPINLOCK(lock);

	queued_spin_lock_slowpath(&lock.raw_lock, Q_PENDING_VAL);
	KTEST_EXPECT_EQ(lock.raw_lock.val, Q_LOCKED_VAL);
	raw_spin_unlock(&lock);
}

void irqsave_forms()
{
	DEFINE_SPINLOCK(lock);
	DEFINE_RWLOCK(rw);
	unsigned long flags;

	// Test images run the suites with interrupts enabled.
	KTEST_EXPECT(!irqs_disabled());
	spin_lock_irqsave(&lock, flags);
	KTEST_EXPECT(flags == 1 && irqs_disabled());
	spin_unlock_irqrestore(&lock, flags);
	KTEST_EXPECT(!irqs_disabled());

	read_lock_irqsave(&rw, flags);
	KTEST_EXPECT(flags == 1 && irqs_disabled());
	read_unlock_irqrestore(&rw, flags);
	KTEST_EXPECT(!irqs_disabled());
	write_lock_irqsave(&rw, flags);
	KTEST_EXPECT(flags == 1 && irqs_disabled());
	write_unlock_irqrestore(&rw, flags);
	KTEST_EXPECT(!irqs_disabled());

	// Saved with interrupts off: they stay off after the restore.
	unsigned long outer;
	local_irq_save(outer);
	spin_lock_irqsave(&lock, flags);
	KTEST_EXPECT_EQ(flags, 0);
	spin_unlock_irqrestore(&lock, flags);
	KTEST_EXPECT(irqs_disabled());
	write_lock_irqsave(&rw, flags);
	KTEST_EXPECT_EQ(flags, 0);
	write_unlock_irqrestore(&rw, flags);
	KTEST_EXPECT(irqs_disabled());
	local_irq_restore(outer);
	KTEST_EXPECT(!irqs_disabled());

	spin_lock_irq(&lock);
	KTEST_EXPECT(irqs_disabled());
	spin_unlock_irq(&lock);
	KTEST_EXPECT(!irqs_disabled());
	read_lock_irq(&rw);
	KTEST_EXPECT(irqs_disabled());
	read_unlock_irq(&rw);
	KTEST_EXPECT(!irqs_disabled() && rw.raw_lock.cnts == 0);
}

void bh_forms()
{
	DEFINE_SPINLOCK(lock);
	DEFINE_RWLOCK(rw);
	int base = preempt_count();

	spin_lock_bh(&lock);
	KTEST_EXPECT_EQ(preempt_count(), base + 0x200);
	// A failed bottom-half trylock leaves the count as it found it.
	KTEST_EXPECT(!spin_trylock_bh(&lock));
	KTEST_EXPECT_EQ(preempt_count(), base + 0x200);
	spin_unlock_bh(&lock);
	KTEST_EXPECT_EQ(preempt_count(), base);

	KTEST_EXPECT(spin_trylock_bh(&lock));
	KTEST_EXPECT_EQ(preempt_count(), base + 0x200);
	spin_unlock_bh(&lock);

	read_lock_bh(&rw);
	KTEST_EXPECT(preempt_count() == base + 0x200 && rw.raw_lock.cnts == QR_BIAS);
	read_unlock_bh(&rw);
	write_lock_bh(&rw);
	KTEST_EXPECT(preempt_count() == base + 0x200 && rw.raw_lock.cnts == QW_LOCKED);
	write_unlock_bh(&rw);
	KTEST_EXPECT(preempt_count() == base && rw.raw_lock.cnts == 0);
}

void rwlock_counts()
{
	DEFINE_RWLOCK(rw);

	read_lock(&rw);
	KTEST_EXPECT(read_trylock(&rw));
	KTEST_EXPECT_EQ(rw.raw_lock.cnts, 2 * QR_BIAS);
	KTEST_EXPECT(!write_trylock(&rw));
	read_unlock(&rw);
	read_unlock(&rw);
	write_lock(&rw);
	KTEST_EXPECT(rw.raw_lock.cnts == QW_LOCKED && bytes(&rw.raw_lock.cnts)[3] == 0xff);
	KTEST_EXPECT(!read_trylock(&rw) && rw.raw_lock.cnts == QW_LOCKED);
	write_unlock(&rw);
	KTEST_EXPECT_EQ(rw.raw_lock.cnts, 0);

	rw.raw_lock.cnts = QW_WAITING;
	KTEST_EXPECT(!read_trylock(&rw) && rw.raw_lock.cnts == QW_WAITING);
	rw.raw_lock.cnts = 0;
}

void lock_text_range()
{
	KTEST_EXPECT(in_lock_functions(reinterpret_cast<unsigned long>(&_raw_spin_lock)));
	KTEST_EXPECT(in_lock_functions(reinterpret_cast<unsigned long>(&_raw_write_unlock_irqrestore)));
	KTEST_EXPECT(in_lock_functions(reinterpret_cast<unsigned long>(&queued_spin_lock_slowpath)));
	KTEST_EXPECT(in_lock_functions(reinterpret_cast<unsigned long>(&queued_read_lock_slowpath)));
	KTEST_EXPECT(!in_lock_functions(reinterpret_cast<unsigned long>(&mutex_lock)));
	KTEST_EXPECT(!in_lock_functions(reinterpret_cast<unsigned long>(&lock_text_range)));
}

void sub_word_atomics()
{
	u32 word = 0x11223344;
	u8 *b = reinterpret_cast<u8 *>(&word);

	KTEST_EXPECT(__xchg_small(b + 1, 0xaa, 1) == 0x22 && word == 0x11aa3344);
	KTEST_EXPECT(__cmpxchg_small(b + 2, 0x3344, 0xbeef, 2) == 0x3344 && word == 0x11aabeef);
	KTEST_EXPECT(__cmpxchg_small(b, 0x12, 0x00, 1) == 0x11 && word == 0x11aabeef);
}

void mutex_uncontended()
{
	DEFINE_MUTEX(m);
	atomic_t count = ATOMIC_INIT(2);

	mutex_lock(&m);
	KTEST_EXPECT(static_cast<unsigned long>(atomic_long_read(&m.owner)) ==
		     reinterpret_cast<unsigned long>(get_current()));
	KTEST_EXPECT(mutex_is_locked(&m) && !mutex_trylock(&m));
	mutex_unlock(&m);
	KTEST_EXPECT(atomic_long_read(&m.owner) == 0 && !mutex_is_locked(&m));
	KTEST_EXPECT_EQ(mutex_lock_interruptible(&m), 0);
	mutex_unlock(&m);
	KTEST_EXPECT_EQ(mutex_lock_killable(&m), 0);
	mutex_unlock(&m);

	KTEST_EXPECT(atomic_dec_and_mutex_lock(&count, &m) == 0 && atomic_read(&count) == 1);
	KTEST_EXPECT(atomic_dec_and_mutex_lock(&count, &m) == 1 && mutex_is_locked(&m));
	mutex_unlock(&m);
}

void semaphore_uncontended()
{
	DEFINE_SEMAPHORE(sem, 1);

	down(&sem);
	KTEST_EXPECT_EQ(sem.count, 0);
	KTEST_EXPECT(down_trylock(&sem) == 1 && sem.count == 0);
	KTEST_EXPECT_EQ(down_timeout(&sem, 0), -ETIME);
	KTEST_EXPECT(list_empty(&sem.wait_list));
	up(&sem);
	KTEST_EXPECT_EQ(sem.count, 1);
	KTEST_EXPECT_EQ(down_interruptible(&sem), 0);
	up(&sem);
	KTEST_EXPECT(!irqs_disabled());
}

void rwsem_uncontended()
{
	DECLARE_RWSEM(sem);

	down_read(&sem);
	KTEST_EXPECT(down_read_trylock(&sem));
	KTEST_EXPECT_EQ(atomic_read(&sem.count), 2 * RWSEM_READER_BIAS);
	KTEST_EXPECT(!down_write_trylock(&sem));
	up_read(&sem);
	up_read(&sem);
	down_write(&sem);
	KTEST_EXPECT_EQ(atomic_read(&sem.count), RWSEM_WRITER_LOCKED);
	downgrade_write(&sem);
	KTEST_EXPECT_EQ(atomic_read(&sem.count), RWSEM_READER_BIAS);
	up_read(&sem);
	KTEST_EXPECT_EQ(down_write_killable(&sem), 0);
	up_write(&sem);
	KTEST_EXPECT(atomic_read(&sem.count) == 0 && atomic_long_read(&sem.owner) == 0);
	KTEST_EXPECT(!irqs_disabled());
}

}

KTEST_SUITE(locking, "locking",
	{"spin_lock_word", spin_lock_word},
	{"spin_trylock_never_spins", spin_trylock_never_spins},
	{"slowpath_on_a_free_word_takes_the_lock", slowpath_on_a_free_word_takes_the_lock},
	{"irqsave_forms", irqsave_forms},
	{"bh_forms", bh_forms},
	{"rwlock_counts", rwlock_counts},
	{"lock_text_range", lock_text_range},
	{"sub_word_atomics", sub_word_atomics},
	{"mutex_uncontended", mutex_uncontended},
	{"semaphore_uncontended", semaphore_uncontended},
	{"rwsem_uncontended", rwsem_uncontended});

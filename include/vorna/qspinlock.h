// The queued spin lock's word and its uncontended paths. Contenders that find the
// lock taken line up on per-processor queue nodes in queued_spin_lock_slowpath.
#pragma once

#include <arch/barrier.h>
#include <vorna/compiler.h>
#include <vorna/types.h>

// One 32-bit word; its fields are also written alone, so the overlay follows
// significance: on a big-endian processor the tail is the first half-word in
// memory and the locked byte the last byte.
struct qspinlock {
	union {
		u32 val;
		struct {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
			u16 tail;
			u8 pending;
			u8 locked;
#else
			u8 locked;
			u8 pending;
			u16 tail;
#endif
		};
		struct {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
			u16 tail_half;
			u16 locked_pending;
#else
			u16 locked_pending;
			u16 tail_half;
#endif
		};
	};
};
static_assert(sizeof(qspinlock) == 4);

constexpr u32 Q_LOCKED_VAL = 1;
constexpr u32 Q_PENDING_VAL = 0x100;
constexpr u32 Q_LOCKED_MASK = 0xff;
constexpr u32 Q_LOCKED_PENDING_MASK = 0xffff;
constexpr u32 Q_TAIL_MASK = 0xffff0000;
constexpr unsigned int Q_TAIL_OFFSET = 16;
constexpr unsigned int Q_TAIL_IDX_OFFSET = 16;	// bits 16-17: node index
constexpr unsigned int Q_TAIL_CPU_OFFSET = 18;	// bits 18-31: processor + 1
constexpr u32 Q_TAIL_IDX_MASK = 3u << Q_TAIL_IDX_OFFSET;
constexpr unsigned int Q_MAX_NODES = 4;

// A processor's queue node: contended acquisitions that interrupt one another on
// one processor take nodes 0 to 3 in nesting order.
struct spin_queue_node {
	spin_queue_node *next;	// the successor, once it has linked itself in
	u32 locked;		// set by the predecessor: this node is the queue head
	u32 count;		// node 0 only: this processor's nodes in use
};

void queued_spin_lock_slowpath(qspinlock *lock, u32 val);

static __always_inline u32 queued_spin_val(qspinlock *lock)
{
	return __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
}

static __always_inline bool queued_spin_is_locked(qspinlock *lock)
{
	return queued_spin_val(lock) != 0;
}

static __always_inline bool queued_spin_trylock(qspinlock *lock)
{
	u32 val = queued_spin_val(lock);

	if (val)
		return false;
	return __atomic_compare_exchange_n(&lock->val, &val, Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

static __always_inline void queued_spin_lock(qspinlock *lock)
{
	u32 val = 0;

	if (likely(__atomic_compare_exchange_n(&lock->val, &val, Q_LOCKED_VAL, false,
					       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)))
		return;
	queued_spin_lock_slowpath(lock, val);
}

// The full barrier also orders device-register writes of the critical section
// before the release.
static __always_inline void queued_spin_unlock(qspinlock *lock)
{
	smp_mb();
	__atomic_store_n(&lock->locked, 0, __ATOMIC_RELAXED);
}

// The queued spin lock's contended path. A single contender announces itself with
// the pending bit and spins on the lock word; further contenders queue on
// per-processor nodes, each spinning on its own node until its predecessor makes
// it the head of the queue.
#include <arch/cmpxchg.h>
#include <arch/processor.h>
#include <vorna/cache.h>
#include <vorna/qspinlock.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/threads.h>

// The nodes of every processor the tail may name. Host test programs run more
// contenders than the board has processors and size the table themselves.
#ifndef QSPIN_NODE_CPUS
#define QSPIN_NODE_CPUS NR_CPUS
#endif

namespace {

spin_queue_node qnodes[QSPIN_NODE_CPUS][Q_MAX_NODES] __aligned(SMP_CACHE_BYTES);

u32 encode_tail(unsigned int cpu, u32 idx)
{
	return (cpu + 1) << Q_TAIL_CPU_OFFSET | idx << Q_TAIL_IDX_OFFSET;
}

spin_queue_node *decode_tail(u32 tail)
{
	unsigned int cpu = (tail >> Q_TAIL_CPU_OFFSET) - 1;
	u32 idx = (tail & Q_TAIL_IDX_MASK) >> Q_TAIL_IDX_OFFSET;

	return &qnodes[cpu][idx];
}

// Swaps the tail half alone: the locked and pending bytes change under us.
// What the previous tail's owner published must be seen before its node is used.
u32 xchg_tail(qspinlock *lock, u32 tail)
{
	u32 old = static_cast<u32>(__xchg_small(&lock->tail, tail >> Q_TAIL_OFFSET, 2));

	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return old << Q_TAIL_OFFSET;
}

template <typename T>
T load(T *p)
{
	return __atomic_load_n(p, __ATOMIC_RELAXED);
}

// Spin loops poll relaxed and take acquire ordering once the wait is over.
void acquired()
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
}

}

__lockfunc void queued_spin_lock_slowpath(qspinlock *lock, u32 val)
{
	spin_queue_node *node0, *node, *next;
	u32 idx, tail, old;

	// A pending waiter is being handed the lock: look once more.
	if (val == Q_PENDING_VAL)
		val = queued_spin_val(lock);
	if (val & ~Q_LOCKED_MASK)
		goto queue;

	val = __atomic_fetch_or(&lock->val, Q_PENDING_VAL, __ATOMIC_ACQUIRE);
	if (val & ~Q_LOCKED_MASK) {
		// Someone else is pending or queued: withdraw only our own pending bit.
		if (!(val & Q_PENDING_VAL))
			__atomic_store_n(&lock->pending, 0, __ATOMIC_RELAXED);
		goto queue;
	}
	if (val & Q_LOCKED_MASK) {
		while (load(&lock->locked))
			cpu_relax();
		acquired();
	}
	// Clear pending and take the lock in one store.
	__atomic_store_n(&lock->locked_pending, static_cast<u16>(Q_LOCKED_VAL), __ATOMIC_RELAXED);
	return;

queue:
	node0 = &qnodes[smp_processor_id()][0];
	idx = node0->count++;
	barrier();	// a nested acquisition on this processor takes the next node
	tail = encode_tail(smp_processor_id(), idx);

	if (unlikely(idx >= Q_MAX_NODES)) {
		// Every node is in use: spin on the word without queuing.
		while (!queued_spin_trylock(lock))
			cpu_relax();
		goto release;
	}

	node = node0 + idx;
	__atomic_store_n(&node->locked, 0u, __ATOMIC_RELAXED);
	__atomic_store_n(&node->next, nullptr, __ATOMIC_RELAXED);
	// The node must be initialised where others can see it before the tail
	// publishes it: a late store of locked = 0 would undo the hand-off.
	smp_wmb();

	if (queued_spin_trylock(lock))
		goto release;

	old = xchg_tail(lock, tail);
	next = nullptr;
	if (old & Q_TAIL_MASK) {
		spin_queue_node *prev = decode_tail(old);

		__atomic_store_n(&prev->next, node, __ATOMIC_RELEASE);
		while (!load(&node->locked))
			cpu_relax();
		acquired();
		next = load(&node->next);
		if (next)
			__builtin_prefetch(next, 1);
	}

	// Head of the queue: wait for the owner and any pending waiter to go.
	while ((val = queued_spin_val(lock)) & Q_LOCKED_PENDING_MASK)
		cpu_relax();
	acquired();

	if (val == tail) {
		// Nobody behind us: take the lock and empty the queue at once.
		if (__atomic_compare_exchange_n(&lock->val, &val, Q_LOCKED_VAL, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			goto release;
	}
	__atomic_store_n(&lock->locked, static_cast<u8>(Q_LOCKED_VAL), __ATOMIC_RELAXED);
	if (!next) {
		while (!(next = load(&node->next)))
			cpu_relax();
		acquired();
	}
	__atomic_store_n(&next->locked, 1u, __ATOMIC_RELEASE);

release:
	barrier();
	node0->count--;
}

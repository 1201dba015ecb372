// Priority-inheritance mutexes. Waiters sit in a tree ordered by priority;
// every owner keeps the top waiter of each lock it holds in its own tree and
// runs at the priority of the first of them. A task that blocks walks the chain
// of owners from its lock onwards, carrying its priority along and detecting
// cycles; the walk holds at most one task's prio_lock and one wait_lock at a
// time, try-locking the wait_lock against the usual order.
#include <arch/processor.h>
#include <vorna/compiler.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/rtmutex.h>
#include <vorna/sched.h>
#include <vorna/sysctl.h>

#include "internals.h"

int max_lock_depth = 1024;

namespace {

constexpr int WAITER_NORMAL_PRIO = 120;

// How far a chain walk goes: minimal stops once nothing changes any more;
// full goes on to the end, detecting every cycle.
enum class chainwalk { minimal, full };

unsigned long owner_word(rt_mutex *lock)
{
	return static_cast<unsigned long>(atomic_long_read(&lock->owner));
}

unsigned long task_word(task_struct *p) { return reinterpret_cast<unsigned long>(p); }

// The fast paths: the lock's compare-and-swap acquires what the last owner
// released, the unlock's releases this owner's critical section.
bool rt_mutex_cmpxchg_acquire(rt_mutex *lock, unsigned long old, unsigned long n)
{
	long o = static_cast<long>(old);

	return __atomic_compare_exchange_n(&lock->owner.counter, &o, static_cast<long>(n), false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

bool rt_mutex_cmpxchg_release(rt_mutex *lock, unsigned long old, unsigned long n)
{
	long o = static_cast<long>(old);

	return __atomic_compare_exchange_n(&lock->owner.counter, &o, static_cast<long>(n), false,
					   __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

bool rt_mutex_has_waiters(rt_mutex *lock) { return !rb_root_is_empty(&lock->waiters.root); }

rt_mutex_waiter *rt_mutex_top_waiter(rt_mutex *lock)
{
	rb_node *leftmost = rb_first_cached(&lock->waiters);

	return leftmost ? container_of(container_of(leftmost, &rt_waiter_node::entry), &rt_mutex_waiter::tree)
			: nullptr;
}

bool task_has_pi_waiters(task_struct *p) { return !rb_root_is_empty(&p->top_waiters.root); }

rt_mutex_waiter *task_top_pi_waiter(task_struct *p)
{
	rb_node *leftmost = rb_first_cached(&p->top_waiters);

	return container_of(container_of(leftmost, &rt_waiter_node::entry), &rt_mutex_waiter::pi_tree);
}

// The owner word for p: bit 0 kept set while waiters remain.
void rt_mutex_set_owner(rt_mutex *lock, task_struct *p)
{
	unsigned long val = task_word(p);

	if (rt_mutex_has_waiters(lock))
		val |= RT_MUTEX_HAS_WAITERS;
	__atomic_exchange_n(&lock->owner.counter, static_cast<long>(val), __ATOMIC_ACQUIRE);
}

// Forces every fast path of the lock into the slow path (wait_lock held).
void mark_rt_mutex_waiters(rt_mutex *lock)
{
	__atomic_fetch_or(&lock->owner.counter, static_cast<long>(RT_MUTEX_HAS_WAITERS), __ATOMIC_SEQ_CST);
}

// A has-waiters bit left behind by a take attempt that failed, or by waiters
// that went away (wait_lock held). Fast paths cannot change a word with the
// bit set, so the AND cannot lose an update.
void fixup_rt_mutex_waiters(rt_mutex *lock)
{
	if (!rt_mutex_has_waiters(lock) && (owner_word(lock) & RT_MUTEX_HAS_WAITERS))
		__atomic_fetch_and(&lock->owner.counter, ~static_cast<long>(RT_MUTEX_HAS_WAITERS),
				   __ATOMIC_ACQ_REL);
}

int __waiter_prio(task_struct *p)
{
	int prio = READ_ONCE(p->prio);

	return prio < 100 ? prio : WAITER_NORMAL_PRIO;
}

void waiter_update_prio(rt_mutex_waiter *waiter, task_struct *p)
{
	waiter->tree.prio = __waiter_prio(p);
	waiter->tree.deadline = p->dl.deadline;
}

void waiter_clone_prio(rt_mutex_waiter *waiter)
{
	waiter->pi_tree.prio = waiter->tree.prio;
	waiter->pi_tree.deadline = waiter->tree.deadline;
}

bool dl_before(u64 a, u64 b) { return static_cast<s64>(a - b) < 0; }

// Is a more urgent than b? Equal normal or real-time keys are not, so the
// newcomer queues behind them.
bool rt_waiter_node_less(const rt_waiter_node *a, const rt_waiter_node *b)
{
	if (a->prio != b->prio)
		return a->prio < b->prio;
	return a->prio < 0 && dl_before(a->deadline, b->deadline);
}

bool rt_waiter_node_equal(const rt_waiter_node *a, const rt_waiter_node *b)
{
	if (a->prio != b->prio)
		return false;
	return a->prio >= 0 || a->deadline == b->deadline;
}

bool node_less(rb_node *a, const rb_node *b)
{
	return rt_waiter_node_less(container_of(a, &rt_waiter_node::entry),
				   container_of(const_cast<rb_node *>(b), &rt_waiter_node::entry));
}

void rt_mutex_enqueue(rt_mutex *lock, rt_mutex_waiter *waiter)
{
	rb_add_cached(&waiter->tree.entry, &lock->waiters, node_less);
}

void rt_mutex_dequeue(rt_mutex *lock, rt_mutex_waiter *waiter)
{
	if (rb_node_is_empty(&waiter->tree.entry))
		return;
	rb_erase_cached(&waiter->tree.entry, &lock->waiters);
	rb_clear_node(&waiter->tree.entry);
}

void rt_mutex_enqueue_pi(task_struct *p, rt_mutex_waiter *waiter)
{
	rb_add_cached(&waiter->pi_tree.entry, &p->top_waiters, node_less);
}

void rt_mutex_dequeue_pi(task_struct *p, rt_mutex_waiter *waiter)
{
	if (rb_node_is_empty(&waiter->pi_tree.entry))
		return;
	rb_erase_cached(&waiter->pi_tree.entry, &p->top_waiters);
	rb_clear_node(&waiter->pi_tree.entry);
}

// p's priority from its most urgent waiter (p's prio_lock held).
void rt_mutex_adjust_prio(task_struct *p)
{
	rt_mutex_setprio(p, task_has_pi_waiters(p) ? task_top_pi_waiter(p)->task : nullptr);
}

// The lock p is blocked on, or null (p's prio_lock held).
rt_mutex *task_blocked_on_lock(task_struct *p)
{
	return p->blocked_on_waiter ? p->blocked_on_waiter->lock : nullptr;
}

// The key of a task that is not queued: what a trylock or a walk compares.
rt_waiter_node task_to_waiter_node(task_struct *p)
{
	return rt_waiter_node{{}, __waiter_prio(p), p->dl.deadline};
}

int rt_mutex_adjust_prio_chain(task_struct *task, chainwalk mode, rt_mutex *orig_lock,
			       rt_mutex *next_lock, rt_mutex_waiter *orig_waiter, task_struct *top_task)
{
	static int prev_max;
	rt_mutex_waiter *waiter, *top_waiter = orig_waiter, *prerequeue_top_waiter;
	bool detect_deadlock = mode == chainwalk::full, requeue = true;
	int ret = 0, depth = 0;
	unsigned long flags;
	rt_mutex *lock;

again:
	if (++depth > max_lock_depth) {
		// Once per limit: a lowered limit reached later is reported again.
		if (prev_max != max_lock_depth) {
			prev_max = max_lock_depth;
			printk(KERN_WARNING "Maximum lock depth %d reached task: %s (%d)\n", max_lock_depth,
			       top_task->comm, task_pid_nr(top_task));
		}
		put_task_struct(task);
		return -EDEADLK;
	}
retry:
	raw_spin_lock_irqsave(&task->prio_lock, flags);
	waiter = task->blocked_on_waiter;
	// The chain changed under us while no lock was held: whoever changed it
	// walks it.
	if (!waiter)
		goto out_unlock_pi;
	if (orig_waiter && !rt_mutex_owner(orig_lock))
		goto out_unlock_pi;
	if (next_lock != waiter->lock)
		goto out_unlock_pi;
	if (top_waiter) {
		if (!task_has_pi_waiters(task))
			goto out_unlock_pi;
		// Our waiter no longer sets this owner's priority.
		if (top_waiter != task_top_pi_waiter(task)) {
			if (!detect_deadlock)
				goto out_unlock_pi;
			requeue = false;
		}
	}
	{
		rt_waiter_node now = task_to_waiter_node(task);

		if (rt_waiter_node_equal(&waiter->tree, &now)) {
			if (!detect_deadlock)
				goto out_unlock_pi;
			requeue = false;
		}
	}

	lock = waiter->lock;
	// Against the lock order (wait_lock before prio_lock): back off fully.
	if (!raw_spin_trylock(&lock->wait_lock)) {
		raw_spin_unlock_irqrestore(&task->prio_lock, flags);
		cpu_relax();
		goto retry;
	}

	if (lock == orig_lock || rt_mutex_owner(lock) == top_task) {
		ret = -EDEADLK;
		raw_spin_unlock(&lock->wait_lock);
		goto out_unlock_pi;
	}

	if (!requeue) {
		// Only following the chain for deadlock detection.
		raw_spin_unlock(&task->prio_lock);
		put_task_struct(task);
		if (!rt_mutex_owner(lock)) {
			raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
			return 0;
		}
		task = rt_mutex_owner(lock);
		get_task_struct(task);
		raw_spin_lock(&task->prio_lock);
		next_lock = task_blocked_on_lock(task);
		top_waiter = rt_mutex_top_waiter(lock);
		raw_spin_unlock(&task->prio_lock);
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		if (!next_lock)
			goto out_put_task;
		goto again;
	}

	// Requeue the waiter in its lock with the task's current key.
	prerequeue_top_waiter = rt_mutex_top_waiter(lock);
	rt_mutex_dequeue(lock, waiter);
	waiter_update_prio(waiter, task);
	rt_mutex_enqueue(lock, waiter);
	raw_spin_unlock(&task->prio_lock);
	put_task_struct(task);

	if (!rt_mutex_owner(lock)) {
		// A released lock: a new top waiter must get the chance to take it.
		if (prerequeue_top_waiter != rt_mutex_top_waiter(lock)) {
			rt_mutex_waiter *top = rt_mutex_top_waiter(lock);

			wake_up_state(top->task, top->wake_state);
		}
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		return 0;
	}

	task = rt_mutex_owner(lock);
	get_task_struct(task);
	raw_spin_lock(&task->prio_lock);

	if (waiter == rt_mutex_top_waiter(lock)) {
		// The waiter became the top one: it now boosts the owner.
		rt_mutex_dequeue_pi(task, prerequeue_top_waiter);
		waiter_clone_prio(waiter);
		rt_mutex_enqueue_pi(task, waiter);
		rt_mutex_adjust_prio(task);
	} else if (prerequeue_top_waiter == waiter) {
		// It was the top one and no longer is: the new top one boosts.
		rt_mutex_dequeue_pi(task, waiter);
		waiter = rt_mutex_top_waiter(lock);
		waiter_clone_prio(waiter);
		rt_mutex_enqueue_pi(task, waiter);
		rt_mutex_adjust_prio(task);
	}

	next_lock = task_blocked_on_lock(task);
	top_waiter = rt_mutex_top_waiter(lock);
	raw_spin_unlock(&task->prio_lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);

	if (!next_lock)
		goto out_put_task;
	// Nothing further changes unless the waiter still leads its lock.
	if (!detect_deadlock && waiter != top_waiter)
		goto out_put_task;
	goto again;

out_unlock_pi:
	raw_spin_unlock_irqrestore(&task->prio_lock, flags);
out_put_task:
	put_task_struct(task);
	return ret;
}

// One attempt to take the lock for task, queued with waiter or not at all
// (waiter null); wait_lock held. 1 when taken.
int try_to_take_rt_mutex(rt_mutex *lock, task_struct *task, rt_mutex_waiter *waiter)
{
	// Set first: from here every fast path goes through wait_lock.
	mark_rt_mutex_waiters(lock);

	if (rt_mutex_owner(lock))
		return 0;

	if (waiter) {
		rt_mutex_waiter *top = rt_mutex_top_waiter(lock);

		// The top waiter, or one more urgent than it (a steal).
		if (waiter != top) {
			if (!rt_waiter_node_less(&waiter->tree, &top->tree))
				return 0;
		}
		rt_mutex_dequeue(lock, waiter);
	} else if (rt_mutex_has_waiters(lock)) {
		rt_waiter_node key = task_to_waiter_node(task);

		if (!rt_waiter_node_less(&key, &rt_mutex_top_waiter(lock)->tree))
			return 0;
	} else {
		goto takeit;
	}

	raw_spin_lock(&task->prio_lock);
	task->blocked_on_waiter = nullptr;
	if (rt_mutex_has_waiters(lock)) {
		rt_mutex_waiter *top = rt_mutex_top_waiter(lock);

		// Its lock key may have moved since it was copied.
		waiter_clone_prio(top);
		rt_mutex_enqueue_pi(task, top);
	}
	raw_spin_unlock(&task->prio_lock);

takeit:
	rt_mutex_set_owner(lock, task);
	return 1;
}

// Queues waiter for task and carries the boost to the owner's chain;
// wait_lock held (released and retaken around a chain walk).
int task_blocks_on_rt_mutex(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task,
			    chainwalk mode, wake_list *wake_q)
{
	task_struct *owner = rt_mutex_owner(lock);
	rt_mutex_waiter *top_waiter = waiter;
	bool chain_walk = false;
	rt_mutex *next_lock;
	int res;

	if (owner == task)
		return -EDEADLK;

	raw_spin_lock(&task->prio_lock);
	waiter->task = task;
	waiter->lock = lock;
	waiter_update_prio(waiter, task);
	waiter_clone_prio(waiter);
	if (rt_mutex_has_waiters(lock))
		top_waiter = rt_mutex_top_waiter(lock);
	rt_mutex_enqueue(lock, waiter);
	task->blocked_on_waiter = waiter;
	raw_spin_unlock(&task->prio_lock);

	if (!owner)
		return 0;

	raw_spin_lock(&owner->prio_lock);
	if (waiter == rt_mutex_top_waiter(lock)) {
		rt_mutex_dequeue_pi(owner, top_waiter);
		rt_mutex_enqueue_pi(owner, waiter);
		rt_mutex_adjust_prio(owner);
		if (owner->blocked_on_waiter)
			chain_walk = true;
	} else if (mode == chainwalk::full) {
		chain_walk = true;
	}
	next_lock = task_blocked_on_lock(owner);
	raw_spin_unlock(&owner->prio_lock);

	if (!chain_walk || !next_lock)
		return 0;

	// The walk drops the owner's reference; wait_lock is not held during it.
	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	wake_up_q(wake_q);
	res = rt_mutex_adjust_prio_chain(owner, mode, lock, next_lock, waiter, task);
	raw_spin_lock_irq(&lock->wait_lock);
	return res;
}

// Hands the lock towards its top waiter (wait_lock held): the owner loses the
// boost before the wake-up, and the owner word stays at the has-waiters bit
// alone until the waiter's own take attempt, so no fast path gets in between.
void mark_wakeup_next_waiter(wake_list *wqh, rt_mutex *lock)
{
	task_struct *curr = get_current();
	rt_mutex_waiter *waiter;

	raw_spin_lock(&curr->prio_lock);
	waiter = rt_mutex_top_waiter(lock);
	rt_mutex_dequeue_pi(curr, waiter);
	rt_mutex_adjust_prio(curr);
	__atomic_store_n(&lock->owner.counter, static_cast<long>(RT_MUTEX_HAS_WAITERS), __ATOMIC_RELEASE);
	wake_q_add(wqh, waiter->task);
	raw_spin_unlock(&curr->prio_lock);
}

// Takes waiter out of the lock and the chain (wait_lock held; dropped and
// retaken around a chain walk). The caller is the waiting task.
void remove_waiter(rt_mutex *lock, rt_mutex_waiter *waiter)
{
	bool is_top_waiter = waiter == rt_mutex_top_waiter(lock);
	task_struct *owner = rt_mutex_owner(lock);
	rt_mutex *next_lock;

	// Refused before it was queued (blocking on its own lock).
	if (!waiter->task)
		return;
	raw_spin_lock(&waiter->task->prio_lock);
	rt_mutex_dequeue(lock, waiter);
	waiter->task->blocked_on_waiter = nullptr;
	raw_spin_unlock(&waiter->task->prio_lock);

	if (!owner || !is_top_waiter)
		return;

	raw_spin_lock(&owner->prio_lock);
	rt_mutex_dequeue_pi(owner, waiter);
	if (rt_mutex_has_waiters(lock)) {
		rt_mutex_waiter *top = rt_mutex_top_waiter(lock);

		waiter_clone_prio(top);
		rt_mutex_enqueue_pi(owner, top);
	}
	rt_mutex_adjust_prio(owner);
	next_lock = task_blocked_on_lock(owner);
	raw_spin_unlock(&owner->prio_lock);

	if (!next_lock)
		return;

	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	rt_mutex_adjust_prio_chain(owner, chainwalk::minimal, lock, next_lock, nullptr, get_current());
	raw_spin_lock_irq(&lock->wait_lock);
}

// Is the owner still running its critical section on a processor, so that a
// short spin beats a sleep? Stops on a new owner, a reschedule or a lost top
// place; true when the owner changed.
bool rtmutex_spin_on_owner(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *owner)
{
	bool res = true;

	rcu_read_lock();
	for (;;) {
		if (owner != rt_mutex_owner(lock))
			break;
		// The owner word is read before the owner's running flag.
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (!READ_ONCE(owner->running_on_cpu) || need_resched() ||
		    waiter != rt_mutex_top_waiter(lock)) {
			res = false;
			break;
		}
		cpu_relax();
	}
	rcu_read_unlock();
	return res;
}

// The blocking loop: wait_lock held on entry and on return, interrupts
// disabled with it.
int rt_mutex_slowlock_block(rt_mutex *lock, unsigned int state, hrtimer_sleeper *timeout,
			    rt_mutex_waiter *waiter, wake_list *wake_q)
{
	task_struct *curr = get_current();
	task_struct *owner;
	int ret = 0;

	for (;;) {
		if (try_to_take_rt_mutex(lock, curr, waiter)) {
			__set_current_state(TS_RUNNING);
			break;
		}
		if (timeout && !READ_ONCE(timeout->task)) {
			ret = -ETIMEDOUT;
			break;
		}
		if (signal_pending_state(state, curr)) {
			ret = -EINTR;
			break;
		}

		owner = waiter == rt_mutex_top_waiter(lock) ? rt_mutex_owner(lock) : nullptr;
		raw_spin_unlock_irq(&lock->wait_lock);
		if (wake_q)
			wake_up_q(wake_q);

		if (!owner || !rtmutex_spin_on_owner(lock, waiter, owner))
			rt_mutex_schedule();

		raw_spin_lock_irq(&lock->wait_lock);
		set_current_state(state);
	}
	if (ret)
		__set_current_state(TS_RUNNING);
	return ret;
}

int __rt_mutex_slowlock(rt_mutex *lock, unsigned int state, chainwalk mode, rt_mutex_waiter *waiter,
			wake_list *wake_q)
{
	task_struct *curr = get_current();
	int ret;

	if (try_to_take_rt_mutex(lock, curr, nullptr))
		return 0;

	set_current_state(state);
	ret = task_blocks_on_rt_mutex(lock, waiter, curr, mode, wake_q);
	if (likely(!ret))
		ret = rt_mutex_slowlock_block(lock, state, nullptr, waiter, wake_q);
	else
		__set_current_state(TS_RUNNING);

	if (unlikely(ret))
		remove_waiter(lock, waiter);
	fixup_rt_mutex_waiters(lock);
	return ret;
}

noinline int rt_mutex_slowlock(rt_mutex *lock, unsigned int state)
{
	DEFINE_WAKE_Q(wake_q);
	rt_mutex_waiter waiter;
	unsigned long flags;
	int ret;

	rt_mutex_pre_schedule();
	rt_mutex_init_waiter(&waiter);
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	ret = __rt_mutex_slowlock(lock, state, chainwalk::minimal, &waiter, &wake_q);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	wake_up_q(&wake_q);
	rt_mutex_post_schedule();
	return ret;
}

int __rt_mutex_lock(rt_mutex *lock, unsigned int state)
{
	if (likely(rt_mutex_cmpxchg_acquire(lock, 0, task_word(get_current()))))
		return 0;
	return rt_mutex_slowlock(lock, state);
}

noinline int rt_mutex_slowtrylock(rt_mutex *lock)
{
	unsigned long flags;
	int ret;

	// Not worth the wait_lock when a task owns it.
	if (rt_mutex_owner(lock))
		return 0;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	ret = try_to_take_rt_mutex(lock, get_current(), nullptr);
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

noinline void rt_mutex_slowunlock(rt_mutex *lock)
{
	task_struct *curr = get_current();
	DEFINE_WAKE_Q(wake_q);
	unsigned long flags;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	while (!rt_mutex_has_waiters(lock)) {
		// The bit may have been set by a take attempt that then failed:
		// clear it and release with the fast path's compare-and-swap, which
		// fails when a waiter set it again meanwhile.
		__atomic_fetch_and(&lock->owner.counter, ~static_cast<long>(RT_MUTEX_HAS_WAITERS),
				   __ATOMIC_RELAXED);
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		if (rt_mutex_cmpxchg_release(lock, task_word(curr), 0))
			return;
		raw_spin_lock_irqsave(&lock->wait_lock, flags);
	}
	mark_wakeup_next_waiter(&wake_q, lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	rt_mutex_postunlock(&wake_q);
}

}

void rt_mutex_base_init(rt_mutex *lock)
{
	raw_spin_lock_init(&lock->wait_lock);
	lock->waiters = RB_ROOT_CACHED;
	atomic_long_set(&lock->owner, 0);
}

void __rt_mutex_init(rt_mutex *lock)
{
	rt_mutex_base_init(lock);
}

void rt_mutex_init_waiter(rt_mutex_waiter *waiter)
{
	rb_clear_node(&waiter->tree.entry);
	rb_clear_node(&waiter->pi_tree.entry);
	waiter->task = nullptr;
	waiter->lock = nullptr;
	waiter->wake_state = TS_NORMAL;
	waiter->ww_ctx = nullptr;
}

int rt_mutex_lock(rt_mutex *lock)
{
	return __rt_mutex_lock(lock, TS_UNINTERRUPTIBLE);
}

int rt_mutex_lock_interruptible(rt_mutex *lock)
{
	return __rt_mutex_lock(lock, TS_INTERRUPTIBLE);
}

int rt_mutex_lock_killable(rt_mutex *lock)
{
	return __rt_mutex_lock(lock, TS_KILLABLE);
}

int rt_mutex_trylock(rt_mutex *lock)
{
	if (likely(rt_mutex_cmpxchg_acquire(lock, 0, task_word(get_current()))))
		return 1;
	return rt_mutex_slowtrylock(lock);
}

void rt_mutex_unlock(rt_mutex *lock)
{
	if (likely(rt_mutex_cmpxchg_release(lock, task_word(get_current()), 0)))
		return;
	rt_mutex_slowunlock(lock);
}

void rt_mutex_adjust_pi(task_struct *p)
{
	rt_mutex_waiter *waiter;
	rt_mutex *next_lock;
	unsigned long flags;

	raw_spin_lock_irqsave(&p->prio_lock, flags);
	waiter = p->blocked_on_waiter;
	if (!waiter) {
		raw_spin_unlock_irqrestore(&p->prio_lock, flags);
		return;
	}
	rt_waiter_node now = task_to_waiter_node(p);
	if (rt_waiter_node_equal(&waiter->tree, &now)) {
		raw_spin_unlock_irqrestore(&p->prio_lock, flags);
		return;
	}
	next_lock = waiter->lock;
	raw_spin_unlock_irqrestore(&p->prio_lock, flags);

	get_task_struct(p);
	rt_mutex_adjust_prio_chain(p, chainwalk::minimal, nullptr, next_lock, nullptr, p);
}

int __rt_mutex_futex_trylock(rt_mutex *lock)
{
	return try_to_take_rt_mutex(lock, get_current(), nullptr);
}

int rt_mutex_futex_trylock(rt_mutex *lock)
{
	return rt_mutex_slowtrylock(lock);
}

bool __rt_mutex_futex_unlock(rt_mutex *lock, wake_list *wqh)
{
	if (!rt_mutex_has_waiters(lock)) {
		// The futex word is the truth for user space: the lock just goes.
		__atomic_store_n(&lock->owner.counter, 0, __ATOMIC_RELEASE);
		return false;
	}
	mark_wakeup_next_waiter(wqh, lock);
	return true;
}

void rt_mutex_futex_unlock(rt_mutex *lock)
{
	DEFINE_WAKE_Q(wake_q);
	unsigned long flags;
	bool postunlock;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	postunlock = __rt_mutex_futex_unlock(lock, &wake_q);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	if (postunlock)
		rt_mutex_postunlock(&wake_q);
}

void rt_mutex_postunlock(wake_list *wqh)
{
	if (!wake_q_empty(wqh))
		wake_up_q(wqh);
}

void rt_mutex_init_proxy_locked(rt_mutex *lock, task_struct *proxy_owner)
{
	__rt_mutex_init(lock);
	rt_mutex_set_owner(lock, proxy_owner);
}

void rt_mutex_proxy_unlock(rt_mutex *lock)
{
	__atomic_store_n(&lock->owner.counter,
			 static_cast<long>(rt_mutex_has_waiters(lock) ? RT_MUTEX_HAS_WAITERS : 0),
			 __ATOMIC_RELEASE);
}

int __rt_mutex_start_proxy_lock(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task,
				wake_list *wake_q)
{
	int ret;

	if (try_to_take_rt_mutex(lock, task, nullptr))
		return 1;

	ret = task_blocks_on_rt_mutex(lock, waiter, task, chainwalk::full, wake_q);
	// A failure counts while the lock is owned; once it is free the waiter
	// takes it (or cleans up) itself.
	if (ret && !rt_mutex_owner(lock))
		ret = 0;
	return ret;
}

int rt_mutex_start_proxy_lock(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task)
{
	DEFINE_WAKE_Q(wake_q);
	int ret;

	raw_spin_lock_irq(&lock->wait_lock);
	ret = __rt_mutex_start_proxy_lock(lock, waiter, task, &wake_q);
	if (unlikely(ret == -EDEADLK))
		remove_waiter(lock, waiter);
	raw_spin_unlock_irq(&lock->wait_lock);
	wake_up_q(&wake_q);
	return ret;
}

int rt_mutex_wait_proxy_lock(rt_mutex *lock, hrtimer_sleeper *to, rt_mutex_waiter *waiter)
{
	int ret;

	rt_mutex_futex_pre_schedule();
	raw_spin_lock_irq(&lock->wait_lock);
	set_current_state(TS_INTERRUPTIBLE);
	ret = rt_mutex_slowlock_block(lock, TS_INTERRUPTIBLE, to, waiter, nullptr);
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irq(&lock->wait_lock);
	rt_mutex_futex_post_schedule();
	return ret;
}

bool rt_mutex_cleanup_proxy_lock(rt_mutex *lock, rt_mutex_waiter *waiter)
{
	bool cleanup = false;

	raw_spin_lock_irq(&lock->wait_lock);
	// An unlock may have left the owner word at the bare bit for us.
	try_to_take_rt_mutex(lock, get_current(), waiter);
	if (rt_mutex_owner(lock) != get_current()) {
		remove_waiter(lock, waiter);
		cleanup = true;
	}
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irq(&lock->wait_lock);
	return cleanup;
}

static const ctl_table rtmutex_sysctl_table[] = {
	{"max_lock_depth", &max_lock_depth, sizeof(int), 0644, proc_dointvec, nullptr, nullptr, nullptr},
};

static int __init init_rtmutex_sysctl()
{
	__register_sysctl_init("kernel", rtmutex_sysctl_table, "rtmutex_sysctl_table",
			       ARRAY_SIZE(rtmutex_sysctl_table));
	return 0;
}
subsys_initcall(init_rtmutex_sysctl);

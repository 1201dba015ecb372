// Per-CPU reference counts: mode switches between the per-CPU counters and the
// shared count. A switch to atomic mode sets the flag at once and folds the
// per-CPU counters in from an RCU callback, after every get or put that may
// have seen per-CPU mode has left its read-side section.
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/percpu-refcount.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/slab.h>
#include <vorna/spinlock.h>
#include <vorna/wait.h>

namespace {

// Serialises every mode change of every reference; taken with interrupts off.
DEFINE_SPINLOCK(percpu_ref_switch_lock);
// Woken whenever a switch to atomic mode is confirmed.
DECLARE_WAIT_QUEUE_HEAD(percpu_ref_switch_waitq);
atomic_t underflows;

u32 __percpu *percpu_count_ptr(percpu_ref *ref)
{
	return reinterpret_cast<u32 __percpu *>(ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC_DEAD);
}

void percpu_ref_free_percpu(percpu_ref *ref)
{
	u32 __percpu *percpu_count = percpu_count_ptr(ref);

	// Without its data record the word holds an exited reference's final
	// count, not an address.
	if (!percpu_count || !ref->data)
		return;
	free_percpu(percpu_count);
	ref->percpu_count_ptr = __PERCPU_REF_ATOMIC_DEAD;
}

bool switch_in_flight(percpu_ref_data *data)
{
	return READ_ONCE(data->confirm_switch);
}

void percpu_ref_switch_to_atomic_rcu(rcu_head *rcu)
{
	percpu_ref_data *data = container_of(rcu, &percpu_ref_data::rcu);
	percpu_ref *ref = data->ref;
	u32 __percpu *percpu_count = percpu_count_ptr(ref);
	u32 sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += *per_cpu_ptr(percpu_count, cpu);

	// Add the counters and remove the bias in one step, so that the count
	// never passes through a false zero.
	int count = atomic_add_return(static_cast<int>(sum - PERCPU_COUNT_BIAS), &data->count);
	if (count <= 0) {
		WARN_ONCE(1, "percpu ref (%ps) <= 0 (%ld) after switching to atomic",
			  reinterpret_cast<void *>(data->release), static_cast<long>(count));
		if (atomic_inc_return(&underflows) < 4) {
			pr_err("%s: %s(): percpu_ref underflow", __func__, __func__);
			mem_dump_obj(data);
		}
	}

	data->confirm_switch(ref);
	WRITE_ONCE(data->confirm_switch, nullptr);
	wake_up_all(&percpu_ref_switch_waitq);

	if (!data->allow_reinit)
		percpu_ref_free_percpu(ref);

	// The reference the switch took.
	percpu_ref_put(ref);
}

void __percpu_ref_switch_to_atomic(percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	if (ref->percpu_count_ptr & __PERCPU_REF_ATOMIC) {
		if (confirm_switch)
			confirm_switch(ref);
		return;
	}

	// From here on gets and puts go to the shared count.
	WRITE_ONCE(ref->percpu_count_ptr, ref->percpu_count_ptr | __PERCPU_REF_ATOMIC);
	ref->data->confirm_switch = confirm_switch ? confirm_switch : percpu_ref_noop_confirm_switch;
	// Keeps the reference alive until the callback has confirmed.
	percpu_ref_get(ref);
	call_rcu(&ref->data->rcu, percpu_ref_switch_to_atomic_rcu);
}

void __percpu_ref_switch_to_percpu(percpu_ref *ref)
{
	u32 __percpu *percpu_count = percpu_count_ptr(ref);
	unsigned int cpu;

	BUG_ON(!percpu_count);
	if (!(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC))
		return;
	if (WARN_ON_ONCE(!ref->data->allow_reinit))
		return;

	atomic_add(static_cast<int>(PERCPU_COUNT_BIAS), &ref->data->count);
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(percpu_count, cpu) = 0;
	// Pairs with the acquire read of the fast paths: who sees per-CPU mode
	// sees the zeroed counters.
	__atomic_store_n(&ref->percpu_count_ptr, ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC, __ATOMIC_RELEASE);
}

void __percpu_ref_switch_mode(percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	percpu_ref_data *data = ref->data;

	// One switch to atomic mode in flight per reference: wait for the earlier
	// one's confirmation, with the lock dropped.
	if (switch_in_flight(data))
		___wait_event(&percpu_ref_switch_waitq, [data] { return !switch_in_flight(data); },
			      TS_UNINTERRUPTIBLE, false, MAX_SCHEDULE_TIMEOUT, [](long t) {
				      spin_unlock_irq(&percpu_ref_switch_lock);
				      schedule();
				      spin_lock_irq(&percpu_ref_switch_lock);
				      return t;
			      });

	if (data->force_atomic || percpu_ref_is_dying(ref))
		__percpu_ref_switch_to_atomic(ref, confirm_switch);
	else
		__percpu_ref_switch_to_percpu(ref);
}

}

int percpu_ref_init(percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp)
{
	u32 start_count = 0;

	ref->percpu_count_ptr = reinterpret_cast<unsigned long>(__alloc_percpu_gfp(sizeof(u32), sizeof(u32), gfp));
	if (!ref->percpu_count_ptr)
		return -ENOMEM;

	auto *data = static_cast<percpu_ref_data *>(kzalloc(sizeof(percpu_ref_data), gfp));
	if (!data) {
		free_percpu(percpu_count_ptr(ref));
		ref->percpu_count_ptr = 0;
		return -ENOMEM;
	}

	data->force_atomic = flags & PERCPU_REF_INIT_ATOMIC;
	data->allow_reinit = flags & PERCPU_REF_ALLOW_REINIT;

	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
		// Still holds its counters, so it may go per-CPU later.
		data->allow_reinit = true;
	} else {
		start_count += PERCPU_COUNT_BIAS;
	}

	if (flags & PERCPU_REF_INIT_DEAD)
		ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	else
		start_count++;

	atomic_set(&data->count, static_cast<int>(start_count));
	data->release = release;
	data->confirm_switch = nullptr;
	data->ref = ref;
	ref->data = data;
	return 0;
}

void percpu_ref_exit(percpu_ref *ref)
{
	percpu_ref_data *data = ref->data;
	unsigned long flags;

	if (percpu_count_ptr(ref) && data && WARN_ON_ONCE(switch_in_flight(data))) {
		// The switch's callback still holds the data record and may free
		// the counters itself: wait until it is confirmed, then until the
		// callback has returned, before freeing anything.
		wait_event(&percpu_ref_switch_waitq, [data] { return !switch_in_flight(data); });
		rcu_barrier();
	}
	percpu_ref_free_percpu(ref);

	if (!data)
		return;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->percpu_count_ptr |= static_cast<unsigned long>(atomic_read(&data->count)) << __PERCPU_REF_FLAG_BITS;
	ref->data = nullptr;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);

	kfree(data);
}

void percpu_ref_noop_confirm_switch(percpu_ref *)
{
}

void percpu_ref_switch_to_atomic(percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = true;
	__percpu_ref_switch_mode(ref, confirm_switch);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

void percpu_ref_switch_to_atomic_sync(percpu_ref *ref)
{
	percpu_ref_data *data = ref->data;

	percpu_ref_switch_to_atomic(ref, nullptr);
	wait_event(&percpu_ref_switch_waitq, [data] { return !switch_in_flight(data); });
}

void percpu_ref_switch_to_percpu(percpu_ref *ref)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = false;
	__percpu_ref_switch_mode(ref, nullptr);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

void percpu_ref_kill_and_confirm(percpu_ref *ref, percpu_ref_func_t *confirm_kill)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	WARN_ONCE(percpu_ref_is_dying(ref), "%s called more than once on %ps!", __func__,
		  reinterpret_cast<void *>(ref->data->release));
	ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	__percpu_ref_switch_mode(ref, confirm_kill);
	// The initial reference.
	percpu_ref_put(ref);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

bool percpu_ref_is_zero(percpu_ref *ref)
{
	unsigned long ptr, count, flags;

	if (__ref_percpu_count(ref, &ptr))
		return false;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	if (ref->data)
		count = static_cast<unsigned long>(atomic_read(&ref->data->count));
	else
		count = ref->percpu_count_ptr >> __PERCPU_REF_FLAG_BITS;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
	return !count;
}

void percpu_ref_resurrect(percpu_ref *ref)
{
	unsigned long ptr, flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	WARN_ON_ONCE(!percpu_ref_is_dying(ref));
	WARN_ON_ONCE(__ref_percpu_count(ref, &ptr));
	ref->percpu_count_ptr &= ~__PERCPU_REF_DEAD;
	percpu_ref_get(ref);
	__percpu_ref_switch_mode(ref, nullptr);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

void percpu_ref_reinit(percpu_ref *ref)
{
	WARN_ON_ONCE(!percpu_ref_is_zero(ref));
	percpu_ref_resurrect(ref);
}

// Per-CPU counters: a CPU changes only its own delta, with local interrupts off
// instead of an atomic instruction, and takes the counter's lock only to fold
// a delta that reached the batch.
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/percpu_counter.h>

int percpu_counter_batch = 32;

namespace {

// Every change of the shared count goes through here, under the counter's lock.
void count_add(percpu_counter *fbc, s64 amount)
{
	write_seqcount_begin(&fbc->count_seq);
	fbc->count += amount;
	write_seqcount_end(&fbc->count_seq);
}

s64 abs64(s64 v) { return v < 0 ? -v : v; }

// CPUs whose deltas count towards the exact value.
bool cpu_holds_delta(unsigned int cpu)
{
	return cpumask_test_cpu(cpu, cpu_online_mask) || cpumask_test_cpu(cpu, cpu_dying_mask);
}

// The most the shared count can be off: every online CPU's delta just short of
// the batch.
s64 slack(s32 batch) { return static_cast<u32>(batch) * num_online_cpus(); }

} // namespace

int __percpu_counter_init_many(percpu_counter *fbc, s64 amount, gfp_t gfp, u32 nr_counters,
			       lock_class_key *)
{
	s32 __percpu *counters = static_cast<s32 __percpu *>(
		__alloc_percpu_gfp(nr_counters * sizeof(s32), sizeof(s32), gfp));

	if (!counters) {
		fbc[0].counters = nullptr;
		return -ENOMEM;
	}
	for (u32 i = 0; i < nr_counters; i++) {
		raw_spin_lock_init(&fbc[i].lock);
		fbc[i].count_seq = SEQCNT_ZERO;
		fbc[i].count = amount;
		fbc[i].counters = counters + i;
	}
	return 0;
}

void percpu_counter_destroy_many(percpu_counter *fbc, u32 nr_counters)
{
	if (WARN_ON_ONCE(!fbc))
		return;
	// Never set up, or already destroyed.
	if (!fbc[0].counters)
		return;
	free_percpu(fbc[0].counters);
	for (u32 i = 0; i < nr_counters; i++)
		fbc[i].counters = nullptr;
}

void percpu_counter_set(percpu_counter *fbc, s64 amount)
{
	unsigned long flags;
	unsigned int cpu;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	for_each_possible_cpu(cpu)
		WRITE_ONCE(*per_cpu_ptr(fbc->counters, cpu), 0);
	write_seqcount_begin(&fbc->count_seq);
	fbc->count = amount;
	write_seqcount_end(&fbc->count_seq);
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
}

void percpu_counter_add_batch(percpu_counter *fbc, s64 amount, s32 batch)
{
	unsigned long flags;

	// An interrupt that changes the same delta must not split the decision
	// from the update.
	local_irq_save(flags);
	s32 *delta = this_cpu_ptr(fbc->counters);
	s64 c = *delta + amount;
	if (abs64(c) >= batch) {
		raw_spin_lock(&fbc->lock);
		count_add(fbc, c);
		WRITE_ONCE(*delta, 0);
		raw_spin_unlock(&fbc->lock);
	} else {
		WRITE_ONCE(*delta, static_cast<s32>(c));
	}
	local_irq_restore(flags);
}

void percpu_counter_sync(percpu_counter *fbc)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	s32 *delta = this_cpu_ptr(fbc->counters);
	count_add(fbc, *delta);
	WRITE_ONCE(*delta, 0);
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
}

s64 __percpu_counter_sum(percpu_counter *fbc)
{
	unsigned long flags;
	unsigned int cpu;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	s64 ret = fbc->count;
	for_each_possible_cpu(cpu) {
		if (cpu_holds_delta(cpu))
			ret += READ_ONCE(*per_cpu_ptr(fbc->counters, cpu));
	}
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
	return ret;
}

int __percpu_counter_compare(percpu_counter *fbc, s64 rhs, s32 batch)
{
	s64 count = percpu_counter_read(fbc);

	// Far enough from rhs that no delta can change the answer.
	if (abs64(count - rhs) > slack(batch))
		return count > rhs ? 1 : -1;
	count = __percpu_counter_sum(fbc);
	return count > rhs ? 1 : count < rhs ? -1 : 0;
}

bool __percpu_counter_limited_add(percpu_counter *fbc, s64 limit, s64 amount, s32 batch)
{
	unsigned long flags;
	unsigned int cpu;
	bool good = false;

	if (!amount)
		return true;

	local_irq_save(flags);
	s64 unknown = slack(batch);
	s32 *delta = this_cpu_ptr(fbc->counters);
	s64 d = *delta;

	// The delta stays within the batch and even the worst error of the shared
	// count leaves room: no lock needed.
	if (abs64(d + amount) <= batch) {
		s64 count = percpu_counter_read(fbc);
		if ((amount > 0 && count + unknown <= limit) || (amount < 0 && count - unknown >= limit)) {
			WRITE_ONCE(*delta, static_cast<s32>(d + amount));
			local_irq_restore(flags);
			return true;
		}
	}

	raw_spin_lock(&fbc->lock);
	s64 count = fbc->count + amount;
	if (amount > 0) {
		if (count - unknown > limit)
			goto out;
		if (count + unknown <= limit) {
			good = true;
			goto out;
		}
	} else {
		if (count + unknown < limit)
			goto out;
		if (count - unknown >= limit) {
			good = true;
			goto out;
		}
	}
	// Too close to tell from the shared count: take the exact value.
	for_each_possible_cpu(cpu) {
		if (cpu_holds_delta(cpu))
			count += READ_ONCE(*per_cpu_ptr(fbc->counters, cpu));
	}
	good = amount > 0 ? count <= limit : count >= limit;
out:
	if (good) {
		d = *delta;
		count_add(fbc, d + amount);
		WRITE_ONCE(*delta, 0);
	}
	raw_spin_unlock(&fbc->lock);
	local_irq_restore(flags);
	return good;
}

namespace {

int compute_batch_value(unsigned int)
{
	int nr = static_cast<int>(num_online_cpus());

	WRITE_ONCE(percpu_counter_batch, max(32, nr * 2));
	return 0;
}

// CPUs are never taken down, so no delta is left on a departed CPU.
int percpu_counter_cpu_dead(unsigned int) { return 0; }

int __init percpu_counter_startup()
{
	int ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "lib/percpu_cnt:online", compute_batch_value, nullptr);
	WARN_ON(ret < 0);
	ret = cpuhp_setup_state_nocalls(CPUHP_PERCPU_CNT_DEAD, "lib/percpu_cnt:dead", nullptr,
					percpu_counter_cpu_dead);
	WARN_ON(ret < 0);
	return 0;
}

} // namespace

device_initcall(percpu_counter_startup);

// Count synchronisation: a processor coming online measures, together with the
// first online processor, how far its Count runs apart from that one's, and
// moves its own Count until the two agree.
//
// Count wraps every few seconds, so every comparison of two Counts is a signed
// 32-bit difference. The handshake counters are read and written between full
// barriers: each side must see the other's step, and what came before it,
// before taking its own.
#include <arch/barrier.h>
#include <arch/mipsregs.h>
#include <arch/processor.h>
#include <arch/smp.h>
#include <arch/time.h>
#include <vorna/atomic.h>
#include <vorna/cpumask.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>

namespace {

DEFINE_RAW_SPINLOCK(count_sync_lock);
// The last Count read by either processor under the lock; none yet when
// sync_have_last is clear.
u32 sync_last_count;
bool sync_have_last;
// The largest backward step seen, and how many were seen.
u32 sync_max_warp;
int sync_nr_warps;
// Warps seen alternately by both sides.
int sync_random_warps;

atomic_t sync_test_runs;
atomic_t sync_start_count;
atomic_t sync_stop_count;

// The two processors of a handshake.
constexpr int SYNC_CPUS = 2;

// Increments a handshake counter between full barriers.
void handshake_inc(atomic_t *v)
{
	smp_mb();
	atomic_inc(v);
	smp_mb();
}

// Spins until the peer's step made a handshake counter reach val.
void handshake_wait(atomic_t *v, int val)
{
	smp_mb();
	while (atomic_read(v) != val)
		cpu_relax();
	smp_mb();
}

// Both processors run this at once for 20 ms: each sample is taken under the
// lock, so two samples in a row from different processors going backwards
// means the later reader's Count is behind. Returns this processor's view of
// the largest backward step, 0 when it never saw one.
u32 check_counter_warp()
{
	u32 start = read_c0_count();
	u32 end = start + 20 * (mips_hpt_frequency / 1000);
	u32 now = start, cur_max_warp = 0;
	int cur_warps = 0;

	for (unsigned long i = 0;; i++) {
		raw_spin_lock(&count_sync_lock);
		u32 prev = sync_last_count;
		bool have_prev = sync_have_last;
		now = read_c0_count();
		sync_last_count = now;
		sync_have_last = true;
		smp_mb();
		raw_spin_unlock(&count_sync_lock);

		if (!(i & 7) && (static_cast<s32>(now - end) > 0 || i > 10000000))
			break;

		if (have_prev && static_cast<s32>(prev - now) > 0) {
			raw_spin_lock(&count_sync_lock);
			if (prev - now > sync_max_warp)
				sync_max_warp = prev - now;
			cur_max_warp = sync_max_warp;
			// Another warp since our last one came from the other side.
			if (cur_warps != sync_nr_warps)
				sync_random_warps++;
			sync_nr_warps++;
			cur_warps = sync_nr_warps;
			raw_spin_unlock(&count_sync_lock);
		}
	}
	WARN(start == now, "Warning: zero counter calibration delta: %d [max: %d]\n", 0,
	     static_cast<int>(end - start));
	return cur_max_warp;
}

// On the first online processor, in the cross-CPU call the newcomer sent.
void check_counter_sync_source(void *info)
{
	unsigned int cpu = static_cast<unsigned int>(reinterpret_cast<unsigned long>(info));

	atomic_set(&sync_test_runs, 3);
	smp_mb();
	do {
		handshake_wait(&sync_start_count, SYNC_CPUS - 1);
		handshake_inc(&sync_start_count);

		check_counter_warp();

		handshake_wait(&sync_stop_count, SYNC_CPUS - 1);

		if (!sync_nr_warps) {
			atomic_set(&sync_test_runs, 0);
			pr_info("Counter synchronization [CPU#%d -> CPU#%u]: passed\n", smp_processor_id(), cpu);
		} else if (atomic_dec_and_test(&sync_test_runs) || sync_random_warps) {
			// Out of runs, or the warps point both ways: correcting cannot help.
			atomic_set(&sync_test_runs, 0);
			pr_info("Counter synchronization [CPU#%d -> CPU#%u]:\n", smp_processor_id(), cpu);
			pr_info("Measured %d cycles counter warp between CPUs", static_cast<int>(sync_max_warp));
			if (sync_random_warps)
				pr_warn("Counter warped randomly between CPUs\n");
		}

		atomic_set(&sync_start_count, 0);
		sync_random_warps = 0;
		sync_nr_warps = 0;
		sync_max_warp = 0;
		sync_last_count = 0;
		sync_have_last = false;
		// Releases the newcomer: it reads the verdict above after this.
		handshake_inc(&sync_stop_count);
	} while (atomic_read(&sync_test_runs));
}

}

void synchronise_count_slave(int cpu)
{
	if (!mips_hpt_frequency)
		return;

	smp_call_function_single(static_cast<int>(cpumask_first(cpu_online_mask)), check_counter_sync_source,
				 reinterpret_cast<void *>(static_cast<unsigned long>(cpu)), 0);

	for (;;) {
		handshake_inc(&sync_start_count);
		handshake_wait(&sync_start_count, SYNC_CPUS);

		u32 cur_max_warp = check_counter_warp();
		u32 gbl_max_warp = READ_ONCE(sync_max_warp);

		handshake_inc(&sync_stop_count);
		handshake_wait(&sync_stop_count, SYNC_CPUS);
		atomic_set(&sync_stop_count, 0);
		smp_mb();

		if (!atomic_read(&sync_test_runs)) {
			// The first tick comes soon; the clock-event core reprograms it.
			write_c0_compare(read_c0_count() + 100);
			return;
		}
		// Behind by what we saw, or ahead by what the source saw.
		if (cur_max_warp)
			write_c0_count(read_c0_count() + cur_max_warp);
		else
			write_c0_count(read_c0_count() - gbl_max_warp);
	}
}

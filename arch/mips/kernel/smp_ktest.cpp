// The processor's side of two CPUs on the running board: one thread per CPU
// contends for each kind of lock and works on its own byte and half-word of
// shared words with the sub-word atomics; the other CPU's Count lies between
// two of ours; the IPIs arrive on their lines. With one CPU both threads share
// it and the IPIs are not set up.
#include <arch/cmpxchg.h>
#include <arch/mipsregs.h>
#include <arch/smp.h>
#include <vorna/completion.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/irq.h>
#include <vorna/irqdesc.h>
#include <vorna/jiffies.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/mutex.h>
#include <vorna/sched.h>
#include <vorna/semaphore.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>

namespace {

constexpr unsigned int ROUNDS = 20000;

DEFINE_SPINLOCK(c_spin);
DEFINE_RWLOCK(c_rw);
DEFINE_MUTEX(c_mutex);
DEFINE_SEMAPHORE(c_sem, 1);

unsigned int spin_total, rw_total, mutex_total, sem_total;

// Bytes 0 and 1 and half-word 0 and 1 belong to the two threads; bytes 2 and 3
// of the first word are sentinels nobody writes.
struct alignas(4) shared_words {
	volatile u8 bytes[4];
	volatile u16 halves[2];
};
shared_words words;
constexpr u8 SENTINEL2 = 0x5a, SENTINEL3 = 0xa5;

struct worker {
	unsigned int id;
	unsigned int xchg_mismatches;	// an exchange found what this thread had not left
	unsigned int sentinel_changes;
	int cpu;
	completion done;
};
worker workers[2];
bool start;

int contend(void *p)
{
	auto *w = static_cast<worker *>(p);
	unsigned int id = w->id;

	w->cpu = smp_processor_id();
	// Both start together where they have a CPU each.
	while (!__atomic_load_n(&start, __ATOMIC_ACQUIRE))
		schedule();

	for (unsigned int i = 0; i < ROUNDS; i++) {
		spin_lock(&c_spin);
		spin_total++;
		spin_unlock(&c_spin);

		write_lock(&c_rw);
		rw_total++;
		write_unlock(&c_rw);

		// A compare-exchange loop on this thread's byte, an exchange on its
		// half-word that must find the value it left there.
		u8 old;
		do
			old = words.bytes[id];
		while (__cmpxchg_small(&words.bytes[id], old, u8(old + 1), 1) != old);
		u16 prev = u16(i * 7 + id);
		if (__xchg_small(&words.halves[id], u16((i + 1) * 7 + id), 2) != prev)
			w->xchg_mismatches++;
		if (words.bytes[2] != SENTINEL2 || words.bytes[3] != SENTINEL3)
			w->sentinel_changes++;

		// The sleeping locks less often: each contended round is a sleep.
		if (i % 16 == 0) {
			mutex_lock(&c_mutex);
			mutex_total++;
			mutex_unlock(&c_mutex);

			down(&c_sem);
			sem_total++;
			up(&c_sem);
		}
		if (i % 256 == 0)
			cond_resched();
	}
	complete(&w->done);
	return ktest_sleep_until_stopped();
}

// Two threads, one per online CPU (both on CPU 0 when it is alone), add to
// shared counters under each lock and work on neighbouring sub-words: the
// totals are exact and no neighbour changes.
void lock_contention()
{
	task_struct *t[2];

	spin_total = rw_total = mutex_total = sem_total = 0;
	words = {};
	words.bytes[2] = SENTINEL2;
	words.bytes[3] = SENTINEL3;
	words.halves[0] = 0;
	words.halves[1] = 1;
	__atomic_store_n(&start, false, __ATOMIC_RELEASE);

	for (unsigned int i = 0; i < 2; i++) {
		workers[i] = { i, 0, 0, -1, {} };
		init_completion(&workers[i].done);
		unsigned int cpu = num_online_cpus() > 1 ? i : 0;
		t[i] = kthread_create_on_cpu(contend, &workers[i], cpu, "ktest-lock/%u");
		KTEST_ASSERT(!IS_ERR(t[i]));
	}
	wake_up_process(t[0]);
	wake_up_process(t[1]);
	msleep(10);
	__atomic_store_n(&start, true, __ATOMIC_RELEASE);

	for (unsigned int i = 0; i < 2; i++) {
		KTEST_EXPECT(wait_for_completion_timeout(&workers[i].done, 60 * HZ));
		kthread_stop(t[i]);
	}

	KTEST_EXPECT_EQ(spin_total, 2 * ROUNDS);
	KTEST_EXPECT_EQ(rw_total, 2 * ROUNDS);
	KTEST_EXPECT_EQ(mutex_total, 2 * ((ROUNDS + 15) / 16));
	KTEST_EXPECT_EQ(sem_total, 2 * ((ROUNDS + 15) / 16));
	KTEST_EXPECT_EQ(words.bytes[0], u8(ROUNDS));
	KTEST_EXPECT_EQ(words.bytes[1], u8(ROUNDS));
	KTEST_EXPECT_EQ(words.bytes[2], SENTINEL2);
	KTEST_EXPECT_EQ(words.bytes[3], SENTINEL3);
	KTEST_EXPECT_EQ(words.halves[0], u16(ROUNDS * 7));
	KTEST_EXPECT_EQ(words.halves[1], u16(ROUNDS * 7 + 1));
	for (const worker &w : workers) {
		KTEST_EXPECT_EQ(w.xchg_mismatches, 0u);
		KTEST_EXPECT_EQ(w.sentinel_changes, 0u);
	}
	if (num_online_cpus() > 1) {
		KTEST_EXPECT_EQ(workers[0].cpu, 0);
		KTEST_EXPECT_EQ(workers[1].cpu, 1);
	}
}

void read_count(void *p)
{
	*static_cast<u32 *>(p) = read_c0_count();
}

// The counters are synchronised: a Count read on the other CPU lies between
// two reads here (compared as signed differences, across a wrap too).
void count_between()
{
	unsigned int target = num_online_cpus() > 1 ? smp_processor_id() ^ 1 : smp_processor_id();

	for (int i = 0; i < 20; i++) {
		u32 theirs = 0;
		u32 before = read_c0_count();
		KTEST_ASSERT_EQ(smp_call_function_single(target, read_count, &theirs, 1), 0);
		u32 after = read_c0_count();
		KTEST_EXPECT(s32(theirs - before) >= 0);
		KTEST_EXPECT(s32(after - theirs) >= 0);
	}
}

unsigned int count_on(irq_desc *desc, unsigned int cpu)
{
	return __atomic_load_n(&desc->cpu_counts[cpu], __ATOMIC_ACQUIRE);
}

// Both IPIs are lines of the processor's software-interrupt domain, the same
// hardware line for both CPUs; each request arrives on its own line there.
void ipi_lines()
{
	if (num_possible_cpus() == 1) {
		KTEST_EXPECT_EQ(call_virq, 0u);
		KTEST_EXPECT_EQ(sched_virq, 0u);
		return;
	}
	KTEST_ASSERT(call_desc && sched_desc);
	KTEST_EXPECT_EQ(ipi_get_hwirq(call_virq, 0), 0u);
	KTEST_EXPECT_EQ(ipi_get_hwirq(call_virq, 1), 0u);
	KTEST_EXPECT_EQ(ipi_get_hwirq(sched_virq, 0), 1u);
	KTEST_EXPECT_EQ(ipi_get_hwirq(sched_virq, 1), 1u);
	if (num_online_cpus() == 1)
		return;

	unsigned int target = smp_processor_id() ^ 1;
	unsigned int calls = count_on(call_desc, target), scheds = count_on(sched_desc, target);
	u32 theirs;

	KTEST_EXPECT_EQ(smp_call_function_single(static_cast<int>(target), read_count, &theirs, 1), 0);
	KTEST_EXPECT(count_on(call_desc, target) > calls);

	smp_send_reschedule(static_cast<int>(target));
	bool arrived = false;
	for (int ms = 0; ms < 1000 && !arrived; ms++) {
		arrived = count_on(sched_desc, target) > scheds;
		mdelay(1);
	}
	KTEST_EXPECT(arrived);
}

}

KTEST_SUITE(smp_arch, "smp",
	{"locks and sub-word atomics under contention from both CPUs", lock_contention},
	{"the other CPU's Count lies between two of ours", count_between},
	{"the IPIs arrive on their software-interrupt lines", ipi_lines},
);

// Per-CPU reference counts on the running board, with its RCU: a killed
// reference is confirmed only after a grace period and released exactly once,
// at its last put; a reference born dead comes back with one reference.
#include <arch/timex.h>
#include <vorna/ktest.h>
#include <vorna/printk.h>
#include <vorna/percpu-refcount.h>
#include <vorna/rcupdate.h>

namespace {

int releases;
int confirms;

void count_release(percpu_ref *) { releases++; }
void count_confirm(percpu_ref *) { confirms++; }

bool percpu_mode(percpu_ref *ref) { return !(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD); }

void killed_releases_once()
{
	percpu_ref ref = {};

	releases = confirms = 0;
	KTEST_ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	KTEST_EXPECT(percpu_mode(&ref));
	percpu_ref_get(&ref);
	percpu_ref_get(&ref);

	// A reader that may still see per-CPU mode holds the confirmation back.
	rcu_read_lock();
	percpu_ref_kill_and_confirm(&ref, count_confirm);
	KTEST_EXPECT(percpu_ref_is_dying(&ref));
	KTEST_EXPECT_EQ(confirms, 0);
	rcu_read_unlock();
	rcu_barrier();
	KTEST_EXPECT_EQ(confirms, 1);
	KTEST_EXPECT_EQ(atomic_read(&ref.data->count), 2);
	KTEST_EXPECT(!percpu_ref_tryget_live(&ref));

	percpu_ref_put(&ref);
	KTEST_EXPECT_EQ(releases, 0);
	KTEST_EXPECT(!percpu_ref_is_zero(&ref));
	percpu_ref_put(&ref);
	KTEST_EXPECT_EQ(releases, 1);
	KTEST_EXPECT(percpu_ref_is_zero(&ref));
	KTEST_EXPECT(!percpu_ref_tryget(&ref));
	KTEST_EXPECT_EQ(releases, 1);

	percpu_ref_exit(&ref);
	KTEST_EXPECT(!ref.data);
	KTEST_EXPECT(percpu_ref_is_zero(&ref));
}

void dead_then_reinit()
{
	percpu_ref ref = {};

	releases = 0;
	KTEST_ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_INIT_DEAD, GFP_KERNEL), 0);
	KTEST_EXPECT(percpu_ref_is_zero(&ref));
	KTEST_EXPECT(!percpu_ref_tryget_live(&ref));

	percpu_ref_reinit(&ref);
	KTEST_EXPECT(percpu_mode(&ref));
	KTEST_EXPECT(!percpu_ref_is_dying(&ref));
	KTEST_EXPECT(!percpu_ref_is_zero(&ref));

	// The one reference: killing drops it, and the release follows.
	percpu_ref_kill(&ref);
	rcu_barrier();
	KTEST_EXPECT_EQ(releases, 1);
	KTEST_EXPECT(percpu_ref_is_zero(&ref));
	percpu_ref_exit(&ref);
}

// Forced atomic and back, which needs the counters kept.
void atomic_and_back()
{
	percpu_ref ref = {};

	releases = 0;
	KTEST_ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_switch_to_atomic_sync(&ref);
	KTEST_EXPECT(!percpu_mode(&ref));
	KTEST_EXPECT(!ref.data->confirm_switch);
	KTEST_EXPECT_EQ(atomic_read(&ref.data->count), 2);

	percpu_ref_switch_to_percpu(&ref);
	KTEST_EXPECT(percpu_mode(&ref));
	percpu_ref_put(&ref);
	percpu_ref_kill(&ref);
	rcu_barrier();
	KTEST_EXPECT_EQ(releases, 1);
	percpu_ref_exit(&ref);
}

constexpr unsigned int BENCH_OPS = 64;

// One get and one put, BENCH_OPS times, in the mode the reference is in.
unsigned long get_put_round(percpu_ref *ref)
{
	cycles_t start = get_cycles();

	for (unsigned int i = 0; i < BENCH_OPS; i++) {
		percpu_ref_get(ref);
		percpu_ref_put(ref);
	}
	return get_cycles() - start;
}

// What the per-CPU mode saves: a get and put pair on this processor's counter
// against the same pair on the shared count.
void get_put_cost()
{
	percpu_ref percpu = {}, shared = {};

	KTEST_ASSERT_EQ(percpu_ref_init(&percpu, count_release, 0, GFP_KERNEL), 0);
	KTEST_ASSERT_EQ(percpu_ref_init(&shared, count_release, PERCPU_REF_INIT_ATOMIC, GFP_KERNEL), 0);
	unsigned long local = ~0ul, atomic = ~0ul;

	for (int i = 0; i < KTEST_BENCH_ROUNDS; i++) {
		unsigned long c = get_put_round(&percpu);
		if (c < local)
			local = c;
		c = get_put_round(&shared);
		if (c < atomic)
			atomic = c;
	}
	ktest_bench_report("percpu_ref.percpu_get_put", local, BENCH_OPS);
	ktest_bench_report("percpu_ref.atomic_get_put", atomic, BENCH_OPS);
	KTEST_ASSERT(atomic);
	unsigned long ratio = local * 100 / atomic;
	printk(KERN_INFO "bench: percpu_ref.percpu_get_put: %lu.%02lu times percpu_ref.atomic_get_put\n",
	       ratio / 100, ratio % 100);
	percpu_ref_exit(&percpu);
	percpu_ref_exit(&shared);
}

}

KTEST_SUITE(percpu_ref_bench, "bench", {"percpu_ref.get_put", get_put_cost});

KTEST_SUITE(percpu_ref, "rcu",
	{"percpu_ref: a killed reference is released once, at its last put", killed_releases_once},
	{"percpu_ref: born dead, reinit gives one live reference", dead_then_reinit},
	{"percpu_ref: forced atomic and back", atomic_and_back},
);

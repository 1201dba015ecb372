// Run-once blocks. The work queue, static keys and module references are
// replaced by recording doubles, so that the test can see the deferred key
// disabling and run it when it chooses. Uses only the test subset that also
// runs on the target.
#ifdef VORNA_HOSTED
#include <barrier>
#include <thread>
#endif

#include <gtest/gtest.h>
#include <test_support.h>
#include <arch/irqflags.h>
#include <vorna/once.h>
#include <vorna/workqueue.h>

// Doubles of the neighbours the run-once code calls.
namespace {

work_item *queued[4];
unsigned int nr_queued;
workqueue *queued_on;
int queued_cpu;
int module_refs;
module *module_seen;
unsigned int keys_disabled;

void reset_doubles()
{
	nr_queued = 0;
	queued_on = nullptr;
	queued_cpu = -1;
	module_refs = 0;
	module_seen = nullptr;
	keys_disabled = 0;
}

// Runs the queued items as a worker would.
void run_queued()
{
	for (unsigned int i = 0; i < nr_queued; i++)
		queued[i]->func(queued[i]);
	nr_queued = 0;
}

}

bool queue_work_on(int cpu, workqueue *wq, work_item *work)
{
	if (nr_queued < 4)
		queued[nr_queued] = work;
	nr_queued++;
	queued_on = wq;
	queued_cpu = cpu;
	return true;
}

void static_key_disable(static_key *key)
{
	keys_disabled++;
	atomic_set(&key->enabled, 0);
}

void __module_get(module *mod)
{
	module_seen = mod;
	module_refs++;
}

void module_put(module *mod)
{
	EXPECT_EQ(mod, module_seen);
	module_refs--;
}

namespace {

int runs;
void body(int add) { runs += add; }

bool once_site() { return DO_ONCE(body, 1); }
bool sleepable_site() { return DO_ONCE_SLEEPABLE(body, 10); }

TEST(Once, RunsExactlyOnceAndDisablesTheKeyLater)
{
	long live = test_alloc_live();

	reset_doubles();
	runs = 0;
	test_irqs_disabled = false;
	EXPECT_TRUE(once_site());
	EXPECT_EQ(runs, 1);
	EXPECT_FALSE(test_irqs_disabled);
	EXPECT_EQ(test_locks_held(), 0);

	// The key is disabled only from the queued work, on an unbound queue.
	ASSERT_EQ(nr_queued, 1u);
	EXPECT_EQ(queued_on, system_unbound_wq);
	EXPECT_EQ(queued_cpu, WORK_CPU_UNBOUND);
	EXPECT_EQ(test_alloc_live(), live + 1);
	EXPECT_EQ(keys_disabled, 0u);

	// Until then later passes take the lock and find the block done.
	EXPECT_FALSE(once_site());
	EXPECT_EQ(runs, 1);
	EXPECT_EQ(nr_queued, 1u);

	run_queued();
	EXPECT_EQ(keys_disabled, 1u);
	EXPECT_EQ(module_refs, 0);
	EXPECT_EQ(test_alloc_live(), live);

	EXPECT_FALSE(once_site());
	EXPECT_EQ(runs, 1);
	EXPECT_EQ(nr_queued, 0u);
}

TEST(Once, SleepableForm)
{
	reset_doubles();
	runs = 0;
	EXPECT_TRUE(sleepable_site());
	EXPECT_FALSE(sleepable_site());
	EXPECT_EQ(runs, 10);
	ASSERT_EQ(nr_queued, 1u);
	run_queued();
	EXPECT_EQ(keys_disabled, 1u);
	EXPECT_FALSE(sleepable_site());
	EXPECT_EQ(runs, 10);
}

// Without memory for the deferred work the key stays enabled, and the block
// still runs only once.
TEST(Once, AllocationFailure)
{
	bool done = false;
	static_key key = STATIC_KEY_INIT_TRUE;
	unsigned long flags;

	reset_doubles();
	test_alloc_fail_nth(1);
	ASSERT_TRUE(__do_once_start(&done, &flags));
	__do_once_done(&done, &key, &flags, nullptr);
	test_alloc_reset();

	EXPECT_TRUE(done);
	EXPECT_EQ(nr_queued, 0u);
	EXPECT_EQ(module_refs, 0);
	EXPECT_TRUE(static_key_enabled(&key));
	EXPECT_FALSE(__do_once_start(&done, &flags));
	EXPECT_EQ(test_locks_held(), 0);
}

// The block runs with the lock held and interrupts off; the module stays
// referenced until its key has been disabled.
TEST(Once, LockInterruptsAndModuleReference)
{
	bool done = false;
	static_key key = STATIC_KEY_INIT_TRUE;
	module *mod = reinterpret_cast<module *>(0x2000);
	unsigned long flags;

	reset_doubles();
	test_irqs_disabled = false;
	ASSERT_TRUE(__do_once_start(&done, &flags));
	EXPECT_TRUE(test_irqs_disabled);
	EXPECT_EQ(test_locks_held(), 1);
	__do_once_done(&done, &key, &flags, mod);
	EXPECT_FALSE(test_irqs_disabled);
	EXPECT_EQ(test_locks_held(), 0);

	EXPECT_EQ(module_seen, mod);
	EXPECT_EQ(module_refs, 1);
	EXPECT_TRUE(static_key_enabled(&key));
	run_queued();
	EXPECT_EQ(module_refs, 0);
	EXPECT_FALSE(static_key_enabled(&key));
}

#ifdef VORNA_HOSTED
// Two CPUs racing into one block: it runs once and one caller gets true.
TEST(Once, TwoCallersRacing)
{
	constexpr int ROUNDS = 5000;
	std::barrier sync(2);
	bool done;
	static_key key;
	int wins[2] = {};

	auto attempt = [&](int who) {
		unsigned long flags;
		if (__do_once_start(&done, &flags)) {
			runs++;
			wins[who]++;
			__do_once_done(&done, &key, &flags, nullptr);
		}
	};

	reset_doubles();
	runs = 0;
	std::thread t([&] {
		for (int i = 0; i < ROUNDS; i++) {
			sync.arrive_and_wait();
			attempt(1);
			sync.arrive_and_wait();
			sync.arrive_and_wait();
		}
	});
	for (int i = 0; i < ROUNDS; i++) {
		done = false;
		key = STATIC_KEY_INIT_TRUE;
		sync.arrive_and_wait();
		attempt(0);
		sync.arrive_and_wait();
		ASSERT_EQ(runs, i + 1) << i;
		ASSERT_EQ(nr_queued, 1u) << i;
		run_queued();
		sync.arrive_and_wait();
	}
	t.join();
	EXPECT_EQ(wins[0] + wins[1], ROUNDS);
	EXPECT_EQ(test_locks_held(), 0);
}
#endif

}

// Sleepable RCU on the running board: a sleeping reader holds up its own
// domain's grace periods only, callbacks and barriers, polled cookies, and a
// cleanup refused while a callback is queued.
#include <arch/timex.h>
#include <vorna/completion.h>
#include <vorna/delay.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/sched.h>
#include <vorna/percpu_rwsem.h>
#include <vorna/srcu.h>

#include "internals.h"

namespace {

struct sleeper {
	srcu_struct *ssp;
	completion inside;
	bool left;
};

int sleep_in_reader(void *arg)
{
	auto *s = static_cast<sleeper *>(arg);
	int idx = srcu_read_lock(s->ssp);

	complete(&s->inside);
	msleep(200);
	WRITE_ONCE(s->left, true);
	srcu_read_unlock(s->ssp, idx);
	return ktest_sleep_until_stopped();
}

// Run the normal (not expedited) path too: the boot nesting expedites every
// grace period until in-kernel boot ends.
template <typename F> void with_normal_gps(F fn)
{
	for (int pass = 0; pass < 2; pass++) {
		if (pass)
			rcu_unexpedite_gp();
		fn();
		if (pass)
			rcu_expedite_gp();
	}
}

void sleeping_reader_holds_its_domain_only()
{
	srcu_struct a, b;

	KTEST_ASSERT(init_srcu_struct(&a) == 0);
	KTEST_ASSERT(init_srcu_struct(&b) == 0);
	with_normal_gps([&] {
		sleeper s = {&a, {}, false};
		init_completion(&s.inside);
		task_struct *t = kthread_create_on_node(sleep_in_reader, &s, -1, "ktest-srcu");
		KTEST_ASSERT(!IS_ERR(t));
		wake_up_process(t);
		wait_for_completion(&s.inside);
		synchronize_srcu(&b);
		KTEST_EXPECT(!READ_ONCE(s.left));
		synchronize_srcu(&a);
		KTEST_EXPECT(READ_ONCE(s.left));
		kthread_stop(t);
	});
	cleanup_srcu_struct(&a);
	cleanup_srcu_struct(&b);
	KTEST_EXPECT(a.srcu_sup == nullptr && b.srcu_sup == nullptr);
}

struct counted_cb {
	rcu_head head;
	int *count;
};

void count_cb(rcu_head *head)
{
	auto *c = container_of(head, &counted_cb::head);

	__atomic_fetch_add(c->count, 1, __ATOMIC_RELAXED);
}

void barrier_waits_for_callbacks()
{
	srcu_struct d;
	counted_cb cbs[5];
	int count = 0;

	KTEST_ASSERT(init_srcu_struct(&d) == 0);
	// No callbacks: returns at once.
	srcu_barrier(&d);
	// Callbacks queued inside a reader wait for it.
	int idx = srcu_read_lock(&d);
	for (auto &c : cbs) {
		c.count = &count;
		call_srcu(&d, &c.head, count_cb);
	}
	msleep(50);
	KTEST_EXPECT_EQ(READ_ONCE(count), 0);
	srcu_read_unlock(&d, idx);
	srcu_barrier(&d);
	KTEST_EXPECT_EQ(READ_ONCE(count), 5);
	cleanup_srcu_struct(&d);
	KTEST_EXPECT(d.srcu_sup == nullptr);
}

void polled_cookies()
{
	srcu_struct d;

	KTEST_ASSERT(init_srcu_struct(&d) == 0);
	KTEST_EXPECT(poll_state_synchronize_srcu(&d, RCU_GET_STATE_COMPLETED));
	unsigned long before = srcu_batches_completed(&d);
	KTEST_EXPECT_EQ(before, SRCU_GP_SEQ_INITIAL_VAL);
	unsigned long cookie = start_poll_synchronize_srcu(&d);
	KTEST_EXPECT_EQ(cookie, before + 4);
	KTEST_EXPECT(!poll_state_synchronize_srcu(&d, cookie));
	for (int i = 0; i < 500 && !poll_state_synchronize_srcu(&d, cookie); i++)
		msleep(2);
	KTEST_EXPECT(poll_state_synchronize_srcu(&d, cookie));
	KTEST_EXPECT_EQ(srcu_batches_completed(&d), cookie);
	// The stress-test view of the domain is its completed sequence.
	int flags = -1;
	unsigned long seq = 0;
	srcutorture_get_gp_data(&d, &flags, &seq);
	KTEST_EXPECT_EQ(flags, 0);
	KTEST_EXPECT_EQ(seq, cookie);
	// Far behind and far ahead of the sequence: done.
	KTEST_EXPECT(poll_state_synchronize_srcu(&d, cookie - 400));
	KTEST_EXPECT(poll_state_synchronize_srcu(&d, cookie + 100));
	KTEST_EXPECT(!poll_state_synchronize_srcu(&d, srcu_batches_completed(&d) + 8));
	// A hundred grace periods take the sequence through its wrap.
	for (int i = 0; i < 101; i++)
		synchronize_srcu(&d);
	KTEST_EXPECT(srcu_batches_completed(&d) < SRCU_GP_SEQ_INITIAL_VAL);
	cookie = get_state_synchronize_srcu(&d);
	KTEST_EXPECT(!poll_state_synchronize_srcu(&d, cookie));
	synchronize_srcu(&d);
	KTEST_EXPECT(poll_state_synchronize_srcu(&d, cookie));
	cleanup_srcu_struct(&d);
}

void cleanup_with_queued_callback_keeps_domain()
{
	srcu_struct d;
	counted_cb c;
	int count = 0;

	KTEST_ASSERT(init_srcu_struct(&d) == 0);
	c.count = &count;
	call_srcu(&d, &c.head, count_cb);
	// Warns and refuses: the domain stays usable.
	cleanup_srcu_struct(&d);
	KTEST_ASSERT(d.srcu_sup != nullptr && d.sda != nullptr);
	synchronize_srcu(&d);
	srcu_barrier(&d);
	KTEST_EXPECT_EQ(count, 1);
	cleanup_srcu_struct(&d);
	KTEST_EXPECT(d.srcu_sup == nullptr);
}

// With "srcutree.convert_to_big=2" the diagnostic print asks for the tree,
// which is built at the next grace-period end and then in use after one more
// end per size state; otherwise (sizing on contention) it leaves the domain small.
void sizes_step_to_big_after_print()
{
	srcu_struct d;
	counted_cb c;
	int count = 0;

	KTEST_ASSERT(init_srcu_struct(&d) == 0);
	srcu_torture_stats_print(&d, "ktest", "-srcu");
	if (READ_ONCE(d.srcu_sup->srcu_size_state) == SRCU_SIZE_SMALL) {
		synchronize_srcu(&d);
		KTEST_EXPECT_EQ(READ_ONCE(d.srcu_sup->srcu_size_state), SRCU_SIZE_SMALL);
		cleanup_srcu_struct(&d);
		return;
	}
	KTEST_EXPECT_EQ(READ_ONCE(d.srcu_sup->srcu_size_state), SRCU_SIZE_ALLOC);
	for (int want = SRCU_SIZE_WAIT_BARRIER; want <= SRCU_SIZE_BIG; want++) {
		synchronize_srcu(&d);
		KTEST_EXPECT_EQ(READ_ONCE(d.srcu_sup->srcu_size_state), want);
		KTEST_EXPECT(d.srcu_sup->node != nullptr);
	}
	srcu_torture_stats_print(&d, "ktest", "-srcu");
	// Callbacks and barriers through the tree of a big domain.
	c.count = &count;
	call_srcu(&d, &c.head, count_cb);
	srcu_barrier(&d);
	KTEST_EXPECT_EQ(count, 1);
	cleanup_srcu_struct(&d);
	KTEST_EXPECT(d.srcu_sup == nullptr);
}

// Read-side costs: a sleepable-RCU section and a per-CPU rwsem read section on
// their fast paths, each with nothing inside.
constexpr unsigned int read_batch = 64;

void read_side_cost()
{
	srcu_struct d;
	percpu_rw_semaphore sem;

	KTEST_ASSERT(init_srcu_struct(&d) == 0);
	KTEST_ASSERT(percpu_init_rwsem(&sem) == 0);
	ktest_bench("srcu.read_pair", read_batch, [&d] {
		cycles_t start = get_cycles();
		for (unsigned int i = 0; i < read_batch; i++)
			srcu_read_unlock(&d, srcu_read_lock(&d));
		return get_cycles() - start;
	});
	ktest_bench("percpu_rwsem.read_pair", read_batch, [&sem] {
		cycles_t start = get_cycles();
		for (unsigned int i = 0; i < read_batch; i++) {
			percpu_down_read(&sem);
			percpu_up_read(&sem);
		}
		return get_cycles() - start;
	});
	cleanup_srcu_struct(&d);
	percpu_free_rwsem(&sem);
}

}

KTEST_SUITE(srcu_bench, "bench", { "srcu.read_side", read_side_cost });

KTEST_SUITE(srcu, "rcu",
	{ "srcu_sleeping_reader_holds_its_domain_only", sleeping_reader_holds_its_domain_only },
	{ "srcu_barrier_waits_for_callbacks", barrier_waits_for_callbacks },
	{ "srcu_polled_cookies", polled_cookies },
	{ "srcu_cleanup_with_queued_callback_keeps_domain", cleanup_with_queued_callback_keeps_domain },
	{ "srcu_sizes_step_to_big_after_print", sizes_step_to_big_after_print });

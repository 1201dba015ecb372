// Tree RCU on the board: callbacks held back by a reader, boot-time expedited
// grace periods, normal ones through the grace-period thread across the
// counter's wrap, polled cookies, concurrent waiters and barriers.
#include <arch/timex.h>
#include <vorna/completion.h>
#include <vorna/delay.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kthread.h>
#include <vorna/ktest.h>
#include <vorna/moduleparam.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/printk.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/vmalloc.h>

#include "tree.h"

namespace {

struct flagged_cb {
	rcu_callback head;
	int ran;
};

void set_ran(rcu_callback *head)
{
	__atomic_store_n(&container_of(head, &flagged_cb::head)->ran, 1, __ATOMIC_RELEASE);
}

// Normal grace periods for the body's span (boot keeps them expedited).
template <typename Body> void with_normal_gps(Body body)
{
	rcu_unexpedite_gp();
	body();
	rcu_expedite_gp();
}

// Runs while the caller holds a reader; ticks come and go, the processor
// never switches.
void callback_waits_for_reader()
{
	flagged_cb cb = {};
	// The nodes see a grace period end before the global counter does (its
	// clean-up ends it last): callbacks follow the node.
	auto root_gp = [] { return rcu_seq_current(&rcu_get_root()->gp_seq); };

	rcu_read_lock();
	call_rcu(&cb.head, set_ran);
	unsigned long g = root_gp();
	mdelay(60);
	KTEST_EXPECT_EQ(__atomic_load_n(&cb.ran, __ATOMIC_ACQUIRE), 0);
	// No grace period can have ended while this processor stayed in the reader.
	KTEST_EXPECT(!rcu_seq_done(root_gp(), rcu_seq_snap_val(g)));
	rcu_read_unlock();
	rcu_barrier();
	KTEST_EXPECT_EQ(__atomic_load_n(&cb.ran, __ATOMIC_ACQUIRE), 1);
	KTEST_EXPECT(rcu_seq_done(root_gp(), rcu_seq_snap_val(g)));
}

void boot_grace_periods_are_expedited()
{
	KTEST_EXPECT(rcu_gp_is_expedited());
	KTEST_EXPECT(!rcu_inkernel_boot_has_ended());
	unsigned long e = rcu_exp_batches_completed();
	synchronize_rcu();
	KTEST_EXPECT(rcu_seq_done(rcu_exp_batches_completed(), rcu_seq_snap_val(e)));
}

// The counter starts 300 grace periods before its wrap through 0.
void normal_grace_periods_through_the_wrap()
{
	with_normal_gps([] {
		KTEST_EXPECT(!rcu_gp_is_expedited());
		unsigned long e = rcu_exp_batches_completed();
		unsigned long g = rcu_get_gp_seq();
		synchronize_rcu();
		KTEST_EXPECT(rcu_seq_done(rcu_get_gp_seq(), rcu_seq_snap_val(g)));
		KTEST_EXPECT_EQ(rcu_exp_batches_completed(), e);

		bool wrapped = false;
		for (int i = 0; i < 400 && !wrapped; i++) {
			unsigned long before = rcu_get_gp_seq();
			synchronize_rcu();
			wrapped = rcu_get_gp_seq() < before;
		}
		KTEST_EXPECT(wrapped);
		// Callbacks and cookies work on the far side.
		flagged_cb cb = {};
		unsigned long c = get_state_synchronize_rcu();
		call_rcu(&cb.head, set_ran);
		rcu_barrier();
		KTEST_EXPECT_EQ(cb.ran, 1);
		KTEST_EXPECT(poll_state_synchronize_rcu(c));
		KTEST_EXPECT(rcu_get_gp_seq() < RCU_SEQ_START);
	});
}

void polled_cookies()
{
	KTEST_EXPECT(poll_state_synchronize_rcu(RCU_GET_STATE_COMPLETED));
	with_normal_gps([] {
		unsigned long c = get_state_synchronize_rcu();
		rcu_full_cookie fc;
		get_state_synchronize_rcu_full(&fc);
		KTEST_EXPECT(!poll_state_synchronize_rcu(c));
		KTEST_EXPECT(!poll_state_synchronize_rcu_full(&fc));
		synchronize_rcu();
		KTEST_EXPECT(poll_state_synchronize_rcu(c));
		KTEST_EXPECT(poll_state_synchronize_rcu_full(&fc));

		// An expedited grace period completes a normal cookie too.
		c = get_state_synchronize_rcu();
		get_state_synchronize_rcu_full(&fc);
		KTEST_EXPECT(!poll_state_synchronize_rcu(c));
		synchronize_rcu_expedited();
		KTEST_EXPECT(poll_state_synchronize_rcu(c));
		KTEST_EXPECT(poll_state_synchronize_rcu_full(&fc));

		// A started poll completes without anyone waiting.
		c = start_poll_synchronize_rcu();
		for (int i = 0; i < 200 && !poll_state_synchronize_rcu(c); i++)
			schedule_timeout_uninterruptible(1);
		KTEST_EXPECT(poll_state_synchronize_rcu(c));
	});
}

// With preemption model "none" only a sleep switches tasks here.
void cond_synchronize_on_completed_cookie_does_not_sleep()
{
	with_normal_gps([] {
		unsigned long c = get_state_synchronize_rcu();
		synchronize_rcu();
		unsigned long long switches = nr_context_switches();
		cond_synchronize_rcu(c);
		cond_synchronize_rcu(RCU_GET_STATE_COMPLETED);
		KTEST_EXPECT_EQ(nr_context_switches(), switches);
		// A fresh cookie does wait.
		c = get_state_synchronize_rcu();
		cond_synchronize_rcu(c);
		KTEST_EXPECT(nr_context_switches() != switches);
		KTEST_EXPECT(poll_state_synchronize_rcu(c));
	});
}

constexpr int SYNC_CALLERS = 6;
atomic_t sync_returned;
completion sync_all_done;

int sync_caller(void *)
{
	synchronize_rcu();
	if (atomic_inc_return(&sync_returned) == SYNC_CALLERS)
		complete(&sync_all_done);
	return 0;
}

// More waiters than the grace-period thread wakes itself: the rest are
// woken by the clean-up work.
void six_concurrent_synchronize_rcu_return()
{
	with_normal_gps([] {
		atomic_set(&sync_returned, 0);
		init_completion(&sync_all_done);
		for (int i = 0; i < SYNC_CALLERS; i++) {
			task_struct *t = kthread_run(sync_caller, nullptr, "ktest_sync/%d", i);
			KTEST_EXPECT(!IS_ERR(t));
			if (IS_ERR(t))
				atomic_inc(&sync_returned);
		}
		KTEST_EXPECT(wait_for_completion_timeout(&sync_all_done, 10 * HZ));
		KTEST_EXPECT_EQ(atomic_read(&sync_returned), SYNC_CALLERS);
	});
}

void barrier_without_callbacks_needs_no_grace_period()
{
	// Background callbacks may be queued at any time: a run with none
	// queued anywhere is enough.
	bool quiet = ktest_within_tries(5, [] {
		rcu_barrier();
		unsigned long g = rcu_get_gp_seq();
		rcu_barrier();
		return rcu_get_gp_seq() == g;
	});
	KTEST_EXPECT(quiet);
}

atomic_t flood_ran;

void count_flood(rcu_callback *) { atomic_inc(&flood_ran); }

// 20,000 callbacks: the queue passes qhimark, the batch limit rises to
// 10,000 for the drain and falls back once the queue is short again.
void barrier_after_a_flood()
{
	constexpr int N = 20000;
	auto *heads = static_cast<rcu_callback *>(vmalloc(N * sizeof(rcu_callback)));

	KTEST_ASSERT(heads);
	atomic_set(&flood_ran, 0);
	for (int i = 0; i < N; i++)
		call_rcu(&heads[i], count_flood);
	rcu_barrier();
	KTEST_EXPECT_EQ(atomic_read(&flood_ran), N);
	// The barrier's callback wakes this thread from inside the batch; run
	// from an "rcuc" thread, the batch can be preempted before its end lowers
	// the limit, so give it a few ticks to finish.
	for (int i = 0; i < 10 && READ_ONCE(this_cpu_ptr(&rcu_data)->batch_limit) != 10; i++)
		schedule_timeout_uninterruptible(1);
	KTEST_EXPECT_EQ(this_cpu_ptr(&rcu_data)->batch_limit, 10);
	vfree(heads);
}

// The core runs in the soft interrupt, or in "rcuc/%u" threads when
// "rcutree.use_softirq=0" moved it there; the other suites' callbacks then
// ran in those threads.
void core_threads_follow_use_softirq()
{
	rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, 0);
	task_struct *t = READ_ONCE(rdp->core_thread);

	if (use_softirq) {
		KTEST_EXPECT(t == nullptr);
		return;
	}
	KTEST_ASSERT(t);
	KTEST_EXPECT(!strcmp(t->comm, "rcuc/0"));
	unsigned long invoked = READ_ONCE(rdp->cbs_invoked);
	flagged_cb cb = {};
	call_rcu(&cb.head, set_ran);
	rcu_barrier();
	KTEST_EXPECT_EQ(cb.ran, 1);
	// The barrier's callback wakes this thread from inside the batch, which
	// counts its callbacks at its end: give the thread a few ticks.
	for (int i = 0; i < 10 && READ_ONCE(rdp->cbs_invoked) <= invoked; i++)
		schedule_timeout_uninterruptible(1);
	KTEST_EXPECT(READ_ONCE(rdp->cbs_invoked) > invoked);
	KTEST_EXPECT(READ_ONCE(rdp->core_thread_status) != RCU_KTHREAD_STOPPED);
}

// "rcutree.kthread_prio" is clamped to 0..99 ("rcutree.kthread_prio=150"
// gives 99); the thread is "rcu_sched".
void gp_thread_and_kthread_prio()
{
	task_struct *t = READ_ONCE(rcu_state.gp_task);

	KTEST_ASSERT(t);
	KTEST_EXPECT(!strcmp(t->comm, "rcu_sched"));
	int prio = rcu_get_gp_kthreads_prio();
	KTEST_EXPECT(prio >= 0 && prio <= 99);
}

const kernel_param *find_param(const char *name)
{
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, name))
			return kp;
	return nullptr;
}

// Settings are clamped where they are read or written, and the clamped value
// is what the setting then holds.
void settings_clamped()
{
	struct {
		int set, jiffies, stored;
	} stall[] = { { 1, 3 * HZ, 3 }, { 1000, 300 * HZ, 300 }, { 60, 60 * HZ, 60 } };
	int saved = rcu_cpu_stall_timeout;
	for (auto &c : stall) {
		WRITE_ONCE(rcu_cpu_stall_timeout, c.set);
		KTEST_EXPECT_EQ(rcu_jiffies_till_stall_check(), c.jiffies);
		KTEST_EXPECT_EQ(rcu_cpu_stall_timeout, c.stored);
	}
	WRITE_ONCE(rcu_cpu_stall_timeout, saved);

	// 1 ms of expedited stall timeout is at least 2 jiffies, stored as 20 ms.
	WRITE_ONCE(rcu_exp_cpu_stall_timeout, 1);
	KTEST_EXPECT_EQ(rcu_exp_jiffies_till_stall_check(), 2ul);
	KTEST_EXPECT_EQ(rcu_exp_cpu_stall_timeout, 20);
	WRITE_ONCE(rcu_exp_cpu_stall_timeout, 0);

	const kernel_param *first = find_param("rcutree.jiffies_till_first_fqs");
	const kernel_param *next = find_param("rcutree.jiffies_till_next_fqs");
	KTEST_ASSERT(first && next);
	unsigned long saved_first = jiffies_till_first_fqs, saved_next = jiffies_till_next_fqs;
	KTEST_EXPECT_EQ(next->ops->set("0", next), 0);
	KTEST_EXPECT_EQ(jiffies_till_next_fqs, 1ul);
	KTEST_EXPECT_EQ(first->ops->set("500", first), 0);
	KTEST_EXPECT_EQ(jiffies_till_first_fqs, static_cast<unsigned long>(HZ));
	KTEST_EXPECT_EQ(jiffies_to_sched_qs, HZ + 2ul);
	KTEST_EXPECT(next->ops->set("x", next) < 0);
	KTEST_EXPECT_EQ(jiffies_till_next_fqs, 1ul);
	char buf[24];
	snprintf(buf, sizeof(buf), "%lu", saved_first);
	KTEST_EXPECT_EQ(first->ops->set(buf, first), 0);
	snprintf(buf, sizeof(buf), "%lu", saved_next);
	KTEST_EXPECT_EQ(next->ops->set(buf, next), 0);
	KTEST_EXPECT_EQ(jiffies_to_sched_qs, 10ul);
}

} // namespace

KTEST_SUITE(rcu_tree, "rcu",
	{ "settings_clamped", settings_clamped },
	{ "gp_thread_and_kthread_prio", gp_thread_and_kthread_prio },
	{ "core_threads_follow_use_softirq", core_threads_follow_use_softirq },
	{ "callback_waits_for_reader", callback_waits_for_reader },
	{ "boot_grace_periods_are_expedited", boot_grace_periods_are_expedited },
	{ "normal_grace_periods_through_the_wrap", normal_grace_periods_through_the_wrap },
	{ "polled_cookies", polled_cookies },
	{ "cond_synchronize_on_completed_cookie_does_not_sleep", cond_synchronize_on_completed_cookie_does_not_sleep },
	{ "six_concurrent_synchronize_rcu_return", six_concurrent_synchronize_rcu_return },
	{ "barrier_without_callbacks_needs_no_grace_period", barrier_without_callbacks_needs_no_grace_period },
	{ "barrier_after_a_flood", barrier_after_a_flood });

namespace {

// Expedited against normal grace periods after boot, one wait per round.
void expedited_against_normal()
{
	unsigned long exp = ~0ul, norm = ~0ul;

	for (int i = 0; i < 16; i++) {
		cycles_t start = get_cycles();
		synchronize_rcu_expedited();
		unsigned long c = get_cycles() - start;
		if (c < exp)
			exp = c;
	}
	ktest_bench_report("rcu.synchronize_rcu_expedited", exp, 1);
	with_normal_gps([&norm] {
		for (int i = 0; i < 16; i++) {
			cycles_t start = get_cycles();
			synchronize_rcu();
			unsigned long c = get_cycles() - start;
			if (c < norm)
				norm = c;
		}
	});
	ktest_bench_report("rcu.synchronize_rcu", norm, 1);
	KTEST_ASSERT(exp);
	unsigned long ratio = norm * 100 / exp;
	printk(KERN_INFO "bench: rcu.synchronize_rcu: %lu.%02lu times rcu.synchronize_rcu_expedited\n", ratio / 100,
	       ratio % 100);
	KTEST_EXPECT(norm > exp);
}

} // namespace

KTEST_SUITE(rcu_bench, "bench", { "rcu.synchronize", expedited_against_normal });

// Test images only, a boot of its own: "ktest_rcu_stall" lets the
// "rcu_stall" suite hold its processor for 5 s inside a grace period (run
// with "rcupdate.rcu_cpu_stall_timeout=3"): the stall is reported from the
// tick and the boot goes on.
static bool stall_wanted;

static int __init ktest_rcu_stall_setup(char *)
{
	stall_wanted = true;
	return 1;
}
__setup("ktest_rcu_stall", ktest_rcu_stall_setup);

extern unsigned int rcu_stall_count;

namespace {

completion stall_done;

int stall_spinner(void *)
{
	unsigned long c = start_poll_synchronize_rcu();

	// Yield, without sleeping through it, until the grace period starts.
	unsigned long give_up = jiffies + HZ;
	while (!rcu_seq_state(rcu_get_gp_seq()) && time_before(jiffies, give_up))
		schedule();
	// No rescheduling point for 5 s: the grace period cannot end.
	unsigned long end = jiffies + 5 * HZ;
	while (time_before(jiffies, end))
		barrier();
	cond_synchronize_rcu(c);
	complete(&stall_done);
	return 0;
}

void stall_reported_and_boot_goes_on()
{
	if (!stall_wanted)
		return;
	with_normal_gps([] {
		unsigned int before = READ_ONCE(rcu_stall_count);
		init_completion(&stall_done);
		task_struct *t = kthread_run(stall_spinner, nullptr, "ktest_stall");
		KTEST_ASSERT(!IS_ERR(t));
		wait_for_completion(&stall_done);
		KTEST_EXPECT(READ_ONCE(rcu_stall_count) > before);
		KTEST_EXPECT_EQ(rcu_jiffies_till_stall_check(), static_cast<int>(3 * HZ));
	});
}

} // namespace

KTEST_SUITE(rcu_stall, "rcu_stall", { "stall_reported_and_boot_goes_on", stall_reported_and_boot_goes_on });

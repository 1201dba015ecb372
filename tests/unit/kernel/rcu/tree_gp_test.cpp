// The grace-period thread's steps on two simulated processors: the test sets
// each processor's context-tracking word and jiffies, and scripts the thread's
// timed sleeps (a time-out, or an early wake-up) instead of running a thread.
#include <gtest/gtest.h>

#include <vorna/context_tracking.h>
#include <vorna/cpumask.h>
#include <vorna/jiffies.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/swait.h>

#include "kernel/rcu/tree.h"

namespace {

constexpr int MAX_SLEEPS = 100;
constexpr int KEPT = 16;

// One timed sleep of the thread: given the time-out asked for, returns the
// jiffies left (0: timed out).
long (*on_sleep)(long timeout);
long sleeps[KEPT];		// the first time-outs asked for, in order
int nsleeps;
bool runaway;			// the loop slept MAX_SLEEPS times
unsigned long kicks;		// processors asked to reschedule, as a mask

struct context_tracking *ct(int cpu) { return per_cpu_ptr(&context_tracking, cpu); }

long timed_out(long timeout)
{
	jiffies = jiffies + timeout;
	return 0;
}

}

// The thread's sleep and yield points: scripted or nothing to do.
long schedule_timeout(long timeout)
{
	if (nsleeps < KEPT)
		sleeps[nsleeps] = timeout;
	if (++nsleeps > MAX_SLEEPS && !runaway) {
		// A grace period that never ends: let it end, the test fails.
		runaway = true;
		atomic_add_return(2 * CT_WATCHING, &ct(0)->state);
		atomic_add_return(2 * CT_WATCHING, &ct(1)->state);
	}
	return on_sleep(timeout);
}
int __cond_resched() { return 0; }
void tasks_trace_note_qs(task_struct *) {}
void resched_cpu(int cpu) { kicks |= 1ul << cpu; }

namespace {

constexpr unsigned long FIRST_FQS = 3;
constexpr unsigned long NEXT_FQS = 3;
constexpr unsigned long TO_SCHED_QS = 10;

void set_cpu(int cpu) { current_thread_info()->cpu = cpu; }
rcu_cpu_data *rdp(int cpu) { return per_cpu_ptr(&rcu_data, cpu); }
// Idle: not watched; running in the kernel: watched.
void set_idle(int cpu, bool idle)
{
	int s = atomic_read(&ct(cpu)->state);
	if (idle == !(s & CT_WATCHING))
		return;
	atomic_add_return(CT_WATCHING, &ct(cpu)->state);
}

// One leaf for processors 0 and 1, both online and running in the kernel, no
// grace period yet; the thread runs on 0.
void setup()
{
	rcu_node *rnp = rcu_get_root();

	cpumask_set_cpu(1, &__cpu_possible_mask);
	cpumask_set_cpu(0, &__cpu_online_mask);
	jiffies = 1000;
	rcu_state.gp_seq = RCU_SEQ_START;
	rcu_state.gp_flags = 0;
	rcu_state.gp_state = RCU_GP_IDLE;
	rcu_state.cb_overload = rcu_state.cb_overload_next = 0;
	rcu_state.level[0] = rnp;
	rcu_state.level[1] = rnp + 1;
	init_swait_queue_head(&rcu_state.gp_wq);
	rnp->gp_seq = rnp->gp_seq_needed = rnp->completedqs = RCU_SEQ_START;
	rnp->cpu_lo = 0;
	rnp->cpu_hi = 1;
	rnp->qsmask = 0;
	rnp->qsmaskinit = rnp->qsmaskinitnext = rnp->fully_online_mask = 3;
	INIT_LIST_HEAD(&rnp->blocked_tasks);
	for (int cpu = 0; cpu < 2; cpu++) {
		rcu_cpu_data *r = rdp(cpu);
		r->leaf = rnp;
		r->leaf_bit = 1ul << cpu;
		r->cpu = cpu;
		r->gp_seq = r->gp_seq_needed = RCU_SEQ_START;
		r->urgent_qs = r->need_heavy_qs = false;
		r->stall_iw_gp_seq = RCU_SEQ_START;
		r->qlen_at_fqs_check = 0;
		r->fqs_count_snap = rcu_state.fqs_count;
		r->batch_limit = RCU_DEFAULT_BLIMIT;
		rcu_segcblist_init(&r->callbacks);
		ct(cpu)->nesting = 1;
		set_idle(cpu, false);
	}
	jiffies_till_first_fqs = FIRST_FQS;
	jiffies_till_next_fqs = NEXT_FQS;
	jiffies_to_sched_qs = TO_SCHED_QS;
	nsleeps = 0;
	runaway = false;
	kicks = 0;
	on_sleep = timed_out;
	set_cpu(0);
}

// Starts a grace period as the thread does on a request, on processor cpu.
bool start_gp(int cpu = 0)
{
	set_cpu(cpu);
	rcu_state.gp_flags = RCU_GP_FLAG_INIT;
	bool started = rcu_gp_init();
	set_cpu(0);
	return started && rcu_seq_state(rcu_state.gp_seq) == 1;
}

// The scans until the grace period's processors are all reported.
void fqs_loop()
{
	rcu_gp_fqs_loop();
	EXPECT_FALSE(runaway);
	EXPECT_EQ(rcu_get_root()->qsmask, 0ul);
}

void no_op(rcu_head *) {}

}

TEST(RcuTreeGp, WakeUpWithoutRequestStartsNothing)
{
	setup();
	unsigned long seq = rcu_state.gp_seq;

	EXPECT_FALSE(rcu_gp_init());
	EXPECT_EQ(rcu_state.gp_seq, seq);
	EXPECT_EQ(rcu_get_root()->qsmask, 0ul);
}

TEST(RcuTreeGp, AllIdleEndsAfterOneScan)
{
	setup();
	unsigned long seq = rcu_state.gp_seq;

	set_idle(0, true);
	set_idle(1, true);
	ASSERT_TRUE(start_gp());
	EXPECT_EQ(rcu_get_root()->qsmask, 3ul);
	unsigned long fqs = rcu_state.fqs_count;
	fqs_loop();
	EXPECT_EQ(rcu_state.fqs_count - fqs, 1ul);
	EXPECT_EQ(nsleeps, 1);
	EXPECT_EQ(sleeps[0], static_cast<long>(FIRST_FQS));
	rcu_gp_cleanup();
	EXPECT_EQ(rcu_state.gp_seq, rcu_seq_endval(rcu_seq_started(seq)));
	EXPECT_EQ(rcu_state.gp_state, RCU_GP_IDLE);
}

namespace {

// What processor 1's flags were before each sleep, against the time since
// the grace period started.
struct flag_sample {
	unsigned long elapsed;
	bool urgent, heavy;
};
flag_sample samples[KEPT];
int nsamples;
unsigned long gp_started;

long busy_sleep(long timeout)
{
	rcu_cpu_data *r = rdp(1);

	if (nsamples < KEPT)
		samples[nsamples++] = { jiffies - gp_started, r->urgent_qs, r->need_heavy_qs };
	if (r->need_heavy_qs) {
		// A context switch on 1 answers the heavy request with a momentary
		// idle that the next scan sees.
		set_cpu(1);
		rcu_note_context_switch(false);
		set_cpu(0);
	}
	return timed_out(timeout);
}

}

// Processor 1 keeps running in the kernel; 0 is idle.
TEST(RcuTreeGp, BusyProcessorIsAskedUrgentlyThenHeavily)
{
	setup();
	nsamples = 0;
	set_idle(0, true);
	ASSERT_TRUE(start_gp());
	gp_started = jiffies;
	on_sleep = busy_sleep;
	fqs_loop();

	ASSERT_GE(nsamples, 3);
	bool was_urgent_only = false;
	for (int i = 0; i < nsamples; i++) {
		const flag_sample &s = samples[i];
		// The scan that set the flags ran at this time, after the sleep before.
		bool scanned = s.elapsed > 0;
		EXPECT_EQ(s.urgent, scanned && s.elapsed > TO_SCHED_QS) << " at " << s.elapsed;
		EXPECT_EQ(s.heavy, scanned && s.elapsed > 2 * TO_SCHED_QS) << " at " << s.elapsed;
		was_urgent_only |= s.urgent && !s.heavy;
	}
	EXPECT_TRUE(was_urgent_only);
	EXPECT_TRUE(samples[nsamples - 1].heavy);
	// The report clears the requests.
	EXPECT_FALSE(rdp(1)->urgent_qs);
	EXPECT_FALSE(rdp(1)->need_heavy_qs);
	EXPECT_EQ(kicks, 0ul);
}

// A context switch while only urgent_qs is set is an ordinary quiescent state:
// it does not change the word the scan watches.
TEST(RcuTreeGp, UrgentOnlyContextSwitchLeavesWordAlone)
{
	setup();
	int before = atomic_read(&ct(1)->state);

	rdp(1)->urgent_qs = true;
	set_cpu(1);
	rcu_note_context_switch(false);
	set_cpu(0);
	EXPECT_FALSE(rdp(1)->urgent_qs);
	EXPECT_EQ(atomic_read(&ct(1)->state), before);
}

namespace {

unsigned long seen_deadline[2], seen_kick[2];

long stray_sleep(long timeout)
{
	int n = nsleeps - 1;

	if (n < 2) {
		seen_deadline[n] = rcu_state.next_fqs_time;
		seen_kick[n] = rcu_state.kick_time;
	}
	if (n == 0) {
		// Back early with the sleep over, nothing flagged.
		jiffies = jiffies + 1;
		return 0;
	}
	// Both go idle so that the coming scan ends the grace period.
	set_idle(0, true);
	set_idle(1, true);
	return timed_out(timeout);
}

}

// A wake-up before the deadline with nothing to do sleeps again for the time
// left, and the scan runs at the first deadline.
TEST(RcuTreeGp, StrayWakeUpKeepsDeadline)
{
	setup();
	ASSERT_TRUE(start_gp());
	unsigned long deadline = jiffies + FIRST_FQS;
	// The stall check's kick time stays with the first deadline too.
	unsigned long kick = jiffies + 3 * FIRST_FQS;
	on_sleep = stray_sleep;
	unsigned long fqs = rcu_state.fqs_count;
	fqs_loop();

	ASSERT_EQ(nsleeps, 2);
	EXPECT_EQ(sleeps[0], static_cast<long>(FIRST_FQS));
	EXPECT_EQ(sleeps[1], static_cast<long>(FIRST_FQS - 1));
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(seen_deadline[i], deadline) << " sleep " << i;
		EXPECT_EQ(seen_kick[i], kick) << " sleep " << i;
	}
	EXPECT_EQ(jiffies, deadline);
	EXPECT_EQ(rcu_state.fqs_count - fqs, 1ul);
}

// Processor 1 notices grace period n, which its callback then waits behind,
// sleeps through the rest of n and all of n+1, and on noticing n+2 finds the
// callback done; one queued meanwhile waits on.
TEST(RcuTreeGp, MissedGracePeriodAdvancesPastBoth)
{
	setup();
	rcu_head early, late;
	rcu_segcblist *cbs = &rdp(1)->callbacks;

	rcu_segcblist_enqueue(cbs, &early);
	ASSERT_TRUE(start_gp(1));
	EXPECT_EQ(rdp(1)->gp_seq, rcu_state.gp_seq);
	EXPECT_FALSE(rcu_segcblist_ready_cbs(cbs));
	rcu_segcblist_enqueue(cbs, &late);
	set_idle(0, true);
	set_idle(1, true);
	fqs_loop();
	rcu_gp_cleanup();
	ASSERT_TRUE(start_gp(0));
	fqs_loop();
	rcu_gp_cleanup();
	EXPECT_FALSE(rcu_segcblist_ready_cbs(cbs));

	ASSERT_TRUE(start_gp(1));
	EXPECT_EQ(rcu_segcblist_get_seglen(cbs, RCU_DONE_TAIL), 1);
	EXPECT_EQ(rcu_segcblist_first_pend_cb(cbs), &late);
	EXPECT_EQ(rdp(1)->gp_seq, rcu_state.gp_seq);
	EXPECT_TRUE(rdp(1)->no_qs_norm);
}

namespace {

constexpr long QHIMARK = DEFAULT_RCU_QHIMARK;
rcu_head flood[QHIMARK + 1];
unsigned long flood_fqs, flood_start, flood_scans;
bool flood_flag_left;

long flood_sleep(long timeout)
{
	if (nsleeps == 1) {
		flood_scans = rcu_state.fqs_count - flood_fqs;
		flood_start = jiffies - flood_start;
		flood_flag_left = rcu_state.gp_flags & RCU_GP_FLAG_FQS;
	}
	set_idle(0, true);
	set_idle(1, true);
	return timed_out(timeout);
}

}

// More than qhimark callbacks queued during a grace period force a scan: the
// thread scans at once instead of waiting for its deadline.
TEST(RcuTreeGp, CallbackFloodForcesScan)
{
	setup();
	ASSERT_TRUE(start_gp());
	for (long i = 0; i < QHIMARK; i++)
		call_rcu(&flood[i], no_op);
	EXPECT_FALSE(rcu_state.gp_flags & RCU_GP_FLAG_FQS);
	call_rcu(&flood[QHIMARK], no_op);
	EXPECT_TRUE(rcu_state.gp_flags & RCU_GP_FLAG_FQS);
	EXPECT_EQ(rdp(0)->batch_limit, DEFAULT_MAX_RCU_BLIMIT);
	EXPECT_EQ(rdp(0)->qlen_at_fqs_check, QHIMARK + 1);

	flood_fqs = rcu_state.fqs_count;
	flood_start = jiffies;
	on_sleep = flood_sleep;
	fqs_loop();
	// One scan before the first sleep, with no time passed and the flag spent.
	EXPECT_EQ(flood_scans, 1ul);
	EXPECT_EQ(flood_start, 0ul);
	EXPECT_FALSE(flood_flag_left);
	EXPECT_EQ(nsleeps, 1);
	EXPECT_EQ(sleeps[0], static_cast<long>(NEXT_FQS));
}

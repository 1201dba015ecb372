// CPU time: the tick's categories, and cputime_adjust over random sample
// sequences against a 128-bit reference split, with both reported parts
// monotonic and adding up to the run time.
#include <gtest/gtest.h>

#include "kernel/sched/sched.h"

#include <vorna/cputime.h>
#include <vorna/kernel_stat.h>
#include <vorna/preempt.h>

DEFINE_PER_CPU(rq, runqueues);
rq *task_rq_lock(task_struct *p, rq_lock_state *) { return task_rq(p); }
void task_rq_unlock(rq *, task_struct *, rq_lock_state *) {}
u64 task_sched_runtime(task_struct *p) { return p->se.sum_exec_runtime; }

namespace {

// floor(a * b / c) through a 128-bit product and a bitwise long division.
u64 mul_div_128(u64 a, u64 b, u64 c)
{
	u64 a_hi = a >> 32, a_lo = a & 0xffffffffu, b_hi = b >> 32, b_lo = b & 0xffffffffu;
	u64 lo = a_lo * b_lo, m1 = a_hi * b_lo, m2 = a_lo * b_hi, hi = a_hi * b_hi;
	u64 carry = ((lo >> 32) + (m1 & 0xffffffffu) + (m2 & 0xffffffffu)) >> 32;
	hi += (m1 >> 32) + (m2 >> 32) + carry;
	lo += (m1 << 32) + (m2 << 32);
	u64 q = 0, r = 0;
	for (int i = 127; i >= 0; i--) {
		bool top = r >> 63;
		r = (r << 1) | ((i >= 64 ? hi >> (i - 64) : lo >> i) & 1);
		q <<= 1;
		if (top || r >= c) {
			r -= c;
			q |= 1;
		}
	}
	return q;
}

u64 next_random(u64 *s)
{
	*s ^= *s << 13;
	*s ^= *s >> 7;
	*s ^= *s << 17;
	return *s;
}

TEST(cputime, adjust_matches_the_128_bit_split_and_never_goes_back)
{
	u64 seed = 0x2545f4914f6cdd1dull;
	for (int seq = 0; seq < 300; seq++) {
		cputime_snapshot snap{};
		task_cputime s{};
		u64 prev_ut = 0, prev_st = 0;
		// Large scales too: products beyond 64 bits (sums stay below 2^62).
		unsigned shift = static_cast<unsigned>(next_random(&seed) % 31);
		for (int step = 0; step < 60; step++) {
			u64 r = next_random(&seed);
			if (r & 1)
				s.stime += (r >> 8) % 20000000ull << shift;
			if (r & 2)
				s.utime += (r >> 24) % 20000000ull << shift;
			// Run time mostly grows; now and then an older sample arrives.
			if ((r & 0x70) == 0 && s.sum_exec_runtime > 1000)
				s.sum_exec_runtime -= 1000;
			else
				s.sum_exec_runtime += (r >> 40) % 30000000ull << shift;

			u64 ut, st;
			cputime_adjust(&s, &snap, &ut, &st);
			ASSERT_GE(ut, prev_ut);
			ASSERT_GE(st, prev_st);
			u64 rtime = s.sum_exec_runtime;
			if (prev_ut + prev_st >= rtime) {
				ASSERT_EQ(ut, prev_ut);
				ASSERT_EQ(st, prev_st);
				continue;
			}
			ASSERT_EQ(ut + st, rtime);
			// The reference: the proportional split, then held monotonic.
			u64 want_st = s.stime == 0 ? 0
				      : s.utime == 0 ? rtime
						     : mul_div_128(s.stime, rtime, s.stime + s.utime);
			if (want_st < prev_st)
				want_st = prev_st;
			if (rtime - want_st < prev_ut)
				want_st = rtime - prev_ut;
			ASSERT_EQ(st, want_st) << seq << " " << step;
			prev_ut = ut;
			prev_st = st;
		}
	}
}

TEST(cputime, adjust_edges)
{
	cputime_snapshot snap{};
	u64 ut, st;

	// Never a system tick: everything is user time.
	task_cputime s = { 0, 50000000, 73000000 };
	cputime_adjust(&s, &snap, &ut, &st);
	EXPECT_EQ(ut, 73000000u);
	EXPECT_EQ(st, 0u);

	// System time reported as 30 ms is never reported lower.
	snap = {};
	s = { 10000000, 10000000, 60000000 };
	cputime_adjust(&s, &snap, &ut, &st);
	EXPECT_EQ(st, 30000000u);
	s = { 10000000, 90000000, 70000000 };
	cputime_adjust(&s, &snap, &ut, &st);
	EXPECT_EQ(st, 30000000u);
	EXPECT_EQ(ut, 40000000u);

	// Near the top of the 64-bit range the product needs 128 bits.
	snap = {};
	s = { 3ull << 60, 1ull << 60, ~0ull >> 1 };
	cputime_adjust(&s, &snap, &ut, &st);
	EXPECT_EQ(st, mul_div_128(3ull << 60, ~0ull >> 1, 4ull << 60));
	EXPECT_EQ(ut + st, ~0ull >> 1);
}

u64 stat(int index) { return this_cpu_ptr(&kcpustat)->cpustat[index]; }

TEST(cputime, tick_categories)
{
	rq *r = this_rq();
	task_struct idle{}, t{};
	r->idle = &idle;
	t.nice_prio = 120;
	idle.nice_prio = 120;
	int *pc = &current_thread_info()->preempt_count;
	int saved = *pc;

	struct Case {
		task_struct *p;
		int user, nice, preempt, iowait, index;
		u64 task_utime, task_stime;
	} cases[] = {
		{ &t, 1, 0, HARDIRQ_OFFSET, 0, CPUTIME_USER, TICK_NSEC, 0 },
		{ &t, 1, 5, HARDIRQ_OFFSET, 0, CPUTIME_NICE, TICK_NSEC, 0 },
		{ &t, 1, -3, HARDIRQ_OFFSET, 0, CPUTIME_USER, TICK_NSEC, 0 },
		{ &t, 0, 0, HARDIRQ_OFFSET, 0, CPUTIME_SYSTEM, 0, TICK_NSEC },
		{ &t, 0, 0, HARDIRQ_OFFSET + SOFTIRQ_OFFSET, 0, CPUTIME_SOFTIRQ, 0, TICK_NSEC },
		{ &t, 0, 0, 2 * HARDIRQ_OFFSET, 0, CPUTIME_IRQ, 0, TICK_NSEC },
		{ &idle, 0, 0, HARDIRQ_OFFSET, 0, CPUTIME_IDLE, 0, 0 },
		{ &idle, 0, 0, HARDIRQ_OFFSET, 2, CPUTIME_IOWAIT, 0, 0 },
		{ &idle, 0, 0, HARDIRQ_OFFSET + SOFTIRQ_OFFSET, 0, CPUTIME_SOFTIRQ, 0, TICK_NSEC },
	};
	for (const Case &c : cases) {
		c.p->nice_prio = 120 + c.nice;
		c.p->utime = c.p->stime = 0;
		atomic_set(&r->nr_iowait, c.iowait);
		*pc = c.preempt;
		u64 before[NR_STATS];
		for (int i = 0; i < NR_STATS; i++)
			before[i] = stat(i);
		account_process_tick(c.p, c.user);
		*pc = saved;
		for (int i = 0; i < NR_STATS; i++)
			EXPECT_EQ(stat(i) - before[i], i == c.index ? TICK_NSEC : 0u)
				<< "case " << (&c - cases) << " index " << i;
		EXPECT_EQ(c.p->utime, c.task_utime) << "case " << (&c - cases);
		EXPECT_EQ(c.p->stime, c.task_stime) << "case " << (&c - cases);
	}
	atomic_set(&r->nr_iowait, 0);
	r->idle = nullptr;
}

TEST(cputime, guest_time_is_user_time_too)
{
	task_struct t{};
	t.flags = TASK_VCPU;
	t.nice_prio = 125;
	u64 nice = stat(CPUTIME_NICE), guest_nice = stat(CPUTIME_GUEST_NICE);
	int *pc = &current_thread_info()->preempt_count;
	int saved = *pc;

	*pc = HARDIRQ_OFFSET;
	account_process_tick(&t, 0);
	*pc = saved;
	EXPECT_EQ(t.utime, TICK_NSEC);
	EXPECT_EQ(t.guest_time, TICK_NSEC);
	EXPECT_EQ(t.stime, 0u);
	EXPECT_EQ(stat(CPUTIME_NICE) - nice, TICK_NSEC);
	EXPECT_EQ(stat(CPUTIME_GUEST_NICE) - guest_nice, TICK_NSEC);
}

}

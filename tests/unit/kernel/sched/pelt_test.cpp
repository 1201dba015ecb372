// Load tracking against the closed form: the decay y^n with y = 2^(-1/32)
// from a 62-bit table of the fractional powers (y^32 = 1/2 is a shift), the
// accumulation against the geometric series, and the averages of entities and
// queues on a stand-in run queue driven through whole scenarios.
#include <gtest/gtest.h>

#include "kernel/sched/pelt.h"

#include <warn_record.h>

// The stand-in surroundings of pelt.cpp.
u32 sysctl_sched_features = SCHED_FEAT_BOOT;
cpumask __cpu_active_mask = { { 1 } };
DEFINE_PER_CPU(rq, runqueues);
task_group root_task_group;
const scheduling_class stop_class_table{}, deadline_class_table{}, realtime_class_table{}, fair_class_table{},
	idle_class_table{};
void assert_clock_updated(rq *) {}
u64 sched_clock_cpu(int) { return 0; }
void raw_spin_rq_lock_nested(rq *, int) {}
void raw_spin_rq_unlock(rq *) {}
void rq_pin_lock(rq *, rq_lock_state *) {}
void rq_unpin_lock(rq *, rq_lock_state *) {}
void update_rq_clock(rq *) {}

namespace {

// floor(2^62 * 2^(-r/32)), r = 0..31.
constexpr u64 frac_pow[32] = {
	0x4000000000000000ull, 0x3ea0ecb6dc8a80ceull, 0x3d495f454921b30bull, 0x3bf92e66f736bd72ull,
	0x3ab031b9f7490e4bull, 0x396e41b9df20d22aull, 0x383337bb0aa53844ull, 0x36feede5f6bc8dd5ull,
	0x35d13f32b5a75abdull, 0x34aa07647c4ab916ull, 0x3389230547e12038ull, 0x326e6f619b8bc9e8ull,
	0x3159ca845541b6b7ull, 0x304b1332999c2515ull, 0x2f4228e7d6030dafull, 0x2e3eebd1d8bee7baull,
	0x2d413cccfe779921ull, 0x2c48fd6074ab0963ull, 0x2b560fba90a852b1ull, 0x2a6856ad3a9f03beull,
	0x297fb5aa6c544e3aull, 0x289c10c0c3125a06ull, 0x27bd4c982468446bull, 0x26e34e6e7553954eull,
	0x260dfc14636e2a5bull, 0x253d3bea3fbdc258ull, 0x2470f4dceac470cdull, 0x23a90e62d17354f0ull,
	0x22e57078faa2f5b9ull, 0x222603a024b6a149ull, 0x216ab0d9f3121ec5ull, 0x20b361a62b0ae875ull,
};

// floor(v * y^n) from a 128-bit product (on both test tiers).
u64 exact_decay(u64 v, u64 n)
{
	u64 f = frac_pow[n % 32];
	u64 a = v >> 32, b = v & 0xffffffffu, c = f >> 32, d = f & 0xffffffffu;
	u64 lo = b * d, mid1 = a * d, mid2 = b * c, hi = a * c;
	u64 carry = ((lo >> 32) + (mid1 & 0xffffffffu) + (mid2 & 0xffffffffu)) >> 32;
	hi += (mid1 >> 32) + (mid2 >> 32) + carry;
	lo += (mid1 << 32) + (mid2 << 32);
	unsigned shift = 62 + static_cast<unsigned>(n / 32);
	if (shift >= 128)
		return 0;
	if (shift >= 64)
		return hi >> (shift - 64);
	return (hi << (64 - shift)) | (lo >> shift);
}

u64 next_random(u64 *s)
{
	*s ^= *s << 13;
	*s ^= *s >> 7;
	*s ^= *s << 17;
	return *s;
}

TEST(pelt, decay_load_follows_the_closed_form)
{
	u64 seed = 0x9e3779b97f4a7c15ull;
	for (int i = 0; i < 20000; i++) {
		u64 v = next_random(&seed) >> (next_random(&seed) % 64);
		u64 n = next_random(&seed) % 2017;
		u64 got = decay_load(v, n), want = exact_decay(v, n);
		// The table entries are 32-bit: v * 2^-31 plus the shift's rounding.
		u64 slack = ((v >> (n / 32)) >> 31) + 2;
		ASSERT_LE(got, want + 1) << v << " " << n;
		ASSERT_GE(got + slack, want) << v << " " << n;
	}
	// y^32 = 1/2, y^64 = 1/4.
	EXPECT_EQ(decay_load(1ull << 40, 32), (1ull << 39) - (1ull << 7));
	EXPECT_EQ(decay_load(1024, 64), 255u);
	// Beyond 2016 periods nothing is left, not even of the largest value.
	EXPECT_EQ(decay_load(~0ull, 2017), 0u);
	EXPECT_EQ(decay_load(~0ull, 1ull << 40), 0u);
	EXPECT_EQ(decay_load(~0ull, 2000), 2u);
	EXPECT_EQ(decay_load(12345, 0), 12344u);
}

TEST(pelt, segments_follow_the_geometric_series)
{
	// 1024 * (y + ... + y^(p-1)) + d1 * y^p + d3, in 2^-40 fixed point.
	const u32 d1_cases[] = { 1, 300, 1024 };
	for (u64 p = 1; p <= 400; p++) {
		for (u32 d1 : d1_cases) {
			u32 d3 = static_cast<u32>((p * 37) % 1024);
			u64 series = 0;
			for (u64 k = 1; k < p; k++)
				series += 1024 * (exact_decay(1ull << 40, k));
			u64 want = ((series + d1 * exact_decay(1ull << 40, p)) >> 40) + d3;
			u64 got = __accumulate_pelt_segments(p, d1, d3);
			// LOAD_AVG_MAX is the truncated sum, 47742 against 1024 / (1 - y)
			// = 47788.4: the middle part may fall short by up to 46 * y.
			ASSERT_LE(got, want + 2) << p << " " << d1;
			ASSERT_GE(got + 48, want) << p << " " << d1;
		}
	}
}

// A run queue with one queue and one task entity, time in ns.
struct Fixture {
	rq *r = cpu_rq(0);
	cfs_rq *q = &r->fair_rq;
	schedulable_entity se{};
	u64 now = 1ull << 30;

	Fixture()
	{
		*r = rq{};
		r->cpu = 0;
		q->owner_rq = r;
		q->group = &root_task_group;
		se.load.weight = 1024;
		se.queue_cfs_rq = q;
		init_entity_runnable_average(&se);
		set_clock(now);
	}
	void set_clock(u64 t)
	{
		now = t;
		r->clock_load_track = t;
	}
	// The entity queued and running.
	void start()
	{
		update_load_avg(q, &se, UPDATE_TG | DO_ATTACH);
		se.on_queue = 1;
		q->load.weight += se.load.weight;
		q->h_nr_runnable++;
		q->running_entity = &se;
	}
	void stop()
	{
		update_load_avg(q, &se, UPDATE_TG);
		q->running_entity = nullptr;
		se.on_queue = 0;
		q->load.weight -= se.load.weight;
		q->h_nr_runnable--;
	}
	void advance(u64 ns, u64 step)
	{
		for (u64 t = 0; t < ns; t += step) {
			set_clock(now + step);
			update_load_avg(q, &se, UPDATE_TG);
		}
	}
};

TEST(pelt, always_running_entity_saturates_and_halves_in_32_idle_periods)
{
	Fixture f;

	f.start();
	f.advance(3000ull * 1024 * 1024, 1000000);
	EXPECT_GE(f.se.avg.util_avg, 1023u);
	EXPECT_LE(f.se.avg.util_avg, 1024u);
	EXPECT_LE(f.se.avg.util_sum, 1024u * LOAD_AVG_MAX);
	EXPECT_GE(f.se.avg.util_sum, 1024u * (LOAD_AVG_MAX - 1100));
	EXPECT_GE(f.se.avg.load_avg, 1023u);
	EXPECT_LE(f.se.avg.load_avg, 1024u);
	EXPECT_GE(f.q->avg.util_avg, 1023u);
	EXPECT_GE(f.se.avg.runnable_avg, 1023u);
	u32 full = f.se.avg.util_avg;

	// Blocked for 32 periods (the queue ages with it).
	f.stop();
	f.set_clock(f.now + 32ull * 1024 * 1024);
	update_load_avg(f.q, &f.se, 0);
	EXPECT_GE(f.se.avg.util_avg, full / 2 - 2);
	EXPECT_LE(f.se.avg.util_avg, full / 2 + 1);
	EXPECT_GE(f.q->avg.util_avg, full / 2 - 2);
	EXPECT_LE(f.q->avg.util_avg, full / 2 + 1);
}

TEST(pelt, less_than_one_unit_changes_nothing_and_time_going_back_restarts)
{
	Fixture f;

	f.start();
	f.advance(10ull * 1024 * 1024, 1024 * 1024);
	sched_avg before = f.se.avg;
	f.set_clock(f.now + 1023);
	EXPECT_EQ(__update_load_avg_se(f.now, f.q, &f.se), 0);
	EXPECT_EQ(f.se.avg.util_sum, before.util_sum);
	EXPECT_EQ(f.se.avg.last_update_time, before.last_update_time);
	EXPECT_EQ(__update_load_avg_se(before.last_update_time - 5000, f.q, &f.se), 0);
	EXPECT_EQ(f.se.avg.last_update_time, before.last_update_time - 5000);
	EXPECT_EQ(f.se.avg.util_sum, before.util_sum);
}

TEST(pelt, new_task_estimate_from_its_queue)
{
	Fixture f;
	task_struct p{};
	p.class_ops = &fair_class_table;
	p.se.load.weight = 1024;
	p.se.queue_cfs_rq = f.q;

	init_entity_runnable_average(&p.se);
	EXPECT_EQ(p.se.avg.load_avg, 1024u);
	post_init_entity_util_avg(&p);
	EXPECT_EQ(p.se.avg.util_avg, 512u);
	EXPECT_EQ(p.se.avg.runnable_avg, 512u);

	f.q->avg.util_avg = 1000;
	f.q->avg.load_avg = 1024;
	init_entity_runnable_average(&p.se);
	post_init_entity_util_avg(&p);
	EXPECT_EQ(p.se.avg.util_avg, 12u);

	// A lightly loaded queue: the share of the queue's utilisation by weight.
	f.q->avg.util_avg = 200;
	f.q->avg.load_avg = 2047;
	init_entity_runnable_average(&p.se);
	post_init_entity_util_avg(&p);
	EXPECT_EQ(p.se.avg.util_avg, 100u);

	// Not fair: only the clock is taken.
	p.class_ops = &realtime_class_table;
	init_entity_runnable_average(&p.se);
	post_init_entity_util_avg(&p);
	EXPECT_EQ(p.se.avg.util_avg, 0u);
	EXPECT_EQ(p.se.avg.last_update_time, f.now);
}

TEST(pelt, removed_load_larger_than_the_queue_leaves_zero)
{
	Fixture f;

	f.start();
	f.advance(200ull * 1024 * 1024, 1000000);
	f.stop();
	// The queue has lost part of its sums to decay, the entity's share is
	// then taken out twice over: never below zero.
	schedulable_entity other = f.se;
	other.avg.load_avg = f.q->avg.load_avg + 500;
	other.avg.util_avg = f.q->avg.util_avg + 500;
	other.avg.runnable_avg = f.q->avg.runnable_avg + 500;
	remove_entity_load_avg(&f.se);
	remove_entity_load_avg(&other);
	EXPECT_EQ(f.q->removed.nr, 2);
	f.set_clock(f.now + 2048);
	update_load_avg(f.q, &f.se, 0);
	EXPECT_EQ(f.q->removed.nr, 0);
	EXPECT_EQ(f.q->avg.load_avg, 0u);
	EXPECT_EQ(f.q->avg.util_avg, 0u);
	EXPECT_EQ(f.q->avg.runnable_avg, 0u);
	EXPECT_LT(f.q->avg.util_sum, 1u << 20);
	EXPECT_LT(f.q->avg.load_sum, 1ull << 20);
	EXPECT_LT(f.q->avg.runnable_sum, 1ull << 30);
}

TEST(pelt, attach_and_detach_move_the_entity_share)
{
	Fixture f;

	f.start();
	f.advance(100ull * 1024 * 1024, 1000000);
	f.stop();
	u32 q_util = f.q->avg.util_avg, se_util = f.se.avg.util_avg;
	ASSERT_GT(se_util, 0u);
	detach_entity_cfs_rq(&f.se);
	EXPECT_LE(f.q->avg.util_avg, q_util - se_util + 1);
	u32 left = f.q->avg.load_avg;
	EXPECT_LE(left, 1u);
	// A detached entity (never attached) takes nothing away.
	f.se.avg.last_update_time = 0;
	detach_entity_cfs_rq(&f.se);
	EXPECT_EQ(f.q->avg.load_avg, left);
	attach_entity_cfs_rq(&f.se);
	EXPECT_EQ(f.se.avg.last_update_time, f.q->avg.last_update_time);
	EXPECT_GE(f.q->avg.util_avg + 1, se_util);
	EXPECT_EQ(f.q->avg.load_avg, left + f.se.avg.load_avg);
}

TEST(pelt, blocked_averages_decay_on_an_idle_run_queue)
{
	Fixture f;
	task_struct idle{};
	f.r->curr = &idle;
	idle.class_ops = &idle_class_table;
	INIT_LIST_HEAD(&f.r->leaf_cfs_list);

	f.start();
	f.advance(100ull * 1024 * 1024, 1000000);
	f.stop();
	ASSERT_GT(f.q->avg.util_avg, 0u);
	f.r->blocked_load_pending = 1;
	f.r->clock_load_track += 3000ull * 1024 * 1024;
	sched_balance_update_blocked_averages(0);
	EXPECT_EQ(f.q->avg.util_avg, 0u);
	EXPECT_EQ(f.q->avg.load_avg, 0u);
	EXPECT_EQ(f.r->blocked_load_pending, 0u);
}

}

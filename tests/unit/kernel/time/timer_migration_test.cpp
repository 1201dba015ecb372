// The timer-migration hierarchy on two simulated processors: the test switches
// the running processor, sets the time of the last jiffies update, and stands
// in for the wheel (which global timers each processor has, and their remote
// expiry) and for the hot-plug states.
#include <gtest/gtest.h>

#include <atomic>
#include <string.h>
#include <thread>

#include <test_support.h>
#include <warn_record.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/smp.h>
#include <vorna/tick.h>
#include <vorna/timer.h>
#include <vorna/timer_migration.h>
#include <vorna/workqueue.h>

#include "kernel/time/tmigr.h"

cpumask __cpu_possible_mask = { { 1 } };
cpumask __cpu_online_mask = { { 3 } };

namespace {

constexpr u64 NONE = TMIGR_NO_EVENT;
constexpr u64 MS = 1000000;

u64 now_ns;
// The first global timer each processor's wheel reports after a remote expiry.
u64 next_global[2] = {NONE, NONE};
int expired[2];		// remote expiries of each processor's global base
int fetched[2];
void (*on_expire)(unsigned int cpu);
int (*online_cb)(unsigned int cpu);
int (*prepare_cb)(unsigned int cpu);

void set_cpu(unsigned int cpu) { current_thread_info()->cpu = cpu; }

}

ktime_t get_jiffies_update(unsigned long *basej)
{
	*basej = static_cast<unsigned long>(now_ns / (10 * MS));
	return static_cast<ktime_t>(now_ns);
}

bool timer_base_is_idle() { return false; }
void timer_lock_remote_bases(unsigned int) {}
void timer_unlock_remote_bases(unsigned int) {}

void timer_expire_remote(unsigned int cpu)
{
	expired[cpu]++;
	if (on_expire)
		on_expire(cpu);
}

unsigned long fetch_next_timer_interrupt_remote(unsigned long basej, ktime_t, next_events *tevt, unsigned int cpu)
{
	fetched[cpu]++;
	tevt->local = KTIME_MAX;
	tevt->global = static_cast<ktime_t>(next_global[cpu]);
	return basej;
}

// The hot-plug states: registration runs the start-up on the boot processor.
int __cpuhp_setup_state(int state, const char *name, bool invoke, int (*startup)(unsigned int),
			int (*teardown)(unsigned int), bool)
{
	(void)teardown;
	if (state == CPUHP_TMIGR_PREPARE) {
		EXPECT_STREQ(name, "tmigr:prepare");
		prepare_cb = startup;
	} else {
		EXPECT_EQ(state, CPUHP_AP_TMIGR_ONLINE);
		EXPECT_STREQ(name, "tmigr:online");
		online_cb = startup;
	}
	return invoke && startup ? startup(0) : 0;
}

long work_on_cpu_key(int, long (*fn)(void *), void *arg, void *) { return fn(arg); }

namespace {

u32 state_of(const migr_group *g) { return static_cast<u32>(atomic_read(&g->state)); }

void reset_wheel()
{
	next_global[0] = next_global[1] = NONE;
	expired[0] = expired[1] = fetched[0] = fetched[1] = 0;
	on_expire = nullptr;
}

// Processor cpu stops its tick with global event next; the hierarchy's answer.
u64 go_idle(unsigned int cpu, u64 next)
{
	set_cpu(cpu);
	u64 r = tmigr_cpu_deactivate(next);
	set_cpu(0);
	return r;
}

void wake(unsigned int cpu)
{
	set_cpu(cpu);
	tmigr_cpu_activate();
	set_cpu(0);
}

class TimerMigration : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// One possible processor: no hierarchy, nothing printed, inputs pass through.
		test_log_clear();
		EXPECT_EQ(tmigr_init(), 0);
		EXPECT_STREQ(test_log_text(), "");
		EXPECT_EQ(tmigr_cpu_deactivate(5 * MS), 5 * MS);
		EXPECT_EQ(tmigr_quick_check(7 * MS), 7 * MS);
		EXPECT_FALSE(tmigr_requires_handle_remote());

		cpumask_set_cpu(1, &__cpu_possible_mask);
		set_cpu(0);
		EXPECT_EQ(tmigr_init(), 0);
		EXPECT_NE(strstr(test_log_text(),
				 "Timer migration: 1 hierarchy levels; 8 children per group; 1 crossnode level\n"),
			  nullptr);
		// Processor 1 comes up: prepared by the boot processor, online on itself.
		ASSERT_NE(prepare_cb, nullptr);
		ASSERT_NE(online_cb, nullptr);
		EXPECT_EQ(prepare_cb(1), 0);
		set_cpu(1);
		EXPECT_EQ(online_cb(1), 0);
		set_cpu(0);
	}

	void SetUp() override
	{
		reset_wheel();
		now_ns = 1000 * MS;
		warns = warn_count;
	}

	void TearDown() override
	{
		// Both awake again for the next test.
		for (unsigned int cpu = 0; cpu < 2; cpu++)
			if (tmigr_cpu_of(cpu)->idle)
				wake(cpu);
		set_cpu(0);
		EXPECT_EQ(test_locks_held(), 0);
		EXPECT_EQ(warn_count, warns + expected_warns);
	}

	unsigned int warns = 0;
	unsigned int expected_warns = 0;
};

TEST_F(TimerMigration, OneGroupOfBothProcessors)
{
	migr_cpu *c0 = tmigr_cpu_of(0), *c1 = tmigr_cpu_of(1);

	ASSERT_NE(c0->group, nullptr);
	EXPECT_EQ(c0->group, c1->group);
	EXPECT_EQ(tmigr_top, c0->group);
	EXPECT_EQ(c0->group_bit, 1);
	EXPECT_EQ(c1->group_bit, 2);
	EXPECT_EQ(c0->group->child_count, 2u);
	EXPECT_EQ(c0->group->parent, nullptr);
	EXPECT_EQ(c0->group->node, 0);
	// Both active, the first one up is migrator.
	EXPECT_EQ(tmigr_active(state_of(c0->group)), 3);
	EXPECT_EQ(tmigr_migrator(state_of(c0->group)), 1);
	// Preparing twice changes nothing.
	EXPECT_EQ(prepare_cb(1), 0);
	EXPECT_EQ(c0->group->child_count, 2u);
}

// The first idles with a global timer; the other, awake, expires it when due.
TEST_F(TimerMigration, AwakeMigratorExpiresIdleTimer)
{
	u64 t = now_ns + 30 * MS;
	migr_group *g = tmigr_cpu_of(0)->group;

	// The migrator itself goes idle: migration passes to processor 1.
	EXPECT_EQ(go_idle(0, t), NONE);
	EXPECT_EQ(tmigr_migrator(state_of(g)), 2);
	EXPECT_EQ(tmigr_active(state_of(g)), 2);

	set_cpu(1);
	// Processor 1 is the lone active one: it must wake for the idle timer.
	EXPECT_EQ(tmigr_quick_check(NONE), t);
	EXPECT_EQ(tmigr_quick_check(t - 5 * MS), t - 5 * MS);
	EXPECT_FALSE(tmigr_requires_handle_remote());
	now_ns = t;
	EXPECT_TRUE(tmigr_requires_handle_remote());

	next_global[0] = t + 50 * MS;	// processor 0's next one, after the expiry
	tmigr_handle_remote();
	EXPECT_EQ(expired[0], 1);
	EXPECT_EQ(fetched[0], 1);
	EXPECT_EQ(expired[1], 0);
	// Its next timer is queued in its stead and nothing is due now.
	EXPECT_EQ(g->group_expiry, t + 50 * MS);
	EXPECT_FALSE(tmigr_requires_handle_remote());
	tmigr_handle_remote();
	EXPECT_EQ(expired[0], 1);
	set_cpu(0);
}

// The last to go idle wakes for the earlier of both first global events, also
// when it has none of its own.
TEST_F(TimerMigration, LastIdleWakesForEarliest)
{
	const struct {
		u64 first, second, wake;
	} cases[] = {
		{40 * MS, 70 * MS, 40 * MS},
		{70 * MS, 40 * MS, 40 * MS},
		{40 * MS, NONE, 40 * MS},
		{NONE, 40 * MS, 40 * MS},
		{NONE, NONE, NONE},
	};
	for (const auto &c : cases) {
		u64 first = c.first == NONE ? NONE : now_ns + c.first;
		u64 second = c.second == NONE ? NONE : now_ns + c.second;
		u64 want = c.wake == NONE ? NONE : now_ns + c.wake;

		EXPECT_EQ(go_idle(1, first), NONE);
		EXPECT_EQ(go_idle(0, second), want) << c.first << " " << c.second;
		EXPECT_EQ(tmigr_cpu_of(0)->wakeup, want);
		EXPECT_EQ(tmigr_migrator(state_of(tmigr_top)), TMIGR_NONE);
		// The idle last one's tick check fires at its wake-up time.
		set_cpu(0);
		EXPECT_FALSE(tmigr_requires_handle_remote());
		if (want != NONE) {
			u64 saved = now_ns;
			now_ns = want;
			EXPECT_TRUE(tmigr_requires_handle_remote());
			now_ns = saved;
		}
		wake(0);
		wake(1);
		EXPECT_EQ(tmigr_active(state_of(tmigr_top)), 3);
	}
}

// A new, earlier global timer on an idle processor reaches the hierarchy.
TEST_F(TimerMigration, NewTimerWhileIdle)
{
	migr_group *g = tmigr_cpu_of(0)->group;

	EXPECT_EQ(go_idle(1, now_ns + 80 * MS), NONE);
	set_cpu(1);
	EXPECT_EQ(tmigr_cpu_new_timer(now_ns + 20 * MS), NONE);	// processor 0 is awake
	set_cpu(0);
	EXPECT_EQ(g->group_expiry, now_ns + 20 * MS);
	EXPECT_EQ(tmigr_quick_check(NONE), now_ns + 20 * MS);
	// Processor 0 idles too: it wakes for 1's new timer.
	EXPECT_EQ(go_idle(0, NONE), now_ns + 20 * MS);
}

// Going idle without a global timer queues nothing: the group's expiry stays.
TEST_F(TimerMigration, IdleWithoutTimerQueuesNothing)
{
	migr_group *g = tmigr_cpu_of(0)->group;

	EXPECT_EQ(go_idle(1, NONE), NONE);
	EXPECT_TRUE(tmigr_cpu_of(1)->cpu_event.ignore);
	EXPECT_EQ(g->group_expiry, NONE);
	set_cpu(0);
	EXPECT_EQ(tmigr_quick_check(NONE), NONE);
	now_ns += 1000 * MS;
	EXPECT_FALSE(tmigr_requires_handle_remote());
	tmigr_handle_remote();
	EXPECT_EQ(expired[1], 0);
}

// Processor 1 wakes while processor 0 runs its timers: the expirer leaves the
// hierarchy update to it, and nothing runs twice.
TEST_F(TimerMigration, WakeDuringRemoteExpiry)
{
	u64 t = now_ns + 10 * MS;

	EXPECT_EQ(go_idle(1, t), NONE);
	on_expire = [](unsigned int cpu) {
		EXPECT_TRUE(tmigr_cpu_of(cpu)->remote);
		// A new timer meanwhile is left to the expirer's update.
		set_cpu(cpu);
		EXPECT_EQ(tmigr_cpu_new_timer(now_ns + 5 * MS), NONE);
		tmigr_cpu_activate();
		set_cpu(0);
	};
	now_ns = t;
	set_cpu(0);
	tmigr_handle_remote();
	EXPECT_EQ(expired[1], 1);
	EXPECT_EQ(fetched[1], 0);
	EXPECT_FALSE(tmigr_cpu_of(1)->remote);
	EXPECT_FALSE(tmigr_cpu_of(1)->idle);
	EXPECT_EQ(tmigr_active(state_of(tmigr_top)), 3);
	// Its event is ignored now that it handles its own timers.
	EXPECT_EQ(tmigr_quick_check(NONE), NONE);
}

// Undoing a deactivation, and activating a processor that is not idle (warned
// once, nothing changes).
TEST_F(TimerMigration, ActivateWhenNotIdle)
{
	u32 before = state_of(tmigr_top);

	set_cpu(1);
	tmigr_cpu_activate();
	EXPECT_EQ(state_of(tmigr_top), before);
	set_cpu(0);
	expected_warns = 1;
}

// The group's 64-bit expiry is read whole: a reader never combines the halves
// of an expiry being rewritten. The writer holds the group lock with only the
// low half of the new value stored; the old high half and the new low one
// would make a time later than both, and the last awake processor would sleep
// past the timer.
TEST_F(TimerMigration, GroupExpiryNeverTorn)
{
	migr_group *g = tmigr_top;
	const u64 old_expiry = 0x100000000ull, new_expiry = 0x0ffffffffull;
	std::atomic<int> stage{0};

	ASSERT_EQ(tmigr_active(state_of(g)), 3);
	EXPECT_EQ(go_idle(1, NONE), NONE);
	g->group_expiry = old_expiry;

	std::thread writer([&] {
		u32 halves[2];
		memcpy(halves, &new_expiry, sizeof(halves));
		u32 *words = reinterpret_cast<u32 *>(&g->group_expiry);
		// The half holding the low bits is the one whose new value is all ones.
		int low = halves[0] == 0xffffffffu ? 0 : 1;

		spin_lock(&g->lock);
		words[low] = halves[low];
		stage = 1;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		words[1 - low] = halves[1 - low];
		spin_unlock(&g->lock);
	});
	while (stage.load() == 0)
		std::this_thread::yield();
	u64 seen = tmigr_quick_check(NONE);
	writer.join();
	EXPECT_TRUE(seen == old_expiry || seen == new_expiry) << std::hex << seen;
	g->group_expiry = NONE;
}

}

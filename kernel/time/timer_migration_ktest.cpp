// The timer-migration hierarchy on the running board. With two processors and
// tickless idle: a global timer armed on CPU 1, which then goes idle with its
// tick stopped, fires on time from CPU 0's TIMER soft interrupt. With one
// processor there is no hierarchy and every operation passes its input through.
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/preempt.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/tick.h>
#include <vorna/timer.h>
#include <vorna/timer_migration.h>

#include "tmigr.h"

namespace {

constexpr unsigned long DELAY = 30;	// jiffies from arming to expiry
constexpr unsigned long LATE = 2;	// ticks the expiry may come late by

timer_list global_timer;
unsigned long armed_expires;
bool fired;
int fired_cpu;
bool fired_in_softirq;
unsigned long fired_at;

void global_timer_fn(timer_list *)
{
	fired_cpu = smp_processor_id();
	fired_in_softirq = in_serving_softirq();
	fired_at = jiffies;
	WRITE_ONCE(fired, true);
}

// On CPU 1: arm, then sleep so that the processor idles.
int arm_on_cpu1(void *)
{
	timer_init_key(&global_timer, global_timer_fn, 0, "ktest_tmigr", nullptr);
	armed_expires = jiffies + DELAY;
	global_timer.expires = armed_expires;
	add_timer_global(&global_timer);
	return ktest_sleep_until_stopped();
}

bool one_run()
{
	WRITE_ONCE(fired, false);
	fired_cpu = -1;
	task_struct *t = kthread_create_on_cpu(arm_on_cpu1, nullptr, 1, "ktest_tmigr/%u");
	if (IS_ERR(t)) {
		KTEST_EXPECT(!IS_ERR(t));
		return true;	// a failure recorded is final
	}
	wake_up_process(t);
	for (int i = 0; i < 40 && !READ_ONCE(fired); i++)
		msleep(50);
	bool done = READ_ONCE(fired);
	if (!done)
		timer_delete_sync(&global_timer);
	kthread_stop(t);

	// Never early; the remote expiry runs on CPU 0 in its soft interrupt.
	if (done) {
		KTEST_EXPECT(static_cast<long>(fired_at - armed_expires) >= 0);
		KTEST_EXPECT(fired_in_softirq);
	}
	return done && fired_cpu == 0 && fired_at - armed_expires <= LATE;
}

void global_timer_of_idle_cpu()
{
	if (num_possible_cpus() < 2) {
		// One processor: no hierarchy, and nothing is changed on the way through.
		KTEST_EXPECT(tmigr_cpu_of(0)->group == nullptr);
		KTEST_EXPECT_EQ(tmigr_quick_check(123456789), 123456789u);
		KTEST_EXPECT(!tmigr_requires_handle_remote());
		return;
	}

	KTEST_ASSERT(cpu_online(1));
	migr_cpu *c0 = tmigr_cpu_of(0), *c1 = tmigr_cpu_of(1);
	KTEST_ASSERT(c0->online && c1->online);
	KTEST_ASSERT(c0->group && c0->group == c1->group);
	KTEST_EXPECT_EQ(c0->group_bit | c1->group_bit, 3);
	// Tickless mode comes with the first oneshot switch after boot.
	for (int i = 0; i < 20 && !(READ_ONCE(nohz_active) & 1); i++)
		msleep(50);
	KTEST_ASSERT(READ_ONCE(nohz_active) & 1);

	// Something else may wake CPU 1 meanwhile and let it run the timer itself;
	// a hierarchy that fails does so on every run. The test waits on CPU 0.
	ktest_pin_cpu pin(0);
	KTEST_EXPECT(ktest_within_tries(3, one_run));
}

}

KTEST_SUITE(timer_migration, "timer_migration",
	{ "global_timer_of_idle_cpu", global_timer_of_idle_cpu });

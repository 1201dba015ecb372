// A scheduler for the sleeping primitives on one thread: wake-ups are recorded
// and applied to the task's state, and each sleep runs the test's action in
// place of other tasks running meanwhile.
#pragma once

#include <arch/thread_info.h>
#include <vorna/sched.h>

// The wake hints wait queues pass (kernel/sched/sched.h, whose policy names a
// host program's C library takes for macros of its own).
constexpr int HINT_SYNC = 0x10;
constexpr int HINT_CURRENT_CPU = 0x40;

// Sets up the hashed heads of the bit and variable waits (kernel/sched/sched.h).
void wait_bit_init();

struct wake_record {
	task_struct *task;
	unsigned int mode;
	int flags;
};

constexpr int MAX_WAKES = 32;
extern wake_record wakes[MAX_WAKES];
extern int nr_wakes;
// Sleeps taken (schedule and schedule_timeout), and those counted as I/O waits.
extern int nr_sleeps, nr_io_sleeps;
// The timeout schedule_timeout was last called with.
extern long last_timeout;

// Runs inside every sleep with the sleeper's timeout (MAX_SCHEDULE_TIMEOUT for
// schedule); returns what schedule_timeout returns. Unset: the time runs out.
extern long (*sleep_action)(long timeout);
// Runs inside every wake-up, before it is applied.
extern void (*wake_action)(task_struct *task);

// A task of the test's; enter() makes it current.
struct fake_task {
	thread_info ti{};
	task_struct task{};

	fake_task(unsigned int state = TS_UNINTERRUPTIBLE)
	{
		ti.task = &task;
		task.stack = &ti;
		task.prio = 120;
		task.state = state;
	}
	fake_task(const fake_task &) = delete;	// the records point at each other
	void enter();
};

// Forgets the records and actions, and makes the default task current again.
void fake_sched_reset();

// How many of the recorded wake-ups went to task.
int wakes_of(const task_struct *task);

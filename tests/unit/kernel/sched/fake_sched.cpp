#include "fake_sched.h"

#include <test_support.h>

wake_record wakes[MAX_WAKES];
int nr_wakes;
int nr_sleeps, nr_io_sleeps;
long last_timeout;
long (*sleep_action)(long timeout);
void (*wake_action)(task_struct *task);

void fake_task::enter() { test_set_current(&ti); }

void fake_sched_reset()
{
	nr_wakes = nr_sleeps = nr_io_sleeps = 0;
	last_timeout = 0;
	sleep_action = nullptr;
	wake_action = nullptr;
	test_set_current(nullptr);
	get_current()->state = TS_RUNNING;
}

int wakes_of(const task_struct *task)
{
	int n = 0;

	for (int i = 0; i < nr_wakes; i++)
		n += wakes[i].task == task;
	return n;
}

int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags)
{
	if (wake_action)
		wake_action(p);
	if (nr_wakes < MAX_WAKES)
		wakes[nr_wakes++] = {p, state, wake_flags};
	if (!(p->state & state))
		return 0;
	p->state = TS_RUNNING;
	return 1;
}

int wake_up_process(task_struct *p) { return try_to_wake_up(p, ~0u, 0); }
int wake_up_state(task_struct *p, unsigned int state) { return try_to_wake_up(p, state, 0); }

long schedule_timeout(long timeout)
{
	nr_sleeps++;
	last_timeout = timeout;
	long left = sleep_action ? sleep_action(timeout) : 0;
	// Woken or timed out, the sleeper runs again.
	get_current()->state = TS_RUNNING;
	return left;
}

extern "C" void schedule()
{
	schedule_timeout(MAX_SCHEDULE_TIMEOUT);
}

void io_schedule()
{
	nr_io_sleeps++;
	schedule();
}

long io_schedule_timeout(long timeout)
{
	nr_io_sleeps++;
	return schedule_timeout(timeout);
}

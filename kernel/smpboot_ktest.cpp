// Per-processor threads on the running board: the order of their owner's
// callbacks through registration, park, unpark and stop; a self-parking
// thread left alone; and a soft interrupt raised in task context running in
// "ksoftirqd/0".
#include <vorna/completion.h>
#include <vorna/delay.h>
#include <vorna/interrupt.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/smpboot.h>
#include <vorna/softirq.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

#include "internals.h"

namespace {

constexpr unsigned long TIMEOUT = 10 * HZ;

DEFINE_PER_CPU(task_struct *, ktest_threads);

// The callbacks of CPU 0's thread in the order they ran: c(reate), s(etup),
// f(n), p(ark), u(npark), x (cleanup); each notes whether it ran in the thread
// itself. Those of the other CPUs' threads go apart.
char events[32];
unsigned int nr_events;
char other_events[32];
unsigned int nr_other_events;
bool foreign_call;		// a callback other than create ran outside the thread
bool cleanup_online;
int want_run;
completion event_done;

void note(unsigned int cpu, char c, bool in_thread = true)
{
	if (cpu) {
		if (nr_other_events < sizeof(other_events) - 1)
			other_events[nr_other_events++] = c;
		return;
	}
	if (in_thread && get_current() != per_cpu(ktest_threads, 0))
		foreign_call = true;
	if (nr_events < sizeof(events) - 1)
		events[nr_events++] = c;
	complete(&event_done);
}

// Only CPU 0's thread has work to do.
int should_run(unsigned int cpu) { return cpu ? 0 : READ_ONCE(want_run); }
void fn(unsigned int cpu) { WRITE_ONCE(want_run, 0); note(cpu, 'f'); }
// Called by the registering task, once the new thread is parked.
void create(unsigned int cpu) { note(cpu, 'c', false); }
void setup(unsigned int cpu) { note(cpu, 's'); }
void park(unsigned int cpu) { note(cpu, 'p'); }
void unpark(unsigned int cpu) { note(cpu, 'u'); }
void cleanup(unsigned int cpu, bool online)
{
	if (!cpu)
		cleanup_online = online;
	note(cpu, 'x');
}

// The other CPU's thread was created, and set up and cleaned up at most once,
// in that order, and nothing else: CPU 0's parking and work are not its own.
bool other_events_plain()
{
	if (num_online_cpus() == 1)
		return !nr_other_events;
	return !strcmp(other_events, "c") || !strcmp(other_events, "cs") || !strcmp(other_events, "csx");
}

smpboot_thread desc;

void reset(bool selfparking)
{
	memset(events, 0, sizeof(events));
	nr_events = 0;
	memset(other_events, 0, sizeof(other_events));
	nr_other_events = 0;
	foreign_call = false;
	cleanup_online = false;
	want_run = 0;
	init_completion(&event_done);
	desc = {};
	desc.store = &ktest_threads;
	desc.thread_should_run = should_run;
	desc.thread_fn = fn;
	desc.create = create;
	desc.setup = setup;
	desc.cleanup = cleanup;
	desc.park = park;
	desc.unpark = unpark;
	desc.selfparking = selfparking;
	desc.thread_comm = "ktest-smp/%u";
}

// Waits until the events read want.
bool events_are(const char *want)
{
	for (unsigned long end = jiffies + TIMEOUT; strcmp(events, want);) {
		if (time_after(jiffies, end))
			return false;
		wait_for_completion_timeout(&event_done, 1);
	}
	return true;
}

// Setup before the first run; park and unpark callbacks around a park; an
// ordinary wake-up does not end a park; cleanup on stop.
void callbacks()
{
	reset(false);
	KTEST_ASSERT_EQ(smpboot_register_percpu_thread(&desc), 0);
	task_struct *tsk = per_cpu(ktest_threads, 0);
	KTEST_ASSERT(tsk);
	KTEST_EXPECT(!strcmp(tsk->comm, "ktest-smp/0"));
	KTEST_EXPECT(kthread_is_per_cpu(tsk));
	KTEST_EXPECT(events_are("cs"));
	WRITE_ONCE(want_run, 1);
	wake_up_process(tsk);
	KTEST_EXPECT(events_are("csf"));

	KTEST_EXPECT_EQ(smpboot_park_threads(0), 0);
	KTEST_EXPECT(events_are("csfp"));
	KTEST_EXPECT_EQ(READ_ONCE(tsk->state), TS_PARKED);
	WRITE_ONCE(want_run, 1);
	wake_up_process(tsk);
	msleep(20);
	KTEST_EXPECT(!strcmp(events, "csfp"));
	KTEST_EXPECT_EQ(smpboot_unpark_threads(0), 0);
	KTEST_EXPECT(events_are("csfpuf"));

	smpboot_unregister_percpu_thread(&desc);
	KTEST_EXPECT(!strcmp(events, "csfpufx"));
	KTEST_EXPECT(cleanup_online);
	KTEST_EXPECT(!foreign_call);
	KTEST_EXPECT(!per_cpu(ktest_threads, 0));
	KTEST_EXPECT(other_events_plain());
}

// A self-parking thread stays parked through the online step, never runs
// setup, and so gets no cleanup when it stops.
void selfparking()
{
	reset(true);
	KTEST_ASSERT_EQ(smpboot_register_percpu_thread(&desc), 0);
	task_struct *tsk = per_cpu(ktest_threads, 0);
	KTEST_ASSERT(tsk);
	get_task_struct(tsk);
	KTEST_EXPECT_EQ(smpboot_unpark_threads(0), 0);
	msleep(20);
	KTEST_EXPECT_EQ(READ_ONCE(tsk->state), TS_PARKED);
	smpboot_unregister_percpu_thread(&desc);
	KTEST_EXPECT(!strcmp(events, "c"));
	KTEST_EXPECT(num_online_cpus() == 1 ? !nr_other_events : !strcmp(other_events, "c"));
	KTEST_EXPECT(READ_ONCE(tsk->flags) & TASK_EXITING);
	put_task_struct(tsk);
}

task_struct *tasklet_ran_in;
bool tasklet_in_softirq;
completion tasklet_done;

void tasklet_fn(unsigned long)
{
	tasklet_ran_in = get_current();
	tasklet_in_softirq = in_serving_softirq();
	complete(&tasklet_done);
}

// A vector raised outside interrupt wakes this CPU's "ksoftirqd/%u", which
// runs it. An interrupt ending just after the raise runs it first; that only
// happens now and then, so the case tries a few times.
void raised_in_task_runs_in_ksoftirqd()
{
	for (unsigned int cpu = 0; cpu < num_online_cpus(); cpu++) {
		task_struct *ksirqd = per_cpu(ksoftirqd, cpu);
		char want[16];

		KTEST_ASSERT(ksirqd);
		snprintf(want, sizeof(want), "ksoftirqd/%u", cpu);
		KTEST_EXPECT(!strcmp(ksirqd->comm, want));
		KTEST_EXPECT(kthread_is_per_cpu(ksirqd));
	}

	bool ok = ktest_within_tries(5, [&] {
		// Raised and woken on the CPU this runs on: nothing moves us meanwhile.
		task_struct *ksirqd = per_cpu(ksoftirqd, smp_processor_id());
		tasklet_struct t;
		tasklet_init(&t, tasklet_fn, 0);
		init_completion(&tasklet_done);
		tasklet_ran_in = nullptr;
		tasklet_schedule(&t);
		bool done = wait_for_completion_timeout(&tasklet_done, TIMEOUT);
		tasklet_kill(&t);
		return done && tasklet_ran_in == ksirqd && tasklet_in_softirq;
	});
	KTEST_EXPECT(ok);
}

}

KTEST_SUITE(smpboot, "workqueue",
	{ "smpboot_callbacks", callbacks },
	{ "smpboot_selfparking", selfparking },
	{ "smpboot_ksoftirqd", raised_in_task_runs_in_ksoftirqd },
);

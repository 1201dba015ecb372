// The scheduler core with real kernel threads: wait channels, switch counts,
// run-time charging, yield_to's refusal; the two scheduler reports, each for a
// boot of its own; and the cost of a switch against a bare register switch.
#include <arch/irqflags.h>
#include <arch/mipsregs.h>
#include <arch/processor.h>
#include <arch/switch_to.h>
#include <arch/timex.h>
#include <vorna/completion.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/init.h>
#include <vorna/kallsyms.h>
#include <vorna/ktest.h>
#include <vorna/preempt.h>
#include <vorna/pid.h>
#include <vorna/pid_namespace.h>
#include <vorna/printk.h>
#include <vorna/sched_clock.h>
#include <vorna/string.h>
#include <vorna/timer.h>

#include "sched.h"

namespace {

// Shared with the threads; static, so that a thread a failed case leaves
// behind never writes into a dead stack frame.
DECLARE_COMPLETION(go);
DECLARE_COMPLETION(done);
DECLARE_COMPLETION(ping);
DECLARE_COMPLETION(pong);
int rounds;

bool asleep(task_struct *t)
{
	return __atomic_load_n(&t->state, __ATOMIC_ACQUIRE) == TS_UNINTERRUPTIBLE &&
	       !__atomic_load_n(&t->queued_state, __ATOMIC_ACQUIRE);
}


// The thread with that number, with a reference the caller drops.
task_struct *start(int (*fn)(void *), const char *name)
{
	int nr = kernel_thread(fn, nullptr, name, CLONE_FS | CLONE_FILES);

	if (nr < 0)
		return nullptr;
	rcu_read_lock();
	task_struct *t = find_task_by_pid_ns(nr, &init_pid_ns);
	if (t)
		get_task_struct(t);
	rcu_read_unlock();
	// The cases count switches and queue lengths of the test's own processor.
	if (t && set_cpus_allowed_ptr(t, cpumask_of(smp_processor_id()))) {
		put_task_struct(t);
		return nullptr;
	}
	return t;
}

[[noreturn]] int wchan_sleeper(void *)
{
	wait_for_completion(&go);
	complete(&done);
	do_exit(0);
}

// A thread asleep in wait_for_completion waits, as far as its wait channel
// tells, in its own function: the scheduler and the completion are looked past.
void wchan_names_thread_function()
{
	reinit_completion(&go);
	reinit_completion(&done);
	task_struct *t = start(wchan_sleeper, "ktest_wchan");
	KTEST_ASSERT(t);
	KTEST_EXPECT(ktest_wait_until([t] { return asleep(t); }));

	char name[KSYM_SYMBOL_LEN];
	unsigned long pc = get_wchan(t);
	sprint_symbol_no_offset(name, pc);
	KTEST_EXPECT(pc);
	if (strcmp(name, "wchan_sleeper"))
		printk(KERN_INFO "    # wait channel %s\n", name);
	KTEST_EXPECT(!strcmp(name, "wchan_sleeper"));
	// A running or waking task has none.
	KTEST_EXPECT_EQ(get_wchan(get_current()), 0ul);

	complete(&go);
	wait_for_completion(&done);
	put_task_struct(t);
}

[[noreturn]] int ponger(void *)
{
	for (int i = 0; i < READ_ONCE(rounds); i++) {
		wait_for_completion(&ping);
		complete(&pong);
	}
	complete(&done);
	do_exit(0);
}

// A token passed back and forth: every hand-over is a switch.
void ping_pong_counts_switches()
{
	constexpr int N = 50;

	WRITE_ONCE(rounds, N);
	reinit_completion(&ping);
	reinit_completion(&pong);
	reinit_completion(&done);
	task_struct *t = start(ponger, "ktest_pong");
	KTEST_ASSERT(t);
	KTEST_EXPECT(ktest_wait_until([t] { return asleep(t); }));

	u64 before = nr_context_switches();
	unsigned long vol = t->nr_voluntary_switches;
	for (int i = 0; i < N; i++) {
		complete(&ping);
		wait_for_completion(&pong);
	}
	u64 switches = nr_context_switches() - before;
	KTEST_EXPECT(switches >= 2 * N);
	// Idle may come in between, never more than once per hand-over.
	KTEST_EXPECT(switches <= 4 * N);
	KTEST_EXPECT(t->nr_voluntary_switches - vol >= N);
	wait_for_completion(&done);
	put_task_struct(t);
}

// Busy time is charged to the task that spends it, through the tick.
void busy_time_charged()
{
	u64 before = task_sched_runtime(get_current());
	u64 start = sched_clock_cpu(smp_processor_id());

	// Spin on the scheduler's own clock: a calibrated delay loop runs short when the
	// host ran the guest slower during calibration than it does now.
	while (sched_clock_cpu(smp_processor_id()) - start < 50 * NSEC_PER_MSEC)
		cpu_relax();
	u64 spent = task_sched_runtime(get_current()) - before;
	// The clock is the jiffy counter until a faster one registers: a tick of slack.
	KTEST_EXPECT(spent >= 40 * NSEC_PER_MSEC);
	KTEST_EXPECT(spent < 5000 * NSEC_PER_MSEC);
}

// With one runnable task on each run queue there is nothing to give way to:
// -ESRCH, with the target's lock and the interrupt state given back.
void yield_to_single_task_refused()
{
	reinit_completion(&go);
	reinit_completion(&done);
	task_struct *t = start(wchan_sleeper, "ktest_yield");
	KTEST_ASSERT(t);
	KTEST_EXPECT(ktest_wait_until([t] { return asleep(t); }));

	// Background threads (the grace-period thread between its scans) may
	// still be runnable for a moment after the earlier cases.
	KTEST_EXPECT(ktest_wait_until([] { return this_rq()->nr_running == 1; }));
	KTEST_EXPECT_EQ(yield_to(t, true), -ESRCH);
	KTEST_EXPECT(!irqs_disabled());
	KTEST_EXPECT(!raw_spin_is_locked(&t->prio_lock));

	complete(&go);
	wait_for_completion(&done);
	put_task_struct(t);
}

// The boot processor's idle task is the boot task, renamed.
void idle_task_is_the_boot_task()
{
	KTEST_EXPECT_EQ(idle_task(0), &init_task);
	KTEST_EXPECT(!strcmp(init_task.comm, "swapper/0"));
	KTEST_EXPECT(is_idle_task(&init_task));
	KTEST_EXPECT(init_task.class_ops == &idle_class_table);
	KTEST_EXPECT(!is_idle_task(get_current()));
}

}

KTEST_SUITE(sched_core, "sched",
	{ "wchan_names_thread_function", wchan_names_thread_function },
	{ "ping_pong_counts_switches", ping_pong_counts_switches },
	{ "busy_time_charged", busy_time_charged },
	{ "yield_to_single_task_refused", yield_to_single_task_refused },
	{ "idle_task_is_the_boot_task", idle_task_is_the_boot_task });

// Test images only, each for a boot of its own: "ktest_sched_stack_end" lets
// the "sched_stack_end" suite corrupt a thread's stack-end marker (the
// scheduler panics), "ktest_sched_atomic" lets "sched_atomic" schedule with a
// raised preemption count (reported once, and the boot goes on).
static bool stack_end_wanted, atomic_wanted;

static int __init ktest_sched_stack_end_setup(char *)
{
	stack_end_wanted = true;
	return 1;
}
__setup("ktest_sched_stack_end", ktest_sched_stack_end_setup);

static int __init ktest_sched_atomic_setup(char *)
{
	atomic_wanted = true;
	return 1;
}
__setup("ktest_sched_atomic", ktest_sched_atomic_setup);

namespace {

[[noreturn]] int overrun_stack(void *)
{
	*end_of_stack(get_current()) = 0;
	schedule();
	do_exit(0);
}

void corrupted_stack_end_panics()
{
	if (!stack_end_wanted)
		return;
	task_struct *t = start(overrun_stack, "ktest_overrun");
	KTEST_ASSERT(t);
	msleep(1000);
	KTEST_EXPECT(!"the scheduler ran a task with a corrupted stack end");
}

int count_after;

[[noreturn]] int schedule_atomic(void *)
{
	__preempt_count_add(PREEMPT_OFFSET);
	schedule();
	WRITE_ONCE(count_after, preempt_count());
	complete(&done);
	do_exit(0);
}

void schedule_while_atomic_reported()
{
	if (!atomic_wanted)
		return;
	reinit_completion(&done);
	WRITE_ONCE(count_after, -1);
	task_struct *t = start(schedule_atomic, "ktest_atomic");
	KTEST_ASSERT(t);
	wait_for_completion(&done);
	// Reported, then reset: the thread went on.
	KTEST_EXPECT_EQ(READ_ONCE(count_after), 0);
	put_task_struct(t);
}

}

KTEST_SUITE(sched_stack_end, "sched_stack_end", { "corrupted_stack_end_panics", corrupted_stack_end_panics });
KTEST_SUITE(sched_atomic, "sched_atomic", { "schedule_while_atomic_reported", schedule_while_atomic_reported });

// ---- Cost of a switch ----

namespace {

constexpr int SWITCHES = 32;

[[noreturn]] int bench_ponger(void *)
{
	for (;;) {
		wait_for_completion(&ping);
		if (READ_ONCE(rounds) < 0)
			break;
		complete(&pong);
	}
	complete(&done);
	do_exit(0);
}

// A bare register switch: a record and a stack of our own, whose entry
// resumes the caller at once, again and again.
thread_info *bare_ti;
task_struct bare_task;
task_struct *bench_self;

[[noreturn]] void bare_entry()
{
	for (;;)
		resume(&bare_task, bench_self, task_thread_info(bench_self));
}

unsigned long bare_round()
{
	unsigned long flags;

	local_irq_save(flags);
	cycles_t start = get_cycles();
	for (int i = 0; i < SWITCHES / 2; i++)
		resume(bench_self, &bare_task, bare_ti);
	cycles_t spent = get_cycles() - start;
	local_irq_restore(flags);
	return spent;
}

void switch_cost()
{
	// The bare context: a stack with its thread information at the base.
	void *stack = reinterpret_cast<void *>(__get_free_pages(GFP_KERNEL, 1));
	KTEST_ASSERT(stack);
	memset(stack, 0, THREAD_SIZE);
	bench_self = get_current();
	bare_ti = static_cast<thread_info *>(stack);
	bare_ti->task = &bare_task;
	bare_ti->cpu = smp_processor_id();
	bare_task.stack = stack;
	bare_task.thread.saved_ra = reinterpret_cast<unsigned long>(bare_entry);
	bare_task.thread.saved_sp = reinterpret_cast<unsigned long>(stack) + THREAD_SIZE - 64;
	bare_task.thread.saved_status = read_c0_status();

	unsigned long bare = ~0ul;
	for (int i = 0; i < KTEST_BENCH_ROUNDS; i++) {
		unsigned long c = bare_round();
		if (c < bare)
			bare = c;
	}
	ktest_bench_report("sched.bare_resume", bare, SWITCHES);
	free_pages(reinterpret_cast<unsigned long>(stack), 1);

	// A token between two threads through two completions.
	WRITE_ONCE(rounds, 0);
	reinit_completion(&ping);
	reinit_completion(&pong);
	reinit_completion(&done);
	task_struct *t = start(bench_ponger, "ktest_bench");
	KTEST_ASSERT(t);
	KTEST_EXPECT(ktest_wait_until([t] { return asleep(t); }));
	unsigned long token = ~0ul;
	for (int i = 0; i < KTEST_BENCH_ROUNDS; i++) {
		cycles_t start = get_cycles();
		for (int j = 0; j < SWITCHES / 2; j++) {
			complete(&ping);
			wait_for_completion(&pong);
		}
		unsigned long c = get_cycles() - start;
		if (c < token)
			token = c;
	}
	ktest_bench_report("sched.completion_switch", token, SWITCHES);
	WRITE_ONCE(rounds, -1);
	complete(&ping);
	wait_for_completion(&done);
	put_task_struct(t);

	// Cost per switch against a bare resume, in hundredths.
	KTEST_ASSERT(bare);
	unsigned long ratio = token * 100 / bare;
	printk(KERN_INFO "bench: sched.completion_switch: %lu.%02lu times sched.bare_resume\n", ratio / 100,
	       ratio % 100);
	KTEST_EXPECT(token > bare);
}

}

KTEST_SUITE(sched_bench, "bench", { "sched.switch", switch_cost });

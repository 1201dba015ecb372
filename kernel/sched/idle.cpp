// The idle loop each processor runs when nothing else is runnable, and the idle
// class whose only task is the processor's idle task.
#include "sched.h"

#include <arch/irqflags.h>
#include <arch/processor.h>
#include <vorna/context_tracking.h>
#include <vorna/cpu.h>
#include <vorna/cpuhotplug.h>
#include <vorna/hrtimer.h>
#include <vorna/init.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/smp.h>
#include <vorna/tick.h>

// Non-zero: spin instead of sleeping ("nohlt"; "hlt" undoes it).
int idle_poll_forced;

static int __init cpu_idle_poll_setup(char *)
{
	idle_poll_forced = 1;
	return 1;
}
__setup("nohlt", cpu_idle_poll_setup);

static int __init cpu_idle_nopoll_setup(char *)
{
	idle_poll_forced = 0;
	return 1;
}
__setup("hlt", cpu_idle_nopoll_setup);

bool cpu_in_idle(unsigned long pc)
{
	return pc >= reinterpret_cast<unsigned long>(__cpuidle_text_start) &&
	       pc < reinterpret_cast<unsigned long>(__cpuidle_text_end);
}

void arch_cpu_idle_prepare() {}
void arch_cpu_idle_enter() {}
void arch_cpu_idle_exit() {}

[[noreturn]] void arch_cpu_idle_dead()
{
	for (;;)
		cpu_relax();
}

// Entered with interrupts disabled; returns with them enabled.
static void __cpuidle cpu_idle_poll()
{
	ct_idle_enter();
	local_irq_enable();
	while (!need_resched() && READ_ONCE(idle_poll_forced))
		cpu_relax();
	local_irq_disable();
	ct_idle_exit();
	local_irq_enable();
}

// Entered with interrupts disabled; returns with them enabled. The reschedule
// test is made with interrupts off, so a request raised before it is seen here
// and one raised after it ends the wait through its interrupt.
void __cpuidle default_idle_call()
{
	if (need_resched()) {
		local_irq_enable();
		return;
	}
	ct_idle_enter();
	arch_cpu_idle();
	ct_idle_exit();
	local_irq_enable();
}

// One idle period: sleep until a reschedule is requested, then one pass through
// the scheduler.
static void do_idle()
{
	int cpu = smp_processor_id();
	bool got_tick = false;

	nohz_run_idle_balance(cpu);
	tick_nohz_idle_enter();
	while (!need_resched()) {
		local_irq_disable();
		if (!cpu_online(cpu))
			arch_cpu_idle_dead();
		arch_cpu_idle_enter();
		if (READ_ONCE(idle_poll_forced)) {
			tick_nohz_idle_restart_tick();
			cpu_idle_poll();
		} else if (need_resched()) {
			local_irq_enable();
		} else {
			if (got_tick || tick_nohz_tick_stopped())
				tick_nohz_idle_stop_tick();
			else
				tick_nohz_idle_retain_tick();
			default_idle_call();
			if (WARN_ON_ONCE(irqs_disabled()))
				local_irq_enable();
		}
		got_tick = tick_nohz_idle_got_tick();
		arch_cpu_idle_exit();
	}
	tick_nohz_idle_exit();
	// Remote wake-ups queued for this processor are enqueued before the pick.
	flush_smp_call_function_queue();
	schedule_idle();
}

[[noreturn]] void cpu_startup_entry(int state)
{
	get_current()->flags |= TASK_IDLE_THREAD;
	arch_cpu_idle_prepare();
	cpuhp_online_idle(state);
	for (;;)
		do_idle();
}

// Idle injection: a pinned kernel thread forces its processor idle for a while.
struct idle_injection_timer {
	hrtimer timer;
	int done;
};

static hrtimer_restart idle_inject_timer_fn(hrtimer *timer)
{
	auto *it = container_of(timer, &idle_injection_timer::timer);

	WRITE_ONCE(it->done, 1);
	// The timer fires on the injecting processor: its idle loop leaves the
	// sleep and returns through the scheduler.
	__atomic_fetch_or(&current_thread_info()->flags, WORK_NEED_RESCHED, __ATOMIC_SEQ_CST);
	return HRTIMER_NORESTART;
}

void play_idle_precise(u64 duration_ns, u64 latency_ns)
{
	task_struct *p = get_current();
	idle_injection_timer it;

	(void)latency_ns;
	WARN_ON_ONCE(p->policy != SCHED_FIFO);
	WARN_ON_ONCE(p->allowed_cpu_count != 1);
	WARN_ON_ONCE(!(p->flags & TASK_KTHREAD));
	WARN_ON_ONCE(!(p->flags & TASK_NO_SETAFFINITY));
	WARN_ON_ONCE(!duration_ns);
	WARN_ON_ONCE(p->mm);

	p->flags |= TASK_IDLE_THREAD;
	it.done = 0;
	hrtimer_setup_on_stack(&it.timer, idle_inject_timer_fn, CLOCK_MONOTONIC,
			       HRTIMER_MODE_REL | HRTIMER_MODE_HARD);
	hrtimer_start_range_ns(&it.timer, static_cast<ktime_t>(duration_ns), 0,
			       HRTIMER_MODE_REL | HRTIMER_MODE_PINNED | HRTIMER_MODE_HARD);
	while (!READ_ONCE(it.done))
		do_idle();
	p->flags &= ~TASK_IDLE_THREAD;
}

// Ticks a processor slept through without its tick: idle time, or I/O wait
// while tasks that blocked here wait for I/O.
void account_idle_ticks(unsigned long ticks)
{
	u64 ns = static_cast<u64>(ticks) * (NSEC_PER_SEC / HZ);

	if (!ns)
		return;
	account_idle_time(ns);
}

// ---- The idle class ----

static int select_task_rq_idle(task_struct *p, int cpu, int flags)
{
	(void)cpu;
	(void)flags;
	return task_cpu(p);
}

static int balance_idle(rq *rq, rq_lock_state *rf)
{
	// The class walk stops above the idle class.
	WARN_ON_ONCE(1);
	return 1;
}

static void wakeup_preempt_idle(rq *rq, task_struct *p, int flags)
{
	resched_curr(rq);
}

static void put_prev_task_idle(rq *rq, task_struct *prev, task_struct *next)
{
	dl_server_update_idle_time(rq, prev);
}

static void set_next_task_idle(rq *rq, task_struct *next, bool first)
{
	next->se.exec_start = rq_clock_task(rq);

	// Time a saturated processor could not spend idle is not idle time lost
	// to the load signals.
	u32 util_sum = rq->fair_rq.avg.util_sum + rq->rt_load_signal.util_sum + rq->dl_load_signal.util_sum;
	if (util_sum >= ((47742 - 1024) * 1024) - 47742)
		rq->saturated_idle_time += static_cast<unsigned long>(rq->clock_task - rq->clock_load_track);

	rq->clock_load_track = rq->clock_task;
	idle_clock_publish(&rq->clock_at_idle, &rq->clock_at_idle_copy, rq->clock);
	idle_clock_publish(&rq->clock_load_track_idle, &rq->clock_load_track_idle_copy,
			   rq->clock_load_track - rq->saturated_idle_time);
}

static task_struct *pick_task_idle(rq *rq)
{
	return rq->idle;
}

// The idle task never blocks: report it and stay.
static bool dequeue_task_idle(rq *rq, task_struct *p, int flags)
{
	raw_spin_rq_unlock(rq);
	local_irq_enable();
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	local_irq_disable();
	raw_spin_rq_lock_nested(rq, 0);
	return true;
}

static void task_tick_idle(rq *rq, task_struct *curr, int queued) {}

static void switched_to_idle(rq *rq, task_struct *p)
{
	BUG();
}

static void prio_changed_idle(rq *rq, task_struct *p, int oldprio)
{
	BUG();
}

static void update_curr_idle(rq *rq) {}

DEFINE_SCHED_CLASS(idle) = {
	.enqueue_task = nullptr,
	.dequeue_task = dequeue_task_idle,
	.yield_task = nullptr,
	.yield_to_task = nullptr,
	.wakeup_preempt = wakeup_preempt_idle,
	.balance = balance_idle,
	.pick_task = pick_task_idle,
	.pick_next_task = nullptr,
	.put_prev_task = put_prev_task_idle,
	.set_next_task = set_next_task_idle,
	.select_task_rq = select_task_rq_idle,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_idle,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.before_switched_to = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_idle,
	.reweight_task = nullptr,
	.prio_changed = prio_changed_idle,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_idle,
	.task_change_group = nullptr,
};

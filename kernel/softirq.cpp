// Soft interrupts, bottom-half control, hard-interrupt entry and exit, and
// tasklets. Everything here is per processor and touched by its own processor
// with local interrupts disabled, so there are no locks.
#include <arch/irqflags.h>
#include <arch/processor.h>
#include <vorna/bitops.h>
#include <vorna/context_tracking.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel_stat.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/smpboot.h>
#include <vorna/softirq.h>
#include <vorna/tick.h>
#include <vorna/wait_bit.h>
#include <vorna/workqueue.h>

const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};

static softirq_action softirq_vec[NR_SOFTIRQS];

DEFINE_PER_CPU(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(task_struct *, ksoftirqd);
DEFINE_PER_CPU(task_struct *, ktimerd);
// Vectors left for "ktimers/%u" while interrupt threading is forced.
static DEFINE_PER_CPU(u32, pending_timer_softirq);

namespace {

constexpr int MAX_SOFTIRQ_RESTART = 10;

void set_softirq_pending(u32 pending) { this_cpu_ptr(&irq_stat)->__softirq_pending = pending; }

void wakeup_softirqd()
{
	task_struct *tsk = *this_cpu_ptr(&ksoftirqd);

	if (tsk)
		wake_up_process(tsk);
}

void wake_timersd()
{
	task_struct *tsk = *this_cpu_ptr(&ktimerd);

	if (tsk)
		wake_up_process(tsk);
}

// The handler loop; entered with local interrupts disabled and left so.
void handle_softirqs(bool ksirqd)
{
	unsigned long end = jiffies + 1;
	int max_restart = MAX_SOFTIRQ_RESTART;
	task_struct *curr = get_current();
	unsigned int old_flags = curr->flags;

	// A handler must not dip into the reserves the interrupted task may use.
	curr->flags &= ~TASK_MEMALLOC;
	u32 pending = local_softirq_pending();
	__preempt_count_add(SOFTIRQ_OFFSET);

	for (;;) {
		set_softirq_pending(0);
		local_irq_enable();

		while (pending) {
			unsigned int nr = __ffs(pending);
			softirq_action *h = &softirq_vec[nr];

			pending &= pending - 1;
			// A vector nobody installed cannot be called; nobody raises one.
			if (!h->action)
				continue;
			int prev_count = preempt_count();

			kstat_incr_softirqs_this_cpu(nr);
			h->action();
			if (unlikely(prev_count != preempt_count())) {
				printk(KERN_ERR "softirq: huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n",
				       nr, softirq_to_name[nr], reinterpret_cast<void *>(h->action), prev_count,
				       preempt_count());
				preempt_count_set(prev_count);
			}
		}

		if (ksirqd)
			rcu_softirq_qs();
		local_irq_disable();

		pending = local_softirq_pending();
		if (!pending)
			break;
		if (!time_before(jiffies, end) || need_resched() || !--max_restart) {
			wakeup_softirqd();
			break;
		}
	}

	__preempt_count_sub(SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
	curr->flags = (curr->flags & ~TASK_MEMALLOC) | (old_flags & TASK_MEMALLOC);
}

bool force_irqthreads() { return static_key_enabled(&force_irqthreads_key); }

void invoke_softirq()
{
	if (!force_irqthreads() || !*this_cpu_ptr(&ksoftirqd))
		handle_softirqs(false);
	else
		wakeup_softirqd();
}

}

void open_softirq(int nr, void (*action)())
{
	softirq_vec[nr].action = action;
}

void __raise_softirq_irqoff(unsigned int nr)
{
	this_cpu_ptr(&irq_stat)->__softirq_pending |= 1u << nr;
}

void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	// Inside interrupt the exit path runs the vector; outside nobody would soon.
	if (!in_interrupt())
		wakeup_softirqd();
}

void raise_softirq(unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

void raise_ktimers_thread(unsigned int nr)
{
	*this_cpu_ptr(&pending_timer_softirq) |= 1u << nr;
}

void do_softirq()
{
	unsigned long flags;

	if (in_interrupt())
		return;
	local_irq_save(flags);
	if (local_softirq_pending())
		handle_softirqs(false);
	local_irq_restore(flags);
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	WARN_ON_ONCE(in_hardirq());
	// One unit stays until the pending vectors ran, so that nothing below
	// mistakes the window for a preemptible one.
	__preempt_count_sub(static_cast<int>(cnt) - 1);
	if (unlikely(!in_interrupt() && local_softirq_pending()))
		do_softirq();
	__preempt_count_sub(1);
}

void _local_bh_enable()
{
	WARN_ON_ONCE(in_hardirq());
	__preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

void irq_enter()
{
	ct_irq_enter();
	__preempt_count_add(HARDIRQ_OFFSET);
	// The outermost interrupt of an idle processor may find the tick stopped.
	if (is_idle_task(get_current()) && (preempt_count() & 0xffff00) == HARDIRQ_OFFSET)
		tick_irq_enter();
}

void irq_exit()
{
	local_irq_disable();
	__preempt_count_sub(HARDIRQ_OFFSET);
	if (!in_interrupt() && local_softirq_pending())
		invoke_softirq();
	if (force_irqthreads() && *this_cpu_ptr(&pending_timer_softirq) &&
	    !(preempt_count() & (HARDIRQ_MASK | NMI_MASK)))
		wake_timersd();
	if (idle_cpu(smp_processor_id()) && !need_resched() && !in_hardirq())
		tick_nohz_irq_exit();
	ct_irq_exit();
}

int ksoftirqd_should_run(unsigned int cpu)
{
	return per_cpu(irq_stat, cpu).__softirq_pending != 0;
}

void run_ksoftirqd(unsigned int cpu)
{
	(void)cpu;
	local_irq_disable();
	if (local_softirq_pending()) {
		handle_softirqs(true);
		local_irq_enable();
		if (need_resched())
			cond_resched();
		else
			rcu_all_qs();
		return;
	}
	local_irq_enable();
}

int ktimerd_should_run(unsigned int cpu)
{
	return per_cpu(pending_timer_softirq, cpu) != 0;
}

void run_ktimerd(unsigned int cpu)
{
	(void)cpu;
	local_irq_disable();
	u32 *timers = this_cpu_ptr(&pending_timer_softirq);

	this_cpu_ptr(&irq_stat)->__softirq_pending |= *timers;
	*timers = 0;
	handle_softirqs(false);
	local_irq_enable();
}

namespace {

void ktimerd_setup(unsigned int cpu)
{
	(void)cpu;
	sched_set_fifo_low(get_current());
}

smpboot_thread softirq_threads = {
	.store = &ksoftirqd,
	.thread_should_run = ksoftirqd_should_run,
	.thread_fn = run_ksoftirqd,
	.thread_comm = "ksoftirqd/%u",
};

smpboot_thread timer_thread = {
	.store = &ktimerd,
	.thread_should_run = ktimerd_should_run,
	.thread_fn = run_ktimerd,
	.setup = ktimerd_setup,
	.thread_comm = "ktimers/%u",
};

}

int spawn_ksoftirqd()
{
	// Processors never go down here, so the state carries no callbacks.
	(void)cpuhp_setup_state_nocalls(CPUHP_SOFTIRQ_DEAD, "softirq:dead", nullptr, nullptr);
	BUG_ON(smpboot_register_percpu_thread(&softirq_threads));
	if (force_irqthreads())
		BUG_ON(smpboot_register_percpu_thread(&timer_thread));
	return 0;
}
early_initcall(spawn_ksoftirqd);

// Tasklets.

namespace {

// A list with the address of its last link, so appending is one store.
struct tasklet_head {
	tasklet_struct *head;
	tasklet_struct **tail;
};

DEFINE_PER_CPU(tasklet_head, tasklet_vec);
DEFINE_PER_CPU(tasklet_head, tasklet_hi_vec);

void tasklet_append(tasklet_head *list, tasklet_struct *t)
{
	t->next = nullptr;
	*list->tail = t;
	list->tail = &t->next;
}

// headp is a per-CPU list; the copy is this processor's.
template <typename PerCpuHead>
void __tasklet_schedule_common(tasklet_struct *t, PerCpuHead *headp, unsigned int softirq_nr)
{
	unsigned long flags;

	local_irq_save(flags);
	tasklet_append(this_cpu_ptr(headp), t);
	raise_softirq_irqoff(softirq_nr);
	local_irq_restore(flags);
}

unsigned long *state_word(tasklet_struct *t) { return &t->state; }

bool tasklet_trylock(tasklet_struct *t) { return !test_and_set_bit(TASKLET_STATE_RUN, state_word(t)); }

template <typename PerCpuHead>
void tasklet_action_common(PerCpuHead *headp, unsigned int softirq_nr)
{
	tasklet_head *tl_head = this_cpu_ptr(headp);

	local_irq_disable();
	tasklet_struct *list = tl_head->head;
	tl_head->head = nullptr;
	tl_head->tail = &tl_head->head;
	local_irq_enable();

	while (list) {
		tasklet_struct *t = list;

		list = list->next;
		if (tasklet_trylock(t)) {
			if (!__atomic_load_n(&t->count, __ATOMIC_ACQUIRE)) {
				if (tasklet_clear_sched(t)) {
					if (t->use_callback)
						t->callback(t);
					else
						t->func(t->data);
				}
				tasklet_unlock(t);
				continue;
			}
			tasklet_unlock(t);
		}
		// Running elsewhere or disabled: try again in a later pass.
		local_irq_disable();
		tasklet_append(tl_head, t);
		__raise_softirq_irqoff(softirq_nr);
		local_irq_enable();
	}
}

}

void __tasklet_schedule(tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_vec, TASKLET_SOFTIRQ);
}

void __tasklet_hi_schedule(tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_hi_vec, HI_SOFTIRQ);
}

bool tasklet_clear_sched(tasklet_struct *t)
{
	if (test_and_clear_bit(TASKLET_STATE_SCHED, state_word(t))) {
		wake_up_bit(state_word(t), TASKLET_STATE_SCHED);
		return true;
	}
	WARN_ONCE(1, "tasklet SCHED state not set: %s %pS\n", t->use_callback ? "callback" : "func",
		  t->use_callback ? reinterpret_cast<void *>(t->callback) : reinterpret_cast<void *>(t->func));
	return false;
}

void tasklet_action()
{
	workqueue_softirq_action(false);
	tasklet_action_common(&tasklet_vec, TASKLET_SOFTIRQ);
}

void tasklet_hi_action()
{
	workqueue_softirq_action(true);
	tasklet_action_common(&tasklet_hi_vec, HI_SOFTIRQ);
}

void tasklet_setup(tasklet_struct *t, void (*callback)(tasklet_struct *))
{
	t->next = nullptr;
	t->state = 0;
	t->count = 0;
	t->callback = callback;
	t->use_callback = true;
	t->data = 0;
}

void tasklet_init(tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	t->count = 0;
	t->func = func;
	t->use_callback = false;
	t->data = data;
}

void tasklet_kill(tasklet_struct *t)
{
	if (in_interrupt())
		printk(KERN_NOTICE "softirq: Attempt to kill tasklet from interrupt\n");
	// Holding SCHED keeps callers that test it first from queueing the tasklet.
	while (test_and_set_bit(TASKLET_STATE_SCHED, state_word(t)))
		out_of_line_wait_on_bit(state_word(t), TASKLET_STATE_SCHED, bit_wait, TS_UNINTERRUPTIBLE);
	tasklet_unlock_wait(t);
	tasklet_clear_sched(t);
}

void tasklet_unlock(tasklet_struct *t)
{
	__atomic_fetch_and(state_word(t), ~(1ul << TASKLET_STATE_RUN), __ATOMIC_RELEASE);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(state_word(t), TASKLET_STATE_RUN);
}

void tasklet_unlock_wait(tasklet_struct *t)
{
	if (test_bit(TASKLET_STATE_RUN, state_word(t)))
		out_of_line_wait_on_bit(state_word(t), TASKLET_STATE_RUN, bit_wait, TS_UNINTERRUPTIBLE);
}

void tasklet_unlock_spin_wait(tasklet_struct *t)
{
	while (__atomic_load_n(state_word(t), __ATOMIC_ACQUIRE) & (1ul << TASKLET_STATE_RUN))
		cpu_relax();
}

void softirq_init()
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		per_cpu(tasklet_vec, cpu).tail = &per_cpu(tasklet_vec, cpu).head;
		per_cpu(tasklet_hi_vec, cpu).tail = &per_cpu(tasklet_hi_vec, cpu).head;
	}
	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
}

// Soft interrupts: per-processor deferred work run in interrupt context with
// interrupts enabled, and tasklets riding on two of its vectors.
#pragma once

#include <vorna/bottom_half.h>
#include <vorna/jump_label.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/types.h>

struct task_struct;

enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};

extern const char *const softirq_to_name[NR_SOFTIRQS];

struct softirq_action {
	void (*action)();
};

// This processor's pending vectors, touched only by it with interrupts off.
struct irq_cpustat_t {
	u32 __softirq_pending;
};
DECLARE_PER_CPU(irq_cpustat_t, irq_stat);

static inline u32 local_softirq_pending() { return this_cpu_ptr(&irq_stat)->__softirq_pending; }

// The soft-interrupt threads of each processor, null until they exist.
DECLARE_PER_CPU(task_struct *, ksoftirqd);
DECLARE_PER_CPU(task_struct *, ktimerd);

// Forced interrupt threading ("threadirqs", set by the interrupt core's early
// option): handlers and soft interrupts then run in threads.
extern static_key_false force_irqthreads_key;

void softirq_init();
void open_softirq(int nr, void (*action)());
void __raise_softirq_irqoff(unsigned int nr);
void raise_softirq_irqoff(unsigned int nr);
void raise_softirq(unsigned int nr);
// Marks a timer vector for "ktimers/%u" when interrupt threading is forced.
void raise_ktimers_thread(unsigned int nr);
void do_softirq();

// Hard-interrupt entry and exit around the handlers of one interrupt.
void irq_enter();
void irq_exit();

// The per-processor threads' tests and bodies.
int ksoftirqd_should_run(unsigned int cpu);
void run_ksoftirqd(unsigned int cpu);
int ktimerd_should_run(unsigned int cpu);
void run_ktimerd(unsigned int cpu);
int spawn_ksoftirqd();

// Tasklets: deferred functions that run once per scheduling, never on two
// processors at once.
enum {
	TASKLET_STATE_SCHED = 0,	// queued and not yet started
	TASKLET_STATE_RUN = 1,		// running on some processor
};

struct tasklet_struct {
	tasklet_struct *next;
	unsigned long state;
	int count;			// disable count; runs only while zero
	bool use_callback;
	union {
		void (*func)(unsigned long data);
		void (*callback)(tasklet_struct *t);
	};
	unsigned long data;
};

void tasklet_setup(tasklet_struct *t, void (*callback)(tasklet_struct *));
void tasklet_init(tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void __tasklet_schedule(tasklet_struct *t);
void __tasklet_hi_schedule(tasklet_struct *t);
void tasklet_kill(tasklet_struct *t);
void tasklet_unlock(tasklet_struct *t);
void tasklet_unlock_wait(tasklet_struct *t);
void tasklet_unlock_spin_wait(tasklet_struct *t);
bool tasklet_clear_sched(tasklet_struct *t);
void tasklet_action();
void tasklet_hi_action();

static inline bool tasklet_test_and_set_sched(tasklet_struct *t)
{
	return __atomic_fetch_or(&t->state, 1ul << TASKLET_STATE_SCHED, __ATOMIC_SEQ_CST) &
	       (1ul << TASKLET_STATE_SCHED);
}

static inline void tasklet_schedule(tasklet_struct *t)
{
	if (!tasklet_test_and_set_sched(t))
		__tasklet_schedule(t);
}

static inline void tasklet_hi_schedule(tasklet_struct *t)
{
	if (!tasklet_test_and_set_sched(t))
		__tasklet_hi_schedule(t);
}

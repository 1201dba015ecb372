#pragma once

#include <vorna/compiler.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/sched_task.h>
#include <vorna/types.h>

void sched_init();

// A voluntary preemption point: yields when a reschedule is pending.
int __cond_resched();
static inline int cond_resched() { return __cond_resched(); }

// Gives up the processor; called from the exception-return path as well.
extern "C" void schedule();

// True for addresses in scheduling or locking code, which a task's wait channel
// looks past.
bool in_sched_functions(unsigned long addr);

// Task states (task_struct.state and parked_state); bits may be combined.
constexpr unsigned int TS_RUNNING = 0;
constexpr unsigned int TS_INTERRUPTIBLE = 0x1;		// sleeping; signals wake it
constexpr unsigned int TS_UNINTERRUPTIBLE = 0x2;	// sleeping; only the awaited event wakes it
constexpr unsigned int TS_STOPPED = 0x4;		// stopped by job control
constexpr unsigned int TS_TRACED = 0x8;			// stopped by a tracer
constexpr unsigned int TS_PARKED = 0x40;		// parked per-processor kernel thread
constexpr unsigned int TS_DEAD = 0x80;			// exited; the next switch away releases it
constexpr unsigned int TS_WAKEKILL = 0x100;		// fatal signals wake it
constexpr unsigned int TS_WAKING = 0x200;		// a wake-up is in flight
constexpr unsigned int TS_NOLOAD = 0x400;		// not counted as load while uninterruptible
constexpr unsigned int TS_NEW = 0x800;			// created, not yet woken
constexpr unsigned int TS_RTLOCK_WAIT = 0x1000;
constexpr unsigned int TS_FREEZABLE = 0x2000;
constexpr unsigned int TS_FROZEN = 0x8000;
constexpr unsigned int TS_KILLABLE = TS_WAKEKILL | TS_UNINTERRUPTIBLE;
constexpr unsigned int TS_NORMAL = TS_INTERRUPTIBLE | TS_UNINTERRUPTIBLE;
constexpr unsigned int TS_IDLE = TS_UNINTERRUPTIBLE | TS_NOLOAD;
// States changed only under the task's prio_lock (their dequeue carries DEQ_SPECIAL).
constexpr unsigned int TS_SPECIAL_MASK = TS_STOPPED | TS_TRACED | TS_PARKED | TS_DEAD | TS_FROZEN;

constexpr long MAX_SCHEDULE_TIMEOUT = 0x7fffffff;

// The state is set before the condition it sleeps on is tested again: the full
// barrier keeps a waker's change from being missed.
static inline void set_current_state(unsigned int state)
{
	__atomic_store_n(&get_current()->state, state, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static inline void __set_current_state(unsigned int state)
{
	__atomic_store_n(&get_current()->state, state, __ATOMIC_RELAXED);
}

// Sleeps until woken, as schedule(); used by the sleeping-lock slow paths.
void schedule_preempt_disabled();
// Sleeps until woken or timeout jiffies have passed; returns the jiffies left.
long schedule_timeout(long timeout);

// Wakes p when it sleeps in one of the states of the mask; true when it did.
int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags);
int wake_up_process(task_struct *p);
int wake_up_state(task_struct *p, unsigned int state);

// Whether a reschedule is requested for the running task.
static inline bool need_resched()
{
	return __atomic_load_n(&current_thread_info()->flags, __ATOMIC_RELAXED) & WORK_NEED_RESCHED;
}

static inline bool is_idle_task(const task_struct *p) { return p->flags & TASK_IDLE_THREAD; }
// Non-zero when the processor runs its idle task with nothing queued.
int idle_cpu(int cpu);
// The processor a new unpinned timer should be queued on.
int get_nohz_timer_target();
// Sends the processor a reschedule if it is idle.
void wake_up_if_idle(int cpu);
// Makes a processor whose tick may be stopped look at its next timer event.
void wake_up_nohz_cpu(int cpu);
// The tick's share of the scheduler: time accounting of the running task (user
// tick: the tick interrupted user mode) and the scheduler's own tick.
void account_process_tick(task_struct *p, int user_tick);
void sched_tick();
// First-in-first-out real-time policy at priority 1.
void sched_set_fifo_low(task_struct *p);
struct cpumask;
// First-in-first-out real-time policy at the priority of kernel service threads.
void sched_set_fifo(task_struct *p);
// Restricts a task to the processors of mask; 0 or a negative error.
int set_cpus_allowed_ptr(task_struct *p, const cpumask *mask);
// Whether queueing a call for the processor must also interrupt it.
bool call_function_single_prep_ipi(int cpu);
// Activates the tasks of a chain of queued remote wake-up entries on this processor.
void sched_ttwu_pending(void *arg);

// The scheduler's side of task creation: prepare the new task's scheduling
// state (0 or -EAGAIN), bind it to its group and processor, report success or
// failure of the creation, and queue it for the first time.
int sched_fork(u64 clone_flags, task_struct *p);
void sched_cgroup_fork(task_struct *p, clone_request *args);
void sched_post_fork(task_struct *p);
void sched_cancel_fork(task_struct *p);
void wake_up_new_task(task_struct *p);
// The first thing a new task runs, on its own stack, after the switch from prev.
extern "C" void schedule_tail(task_struct *prev);
// Makes the task the idle task of cpu.
void init_idle(task_struct *idle, int cpu);
// The last call of an exiting task.
[[noreturn]] void do_task_dead();

// Marks the current task as waiting for I/O while it sleeps; returns the old mark.
int io_schedule_prepare();
void io_schedule_finish(int token);
// schedule() and schedule_timeout() with the sleep counted as waiting for I/O.
void io_schedule();
long io_schedule_timeout(long timeout);

// The mutex a task waits for; setting it while it names another, or clearing it
// while it names another, is a bookkeeping fault.
static inline void __set_task_blocked_on(task_struct *p, mutex *m)
{
	WARN_ON_ONCE(p->blocked_on && p->blocked_on != m);
	p->blocked_on = m;
}

static inline void __clear_task_blocked_on(task_struct *p, mutex *m)
{
	WARN_ON_ONCE(m && p->blocked_on && p->blocked_on != m);
	p->blocked_on = nullptr;
}

static inline bool rt_or_dl_task(task_struct *p) { return p->prio < 100; }

// The signal code's tests (a signal, or a SIGKILL, pending for p).
bool signal_pending(task_struct *p);
bool fatal_signal_pending(task_struct *p);

// Whether a sleeper in state would be woken by a pending signal.
static inline bool signal_pending_state(unsigned int state, task_struct *p)
{
	if (!(state & (TS_INTERRUPTIBLE | TS_WAKEKILL)))
		return false;
	if (!signal_pending(p))
		return false;
	return (state & TS_INTERRUPTIBLE) || fatal_signal_pending(p);
}

// Wake-up queues: sleeping locks collect the tasks to wake while they hold their
// internal lock and wake them once it is released.
#define WAKE_Q_TAIL (reinterpret_cast<wake_q_node *>(1))

struct wake_q_head {
	wake_q_node *first;
	wake_q_node **lastp;
};

#define DEFINE_WAKE_Q(name) wake_q_head name = { WAKE_Q_TAIL, &name.first }

static inline bool wake_q_empty(wake_q_head *head) { return head->first == WAKE_Q_TAIL; }

// Queues p once; false when it was already on some queue.
static inline bool __wake_q_add(wake_q_head *head, task_struct *p)
{
	wake_q_node *node = &p->wake_q;
	wake_q_node *none = nullptr;

	if (!__atomic_compare_exchange_n(&node->next, &none, WAKE_Q_TAIL, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		return false;
	*head->lastp = node;
	head->lastp = &node->next;
	return true;
}

// Queues p with a reference of its own.
static inline void wake_q_add(wake_q_head *head, task_struct *p)
{
	if (__wake_q_add(head, p))
		get_task_struct(p);
}

// Queues p with the caller's reference, dropped when p was already queued.
static inline void wake_q_add_safe(wake_q_head *head, task_struct *p)
{
	if (!__wake_q_add(head, p))
		put_task_struct(p);
}

// Wakes every queued task in order and drops the references.
static inline void wake_up_q(wake_q_head *head)
{
	wake_q_node *node = head->first;

	while (node != WAKE_Q_TAIL) {
		task_struct *p = container_of(node, &task_struct::wake_q);

		node = node->next;
		// Unqueued before the wake-up, so that p can be queued again at once.
		__atomic_store_n(&p->wake_q.next, nullptr, __ATOMIC_RELAXED);
		wake_up_process(p);
		put_task_struct(p);
	}
	head->first = WAKE_Q_TAIL;
	head->lastp = &head->first;
}

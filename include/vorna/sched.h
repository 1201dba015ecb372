#pragma once

#include <vorna/compiler.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/sched_task.h>
#include <vorna/types.h>

// Scheduler entry points and the tasks' side of scheduling.
struct clone_request;
struct cpumask;
struct mm_struct;
struct rwlock_t;
struct spinlock_t;

// Blocking entry points and the scheduler's own code live in one text range, so
// that a wait channel can look past them (in_sched_functions).
#define __sched __section(".sched.text")

void sched_init();
// Start-up once every processor is up: the scheduling domains and balancing.
void sched_init_smp();
// Hot-plug steps of a processor coming up: starting (on it, interrupts off),
// then active (it takes tasks); deactivate undoes active.
int sched_cpu_starting(unsigned int cpu);
int sched_cpu_activate(unsigned int cpu);
int sched_cpu_deactivate(unsigned int cpu);
// Scheduling policies. Host test builds: the C library's sched.h (which
// sched_task.h brings first) defines some of these names; ours replace them.
#ifdef VORNA_HOSTED
#undef SCHED_FIFO
#undef SCHED_RR
#undef SCHED_BATCH
#undef SCHED_IDLE
#undef SCHED_DEADLINE
#endif
constexpr unsigned int SCHED_NORMAL = 0;
constexpr unsigned int SCHED_FIFO = 1;
constexpr unsigned int SCHED_RR = 2;
constexpr unsigned int SCHED_BATCH = 3;
constexpr unsigned int SCHED_IDLE = 5;
constexpr unsigned int SCHED_DEADLINE = 6;

// Changes a task's policy and priority without permission checks; 0 or an error.
struct sched_param;
int sched_setscheduler_nocheck(task_struct *p, int policy, const sched_param *param);
// Makes stop the processor's stop task, run ahead of every other task (null: none).
void sched_set_stop_task(int cpu, task_struct *stop);

// A voluntary preemption point: yields when a reschedule is pending.
int __cond_resched();
static inline int cond_resched() { return __cond_resched(); }

// Gives up the processor; called from the exception-return path as well.
extern "C" void schedule();
// Drops the held lock around a reschedule when one is pending; 1 when it did.
int __cond_resched_lock(spinlock_t *lock);
int __cond_resched_rwlock_read(rwlock_t *lock);
int __cond_resched_rwlock_write(rwlock_t *lock);
// Sleeps as schedule() does, accounted as waiting for I/O.
void io_schedule();
long io_schedule_timeout(long timeout);
// Gives the processor to another runnable task once.
void yield();
// Donates the rest of the slice to p (same class): 1 when donated, 0 when not
// possible, -ESRCH when both processors run a single task.
int yield_to(task_struct *p, bool preempt);
// "NONE": kernel code is never preempted.
const char *preempt_model_str();

// The scheduler's side of task creation, first run and death.
int sched_fork(u64 clone_flags, task_struct *p);
void sched_cgroup_fork(task_struct *p, clone_request *request);
void sched_post_fork(task_struct *p);
void sched_cancel_fork(task_struct *p);
void wake_up_new_task(task_struct *p);
// The first call of a new task, on its own stack, with the task switched away from.
extern "C" void schedule_tail(task_struct *prev);
// Makes idle the idle task of cpu.
void init_idle(task_struct *idle, int cpu);
[[noreturn]] void do_task_dead();
// The idle loop: the boot processor ends start-up here, each secondary after bring-up.
[[noreturn]] void cpu_startup_entry(int state);
// Forces this processor idle for duration_ns (a pinned real-time kernel thread's call).
void play_idle_precise(u64 duration_ns, u64 latency_ns);
// Charges ticks slept through without the tick as idle time.
void account_idle_ticks(unsigned long ticks);
// Load average: computed by the time-keeping processor at each tick-count
// advance; a processor stopping or restarting its tick in idle folds its count
// through the side counter.
void calc_global_load();
void calc_load_nohz_start();
void calc_load_nohz_stop();
// Tickless idle: the processor joins the idle-balancing set when its tick stops.
void nohz_balance_enter_idle(int cpu);

// Loads next's address space on this processor, moving the processor's bit
// between the spaces' processor masks; interrupts are off.
void switch_mm_irqs_off(mm_struct *prev, mm_struct *next, task_struct *tsk);
// The current task's space changes (exec, exit): membarrier's view of it follows.
void membarrier_update_current_mm(mm_struct *next_mm);
// Where a sleeping task waits: the first code address of its saved stack outside
// the scheduler and the lock functions, or 0.
unsigned long __get_wchan(task_struct *p);
unsigned long get_wchan(task_struct *p);
bool in_sched_functions(unsigned long addr);

// Statistics.
unsigned int nr_running();
u64 nr_context_switches();
u64 nr_context_switches_cpu(int cpu);
unsigned int nr_iowait();
unsigned int nr_iowait_cpu(int cpu);
// Total run time of p in ns, its running slice included.
u64 task_sched_runtime(task_struct *p);
// Task dumps: one task, or every task in a state of the filter (0: all).
void sched_show_task(task_struct *p);
void show_state_filter(unsigned int state_filter);
// Prints what processor cpu runs: its registers and stack.
void dump_cpu_task(int cpu);

// Interrupts p's processor if p runs there now, so that it passes the return path.
void kick_process(task_struct *p);
// Whether p runs on its processor now.
bool task_curr(const task_struct *p);
// The task running on cpu, read under its runqueue lock.
task_struct *cpu_curr_snapshot(int cpu);
// Asks the processor to reschedule, sending it an interrupt when it is not this one.
void resched_cpu(int cpu);
// Runs func(p, arg) with p's scheduling state stable; its result.
int task_call_func(task_struct *p, int (*func)(task_struct *p, void *arg), void *arg);
// Waits until p is off its processor in a state of match_state: its voluntary
// switch count with the top bit set, or 0 when it left the state.
unsigned long wait_task_inactive(task_struct *p, unsigned int match_state);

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
// The normal policy at a nice value.
void sched_set_normal(task_struct *p, int nice);
// Whether p may have its nice value lowered to nice (RLIMIT_NICE or CAP_SYS_NICE).
bool can_nice(const task_struct *p, long nice);
// The effective priority less 100: -101 deadline, -100..-1 real-time, 0..39 normal.
int task_prio(const task_struct *p);
// Changes a task's policy and attributes without permission checks; 0 or an error.
struct sched_attributes;
int sched_setattr_nocheck(task_struct *p, const sched_attributes *attr);
struct cpumask;
// First-in-first-out real-time policy at the priority of kernel service threads.
void sched_set_fifo(task_struct *p);
// The processors allowed to p, unconditionally; the caller holds p's prio_lock.
void do_set_cpus_allowed(task_struct *p, const cpumask *new_mask);
// Restricts a task to the processors of mask; 0 or a negative error.
int set_cpus_allowed_ptr(task_struct *p, const cpumask *mask);
// Whether two processors share their last-level cache (the same processor does).
bool cpus_share_cache(int this_cpu, int that_cpu);
// The task's nice value (-20..19), for the normal scheduling policies.
void set_user_nice(task_struct *p, long nice);
// Whether queueing a call for the processor must also interrupt it.
bool call_function_single_prep_ipi(int cpu);
// Activates the tasks of a chain of queued remote wake-up entries on this processor.
void sched_ttwu_pending(void *arg);


// Priority inheritance: p runs at the priority of donor when that is more
// urgent (null: its own); the caller holds p's prio_lock.
void rt_mutex_setprio(task_struct *p, task_struct *donor);
// How a real-time mutex waiter blocks: prepare, schedule, and account the
// wake-up; the futex variants have nothing to do in this build.
void rt_mutex_pre_schedule();
void rt_mutex_schedule();
void rt_mutex_post_schedule();
void rt_mutex_futex_pre_schedule();
void rt_mutex_futex_post_schedule();

// Marks the current task as waiting for I/O while it sleeps; returns the old mark.
int io_schedule_prepare();
void io_schedule_finish(int token);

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

// Deferred wake-up lists: lock holders collect the tasks to wake while they
// hold their lock and wake them once it is released. A task is on at most one
// list at a time (its node's link is null while it is on none).
#define WAKE_Q_TAIL (reinterpret_cast<wake_q_node *>(1))

struct wake_list {
	wake_q_node *first;
	wake_q_node **last_next;
};

#define DEFINE_WAKE_Q(name) wake_list name = { WAKE_Q_TAIL, &name.first }

static inline bool wake_q_empty(wake_list *head) { return head->first == WAKE_Q_TAIL; }

// Queues p once; false when it was already on some list, whose pending wake-up
// covers this one. Lock-free against concurrent adds of p to other lists.
static inline bool __wake_q_add(wake_list *head, task_struct *p)
{
	wake_q_node *node = &p->wake_q;
	wake_q_node *none = nullptr;

	if (!__atomic_compare_exchange_n(&node->next, &none, WAKE_Q_TAIL, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		return false;
	*head->last_next = node;
	head->last_next = &node->next;
	return true;
}

// Queues p with a reference of its own.
static inline void wake_q_add(wake_list *head, task_struct *p)
{
	if (__wake_q_add(head, p))
		get_task_struct(p);
}

// Queues p with the caller's reference, dropped when p was already queued.
static inline void wake_q_add_safe(wake_list *head, task_struct *p)
{
	if (!__wake_q_add(head, p))
		put_task_struct(p);
}

// Wakes every queued task in order and drops the references.
static inline void wake_up_q(wake_list *head)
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
	head->last_next = &head->first;
}

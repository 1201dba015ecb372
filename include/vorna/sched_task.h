// Task records and their creation.
#pragma once

#include <arch/thread_info.h>
#include <vorna/atomic.h>
#include <vorna/gfp.h>
#include <vorna/list.h>
#include <vorna/cpumask.h>
#include <vorna/plist.h>
#include <vorna/restart_record.h>
#include <vorna/sched_entity.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

constexpr unsigned long STACK_END_MAGIC = 0x57AC6E9D;

struct mm_struct;
struct mutex;
struct scheduling_class;
struct signal_struct;
struct task_group;

// Link of a task on a wake-up queue: null while unqueued, the sentinel
// WAKE_Q_TAIL while last.
struct wake_q_node {
	wake_q_node *next;
};

// Task flags (task_struct.flags).
constexpr unsigned int TASK_IDLE_THREAD = 0x00000002;	// a processor's idle task
constexpr unsigned int TASK_EXITING = 0x00000004;
constexpr unsigned int TASK_POSTCOREDUMP = 0x00000008;
constexpr unsigned int TASK_IO_WORKER = 0x00000010;
constexpr unsigned int TASK_WQ_WORKER = 0x00000020;
constexpr unsigned int TASK_FORKNOEXEC = 0x00000040;	// created, no program executed yet
constexpr unsigned int TASK_USED_PRIVILEGE = 0x00000100;
constexpr unsigned int TASK_DUMPCORE = 0x00000200;
constexpr unsigned int TASK_SIGNALED = 0x00000400;	// killed by a signal
constexpr unsigned int TASK_MEMALLOC = 0x00000800;	// may use memory reserves
constexpr unsigned int TASK_NPROC_EXCEEDED = 0x00001000;
constexpr unsigned int TASK_USER_WORKER = 0x00004000;
constexpr unsigned int TASK_NOFREEZE = 0x00008000;
constexpr unsigned int TASK_KTHREAD = 0x00200000;
constexpr unsigned int TASK_RANDOMIZE = 0x00400000;	// randomise the address-space layout
constexpr unsigned int TASK_NOTIFY_SIGNAL_MASKED = 0x00800000;
constexpr unsigned int TASK_NO_SETAFFINITY = 0x04000000;
constexpr unsigned int TASK_BLOCK_TS = 0x20000000;
// Allocation scopes: no I/O, no file-system calls, no movable pages (pinning).
constexpr unsigned int TASK_MEMALLOC_NOFS = 0x00040000;
constexpr unsigned int TASK_MEMALLOC_NOIO = 0x00080000;
constexpr unsigned int TASK_MEMALLOC_PIN = 0x10000000;

// Stand-in: the fields start-up touches; the scheduler and process code own the rest.
struct task_struct {
	unsigned int state;		// TS_* bits; TS_RUNNING (0) while runnable
	unsigned int parked_state;	// state saved while waiting for a lock or frozen
	void *stack;
	unsigned long stack_canary;
	char comm[16];
	unsigned int flags;		// TASK_*
	unsigned int personality;	// execution-domain bits, e.g. the compatible mmap layout

	// Scheduling.
	int running_on_cpu;		// chosen to run, until the switch away completes
	call_single_node wake_list_node;	// on a remote processor's wake list
	int previous_wake_cpu;
	int placed_cpu;			// where wake-up placement starts
	int queued_state;		// 0, ON_RQ_QUEUED or ON_RQ_MIGRATING
	int prio;			// effective priority; below 100: real-time or deadline
	int nice_prio;			// 120 + nice
	int base_prio;			// from policy and parameters, unboosted
	unsigned int rt_priority;	// 1..99 for the real-time policies
	schedulable_entity se;
	rt_entity rt;
	dl_entity dl;
	dl_entity *dl_server;		// the server that picked the task
	const scheduling_class *class_ops;
	task_group *cpu_group;
	unsigned int policy;
	int allowed_cpu_count;
	const cpumask *allowed_ptr;	// allowed_mask, or one processor while migration is off
	cpumask *user_allowed_mask;
	cpumask allowed_mask;
	void *affinity_pending_ptr;
	u16 migrate_disable_depth;
	plist_node rt_push_node;
	rb_node dl_push_node;
	u32 reset_sched_on_fork : 1;
	u32 counted_in_load : 1;	// counted in nr_uninterruptible
	u32 waiting_for_io : 1;
	u32 remote_wake_pending : 1;
	unsigned long nr_voluntary_switches;
	unsigned long nr_involuntary_switches;
	raw_spinlock_t prio_lock;	// serialises wake-ups, affinity and priority changes
	wake_q_node wake_q;		// link while queued for a wake-up

	mutex *blocked_on;		// the mutex the task waits for, or null
	mm_struct *mm;			// null for kernel threads
	mm_struct *active_mm;		// the space whose tables are loaded (borrowed by kernel threads)
	task_struct *group_leader;
	signal_struct *signal;
	list_head tasks;		// in the process list headed by init_task (leaders only)
	list_head thread_node;		// in the signal record's thread_head
	int pagefault_disabled;		// nesting depth of pagefault_disable()
	thread_struct thread;
	struct restart_record restart_record;	// how an interrupted call continues
	u64 timer_slack;		// nanoseconds added to every nanosleep expiry
};

// Stand-in: the thread-group fields the library reads; the process code owns the rest.
struct signal_struct {
	atomic_t live;			// threads not yet exited
	list_head thread_head;		// every thread of the group
};

extern task_struct init_task;

void set_task_stack_end_magic(task_struct *tsk);
void fork_init();
void proc_caches_init();

// The running task.
static inline task_struct *get_current() { return current_thread_info()->task; }

// The thread information at the base of a task's kernel stack.
static inline thread_info *task_thread_info(const task_struct *p)
{
	return static_cast<thread_info *>(p->stack);
}

// An allocation request narrowed to the calling task's allocation scope.
static inline gfp_t current_gfp_context(gfp_t gfp)
{
	unsigned int pflags = get_current()->flags;

	// Most tasks have no scope: one test for them.
	if (likely(!(pflags & (TASK_MEMALLOC_NOIO | TASK_MEMALLOC_NOFS | TASK_MEMALLOC_PIN))))
		return gfp;
	if (pflags & TASK_MEMALLOC_NOIO)
		gfp &= ~(__GFP_IO | __GFP_FS);
	else if (pflags & TASK_MEMALLOC_NOFS)
		gfp &= ~__GFP_FS;
	if (pflags & TASK_MEMALLOC_PIN)
		gfp &= ~__GFP_MOVABLE;
	return gfp;
}
int task_pid_nr(task_struct *tsk);

// Ends the current task after an oops with the given signal.
[[noreturn]] void make_task_dead(int signr);

// Task records and their creation.
#pragma once

#include <arch/thread_info.h>
#include <vorna/atomic.h>
#include <vorna/compiler.h>
#include <vorna/gfp.h>
#include <vorna/list.h>
#include <vorna/cpumask.h>
#include <vorna/cputime.h>
#include <vorna/pid.h>
#include <vorna/plist.h>
#include <vorna/rbtree.h>
#include <vorna/rcupdate.h>
#include <vorna/refcount.h>
#include <vorna/restart_record.h>
#include <vorna/sched_entity.h>
#include <vorna/signal_types.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

constexpr unsigned long STACK_END_MAGIC = 0x57AC6E9D;

struct callback_record;
struct completion;
struct cred;
struct files_struct;
struct fs_struct;
struct mm_struct;
struct mutex;
struct nsproxy;
struct rt_mutex_waiter;
struct scheduling_class;
struct signal_handlers;
struct signal_state;
struct task_group;

// Link of a task on a wake-up queue: null while unqueued, the sentinel
// WAKE_Q_TAIL while last.
struct wake_q_node {
	wake_q_node *next;
};

// Task flags (task_struct.flags).
constexpr unsigned int TASK_VCPU = 0x00000001;		// runs a virtual processor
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
constexpr unsigned int TASK_USED_MATH = 0x00002000;	// the task has used the FPU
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
	unsigned int wake_flip_count;	// how often the task switched the task it wakes
	unsigned long wake_flip_decay_time;	// jiffies of the count's last halving
	task_struct *last_woken;	// compared only, never followed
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
	u16 push_flags;			// PUSH_ON_ENABLE
	plist_node rt_push_node;
	rb_node dl_push_node;
	u32 reset_sched_on_fork : 1;
	u32 counted_in_load : 1;	// counted in nr_uninterruptible
	u32 waiting_for_io : 1;
	u32 remote_wake_pending : 1;
	u32 hot_migrated : 1;		// balancing moved it although it was cache-hot
	unsigned long nr_voluntary_switches;
	unsigned long nr_involuntary_switches;
	raw_spinlock_t prio_lock;	// serialises wake-ups, affinity and priority changes
	task_struct *boost_donor;	// whose priority the task inherits, or null
	rt_mutex_waiter *blocked_on_waiter;	// what the task waits for as a lock waiter
	rb_root_cached top_waiters;	// top waiter of each rt_mutex held, under prio_lock
	wake_q_node wake_q;		// link while queued for a wake-up

	mutex *blocked_on;		// the mutex the task waits for, or null
	mm_struct *mm;			// null for kernel threads
	mm_struct *active_mm;		// the space whose tables are loaded (borrowed by kernel threads)
	task_struct *leader_task;	// the thread-group leader
	signal_state *signal;		// shared by the threads of the process
	list_head tasks;		// in the process list headed by init_task (leaders only)
	list_head thread_link;		// in the signal record's thread_list
	int pagefault_disabled;		// nesting depth of pagefault_disable()
	thread_struct thread;
	struct restart_record restart_record;	// how an interrupted call continues
	u64 timer_slack;		// nanoseconds added to every nanosleep expiry
	u64 utime;			// ns charged by ticks in user mode (guest time included)
	u64 stime;			// ns charged by ticks in the kernel
	u64 guest_time;			// ns of user time spent running a virtual processor
	cputime_snapshot prev_cputime;

	// Life of the record: `usage` counts ordinary references and the record
	// goes when it drops to 0; `rcu_holders` counts the reaper's and the
	// scheduler's hold, and its end drops one usage after a grace period.
	refcount_t usage;
	refcount_t rcu_holders;
	rcu_head rcu;			// both of those releases, one after the other
	unsigned int ptrace_flags;

	// Exit.
	int exit_stage;			// EXITSTATE_*, 0 while alive
	int exit_value;			// status word
	int exit_signal;		// sent to the parent at exit; -1 for a thread
	int parent_death_signal;

	// Identity and family (under task_list_lock).
	int tid;			// thread number in the initial namespace
	int tgid;			// the leader's tid
	task_struct *birth_parent;	// the real parent
	task_struct *parent;		// the parent, or the tracer while traced
	list_head children;		// of this task, through their sibling_link
	list_head sibling_link;		// in the parent's children
	list_head tracees;		// tasks this one traces
	list_head tracee_link;		// in the tracer's tracees; on exit's list of the dead
	pid *own_pid;			// the PIDKIND_PID pid
	hlist_node pid_list_links[PIDKIND_MAX];	// in each kind's pid.tasks

	// Creation hand-shake.
	completion *vfork_completion;	// completed when the task lets go of its space
	int __user *tid_set_addr;
	int __user *tid_clear_addr;	// cleared and woken at exit
	void *worker_data;		// the kernel-thread record of a kernel thread

	u64 start_mono_ns;		// monotonic time of creation
	u64 start_boot_ns;		// boot time of creation
	unsigned long min_flt;		// faults served without I/O
	unsigned long maj_flt;		// faults that needed I/O
	u32 user_dumpable : 1;		// the space was dumpable when the task let go of it

	// Credentials: the objective ones others see, the subjective ones the task acts with.
	const cred *objective_cred;
	const cred *subjective_cred;

	fs_struct *fs;			// root, working directory and umask
	files_struct *files;		// descriptor table
	nsproxy *nsproxy;		// namespaces, null once exiting
	signal_handlers *sighand;	// null once released

	// Signals (under sighand->handler_lock).
	sigpending pending;		// sent to this thread only
	sigset blocked;
	sigset saved_blocked;		// blocked set while rt_sigtimedwait waits
	sigset restore_mask;		// restored after a temporary mask (WORK_RESTORE_SIGMASK)
	u32 altstack_base;		// alternate signal stack (user addresses)
	u32 altstack_size;
	unsigned int altstack_flags;	// SS_AUTODISARM
	unsigned int job_control;	// JOB_*
	siginfo *stop_siginfo;		// the information of a tracer stop
	unsigned long trace_message;

	callback_record *work_list;	// task work, newest first (task_work.h)

	u64 default_timer_slack;	// what timer_slack returns to
	u64 parent_exec_generation;
	u64 exec_generation;

	spinlock_t task_guard_lock;	// the task lock: mm, files, fs, nsproxy, comm

	// Tasks-trace RCU: the read-side depth (briefly INT_MIN plus the new depth
	// while a section ends), the processor an inspection call is outstanding
	// to (-1 none), the special word, and the grace period's lists.
	int trc_reader_nesting;
	int trc_ipi_to_cpu;
	union {
		struct {
			u8 blocked;	// on a processor's blocked-tasks list
			u8 need_qs;	// TRC_NEED_QS, TRC_NEED_QS_CHECKED
			u8 exp_hint;
			u8 need_mb;
		} b;
		u32 s;
	} trc_reader_special;
	list_head trc_holdout_list;
	list_head trc_blkd_node;
	int trc_blkd_cpu;
};

// Exit stages (task_struct.exit_stage).
constexpr int EXITSTATE_DEAD = 0x10;	// being released, invisible to wait
constexpr int EXITSTATE_ZOMBIE = 0x20;	// dead, waiting to be reaped
constexpr int EXITSTATE_TRACE = 0x30;

extern task_struct init_task;

#ifdef VORNA_HOSTED
// Host test builds: the C library's sched.h, which test programs include,
// defines the same names with the same values; ours replace them.
#undef CSIGNAL
#undef CLONE_NEWTIME
#undef CLONE_VM
#undef CLONE_FS
#undef CLONE_FILES
#undef CLONE_SIGHAND
#undef CLONE_PIDFD
#undef CLONE_PTRACE
#undef CLONE_VFORK
#undef CLONE_PARENT
#undef CLONE_THREAD
#undef CLONE_NEWNS
#undef CLONE_SYSVSEM
#undef CLONE_SETTLS
#undef CLONE_PARENT_SETTID
#undef CLONE_CHILD_CLEARTID
#undef CLONE_DETACHED
#undef CLONE_UNTRACED
#undef CLONE_CHILD_SETTID
#undef CLONE_NEWCGROUP
#undef CLONE_NEWUTS
#undef CLONE_NEWIPC
#undef CLONE_NEWUSER
#undef CLONE_NEWPID
#undef CLONE_NEWNET
#undef CLONE_IO
#undef CLONE_CLEAR_SIGHAND
#undef CLONE_INTO_CGROUP
#endif

// Clone flags (system-call ABI). The low byte of a legacy flag word is the exit signal.
constexpr u64 CSIGNAL = 0x000000ff;
constexpr u64 CLONE_NEWTIME = 0x00000080;
constexpr u64 CLONE_VM = 0x00000100;
constexpr u64 CLONE_FS = 0x00000200;
constexpr u64 CLONE_FILES = 0x00000400;
constexpr u64 CLONE_SIGHAND = 0x00000800;
constexpr u64 CLONE_PIDFD = 0x00001000;
constexpr u64 CLONE_PTRACE = 0x00002000;
constexpr u64 CLONE_VFORK = 0x00004000;
constexpr u64 CLONE_PARENT = 0x00008000;
constexpr u64 CLONE_THREAD = 0x00010000;
constexpr u64 CLONE_NEWNS = 0x00020000;
constexpr u64 CLONE_SYSVSEM = 0x00040000;
constexpr u64 CLONE_SETTLS = 0x00080000;
constexpr u64 CLONE_PARENT_SETTID = 0x00100000;
constexpr u64 CLONE_CHILD_CLEARTID = 0x00200000;
constexpr u64 CLONE_DETACHED = 0x00400000;
constexpr u64 CLONE_UNTRACED = 0x00800000;
constexpr u64 CLONE_CHILD_SETTID = 0x01000000;
constexpr u64 CLONE_NEWCGROUP = 0x02000000;
constexpr u64 CLONE_NEWUTS = 0x04000000;
constexpr u64 CLONE_NEWIPC = 0x08000000;
constexpr u64 CLONE_NEWUSER = 0x10000000;
constexpr u64 CLONE_NEWPID = 0x20000000;
constexpr u64 CLONE_NEWNET = 0x40000000;
constexpr u64 CLONE_IO = 0x80000000;
constexpr u64 CLONE_CLEAR_SIGHAND = 1ull << 32;
constexpr u64 CLONE_INTO_CGROUP = 1ull << 33;
// The flags of the one-word clone call.
constexpr u64 CLONE_LEGACY_FLAGS = 0xffffffffull;

// Sizes of clone3's record: up to tls, up to set_tid_size, up to cgroup.
constexpr unsigned int CLONE_ARGS_SIZE_VER0 = 64;
constexpr unsigned int CLONE_ARGS_SIZE_VER1 = 80;
constexpr unsigned int CLONE_ARGS_SIZE_VER2 = 88;

struct css_set;
struct cgroup;

// The argument record of every task creation.
struct clone_request {
	u64 flags;			// CLONE_*
	int __user *pidfd;		// where CLONE_PIDFD stores the descriptor
	int __user *child_tid;		// CLONE_CHILD_SETTID / CLONE_CHILD_CLEARTID
	int __user *parent_tid;		// CLONE_PARENT_SETTID
	const char *name;		// the new comm, or null for the parent's
	int exit_signal;		// sent to the parent at exit (0 none)
	u32 kthread : 1;		// kernel thread
	u32 is_io_worker : 1;
	u32 is_user_worker : 1;
	u32 no_file_table : 1;		// start without a descriptor table
	unsigned long stack;		// new user stack pointer
	unsigned long stack_size;
	unsigned long tls;		// thread pointer for CLONE_SETTLS
	int *set_tid;			// requested numbers, innermost namespace first
	size_t set_tid_size;
	int cgroup;			// target group descriptor (CLONE_INTO_CGROUP)
	int (*thread_fn)(void *);	// what a kernel or user-mode thread starts with
	void *thread_arg;
	// Filled by cgroup_can_fork.
	::cgroup *cgrp;
	css_set *cset;
};

// Guards the process list, the family links, the pid attachments and the
// creation counters; writers take it with interrupts off.
extern rwlock_t task_list_lock;

// A kernel thread running fn(arg), named name; the low byte of flags is its exit signal.
int kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags);
// A thread that runs fn(arg) in the kernel and may then execute a user program.
int user_mode_thread(int (*fn)(void *), void *arg, unsigned long flags);
// The idle task of a processor, or an error pointer.
[[nodiscard]] task_struct *fork_idle(int cpu);

// Architecture hooks of task creation: copy the record, prepare the first
// switch into the new task, and release per-thread state.
int arch_dup_task_struct(task_struct *dst, task_struct *src);
int copy_thread(task_struct *p, const clone_request *args);
void exit_thread(task_struct *tsk);

void set_task_stack_end_magic(task_struct *tsk);
// The marker word just above the thread information at the low end of the stack.
static inline unsigned long *end_of_stack(const task_struct *p)
{
	return reinterpret_cast<unsigned long *>(static_cast<char *>(p->stack) + sizeof(thread_info));
}
// Drops the scheduler's reference on a dead task; the task is freed after an
// RCU grace period.
void put_task_struct_rcu_user(task_struct *p);
void fork_init();
// The processor's part of copying a task record, and of a task's exit.
int arch_dup_task_struct(task_struct *dst, task_struct *src);
void exit_thread(task_struct *tsk);
void proc_caches_init();

// References to a task record. put_task_struct releases the record after a
// grace period when the last one goes.
void get_task_struct(task_struct *t);
// Releases the record after a grace period when the last reference goes.
void put_task_struct(task_struct *t);
// Drops one of the reaper's and scheduler's holds.
void put_task_struct_rcu_user(task_struct *t);
// Processes in the system.
int nr_processes();
// Depth-first over the processes below top; visitor: < 0 ends, > 0 descends.
void walk_process_tree(task_struct *top, int (*visitor)(task_struct *, void *), void *data);

// The task lock.
static inline void task_lock(task_struct *p) __acquires(&p->task_guard_lock) { spin_lock(&p->task_guard_lock); }
static inline void task_unlock(task_struct *p) __releases(&p->task_guard_lock) { spin_unlock(&p->task_guard_lock); }

// Ends the current task with the status word.
[[noreturn]] void do_exit(long code);

static inline bool thread_group_leader(const task_struct *p) { return p->exit_signal >= 0; }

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

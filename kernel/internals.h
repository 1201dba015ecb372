// The process code's internals, shared by its files and its tests.
#pragma once

#include <vorna/compiler.h>
#include <vorna/percpu.h>
#include <vorna/pid.h>
#include <vorna/signal_types.h>
#include <vorna/types.h>

#include <stdarg.h>

struct clone_request;
struct kmem_cache;
struct kthread;
struct pid_namespace;
struct signal_handlers;
struct task_struct;
struct ucounts;

// Process creation: builds a task from the current one, not yet runnable (pid:
// null to allocate, &boot_pid for an idle task; trace: the tracer event to
// report, 0 none); kernel_clone also starts it and returns its number in the
// caller's namespace or a negative error.
[[nodiscard]] task_struct *copy_process(pid *pid, int trace, int node, clone_request *args);
int kernel_clone(clone_request *args);

// Under task_list_lock: threads in the system, tasks created since boot, and
// the limit on the former ("threads-max").
extern int thread_count;
extern unsigned long fork_total;
extern int thread_limit;

// Thread-group leaders created on each CPU, less those released there (under
// task_list_lock); their sum is nr_processes().
DECLARE_PER_CPU(long, fork_counts);

// Address-space flag bits 0-1: the dump mode (1: dumpable by the user);
// bits 2-10: the core-dump filter, by default that of "coredump_filter=0x33".
constexpr unsigned long MMF_DUMPABLE_MASK = 0x3;
constexpr unsigned int MMF_DUMP_FILTER_SHIFT = 2;
constexpr unsigned long MMF_DUMP_FILTER_MASK = 0x7fc;
constexpr unsigned long MMF_DUMP_FILTER_DEFAULT = (0x33ul << MMF_DUMP_FILTER_SHIFT) & MMF_DUMP_FILTER_MASK;

// Where task records come from ("task_struct").
extern kmem_cache *task_struct_cachep;
// Takes the kernel stack's memory out of the kernel-stack statistic.
void exit_task_stack_account(task_struct *tsk);
// Drops a reference to a handler table; the last one frees it.
void __cleanup_sighand(signal_handlers *sighand);
// Takes a dead task out of every table and drops the reaper's hold.
void release_task(task_struct *p);

// The namespace's init is going: every other task of the namespace is killed
// and waited for.
void zap_pid_ns_processes(pid_namespace *ns);
// The exiting task lets go of its space: futex clean-up, the child-tid word,
// a waiting vfork creator; the exiting owner of mm hands the accounting to
// another task using it; the record's release at the last reference.
struct mm_struct;
void exit_mm_release(task_struct *tsk, mm_struct *mm);
void mm_update_next_owner(mm_struct *mm);
void __mmdrop(mm_struct *mm);

// Waits for the caller's child nr to exit and reaps it: nr, or a negative
// error; a non-zero status word goes to *stat.
int kernel_wait(int nr, int *stat);

// Pids: allocation in a namespace (null set_tid: any number); taking the
// numbers out of use, the allocation's reference going after RCU; free_pid on
// each non-null entry, highest kind first.
[[nodiscard]] pid *alloc_pid(pid_namespace *ns, int *set_tid, size_t set_tid_size);
void free_pid(pid *pid);
void free_pids(pid *pids[PIDKIND_MAX]);
// Links the task into its pid's list of that kind (under task_list_lock);
// unlinking leaves a pid without users in pids[type] for free_pids.
void attach_pid(task_struct *task, int type);
void detach_pid(pid *pids[PIDKIND_MAX], task_struct *task, int type);

// A new task's credentials (the two pointers copied with the record hold no
// references yet), and dropping them; 0 or a negative error.
int copy_creds(task_struct *p, u64 clone_flags);
void exit_creds(task_struct *p);

// A new task's namespaces for the clone flags; 0 or a negative error.
int copy_namespaces(u64 flags, task_struct *tsk);
// Where namespace proxies come from ("nsproxy").
extern kmem_cache *nsproxy_cachep;

// A kernel thread's record at release, and the exit path's record of the
// thread's result (set_kthread_struct makes it, kthread.h).
void free_kthread_struct(task_struct *k);
void kthread_do_exit(kthread *k, long result);

// Per-processor threads' hot-plug steps: every registered descriptor's thread
// of cpu is created (prepare), unparked (online) or parked (teardown).
int smpboot_create_threads(unsigned int cpu);
int smpboot_unpark_threads(unsigned int cpu);
int smpboot_park_threads(unsigned int cpu);

// A processor coming online: its stopper takes requests and its thread runs.
void stop_machine_unpark(unsigned int cpu);
// The reverse, for a processor going down: requests are refused from now on
// and the thread parks (a request left queued draws a warning).
void stop_machine_park(unsigned int cpu);
// Early start-up: the stoppers' threads, the boot processor's enabled; from
// then on stop_machine goes through them.
int cpu_stop_init();

// Processor hot-plug. cpu_up walks a present processor up to target (0 or a
// negative error, the processor rolled back); bringup_nonboot_cpus brings the
// present processors up at start-up, max_cpus of them counting the boot one;
// cpuhp_threads_init makes the "cpuhp/%u" threads first.
int cpu_up(unsigned int cpu, int target);
int add_cpu(unsigned int cpu);
// The hot-plug calls for callers already holding the hot-plug lock, and the
// instances of multi-instance states.
struct hlist_node;
[[nodiscard]] int __cpuhp_setup_state_cpuslocked(int state, const char *name, bool invoke,
						 int (*startup)(unsigned int cpu),
						 int (*teardown)(unsigned int cpu), bool multi_instance);
void __cpuhp_remove_state_cpuslocked(int state, bool invoke);
[[nodiscard]] int __cpuhp_state_add_instance(int state, hlist_node *node, bool invoke);
[[nodiscard]] int __cpuhp_state_add_instance_cpuslocked(int state, hlist_node *node, bool invoke);
int __cpuhp_state_remove_instance(int state, hlist_node *node, bool invoke);
void bringup_nonboot_cpus(unsigned int max_cpus);
void cpuhp_threads_init();
void set_cpu_dying(unsigned int cpu, bool dying);
extern unsigned int __boot_cpu_id;
// Fault injection: the callback of state (one with a callback, not a starting
// state) fails once with -EAGAIN on cpu's next walk through it; -1 clears.
int cpuhp_set_fail(unsigned int cpu, int state);
int cpuhp_cpu_state_of(unsigned int cpu);
const char *cpuhp_state_name(int state);

// "mitigations=": the mode, the four attack-vector switches (user-kernel,
// user-user, guest-host, guest-guest) and the SMT mitigation setting.
enum : int { CPU_MITIGATIONS_OFF = 0, CPU_MITIGATIONS_AUTO = 1, CPU_MITIGATIONS_AUTO_NOSMT = 2 };
enum : int { SMT_MITIGATIONS_OFF = 0, SMT_MITIGATIONS_AUTO = 1, SMT_MITIGATIONS_ON = 2 };
constexpr int NR_CPU_ATTACK_VECTORS = 4;
extern int cpu_mitigations;
extern bool attack_vectors[NR_CPU_ATTACK_VECTORS];
extern int smt_mitigations;
int mitigations_parse_cmdline(char *arg);
// Mitigations switched off, or on with simultaneous multithreading off too.
bool cpu_mitigations_off();
bool cpu_mitigations_auto_nosmt();

// The idle task a processor starts on, or an error pointer -ENOMEM.
task_struct *idle_thread_get(unsigned int cpu);
// Start-up: an idle task for every possible processor but the boot one.
void idle_threads_init();

// Bounds of thread_limit ("threads-max"): the boot computation clamps to
// [THREAD_LIMIT_FLOOR, MAX_THREADS], a write must lie in [1, MAX_THREADS].
constexpr int THREAD_LIMIT_FLOOR = 600;
constexpr int MAX_THREADS = 0x3fffffff;

// The thread limit of a machine with nr_pages free pages of page_size bytes:
// the kernel stacks (thread_size bytes each) of all threads together take at
// most an eighth of memory.
constexpr int thread_limit_for(u64 nr_pages, u64 page_size, u64 thread_size)
{
	auto fls64 = [](u64 x) { return x ? 64 - __builtin_clzll(x) : 0; };
	u64 threads;

	// A product that would not fit in 64 bits means more memory than any limit.
	if (fls64(nr_pages) + fls64(page_size) > 64)
		threads = MAX_THREADS;
	else
		threads = nr_pages * page_size / (thread_size * 8);
	if (threads < THREAD_LIMIT_FLOOR)
		return THREAD_LIMIT_FLOOR;
	if (threads > MAX_THREADS)
		return MAX_THREADS;
	return static_cast<int>(threads);
}

// Kernel threads: the creation request behind kthread_create_on_node, and the
// preferred memory node of a new task's allocations (none: one node).
__printf(4, 0) task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						      const char namefmt[], va_list args);
int tsk_fork_get_node(task_struct *tsk);

// Signals: makes every signal of the task ignored (kernel threads take none);
// asks the task to look at its signal work, as a delivered signal would.
void ignore_signals(task_struct *t);
void set_notify_signal(task_struct *t);

// Signal records and generation (kernel/signal.cpp). The _locked calls and
// zap_other_threads need the target's handler_lock; __lock_task_sighand takes
// it (null once the task is released).
int __send_signal_locked(int sig, siginfo *info, task_struct *t, int type, bool force);
int send_signal_locked(int sig, siginfo *info, task_struct *t, int type);
void signal_wake_up_state(task_struct *t, unsigned int state);
bool recalc_sigpending_tsk(task_struct *t);
// In a new task, under its handler_lock: signals sent during the fork are seen.
void calculate_sigpending();
void flush_sigqueue(sigpending *queue);
void flush_signals(task_struct *t);
// exec and CLONE_CLEAR_SIGHAND: caught handlers become default (ignored ones too when forced).
void flush_signal_handlers(task_struct *t, bool force_default);
signal_handlers *__lock_task_sighand(task_struct *t, unsigned long *flags);
// Job control: a thread made during a group stop joins it; the job-control bits.
void task_join_group_stop(task_struct *task);
bool task_set_jobctl_pending(task_struct *t, unsigned int mask);
void task_clear_jobctl_pending(task_struct *t, unsigned int mask);
void task_clear_jobctl_trapping(task_struct *t);
// Parent notification when tsk dies (true: nobody waits, reap it now), under
// task_list_lock; the exiting thread's signal teardown (first step of exit).
bool do_notify_parent(task_struct *tsk, int sig);
void exit_signals(task_struct *tsk);
// SIGKILL to every other thread of p's process; the count of other threads.
int zap_other_threads(task_struct *p);
// Takes the next signal outside mask off the current thread's queues (its own
// first); the signal number or 0, with its information and pid kind.
int dequeue_signal(const sigset *mask, siginfo *info, int *type);
int next_signal(const sigpending *pending, const sigset *mask);
// Sending: the permission rule for user signals; one thread or process with
// its lock taken; the process of a pid; a process group (task_list_lock held).
int check_kill_permission(int sig, siginfo *info, task_struct *t);
int do_send_sig_info(int sig, siginfo *info, task_struct *p, int type);
int group_send_sig_info(int sig, siginfo *info, task_struct *p, int type);
int kill_pid_info_type(int sig, siginfo *info, pid *pid, int type);
int kill_pid_info(int sig, siginfo *info, pid *pid);
int __kill_pgrp_info(int sig, siginfo *info, pid *pgrp);
// The blocked set of a task, with shared signals it now blocks handed on.
void __set_task_blocked(task_struct *tsk, const sigset *newset);
// The layout class of a record (SIL_*), and whether this system knows it.
int siginfo_layout(int sig, int si_code);
bool known_siginfo_layout(int sig, int si_code);
// "print-fatal-signals".
extern int fatal_signal_printing;

// How a forced signal treats the thread's action: keep a handler that can
// run, reset to default first, or reset and freeze it so that it only ends
// the process.
constexpr int FORCE_KEEP_HANDLER = 0;
constexpr int FORCE_DEFAULT_HANDLER = 1;
constexpr int FORCE_EXIT = 2;
int force_sig_info_to_task(siginfo *info, task_struct *t, int handler_mode);
// A forced signal that certainly ends the process.
void force_fatal_sig(int sig);
int send_sig_info(int sig, siginfo *info, task_struct *p);
// SIGBUS for a memory error at addr (BUS_MCEERR_AR or _AO) to the thread.
int send_sig_mceerr(int code, void __user *addr, short lsb, task_struct *t);
// To the process of a pid record, and to a process group.
int kill_pid(pid *pid, int sig, int priv);
int kill_pgrp(pid *pid, int sig, int priv);
// The current thread's blocked set, taken as given; sigprocmask's how
// (SIG_BLOCK, SIG_UNBLOCK, SIG_SETMASK) applied to it.
void __set_current_blocked(const sigset *newset);
int sigprocmask(int how, sigset *set, sigset *oldset);
// For the waiting calls that take a temporary mask (pselect style): installs
// it until the return to user mode; 0, -EINVAL or -EFAULT.
int set_user_sigmask(const sigset __user *umask, size_t sigsetsize);
// Information records: from user space (unknown layouts must be zero past
// 32 bytes), and copied.
[[nodiscard]] int copy_siginfo_from_user(siginfo *to, const user_siginfo __user *from);
void copy_siginfo(siginfo *to, const siginfo *from);
// The flags sigaltstack reports for the current thread at stack pointer sp.
int sas_ss_flags(unsigned long sp);
// For kernel threads: the current thread's handler of sig.
void kernel_sigaction(int sig, u32 handler);

// Per-user counts of the resources limited per user (kernel/ucount.cpp):
// one more of a kind (the new count, or 0 when nothing was counted), and one
// given back. init_ucounts belongs to the initial user.
constexpr int UCOUNT_RLIMIT_NPROC = 0;
constexpr int UCOUNT_RLIMIT_MSGQUEUE = 1;
constexpr int UCOUNT_RLIMIT_SIGPENDING = 2;
constexpr int UCOUNT_RLIMIT_MEMLOCK = 3;
constexpr int UCOUNT_RLIMIT_COUNTS = 4;
long inc_rlimit_get_ucounts(ucounts *ucounts, int kind, bool override_rlimit);
void dec_rlimit_put_ucounts(ucounts *ucounts, int kind);
extern ucounts init_ucounts;

// Exit and waiting: the group exit of the current process with the status
// word; waking the parent's wait calls for p; waking pollers of p's pid files.
[[noreturn]] void do_group_exit(int exit_code);
void __wake_up_parent(task_struct *p, task_struct *parent);
void do_notify_pidfd(task_struct *task);

// Restart and power-off settings (kernel/reboot.cpp): the mode of a restart
// after a panic, the kept "reboot=" type letter and force flag, the
// ctrl-alt-del flag, the power-off command and the hardware-protection default.
enum reboot_mode : int;
enum hw_protection_action : int;
extern enum reboot_mode panic_reboot_mode;
extern char reboot_type;
extern int reboot_force;
extern int C_A_D;
extern char poweroff_cmd[];
extern enum hw_protection_action hw_protection_default;
const char *hw_protection_action_str(enum hw_protection_action action);

// Serialises the commands of the reboot system call.
struct mutex;
extern mutex system_transition_mutex;

// The "reboot=" and "hw_protection=" options.
int reboot_setup(char *str);
int hw_protection_setup(char *str);

// The files of /sys/kernel/reboot: each show fills buf with the file's text and
// returns its length; each store takes the written text and returns count or
// a negative error.
ssize_t reboot_mode_show(char *buf);
ssize_t reboot_mode_store(const char *buf, size_t count);
ssize_t reboot_cpu_show(char *buf);
ssize_t reboot_cpu_store(const char *buf, size_t count);
ssize_t hw_protection_show(char *buf);
ssize_t hw_protection_store(const char *buf, size_t count);

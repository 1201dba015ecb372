// Task exit: the teardown of do_exit, group exit, reparenting of children and
// the parent's notification, release of a dead task; and waiting for
// children (wait4, waitid, waitpid).
#include <arch/irqflags.h>
#include <vorna/cgroup.h>
#include <vorna/completion.h>
#include <vorna/cred.h>
#include <vorna/errno.h>
#include <vorna/fdtable.h>
#include <vorna/fs_struct.h>
#include <vorna/futex.h>
#include <vorna/kthread.h>
#include <vorna/mm.h>
#include <vorna/nsproxy.h>
#include <vorna/panic.h>
#include <vorna/pid.h>
#include <vorna/pid_namespace.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/rlimit.h>
#include <vorna/sched.h>
#include <vorna/sched_mm.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/signal_records.h>
#include <vorna/syscalls.h>
#include <vorna/task_work.h>
#include <vorna/uaccess.h>
#include <vorna/wait.h>

#include "internals.h"

// The threads of p's process, in list order (under task_list_lock or RCU).
static auto threads_of(task_struct *p)
{
	return list_entries_rcu<&task_struct::thread_link>(&p->signal->thread_list);
}

static task_struct *next_thread(task_struct *p)
{
	list_head *n = READ_ONCE(p->thread_link.next);

	if (n == &p->signal->thread_list)
		n = READ_ONCE(n->next);
	return container_of(n, &task_struct::thread_link);
}

static bool thread_group_empty(task_struct *p)
{
	return list_is_singular(&p->signal->thread_list);
}

static bool same_thread_group(task_struct *a, task_struct *b)
{
	return a->signal == b->signal;
}

// A zombie leader whose other threads still run.
static bool delay_group_leader(task_struct *p)
{
	return thread_group_leader(p) && !thread_group_empty(p);
}

static pid *task_pgrp(task_struct *p)
{
	return p->signal->pids[PIDKIND_PGID];
}

static pid *task_session(task_struct *p)
{
	return p->signal->pids[PIDKIND_SID];
}

static u32 task_real_uid(task_struct *p)
{
	rcu_read_lock();
	u32 uid = READ_ONCE(p->objective_cred)->uid;
	rcu_read_unlock();
	return uid;
}

void __wake_up_parent(task_struct *p, task_struct *parent)
{
	__wake_up_sync_key(&parent->signal->wait_chldexit, TS_INTERRUPTIBLE, p);
}

// The first thread of p's process that is not yet exiting, or null.
static task_struct *find_alive_thread(task_struct *p)
{
	for (task_struct *t : threads_of(p))
		if (!(t->flags & TASK_EXITING))
			return t;
	return nullptr;
}

static bool is_global_init(const task_struct *t)
{
	return t->tgid == 1;
}

// Whether every member of pgrp but ignored has a parent outside the group's
// session or inside the group itself: then nobody can continue a stopped job.
static bool will_become_orphaned_pgrp(pid *pgrp, task_struct *ignored)
{
	for (task_struct *p : pid_tasks(pgrp, PIDKIND_PGID)) {
		if (p == ignored || (p->exit_stage && thread_group_empty(p)) || is_global_init(p->birth_parent))
			continue;
		if (task_pgrp(p->birth_parent) != pgrp && task_session(p->birth_parent) == task_session(p))
			return false;
	}
	return true;
}

bool is_current_pgrp_orphaned()
{
	read_lock(&task_list_lock);
	bool orphaned = will_become_orphaned_pgrp(task_pgrp(get_current()), nullptr);
	read_unlock(&task_list_lock);
	return orphaned;
}

static bool has_stopped_jobs(pid *pgrp)
{
	for (task_struct *p : pid_tasks(pgrp, PIDKIND_PGID))
		if (p->signal->flags & SIGSTATE_STOPPED)
			return true;
	return false;
}

// A group about to lose its last link to a parent in another group of the
// session, with a stopped member, gets SIGHUP and SIGCONT: nobody else could
// ever continue it. Under task_list_lock.
static void kill_orphaned_pgrp(task_struct *tsk, task_struct *parent)
{
	pid *pgrp = task_pgrp(tsk);
	task_struct *ignored = tsk;

	if (!parent)
		parent = tsk->birth_parent;	// tsk exits: its own parent's link goes
	else
		ignored = nullptr;		// tsk is a child of the exiting parent

	if (task_pgrp(parent) != pgrp && task_session(parent) == task_session(tsk) &&
	    will_become_orphaned_pgrp(pgrp, ignored) && has_stopped_jobs(pgrp)) {
		__kill_pgrp_info(SIGHUP, SENDER_KERNEL, pgrp);
		__kill_pgrp_info(SIGCONT, SENDER_KERNEL, pgrp);
	}
}

static void release_dead_list(list_head *dead)
{
	for (task_struct *p : list_entries<&task_struct::tracee_link>(dead)) {
		list_del_init(&p->tracee_link);
		release_task(p);
	}
}

// The namespace's reaper when father is not it; else another live thread of
// father takes the role. Under task_list_lock (write), which may be dropped.
static task_struct *find_child_reaper(task_struct *father, list_head *dead)
{
	pid_namespace *ns = task_active_pid_ns(father);
	task_struct *reaper = ns->ns_reaper;

	if (reaper != father)
		return reaper;
	reaper = find_alive_thread(father);
	if (reaper) {
		ns->ns_reaper = reaper;
		return reaper;
	}
	// The namespace's init itself is going: the rest of the namespace goes first.
	write_unlock_irq(&task_list_lock);
	release_dead_list(dead);
	zap_pid_ns_processes(ns);
	write_lock_irq(&task_list_lock);
	return father;
}

// Who adopts father's children: another live thread of its process, else the
// nearest subreaper among its ancestors in the same namespace, else the
// namespace's reaper.
static task_struct *find_new_reaper(task_struct *father, task_struct *child_reaper)
{
	task_struct *thread = find_alive_thread(father);

	if (thread)
		return thread;
	if (father->signal->subreaper_ancestor) {
		unsigned int level = task_pid(father)->level;

		for (task_struct *reaper = father->birth_parent; task_pid(reaper)->level == level;
		     reaper = reaper->birth_parent) {
			if (reaper == &init_task)
				break;
			if (!reaper->signal->is_subreaper)
				continue;
			thread = find_alive_thread(reaper);
			if (thread)
				return thread;
		}
	}
	return child_reaper;
}

// A zombie child handed to a new parent is reported to it now. Under
// task_list_lock (write).
static void reparent_leader(task_struct *father, task_struct *p, list_head *dead)
{
	if (p->exit_stage == EXITSTATE_DEAD)
		return;
	// The new parent knows nothing of the old one's choice of signal.
	p->exit_signal = SIGCHLD;
	if (!p->ptrace_flags && p->exit_stage == EXITSTATE_ZOMBIE && thread_group_empty(p)) {
		if (do_notify_parent(p, p->exit_signal)) {
			p->exit_stage = EXITSTATE_DEAD;
			list_add(&p->tracee_link, dead);
		}
	}
	kill_orphaned_pgrp(p, father);
}

static void forget_original_parent(task_struct *father, list_head *dead)
{
	task_struct *reaper = find_child_reaper(father, dead);

	if (list_empty(&father->children))
		return;
	reaper = find_new_reaper(father, reaper);
	for (task_struct *p : list_entries<&task_struct::sibling_link>(&father->children)) {
		for (task_struct *t : threads_of(p)) {
			t->birth_parent = reaper;
			if (!t->ptrace_flags) {
				if (t->parent != father)
					panic("exit: untraced child %d of %d has another parent", t->tid, father->tid);
				t->parent = reaper;
			}
			if (t->parent_death_signal)
				group_send_sig_info(t->parent_death_signal, SENDER_NOINFO, t, PIDKIND_TGID);
		}
		// A thread of the same process as the new parent needs no report.
		if (!same_thread_group(reaper, father))
			reparent_leader(father, p, dead);
	}
	list_splice_tail_init(&father->children, &reaper->children);
}

// Hands the children on, tells the parent, and releases what is dead.
static void notify_exit(task_struct *tsk, bool group_dead)
{
	LIST_HEAD(dead);
	bool autoreap;

	write_lock_irq(&task_list_lock);
	forget_original_parent(tsk, &dead);
	if (group_dead)
		kill_orphaned_pgrp(tsk->leader_task, nullptr);

	tsk->exit_stage = EXITSTATE_ZOMBIE;
	if (thread_group_leader(tsk)) {
		// A leader is reported when the last of its threads has gone.
		autoreap = thread_group_empty(tsk) && do_notify_parent(tsk, tsk->exit_signal);
	} else {
		do_notify_pidfd(tsk);
		autoreap = true;
	}
	if (autoreap) {
		tsk->exit_stage = EXITSTATE_DEAD;
		list_add(&tsk->tracee_link, &dead);
	}
	// An exec waiting for the other threads to go.
	if (tsk->signal->exit_waiters < 0 && tsk->signal->exec_leader)
		wake_up_process(tsk->signal->exec_leader);
	write_unlock_irq(&task_list_lock);

	release_dead_list(&dead);
}

// The task lets go of its address space: the child-tid word, a waiting vfork
// creator, then its user of the space.
static void release_address_space(task_struct *tsk)
{
	mm_struct *mm = tsk->mm;

	exit_mm_release(tsk, mm);
	if (!mm)
		return;
	mmap_read_lock(mm);
	mmgrab_lazy_tlb(mm);
	if (mm != tsk->active_mm)
		panic("exit: the task's space is not the one in use");
	local_irq_disable();
	task_lock(tsk);
	tsk->user_dumpable = (mm->flags & MMF_DUMPABLE_MASK) == 1;
	tsk->mm = nullptr;
	membarrier_update_current_mm(nullptr);
	task_unlock(tsk);
	local_irq_enable();
	mmap_read_unlock(mm);
	mm_update_next_owner(mm);
	mmput(mm);
}

void do_exit(long code)
{
	task_struct *tsk = get_current();
	signal_state *sig = tsk->signal;
	int status = static_cast<int>(code);

	WARN_ON(irqs_disabled());
	if ((tsk->flags & TASK_KTHREAD) && tsk->worker_data)
		kthread_do_exit(static_cast<kthread *>(tsk->worker_data), code);

	// The first thread through here fixes the status of a group exit that
	// nobody started.
	spin_lock_irq(&tsk->sighand->handler_lock);
	if (atomic_dec_and_test(&sig->unsynced_threads) && !(sig->flags & SIGSTATE_GROUP_EXIT)) {
		sig->flags = SIGSTATE_GROUP_EXIT;
		sig->group_exit_value = status;
		sig->stop_count = 0;
	}
	tsk->flags |= TASK_POSTCOREDUMP;
	spin_unlock_irq(&tsk->sighand->handler_lock);

	exit_signals(tsk);	// sets TASK_EXITING

	bool group_dead = atomic_dec_and_test(&sig->live);
	if (group_dead) {
		if (is_global_init(tsk))
			panic("Attempted to kill init! exitcode=0x%08x\n",
			      static_cast<unsigned int>(sig->group_exit_value ? sig->group_exit_value : status));
		// No interval or POSIX timers exist yet to cancel.
		if (tsk->mm) {
			unsigned long rss = get_mm_rss(tsk->mm);
			if (tsk->mm->hiwater_rss > sig->max_rss)
				sig->max_rss = tsk->mm->hiwater_rss;
			if (rss > sig->max_rss)
				sig->max_rss = rss;
		}
	}
	tsk->exit_value = status;

	release_address_space(tsk);
	// No controlling terminals exist yet to let go of.
	exit_files(tsk);
	exit_fs(tsk);
	exit_nsproxy_namespaces(tsk);
	task_work_run();
	exit_thread(tsk);
	cgroup_exit(tsk);

	notify_exit(tsk, group_dead);

	exit_task_stack_account(tsk);
	do_task_dead();
}

void make_task_dead(int signr)
{
	task_struct *tsk = get_current();

	if (in_interrupt())
		panic("Aiee, killing interrupt handler!");
	if (!tsk->tid)
		panic("Attempted to kill the idle task!");
	if (irqs_disabled()) {
		pr_info("note: %s[%d] exited with irqs disabled\n", tsk->comm, tsk->tid);
		local_irq_enable();
	}
	if (preempt_count()) {
		pr_info("note: %s[%d] exited with preempt_count %d\n", tsk->comm, tsk->tid, preempt_count());
		preempt_count_set(0);
	}
	// A fault while exiting: the record must never be freed under whatever
	// still points at it, so the task only stops.
	if (tsk->flags & TASK_EXITING) {
		pr_alert("Fixing recursive fault but reboot is needed!\n");
		futex_exit_recursive(tsk);
		tsk->exit_stage = EXITSTATE_DEAD;
		refcount_inc(&tsk->rcu_holders);
		do_task_dead();
	}
	do_exit(signr);
}

void do_group_exit(int exit_code)
{
	signal_state *sig = get_current()->signal;

	if (sig->flags & SIGSTATE_GROUP_EXIT) {
		exit_code = sig->group_exit_value;
	} else if (sig->exec_leader) {
		exit_code = 0;
	} else {
		signal_handlers *sighand = get_current()->sighand;

		spin_lock_irq(&sighand->handler_lock);
		if (sig->flags & SIGSTATE_GROUP_EXIT) {
			exit_code = sig->group_exit_value;
		} else if (sig->exec_leader) {
			exit_code = 0;
		} else {
			sig->group_exit_value = exit_code;
			sig->flags = SIGSTATE_GROUP_EXIT;
			zap_other_threads(get_current());
		}
		spin_unlock_irq(&sighand->handler_lock);
	}
	do_exit(exit_code);
}

long sys_exit(int error_code)
{
	do_exit((error_code & 0xff) << 8);
}

long sys_exit_group(int error_code)
{
	do_group_exit((error_code & 0xff) << 8);
}

// Under task_list_lock and p's handler lock: p leaves its process's thread
// list and every pid table; the pids left without users go to pids.
static void unhash_process(pid *pids[PIDKIND_MAX], task_struct *p, bool group_dead)
{
	thread_count--;
	detach_pid(pids, p, PIDKIND_PID);
	if (group_dead) {
		detach_pid(pids, p, PIDKIND_TGID);
		detach_pid(pids, p, PIDKIND_PGID);
		detach_pid(pids, p, PIDKIND_SID);
		list_del_rcu(&p->tasks);
		list_del_init(&p->sibling_link);
		(*this_cpu_ptr(&fork_counts))--;
	}
	list_del_rcu(&p->thread_link);
}

static void exit_signal_state(pid *pids[PIDKIND_MAX], task_struct *p)
{
	signal_state *sig = p->signal;
	signal_handlers *sighand = p->sighand;
	bool group_dead = thread_group_leader(p);

	spin_lock(&sighand->handler_lock);
	if (!group_dead) {
		// An exec waiting for the other threads counts this one off.
		if (sig->exit_waiters > 0 && !--sig->exit_waiters && sig->exec_leader)
			wake_up_process(sig->exec_leader);
		if (sig->next_target_thread == p)
			sig->next_target_thread = next_thread(p);
	}

	// The thread's counts move into the process's totals as it leaves the
	// list, so that a reader sees them in exactly one of the two.
	spin_lock(&sig->stats_lock);
	write_seqcount_begin(&sig->stats_seq);
	sig->utime += p->utime;
	sig->stime += p->stime;
	sig->guest_time += p->guest_time;
	sig->minor_faults += p->min_flt;
	sig->major_faults += p->maj_flt;
	sig->voluntary_switches += p->nr_voluntary_switches;
	sig->involuntary_switches += p->nr_involuntary_switches;
	sig->sum_sched_runtime += p->se.sum_exec_runtime;
	sig->thread_total--;
	unhash_process(pids, p, group_dead);
	write_seqcount_end(&sig->stats_seq);
	spin_unlock(&sig->stats_lock);

	p->sighand = nullptr;
	spin_unlock(&sighand->handler_lock);
	__cleanup_sighand(sighand);
}

void release_task(task_struct *p)
{
	task_struct *leader;
	bool zap_leader;

repeat:
	// No per-user process counts exist yet to lower.
	cgroup_release(p);
	{
		pid *pids[PIDKIND_MAX] = {};
		pid *thread_pid = get_pid(p->own_pid);

		write_lock_irq(&task_list_lock);
		exit_signal_state(pids, p);

		// The last thread of a zombie leader's process has gone: the
		// leader can now be reported.
		zap_leader = false;
		leader = p->leader_task;
		if (leader != p && thread_group_empty(leader) && leader->exit_stage == EXITSTATE_ZOMBIE) {
			if (leader->signal->flags & SIGSTATE_GROUP_EXIT)
				leader->exit_value = leader->signal->group_exit_value;
			zap_leader = do_notify_parent(leader, leader->exit_signal);
			if (zap_leader)
				leader->exit_stage = EXITSTATE_DEAD;
		}
		write_unlock_irq(&task_list_lock);

		put_pid(thread_pid);
		add_device_randomness(&p->se.sum_exec_runtime, sizeof(p->se.sum_exec_runtime));
		free_pids(pids);
	}
	if (thread_group_leader(p))
		flush_sigqueue(&p->signal->group_pending);
	put_task_struct_rcu_user(p);

	p = leader;
	if (zap_leader)
		goto repeat;
}

void mm_update_next_owner(mm_struct *mm)
{
	task_struct *p = get_current();

	if (mm->owner != p)
		return;
	// Nobody else uses the space: nobody to account it to.
	if (atomic_read(&mm->mm_users) <= 1) {
		WRITE_ONCE(mm->owner, nullptr);
		return;
	}

	auto try_process = [mm](task_struct *g) -> task_struct * {
		for (task_struct *c : threads_of(g)) {
			if (c->mm == mm)
				return c;
			if (c->mm)
				return nullptr;	// the process has another space
		}
		return nullptr;
	};

	for (;;) {
		task_struct *found = nullptr;

		read_lock(&task_list_lock);
		for (task_struct *c : list_entries<&task_struct::sibling_link>(&p->children))
			if ((found = try_process(c)))
				goto got;
		for (task_struct *c : list_entries<&task_struct::sibling_link>(&p->birth_parent->children))
			if ((found = try_process(c)))
				goto got;
		for (task_struct *g : list_entries<&task_struct::tasks>(&init_task.tasks)) {
			if (g->flags & TASK_KTHREAD)
				continue;
			if ((found = try_process(g)))
				goto got;
			if (atomic_read(&mm->mm_users) <= 1)
				break;
		}
		read_unlock(&task_list_lock);
		WRITE_ONCE(mm->owner, nullptr);
		return;
got:
		get_task_struct(found);
		read_unlock(&task_list_lock);
		task_lock(found);
		// The candidate may have let go of the space since it was found.
		if (found->mm == mm) {
			WRITE_ONCE(mm->owner, found);
			task_unlock(found);
			put_task_struct(found);
			return;
		}
		task_unlock(found);
		put_task_struct(found);
	}
}

// Waiting for children.

// Options of the wait calls.
constexpr int WNOHANG = 0x1;
constexpr int WUNTRACED = 0x2;	// also WSTOPPED
constexpr int WSTOPPED = WUNTRACED;
constexpr int WEXITED = 0x4;
constexpr int WCONTINUED = 0x8;
constexpr int WNOWAIT = 0x01000000;
constexpr int __WNOTHREAD = 0x20000000;	// only the caller's own children
constexpr int __WALL = 0x40000000;	// "clone" children too
constexpr int __WCLONE = static_cast<int>(0x80000000u);	// only "clone" children

// waitid's id types.
constexpr int P_ALL = 0;
constexpr int P_PID = 1;
constexpr int P_PGID = 2;
constexpr int P_PIDFD = 3;

struct waitid_result {
	int pid;
	u32 uid;
	int status;
	int cause;
};

// One wait call's request and results.
struct wait_request {
	int req_type;			// PIDKIND_PID, PIDKIND_PGID, or WAIT_ANY_CHILD
	int req_flags;			// W* options
	pid *req_pid;			// referenced, or null
	waitid_result *req_info;
	int req_stat;			// wait4's status word
	rusage *req_rusage;
	wait_entry child_wait;
	int notask_error;
};

constexpr int WAIT_ANY_CHILD = PIDKIND_MAX;

static pid *task_pid_type(task_struct *task, int type)
{
	return type == PIDKIND_PID ? task->own_pid : task->signal->pids[type];
}

static bool eligible_pid(const wait_request *wo, task_struct *p)
{
	return wo->req_type == WAIT_ANY_CHILD || task_pid_type(p, wo->req_type) == wo->req_pid;
}

static int eligible_child(const wait_request *wo, bool ptrace, task_struct *p)
{
	if (!eligible_pid(wo, p))
		return 0;
	// A "clone" child reports to its creator with another signal than SIGCHLD;
	// __WCLONE selects those, __WALL both kinds.
	if (ptrace || (wo->req_flags & __WALL))
		return 1;
	if ((p->exit_signal != SIGCHLD) ^ !!(wo->req_flags & __WCLONE))
		return 0;
	return 1;
}

static void wait_fill_rusage(task_struct *p, rusage *ru)
{
	if (ru)
		getrusage(p, RUSAGE_BOTH, ru);
}

static int wait_info_fill(wait_request *wo, int pid_nr, u32 uid, int status, int cause)
{
	if (waitid_result *info = wo->req_info) {
		info->pid = pid_nr;
		info->uid = uid;
		info->status = status;
		info->cause = cause;
	}
	return pid_nr;
}

// A zombie: reap it unless WNOWAIT, and report it. Releases task_list_lock
// when it returns non-zero.
static int consider_zombie(wait_request *wo, task_struct *p)
{
	int pid_nr = task_pid_vnr(p);
	u32 uid = task_real_uid(p);

	if (!(wo->req_flags & WEXITED))
		return 0;

	int status;
	if (wo->req_flags & WNOWAIT) {
		status = (p->signal->flags & SIGSTATE_GROUP_EXIT) ? p->signal->group_exit_value : p->exit_value;
		get_task_struct(p);
		read_unlock(&task_list_lock);
		wait_fill_rusage(p, wo->req_rusage);
		put_task_struct(p);
	} else {
		// Only one waiter turns the zombie dead.
		int zombie = EXITSTATE_ZOMBIE;
		if (!__atomic_compare_exchange_n(&p->exit_stage, &zombie, EXITSTATE_DEAD, false, __ATOMIC_SEQ_CST,
						 __ATOMIC_RELAXED))
			return 0;
		read_unlock(&task_list_lock);

		if (thread_group_leader(p)) {
			signal_state *psig = get_current()->signal;
			signal_state *sig = p->signal;
			u64 tgutime, tgstime;

			thread_group_cputime_adjusted(p, &tgutime, &tgstime);
			spin_lock_irq(&get_current()->sighand->handler_lock);
			spin_lock(&psig->stats_lock);
			write_seqcount_begin(&psig->stats_seq);
			psig->children_utime += tgutime + sig->children_utime;
			psig->children_stime += tgstime + sig->children_stime;
			psig->children_gtime += p->guest_time + sig->guest_time + sig->children_gtime;
			psig->children_minor_faults += p->min_flt + sig->minor_faults + sig->children_minor_faults;
			psig->children_major_faults += p->maj_flt + sig->major_faults + sig->children_major_faults;
			psig->children_voluntary_switches +=
				p->nr_voluntary_switches + sig->voluntary_switches + sig->children_voluntary_switches;
			psig->children_involuntary_switches += p->nr_involuntary_switches +
							       sig->involuntary_switches +
							       sig->children_involuntary_switches;
			psig->children_in_blocks += sig->in_blocks + sig->children_in_blocks;
			psig->children_out_blocks += sig->out_blocks + sig->children_out_blocks;
			unsigned long maxrss = sig->max_rss > sig->children_max_rss ? sig->max_rss : sig->children_max_rss;
			if (psig->children_max_rss < maxrss)
				psig->children_max_rss = maxrss;
			write_seqcount_end(&psig->stats_seq);
			spin_unlock(&psig->stats_lock);
			spin_unlock_irq(&get_current()->sighand->handler_lock);
		}
		wait_fill_rusage(p, wo->req_rusage);
		status = (p->signal->flags & SIGSTATE_GROUP_EXIT) ? p->signal->group_exit_value : p->exit_value;
		wo->req_stat = status;
		release_task(p);
	}

	if (wo->req_flags & WNOWAIT)
		wo->req_stat = status;
	if ((status & 0x7f) == 0)
		return wait_info_fill(wo, pid_nr, uid, (status >> 8) & 0xff, CLD_EXITED);
	return wait_info_fill(wo, pid_nr, uid, status & 0x7f, (status & 0x80) ? CLD_DUMPED : CLD_KILLED);
}

// A completed group stop not yet reported. Releases task_list_lock when it
// returns non-zero.
static int consider_stopped(wait_request *wo, bool ptrace, task_struct *p)
{
	if (!ptrace && !(wo->req_flags & WUNTRACED))
		return 0;
	if (ptrace || !(p->signal->flags & SIGSTATE_STOPPED))
		return 0;	// no tracer stops without tracers

	spin_lock_irq(&p->sighand->handler_lock);
	int exit_code = 0;
	if (p->signal->flags & SIGSTATE_STOPPED) {
		exit_code = p->signal->group_exit_value;
		if (exit_code && !(wo->req_flags & WNOWAIT))
			p->signal->group_exit_value = 0;
	}
	u32 uid = task_real_uid(p);
	spin_unlock_irq(&p->sighand->handler_lock);
	if (!exit_code)
		return 0;

	get_task_struct(p);
	int pid_nr = task_pid_vnr(p);
	read_unlock(&task_list_lock);
	wait_fill_rusage(p, wo->req_rusage);
	put_task_struct(p);
	if (!wo->req_info)
		wo->req_stat = (exit_code << 8) | 0x7f;
	return wait_info_fill(wo, pid_nr, uid, exit_code, CLD_STOPPED);
}

// A continue not yet reported. Releases task_list_lock when it returns non-zero.
static int consider_continued(wait_request *wo, task_struct *p)
{
	if (!(wo->req_flags & WCONTINUED) || !(p->signal->flags & SIGSTATE_CONTINUED))
		return 0;

	spin_lock_irq(&p->sighand->handler_lock);
	if (!(p->signal->flags & SIGSTATE_CONTINUED)) {
		spin_unlock_irq(&p->sighand->handler_lock);
		return 0;
	}
	if (!(wo->req_flags & WNOWAIT))
		p->signal->flags &= ~SIGSTATE_CONTINUED;
	u32 uid = task_real_uid(p);
	spin_unlock_irq(&p->sighand->handler_lock);

	int pid_nr = task_pid_vnr(p);
	get_task_struct(p);
	read_unlock(&task_list_lock);
	wait_fill_rusage(p, wo->req_rusage);
	put_task_struct(p);
	if (!wo->req_info) {
		wo->req_stat = 0xffff;
		return pid_nr;
	}
	return wait_info_fill(wo, pid_nr, uid, SIGCONT, CLD_CONTINUED);
}

// Under task_list_lock (read); a non-zero result has released it.
static int wait_consider_task(wait_request *wo, bool ptrace, task_struct *p)
{
	int exit_stage = READ_ONCE(p->exit_stage);

	if (exit_stage == EXITSTATE_DEAD)
		return 0;
	if (!eligible_child(wo, ptrace, p))
		return 0;
	if (exit_stage == EXITSTATE_TRACE) {
		if (!ptrace)
			wo->notask_error = 0;
		return 0;
	}
	if (exit_stage == EXITSTATE_ZOMBIE) {
		// A leader whose other threads still run is reported when they are gone.
		if (!delay_group_leader(p) && (ptrace || !p->ptrace_flags))
			return consider_zombie(wo, p);
		if (!ptrace || (wo->req_flags & (WCONTINUED | WEXITED)))
			wo->notask_error = 0;
	} else {
		wo->notask_error = 0;
	}
	int ret = consider_stopped(wo, ptrace, p);
	if (ret)
		return ret;
	return consider_continued(wo, p);
}

static int do_wait_thread(wait_request *wo, task_struct *tsk)
{
	for (task_struct *p : list_entries<&task_struct::sibling_link>(&tsk->children)) {
		int ret = wait_consider_task(wo, false, p);
		if (ret)
			return ret;
	}
	return 0;
}

static bool is_effectively_child(const wait_request *wo, task_struct *parent)
{
	task_struct *cur = get_current();

	return (wo->req_flags & __WNOTHREAD) ? parent == cur : same_thread_group(parent, cur);
}

static int __do_wait(wait_request *wo)
{
	int ret;

	wo->notask_error = -ECHILD;
	if (wo->req_type < WAIT_ANY_CHILD && (!wo->req_pid || !pid_task(wo->req_pid, wo->req_type)))
		goto notask;

	read_lock(&task_list_lock);
	if (wo->req_type == PIDKIND_PID) {
		task_struct *target = pid_task(wo->req_pid, PIDKIND_TGID);
		if (target && is_effectively_child(wo, target->birth_parent)) {
			ret = wait_consider_task(wo, false, target);
			if (ret)
				return ret;
		}
	} else {
		task_struct *tsk = get_current();
		do {
			ret = do_wait_thread(wo, tsk);
			if (ret)
				return ret;
			if (wo->req_flags & __WNOTHREAD)
				break;
			tsk = next_thread(tsk);
		} while (tsk != get_current());
	}
	read_unlock(&task_list_lock);

notask:
	ret = wo->notask_error;
	if (!ret && !(wo->req_flags & WNOHANG))
		return -ERESTARTSYS;
	return ret;
}

// Wakes the waiter only for a child it waits for.
static int child_wait_callback(wait_entry *entry, unsigned int mode, int sync, void *key)
{
	wait_request *wo = container_of(entry, &wait_request::child_wait);
	auto *p = static_cast<task_struct *>(key);

	if (!eligible_pid(wo, p))
		return 0;
	if ((wo->req_flags & __WNOTHREAD) && entry->private_ != p->parent)
		return 0;
	return default_wake_function(entry, mode, sync, key);
}

static bool wait_interrupted(task_struct *tsk)
{
	unsigned long flags = READ_ONCE(task_thread_info(tsk)->flags);

	return (flags & WORK_SIGPENDING) ||
	       ((flags & WORK_NOTIFY_SIGNAL) && !(tsk->flags & TASK_NOTIFY_SIGNAL_MASKED));
}

static int do_wait(wait_request *wo)
{
	task_struct *cur = get_current();
	int ret;

	init_wait_entry(&wo->child_wait, 0);
	wo->child_wait.wake_fn = child_wait_callback;
	wo->child_wait.private_ = cur;
	add_wait_queue(&cur->signal->wait_chldexit, &wo->child_wait);
	for (;;) {
		set_current_state(TS_INTERRUPTIBLE | TS_FREEZABLE);
		ret = __do_wait(wo);
		if (ret != -ERESTARTSYS || wait_interrupted(cur))
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
	remove_wait_queue(&cur->signal->wait_chldexit, &wo->child_wait);
	return ret;
}

static int kernel_waitid_prepare(wait_request *wo, int which, int upid, waitid_result *infop, int options,
				 rusage *ru)
{
	unsigned int f_flags = 0;
	pid *p = nullptr;
	int type;

	if (options & ~(WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;

	switch (which) {
	case P_ALL:
		type = WAIT_ANY_CHILD;
		break;
	case P_PID:
		type = PIDKIND_PID;
		if (upid <= 0)
			return -EINVAL;
		p = find_get_pid(upid);
		break;
	case P_PGID:
		type = PIDKIND_PGID;
		if (upid < 0)
			return -EINVAL;
		p = upid ? find_get_pid(upid) : get_task_pid(get_current(), PIDKIND_PGID);
		break;
	case P_PIDFD:
		type = PIDKIND_PID;
		if (upid < 0)
			return -EINVAL;
		p = pidfd_get_pid(upid, &f_flags);
		if (IS_ERR(p))
			return PTR_ERR(p);
		if (f_flags & PIDFD_NONBLOCK)
			options |= WNOHANG;
		break;
	default:
		return -EINVAL;
	}

	wo->req_type = type;
	wo->req_pid = p;
	wo->req_flags = options;
	wo->req_info = infop;
	wo->req_rusage = ru;
	wo->req_stat = 0;
	return 0;
}

static long kernel_waitid(int which, int upid, waitid_result *infop, int options, rusage *ru)
{
	wait_request wo;
	int ret = kernel_waitid_prepare(&wo, which, upid, infop, options, ru);

	if (ret)
		return ret;
	ret = do_wait(&wo);
	// Nothing to report on a non-blocking pid file the caller waits on.
	if (!ret && !(options & WNOHANG) && (wo.req_flags & WNOHANG))
		ret = -EAGAIN;
	put_pid(wo.req_pid);
	return ret;
}

long sys_waitid(int which, int upid, void __user *infop, int options, rusage __user *ru)
{
	rusage r;
	waitid_result info = {};
	long err = kernel_waitid(which, upid, &info, options, ru ? &r : nullptr);
	int signo = 0;

	if (err > 0) {
		signo = SIGCHLD;
		err = 0;
		if (ru && copy_to_user(ru, &r, sizeof(r)))
			return -EFAULT;
	}
	if (!infop)
		return err;

	// The o32 record: number, code, error, then pid, uid and status.
	auto uaddr = reinterpret_cast<unsigned long>(infop);
	if (uaddr + 128 < uaddr || uaddr + 128 > TASK_SIZE)
		return -EFAULT;
	const int words[6] = { signo, info.cause, 0, info.pid, static_cast<int>(info.uid), info.status };
	if (copy_to_user(infop, words, sizeof(words)))
		return -EFAULT;
	return err;
}

static long kernel_wait4(int upid, int __user *stat_addr, int options, rusage *ru)
{
	wait_request wo;
	pid *p = nullptr;
	int type;

	if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;
	// Its negation has no value.
	if (upid == static_cast<int>(0x80000000u))
		return -ESRCH;

	if (upid == -1) {
		type = WAIT_ANY_CHILD;
	} else if (upid < 0) {
		type = PIDKIND_PGID;
		p = find_get_pid(-upid);
	} else if (upid == 0) {
		type = PIDKIND_PGID;
		p = get_task_pid(get_current(), PIDKIND_PGID);
	} else {
		type = PIDKIND_PID;
		p = find_get_pid(upid);
	}

	wo.req_type = type;
	wo.req_pid = p;
	wo.req_flags = options | WEXITED;
	wo.req_info = nullptr;
	wo.req_stat = 0;
	wo.req_rusage = ru;
	long ret = do_wait(&wo);
	put_pid(p);
	if (ret > 0 && stat_addr && copy_to_user(stat_addr, &wo.req_stat, sizeof(wo.req_stat)))
		ret = -EFAULT;
	return ret;
}

int kernel_wait(int nr, int *stat)
{
	wait_request wo = {};

	wo.req_type = PIDKIND_PID;
	wo.req_pid = find_get_pid(nr);
	wo.req_flags = WEXITED;
	int ret = do_wait(&wo);
	if (ret > 0 && wo.req_stat)
		*stat = wo.req_stat;
	put_pid(wo.req_pid);
	return ret;
}

long sys_wait4(int upid, int __user *stat_addr, int options, rusage __user *ru)
{
	rusage r;
	long err = kernel_wait4(upid, stat_addr, options, ru ? &r : nullptr);

	if (err > 0 && ru && copy_to_user(ru, &r, sizeof(r)))
		return -EFAULT;
	return err;
}

long sys_waitpid(int upid, int __user *stat_addr, int options)
{
	return kernel_wait4(upid, stat_addr, options, nullptr);
}

// Scheduling system calls and the in-kernel policy changes. Every change of
// policy or parameters goes through __sched_setscheduler: validation, the
// permission rules, bandwidth admission, then the class change inside the
// change bracket.
#include "sched.h"

#include <arch/irqflags.h>
#include <vorna/capability.h>
#include <vorna/cpuset.h>
#include <vorna/cred.h>
#include <vorna/errno.h>
#include <vorna/pid.h>
#include <vorna/preempt.h>
#include <vorna/rcupdate.h>
#include <vorna/rlimit.h>
#include <vorna/rtmutex.h>
#include <vorna/sched_param.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>
#include <vorna/time64.h>
#include <vorna/uaccess.h>

// ---- Policies and priorities ----

static inline bool fair_policy(int policy) { return policy == int(SCHED_NORMAL) || policy == int(SCHED_BATCH); }
static inline bool idle_policy(int policy) { return policy == int(SCHED_IDLE); }
static inline bool rt_policy(int policy) { return policy == int(SCHED_FIFO) || policy == int(SCHED_RR); }
static inline bool dl_policy(int policy) { return policy == int(SCHED_DEADLINE); }
// The policies of the fair class.
static inline bool fair_class_policy(int policy) { return fair_policy(policy) || idle_policy(policy); }
static inline bool valid_policy(int policy) { return fair_class_policy(policy) || rt_policy(policy) || dl_policy(policy); }
static inline int task_nice(const task_struct *p) { return PRIO_TO_NICE(p->nice_prio); }

// The normal priority a request asks for.
static int __normal_prio(int policy, int rt_prio, int nice)
{
	if (dl_policy(policy))
		return MAX_DL_PRIO - 1;
	if (rt_policy(policy))
		return MAX_RT_PRIO - 1 - rt_prio;
	return NICE_TO_PRIO(nice);
}

static int normal_prio(const task_struct *p)
{
	return __normal_prio(int(p->policy), int(p->rt_priority), task_nice(p));
}

int task_prio(const task_struct *p)
{
	return p->prio - MAX_RT_PRIO;
}

bool can_nice(const task_struct *p, long nice)
{
	return 20 - nice <= long(task_rlimit(p, RLIMIT_NICE)) || capable(CAP_SYS_NICE);
}

static int user_check_sched_setscheduler(task_struct *p, const sched_attributes *attr, int policy,
					 bool reset_on_fork)
{
	const cred *caller = current_cred();
	const cred *target = p->objective_cred;
	sched_perm_facts f = {
		.policy = policy,
		.nice = attr->nice,
		.priority = attr->priority,
		.reset_on_fork = reset_on_fork,
		.cur_policy = int(p->policy),
		.cur_nice = task_nice(p),
		.cur_rt_priority = p->rt_priority,
		.cur_reset_on_fork = bool(p->reset_sched_on_fork),
		.rlim_nice = task_rlimit(p, RLIMIT_NICE),
		.rlim_rtprio = task_rlimit(p, RLIMIT_RTPRIO),
		.same_owner = !target || caller->euid == target->euid || caller->euid == target->uid,
	};

	if (sched_change_needs_cap_sys_nice(&f) && !capable(CAP_SYS_NICE))
		return -EPERM;
	if (attr->flags & SCHED_FLAG_KERNEL_ONLY)
		return -EINVAL;
	return cap_task_setscheduler(p);
}

// ---- The change ----

// The deadline parameters a task holds, as a request would give them.
static void __getparam_dl(const task_struct *p, sched_attributes *attr)
{
	attr->priority = p->rt_priority;
	attr->runtime = p->dl.max_runtime;
	attr->deadline = p->dl.rel_deadline;
	attr->period = p->dl.period;
	attr->flags = (attr->flags & ~SCHED_DL_FLAGS) | p->dl.flags;
}

static bool dl_param_changed(const task_struct *p, const sched_attributes *attr)
{
	return p->dl.max_runtime != attr->runtime || p->dl.rel_deadline != attr->deadline ||
	       p->dl.period != attr->period || p->dl.flags != (attr->flags & SCHED_DL_FLAGS);
}

// The task's current parameters, as "keep the parameters" and sched_getattr read them.
static void get_params(const task_struct *p, sched_attributes *attr)
{
	if (dl_policy(int(p->policy))) {
		__getparam_dl(p, attr);
	} else if (rt_policy(int(p->policy))) {
		attr->priority = p->rt_priority;
	} else {
		attr->nice = task_nice(p);
		attr->runtime = p->se.slice;
	}
}

static void __setscheduler_params(task_struct *p, const sched_attributes *attr)
{
	int policy = int(attr->policy);

	if (policy == -1)
		policy = int(p->policy);
	p->policy = unsigned(policy);
	if (dl_policy(policy))
		__setparam_dl(p, attr);
	else if (fair_class_policy(policy))
		__setparam_fair(p, attr);
	// Real-time and deadline tasks sleep exactly; the others get their slack back.
	if (rt_policy(policy) || dl_policy(policy))
		p->timer_slack = 0;
	else if (!p->timer_slack)
		p->timer_slack = p->default_timer_slack;
	p->rt_priority = attr->priority;
	p->base_prio = normal_prio(p);
	set_load_weight(p, true);
}

// The priority a change leaves a task with: a more urgent priority-inheritance
// donor's, else its own new one.
static int rt_effective_prio(const task_struct *p, int prio)
{
	const task_struct *donor = p->boost_donor;

	return donor && donor->prio < prio ? donor->prio : prio;
}

int __sched_setscheduler(task_struct *p, const sched_attributes *attr, bool user, bool pi)
{
	int oldpolicy = -1, policy = int(attr->policy);
	bool reset_on_fork, cpuset_locked;
	int queue_flags = DEQ_SAVE | DEQ_MOVE | DEQ_NOCLOCK;
	rq_lock_state rf;
	int retval;
	rq *rq;

	// Priority inheritance may sleep on its chain.
	BUG_ON(pi && in_interrupt());
recheck:
	if (policy < 0) {
		reset_on_fork = p->reset_sched_on_fork;
		policy = oldpolicy = int(p->policy);
	} else {
		reset_on_fork = attr->flags & SCHED_FLAG_RESET_ON_FORK;
		if (!valid_policy(policy))
			return -EINVAL;
	}
	if (attr->flags & ~(SCHED_FLAG_ALL | SCHED_FLAG_KERNEL_ONLY))
		return -EINVAL;
	if (attr->priority > MAX_RT_PRIO - 1)
		return -EINVAL;
	if (dl_policy(policy) && !__checkparam_dl(attr))
		return -EINVAL;
	if (rt_policy(policy) != (attr->priority != 0))
		return -EINVAL;
	if (user) {
		retval = user_check_sched_setscheduler(p, attr, policy, reset_on_fork);
		if (retval)
			return retval;
	}
	if (attr->flags & SCHED_FLAG_UTIL_CLAMP)
		return -EOPNOTSUPP;

	cpuset_locked = dl_policy(policy) || dl_policy(int(p->policy));
	if (cpuset_locked)
		cpuset_lock();
	rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);

	if (p == rq->stop) {
		retval = -EINVAL;
		goto unlock;
	}
	// Same policy and parameters: only the reset-on-fork setting is stored.
	if (policy == int(p->policy)) {
		if (fair_policy(policy) && (attr->nice != task_nice(p) || attr->runtime != p->se.slice))
			goto change;
		if (rt_policy(policy) && attr->priority != p->rt_priority)
			goto change;
		if (dl_policy(policy) && dl_param_changed(p, attr))
			goto change;
		p->reset_sched_on_fork = reset_on_fork;
		retval = 0;
		goto unlock;
	}
change:
	if (user && rt_bandwidth_enabled() && dl_policy(policy) && !(attr->flags & SCHED_FLAG_KERNEL_ONLY)) {
		// A deadline task must be free to run anywhere in its root domain,
		// and the domain must grant deadline bandwidth at all. (Real-time
		// group runtimes: only the root group, with the global runtime.)
		root_domain *rd = rq->root_dom;
		if (!cpumask_subset(&rd->span, p->allowed_ptr) || !rd->dl_bw.bw) {
			retval = -EPERM;
			goto unlock;
		}
	}
	// The policy changed since it was checked: check again.
	if (oldpolicy != -1 && oldpolicy != int(p->policy)) {
		policy = oldpolicy = -1;
		task_rq_unlock(rq, p, &rf);
		if (cpuset_locked)
			cpuset_unlock();
		goto recheck;
	}
	if ((dl_policy(policy) || dl_task(p)) && sched_dl_overflow(p, policy, attr)) {
		retval = -EBUSY;
		goto unlock;
	}

	{
		p->reset_sched_on_fork = reset_on_fork;
		int oldprio = p->prio;
		int newprio = __normal_prio(policy, int(attr->priority), attr->nice);
		if (pi) {
			newprio = rt_effective_prio(p, newprio);
			if (newprio == oldprio && !dl_prio(newprio))
				queue_flags &= ~DEQ_MOVE;
		}
		const scheduling_class *prev_class = p->class_ops;
		const scheduling_class *next_class = __setscheduler_class(policy, newprio);
		if (prev_class != next_class && p->se.delayed)
			dequeue_task(rq, p, DEQ_SLEEP | DEQ_DELAYED | DEQ_NOCLOCK);

		class_change_ctx *ctx = sched_change_begin(p, queue_flags);
		if (!(attr->flags & SCHED_FLAG_KEEP_PARAMS)) {
			sched_attributes a = *attr;
			a.policy = unsigned(policy);
			__setscheduler_params(p, &a);
			p->class_ops = next_class;
			p->prio = newprio;
			// A deadline priority inherited while the policy is not
			// deadline: the donor's parameters, replenished.
			if (dl_prio(newprio) && !dl_policy(policy) && p->boost_donor) {
				p->dl.pi_entity = &p->boost_donor->dl;
				ctx->flags |= ENQ_REPLENISH;
			}
		}
		check_class_changing(rq, p, prev_class);
		// Less urgent now: at the head of its new level.
		if (ctx->queued && oldprio < p->prio)
			ctx->flags |= ENQ_HEAD;
		sched_change_end(ctx);
		check_class_changed(rq, p, prev_class, oldprio);

		// The balance callbacks run after the locks, with this processor's
		// run queue kept by disabled preemption.
		preempt_disable();
		balance_callback_record *head = splice_balance_callbacks(rq);
		task_rq_unlock(rq, p, &rf);
		if (cpuset_locked)
			cpuset_unlock();
		// The new priority travels along the chain the task is blocked in.
		if (pi)
			rt_mutex_adjust_pi(p);
		if (head) {
			// They push and pull tasks: under the run-queue lock again.
			rq_lock_irqsave(rq, &rf);
			do_balance_callbacks(rq, head);
			rq_unlock_irqrestore(rq, &rf);
		}
		preempt_enable();
		return 0;
	}

unlock:
	task_rq_unlock(rq, p, &rf);
	if (cpuset_locked)
		cpuset_unlock();
	return retval;
}

// Attributes from a policy word and a sched_param record, as the policy-word calls build them.
static int _sched_setscheduler(task_struct *p, int policy, const sched_param *param, bool check)
{
	sched_attributes attr = {
		.size = sizeof(sched_attributes),
		.policy = unsigned(policy),
		.flags = 0,
		.nice = task_nice(p),
		.priority = unsigned(param->sched_priority),
		.runtime = p->se.slice_custom ? p->se.slice : 0,
	};

	if (policy != -1 && (policy & SCHED_POLICY_RESET_ON_FORK)) {
		attr.flags |= SCHED_FLAG_RESET_ON_FORK;
		policy &= ~SCHED_POLICY_RESET_ON_FORK;
		attr.policy = unsigned(policy);
	}
	return __sched_setscheduler(p, &attr, check, true);
}

int sched_setscheduler(task_struct *p, int policy, const sched_param *param)
{
	return _sched_setscheduler(p, policy, param, true);
}

int sched_setscheduler_nocheck(task_struct *p, int policy, const sched_param *param)
{
	return _sched_setscheduler(p, policy, param, false);
}

int sched_setattr_nocheck(task_struct *p, const sched_attributes *attr)
{
	return __sched_setscheduler(p, attr, false, true);
}

void sched_set_fifo(task_struct *p)
{
	sched_param sp = { .sched_priority = MAX_RT_PRIO / 2 };

	WARN_ON_ONCE(sched_setscheduler_nocheck(p, int(SCHED_FIFO), &sp) != 0);
}

void sched_set_fifo_low(task_struct *p)
{
	sched_param sp = { .sched_priority = 1 };

	WARN_ON_ONCE(sched_setscheduler_nocheck(p, int(SCHED_FIFO), &sp) != 0);
}

void sched_set_normal(task_struct *p, int nice)
{
	sched_attributes attr = {
		.size = sizeof(sched_attributes),
		.policy = SCHED_NORMAL,
		.nice = nice,
	};

	WARN_ON_ONCE(sched_setattr_nocheck(p, &attr) != 0);
}

void set_user_nice(task_struct *p, long nice)
{
	rq_lock_state rf;
	rq *rq;

	if (task_nice(p) == nice || nice < MIN_NICE || nice > MAX_NICE)
		return;
	rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);
	// Only the normal policies read it; it counts once the policy does.
	if (dl_policy(int(p->policy)) || rt_policy(int(p->policy))) {
		p->nice_prio = NICE_TO_PRIO(int(nice));
		task_rq_unlock(rq, p, &rf);
		return;
	}
	int old_prio = p->prio;
	class_change_ctx *ctx = sched_change_begin(p, DEQ_SAVE | DEQ_NOCLOCK);
	p->nice_prio = NICE_TO_PRIO(int(nice));
	set_load_weight(p, true);
	p->base_prio = normal_prio(p);
	// A boost by a waiter keeps its more urgent priority.
	if (!rt_or_dl_task(p))
		p->prio = p->base_prio;
	sched_change_end(ctx);
	if (p->class_ops->prio_changed)
		p->class_ops->prio_changed(rq, p, old_prio);
	task_rq_unlock(rq, p, &rf);
}

// The task of a pid (0: the caller) with a reference, or null.
static task_struct *find_get_task(int pid)
{
	task_struct *p;

	rcu_read_lock();
	p = pid ? find_task_by_vpid(pid) : get_current();
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	return p;
}

static long do_sched_setscheduler(int pid, int policy, sched_param __user *param)
{
	sched_param lparam;

	if (!param || pid < 0)
		return -EINVAL;
	if (copy_from_user(&lparam, param, sizeof(lparam)))
		return -EFAULT;
	task_struct *p = find_get_task(pid);
	if (!p)
		return -ESRCH;
	long ret = sched_setscheduler(p, policy, &lparam);
	put_task_struct(p);
	return ret;
}

extern "C" {

long sys_sched_setscheduler(int pid, int policy, sched_param __user *param)
{
	if (policy < 0)
		return -EINVAL;
	return do_sched_setscheduler(pid, policy, param);
}

long sys_sched_setparam(int pid, sched_param __user *param)
{
	return do_sched_setscheduler(pid, -1, param);
}

long sys_sched_setattr(int pid, sched_attributes __user *uattr, unsigned int flags)
{
	sched_attributes attr;

	if (!uattr || pid < 0 || flags)
		return -EINVAL;
	int ret = sched_copy_attr(uattr, &attr);
	if (ret)
		return ret;
	if (int(attr.policy) < 0)
		return -EINVAL;
	if (attr.flags & SCHED_FLAG_KEEP_POLICY)
		attr.policy = unsigned(-1);
	task_struct *p = find_get_task(pid);
	if (!p)
		return -ESRCH;
	if (attr.flags & SCHED_FLAG_KEEP_PARAMS)
		get_params(p, &attr);
	ret = __sched_setscheduler(p, &attr, true, true);
	put_task_struct(p);
	return ret;
}

long sys_sched_getscheduler(int pid)
{
	if (pid < 0)
		return -EINVAL;
	task_struct *p = find_get_task(pid);
	if (!p)
		return -ESRCH;
	long ret = long(p->policy);
	if (p->reset_sched_on_fork)
		ret |= SCHED_POLICY_RESET_ON_FORK;
	put_task_struct(p);
	return ret;
}

long sys_sched_getparam(int pid, sched_param __user *param)
{
	sched_param lp = {};

	if (!param || pid < 0)
		return -EINVAL;
	task_struct *p = find_get_task(pid);
	if (!p)
		return -ESRCH;
	if (rt_policy(int(p->policy)))
		lp.sched_priority = int(p->rt_priority);
	put_task_struct(p);
	return copy_to_user(param, &lp, sizeof(lp)) ? -EFAULT : 0;
}

long sys_sched_getattr(int pid, sched_attributes __user *uattr, unsigned int usize, unsigned int flags)
{
	sched_attributes kattr = {};

	if (!uattr || pid < 0 || usize < SCHED_ATTR_SIZE_VER0 || usize > SCHED_ATTR_SIZE_MAX || flags)
		return -EINVAL;
	task_struct *p = find_get_task(pid);
	if (!p)
		return -ESRCH;
	kattr.policy = p->policy;
	if (p->reset_sched_on_fork)
		kattr.flags |= SCHED_FLAG_RESET_ON_FORK;
	get_params(p, &kattr);
	kattr.flags &= SCHED_FLAG_ALL;
	put_task_struct(p);

	u32 n = usize < sizeof(kattr) ? usize : u32(sizeof(kattr));
	kattr.size = n;
	if (usize > sizeof(kattr)) {
		// Fields the caller knows and we do not: cleared.
		u8 zeros[64] = {};
		u8 __user *tail = reinterpret_cast<u8 __user *>(uattr) + sizeof(kattr);
		for (u32 off = 0; off < usize - sizeof(kattr);) {
			u32 c = usize - u32(sizeof(kattr)) - off;
			if (c > sizeof(zeros))
				c = sizeof(zeros);
			if (copy_to_user(tail + off, zeros, c))
				return -EFAULT;
			off += c;
		}
	}
	return copy_to_user(uattr, &kattr, n) ? -EFAULT : 0;
}

long sys_sched_yield(void)
{
	do_sched_yield();
	return 0;
}

long sys_sched_get_priority_max(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return MAX_RT_PRIO - 1;
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
	case SCHED_DEADLINE:
	case 7:
		return 0;
	}
	return -EINVAL;
}

long sys_sched_get_priority_min(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return 1;
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
	case SCHED_DEADLINE:
	case 7:
		return 0;
	}
	return -EINVAL;
}

}

// The round-robin interval of a task, in ticks.
static long sched_rr_get_interval(int pid, timespec64 *t)
{
	if (pid < 0)
		return -EINVAL;
	task_struct *p = find_get_task(pid);
	if (!p)
		return -ESRCH;
	rq_lock_state rf;
	rq *rq = task_rq_lock(p, &rf);
	unsigned int ticks = p->class_ops->get_rr_interval ? p->class_ops->get_rr_interval(rq, p) : 0;
	task_rq_unlock(rq, p, &rf);
	put_task_struct(p);
	jiffies_to_timespec64(ticks, t);
	return 0;
}

extern "C" {

long sys_sched_rr_get_interval(int pid, __kernel_timespec __user *interval)
{
	timespec64 t;
	long ret = sched_rr_get_interval(pid, &t);

	if (ret)
		return ret;
	__kernel_timespec ut = { t.tv_sec, t.tv_nsec };
	return copy_to_user(interval, &ut, sizeof(ut)) ? -EFAULT : 0;
}

long sys_sched_rr_get_interval_time32(int pid, old_timespec32 __user *interval)
{
	timespec64 t;
	long ret = sched_rr_get_interval(pid, &t);

	if (ret)
		return ret;
	old_timespec32 ut = { s32(t.tv_sec), s32(t.tv_nsec) };
	return copy_to_user(interval, &ut, sizeof(ut)) ? -EFAULT : 0;
}

long sys_nice(int increment)
{
	task_struct *curr = get_current();

	if (increment < -40)
		increment = -40;
	if (increment > 40)
		increment = 40;
	long nice = task_nice(curr) + increment;
	if (nice < MIN_NICE)
		nice = MIN_NICE;
	if (nice > MAX_NICE)
		nice = MAX_NICE;
	if (increment < 0 && !can_nice(curr, nice))
		return -EPERM;
	int ret = cap_task_setnice(curr, int(nice));
	if (ret)
		return ret;
	set_user_nice(curr, nice);
	return 0;
}

}

// The class moves the current task behind its peers, then the task schedules.
void do_sched_yield()
{
	rq_lock_state rf;
	rq *rq;

	local_irq_disable();
	rq = this_rq();
	rq_lock(rq, &rf);
	rq->curr->class_ops->yield_task(rq);
	rq_unlock(rq, &rf);
	// No reschedule on the way: schedule() follows at once.
	local_irq_enable();
	schedule();
}

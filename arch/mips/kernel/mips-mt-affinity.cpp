// The affinity calls of MT processors, which remember the mask a task asked
// for beside the one applied.
#include <arch/thread_info.h>
#include <vorna/capability.h>
#include <vorna/cpumask.h>
#include <vorna/cpuset.h>
#include <vorna/cred.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/pid.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/syscalls.h>
#include <vorna/uaccess.h>

// Both calls speak one 32-bit word: two CPUs, bits 0 and 1.
static_assert(NR_CPUS <= 32);

// The caller's uid matches the task's, or it may change anyone's scheduling.
static bool may_set_affinity(const task_struct *p)
{
	const cred *caller = current_cred();
	const cred *target = p->objective_cred;

	return !target || caller->euid == target->euid || caller->euid == target->uid || capable(CAP_SYS_NICE);
}

long mipsmt_sys_sched_setaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	u32 word = 0;
	cpumask new_mask, allowed;
	task_struct *p;
	long ret;

	// A short mask fills the first bytes of the word, its high end.
	if (copy_from_user(&word, user_mask_ptr, min(len, 4u)))
		return -EFAULT;
	cpumask_clear(&new_mask);
	cpumask_bits(&new_mask)[0] = word;

	rcu_read_lock();
	p = pid ? find_task_by_vpid(pid) : get_current();
	if (!p) {
		rcu_read_unlock();
		return -ESRCH;
	}
	get_task_struct(p);
	rcu_read_unlock();

	ret = may_set_affinity(p) ? cap_task_setscheduler(p) : -EPERM;
	if (ret)
		goto out;

	cpumask_copy(&p->thread.user_cpu_mask, &new_mask);
	for (;;) {
		__atomic_fetch_and(&task_thread_info(p)->flags, ~WORK_FPU_BOUND, __ATOMIC_SEQ_CST);
		ret = set_cpus_allowed_ptr(p, &new_mask);
		if (ret)
			break;
		// A cpuset change meanwhile: its CPUs win; the request is remembered.
		cpuset_cpus_allowed(p, &allowed);
		if (cpumask_subset(&new_mask, &allowed))
			break;
		cpumask_copy(&new_mask, &allowed);
	}
out:
	put_task_struct(p);
	return ret;
}

long mipsmt_sys_sched_getaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	cpumask mask;
	task_struct *p;

	if (len < sizeof(u32))
		return -EINVAL;
	rcu_read_lock();
	p = pid ? find_task_by_vpid(pid) : get_current();
	if (!p) {
		rcu_read_unlock();
		return -ESRCH;
	}
	cpumask_or(&mask, &p->thread.user_cpu_mask, p->allowed_ptr);
	rcu_read_unlock();
	cpumask_and(&mask, &mask, cpu_active_mask);

	u32 word = cpumask_bits(&mask)[0] & 3u;

	if (copy_to_user(user_mask_ptr, &word, sizeof(word)))
		return -EFAULT;
	return sizeof(word);
}

// The rules of the scheduling calls that read nothing but their input: the
// attribute record's sizes and the permission rules of a policy change.
#include "sched.h"

#include <vorna/errno.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>

static inline bool fair_policy(int policy) { return policy == int(SCHED_NORMAL) || policy == int(SCHED_BATCH); }
static inline bool idle_policy(int policy) { return policy == int(SCHED_IDLE); }
static inline bool rt_policy(int policy) { return policy == int(SCHED_FIFO) || policy == int(SCHED_RR); }
static inline bool dl_policy(int policy) { return policy == int(SCHED_DEADLINE); }

// ---- Permission rules ----

bool sched_change_needs_cap_sys_nice(const sched_perm_facts *f)
{
	if (fair_policy(f->policy) && f->nice < f->cur_nice && 20 - long(f->nice) > long(f->rlim_nice))
		return true;
	if (rt_policy(f->policy)) {
		if (f->policy != f->cur_policy && !f->rlim_rtprio)
			return true;
		if (f->priority > f->cur_rt_priority && f->priority > f->rlim_rtprio)
			return true;
	}
	if (dl_policy(f->policy))
		return true;
	if (idle_policy(f->cur_policy) && !idle_policy(f->policy) && 20 - long(f->cur_nice) > long(f->rlim_nice))
		return true;
	if (!f->same_owner)
		return true;
	if (f->cur_reset_on_fork && !f->reset_on_fork)
		return true;
	return false;
}

// ---- Attribute records from user space ----

int sched_copy_attr(sched_attributes __user *uattr, sched_attributes *attr)
{
	u32 size;

	memset(attr, 0, sizeof(*attr));
	if (copy_from_user(&size, &uattr->size, sizeof(size)))
		return -EFAULT;
	// The first version's size when none is given.
	if (!size)
		size = SCHED_ATTR_SIZE_VER0;
	if (size < SCHED_ATTR_SIZE_VER0 || size > SCHED_ATTR_SIZE_MAX)
		goto err_size;
	if (size > sizeof(*attr)) {
		// Fields of a later version than ours must be unused.
		const u8 __user *tail = reinterpret_cast<const u8 __user *>(uattr) + sizeof(*attr);
		for (u32 off = 0; off < size - sizeof(*attr);) {
			u8 buf[64];
			u32 n = size - u32(sizeof(*attr)) - off;
			if (n > sizeof(buf))
				n = sizeof(buf);
			if (copy_from_user(buf, tail + off, n))
				return -EFAULT;
			for (u32 i = 0; i < n; i++)
				if (buf[i])
					goto err_size;
			off += n;
		}
	}
	if (copy_from_user(attr, uattr, size < sizeof(*attr) ? size : sizeof(*attr)))
		return -EFAULT;
	attr->size = size;
	if ((attr->flags & SCHED_FLAG_UTIL_CLAMP) && size < SCHED_ATTR_SIZE_VER1)
		return -EINVAL;
	if (attr->nice < MIN_NICE)
		attr->nice = MIN_NICE;
	if (attr->nice > MAX_NICE)
		attr->nice = MAX_NICE;
	return 0;

err_size:
	u32 ours = sizeof(*attr);
	(void)copy_to_user(&uattr->size, &ours, sizeof(ours));
	return -E2BIG;
}

// System-call handlers. sys_call_table (generated from
// arch/mips/kernel/syscalls/syscall_o32.tbl) reaches them by their C names.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

struct old_timespec32;

extern "C" {

// The handler of every number that has no call.
long sys_ni_syscall(void);

// Sleeps for the time *rqtp (old 32-bit layout); the time left goes to *rmtp
// (may be null) when a signal ends the sleep early.
long sys_nanosleep_time32(old_timespec32 __user *rqtp, old_timespec32 __user *rmtp);

// Fills the user buffer from the random generator, first waiting for it to be
// ready unless GRND_NONBLOCK (-EAGAIN) or GRND_INSECURE is given; the bytes
// copied, or -EFAULT when none could be.
long sys_getrandom(char __user *ubuf, size_t len, unsigned int flags);

// Scheduling calls: policy, parameters and attributes of a task (pid 0: the
// caller), yielding, the priority ranges, the round-robin interval and nice.
struct sched_param;
struct sched_attributes;
struct __kernel_timespec;
long sys_sched_setscheduler(int pid, int policy, sched_param __user *param);
long sys_sched_setparam(int pid, sched_param __user *param);
long sys_sched_setattr(int pid, sched_attributes __user *uattr, unsigned int flags);
long sys_sched_getscheduler(int pid);
long sys_sched_getparam(int pid, sched_param __user *param);
long sys_sched_getattr(int pid, sched_attributes __user *uattr, unsigned int usize, unsigned int flags);
long sys_sched_yield(void);
long sys_membarrier(int cmd, unsigned int flags, int cpu_id);
long sys_sched_get_priority_max(int policy);
long sys_sched_get_priority_min(int policy);
long sys_sched_rr_get_interval(int pid, __kernel_timespec __user *interval);
long sys_sched_rr_get_interval_time32(int pid, old_timespec32 __user *interval);
long sys_nice(int increment);

// The affinity calls of multi-threading processors: set the CPUs a task (pid
// 0: the caller) may run on from a mask of len bytes, or read them into one
// 4-byte word (returning 4).
long mipsmt_sys_sched_setaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr);
long mipsmt_sys_sched_getaffinity(int pid, unsigned int len, unsigned long __user *user_mask_ptr);

// Restarts, halts or powers off the machine, or sets the ctrl-alt-del flag;
// needs the boot capability and the guard words (-EPERM, -EINVAL).
long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg);


// Memory areas: unmapping, the program break and the emulated page remapping.
long sys_munmap(unsigned long addr, size_t len);
long sys_brk(unsigned long brk);
long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot, unsigned long pgoff,
			  unsigned long flags);

}

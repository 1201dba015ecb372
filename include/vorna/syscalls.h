// System-call handlers. sys_call_table (generated from
// arch/mips/kernel/syscalls/syscall_o32.tbl) reaches them by their C names.
#pragma once

#include <vorna/compiler.h>
#include <vorna/signal_types.h>
#include <vorna/types.h>

struct iovec;
struct old_timespec32;

extern "C" {

// The handler of every number that has no call.
long sys_ni_syscall(void);

// Descriptors, reading and writing.
// Reads or writes count bytes at the file position of descriptor fd: the
// bytes moved or a negative error. Until the console device exists,
// descriptors 1 and 2 without an open file write to the consoles.
long sys_read(unsigned int fd, char __user *buf, size_t count);
long sys_write(unsigned int fd, const char __user *buf, size_t count);
// The same at a 64-bit position (words 5 and 6; the fourth is unused),
// leaving the file position alone.
long sys_pread64(unsigned int fd, char __user *buf, size_t count, u32 unused, u32 pos_hi, u32 pos_lo);
long sys_pwrite64(unsigned int fd, const char __user *buf, size_t count, u32 unused, u32 pos_hi, u32 pos_lo);
// Vectored forms; the p-forms take the position as low and high words, the
// 2-forms per-call flags too (position -1: the file position).
long sys_readv(unsigned long fd, const iovec __user *vec, unsigned long vlen);
long sys_writev(unsigned long fd, const iovec __user *vec, unsigned long vlen);
long sys_preadv(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		unsigned long pos_h);
long sys_pwritev(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h);
long sys_preadv2(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h, int flags);
long sys_pwritev2(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		  unsigned long pos_h, int flags);
// Closes a descriptor: 0, -EBADF, or the flush's error (restart codes become -EINTR).
long sys_close(unsigned int fd);
// Closes (or, with 0x4, marks close-on-exec) the descriptors from fd to
// max_fd; 0x2 unshares the table first.
long sys_close_range(unsigned int fd, unsigned int max_fd, unsigned int flags);
// Duplicates a descriptor: onto the lowest free one, onto newfd (closing what
// was there), or as dup2 with O_CLOEXEC allowed in flags.
long sys_dup(unsigned int fildes);
long sys_dup2(unsigned int oldfd, unsigned int newfd);
long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags);

// System-call entry and MIPS calls.
// Makes the instruction cache see the bytes written at addr (any cache
// argument); -EFAULT when the range leaves user space.
long sys_cacheflush(unsigned long addr, unsigned long bytes, unsigned int cache);
// The obsolete cache-control call: always -ENOSYS.
long sys_cachectl(char __user *addr, int nbytes, int op);
// A pipe: the read end's descriptor as the result, the write end's in v1.
long sysm_pipe(void);
// Maps memory: the offset in bytes (whole pages only, else -EINVAL) or, for
// mmap2, in 4096-byte units; the address or a negative error.
long sys_mips_mmap(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		   unsigned long fd, long offset);
long sys_mips_mmap2(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff);
// Sets the thread pointer that rdhwr $29 reads.
long sys_set_thread_area(unsigned long addr);
// 2001: exchanges the user word at arg1 for arg2, the old word the result
// (never an error, even when negative); 7: unaligned-access emulation (bit 0)
// and logging (bit 1); 3: flushes the caches. Other commands: -EINVAL.
long sys_sysmips(long cmd, unsigned long arg1, unsigned long arg2);
// Identity: the caller's process (thread-group) id, its real parent's, its own
// thread id. The personality call returns the old personality word and sets
// the new one unless it is 0xffffffff.
long sys_getpid(void);
long sys_getppid(void);
long sys_gettid(void);
long sys_personality(unsigned int personality);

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

// Signals: sending (kill, tkill, tgkill, the queued-record senders), actions,
// masks, pending sets, waiting for a signal, the alternate stack, and the
// restart of an interrupted call.
struct user_timespec64;
long sys_kill(int pid, int sig);
long sys_tkill(int pid, int sig);
long sys_tgkill(int tgid, int pid, int sig);
long sys_rt_sigqueueinfo(int pid, int sig, user_siginfo __user *uinfo);
long sys_rt_tgsigqueueinfo(int tgid, int pid, int sig, user_siginfo __user *uinfo);
long sys_rt_sigaction(int sig, const sigaction __user *act, sigaction __user *oact, size_t sigsetsize);
long sys_rt_sigprocmask(int how, sigset __user *nset, sigset __user *oset, size_t sigsetsize);
long sys_sigprocmask(int how, u32 __user *nset, u32 __user *oset);
long sys_rt_sigpending(sigset __user *uset, size_t sigsetsize);
long sys_sigpending(u32 __user *uset);
long sys_rt_sigsuspend(sigset __user *unewset, size_t sigsetsize);
long sys_pause(void);
long sys_sigaltstack(const sigaltstack_record __user *uss, sigaltstack_record __user *uoss);
long sys_restart_syscall(void);
long sys_rt_sigtimedwait(const sigset __user *uthese, user_siginfo __user *uinfo,
			 const user_timespec64 __user *uts, size_t sigsetsize);
long sys_rt_sigtimedwait_time32(const sigset __user *uthese, user_siginfo __user *uinfo,
				const old_timespec32 __user *uts, size_t sigsetsize);

// Restarts, halts or powers off the machine, or sets the ctrl-alt-del flag;
// needs the boot capability and the guard words (-EPERM, -EINVAL).
long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg);

// Processes: creation (the entry's wrappers save the static registers first),
// exit, waiting for children and their resource usage, the child-tid word.
struct clone_args;
struct rusage;
long sys_fork(void);
long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr, unsigned long tls,
	       int __user *child_tidptr);
long sys_clone3(clone_args __user *uargs, size_t size);
[[noreturn]] long sys_exit(int error_code);
[[noreturn]] long sys_exit_group(int error_code);
long sys_wait4(int upid, int __user *stat_addr, int options, rusage __user *ru);
long sys_waitpid(int upid, int __user *stat_addr, int options);
long sys_waitid(int which, int upid, void __user *infop, int options, rusage __user *ru);
long sys_getrusage(int who, rusage __user *ru);
long sys_set_tid_address(int __user *tidptr);

// Signal frames: the returns from a handler (they leave with the restored
// registers, not a result) and the old sigaction and sigsuspend calls.
struct mips_old_sigaction;
long sys_sigreturn(void);
long sys_rt_sigreturn(void);
long sys_sigaction(int sig, const mips_old_sigaction __user *act, mips_old_sigaction __user *oact);
// rt_sigsuspend with the 16-byte set.
long sys_sigsuspend(sigset __user *uset);

// Protection changes: new access rights for [start, start + len) (rounded up
// to pages); 0, -EINVAL, -ENOMEM (a hole or no area), -EACCES or -EINTR.
long sys_mprotect(unsigned long start, size_t len, unsigned long prot);

// Memory areas: unmapping, the program break and the emulated page remapping.
long sys_munmap(unsigned long addr, size_t len);
long sys_brk(unsigned long brk);
long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot, unsigned long pgoff,
			  unsigned long flags);

// Resizing and moving mappings (the new address, or a negative error), and
// writing shared file mappings back.
long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
		unsigned long new_addr);
long sys_msync(unsigned long start, size_t len, int flags);

}

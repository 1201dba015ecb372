// The MIPS system calls of the o32 table: pipe with two results, the mmap
// variants, the thread pointer, the sysmips multiplexer and cache control.
#include <arch/cacheflush.h>
#include <arch/cpu-features.h>
#include <arch/mipsregs.h>
#include <arch/page.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <vorna/errno.h>
#include <vorna/mm.h>
#include <vorna/pipe.h>
#include <vorna/syscalls.h>

// sysmips commands.
constexpr long MIPS_FLUSH_CACHE = 3;
constexpr long MIPS_FIXADE = 7;
constexpr long MIPS_ATOMIC_SET = 2001;

long sysm_pipe(void)
{
	int fd[2];
	int error = do_pipe_flags(fd, 0);

	if (error)
		return error;
	current_pt_regs()->regs[3] = static_cast<unsigned long>(fd[1]);
	return fd[0];
}

long sys_mips_mmap(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		   unsigned long fd, long offset)
{
	// A byte offset, whole pages only; it is signed.
	if (offset & (PAGE_SIZE - 1))
		return -EINVAL;
	return static_cast<long>(ksys_mmap_pgoff(addr, len, prot, flags, fd,
						 static_cast<unsigned long>(offset >> PAGE_SHIFT)));
}

long sys_mips_mmap2(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff)
{
	// The offset comes in 4096-byte units, which are pages here.
	static_assert(PAGE_SIZE == 4096);
	return static_cast<long>(ksys_mmap_pgoff(addr, len, prot, flags, fd, pgoff));
}

long sys_set_thread_area(unsigned long addr)
{
	current_thread_info()->tp_value = addr;
	// With the register, rdhwr $29 reads it without trapping.
	if (cpu_has_userlocal)
		__write_c0(4, 2, addr);
	return 0;
}

// Exchanges the user word at addr for val; -EFAULT when the word cannot be
// reached. Another thread's load-linked sequence on the word sees it atomically.
static int mips_atomic_set(unsigned long addr, unsigned long val, unsigned long *old)
{
	unsigned long prev, tmp;
	int err = 0;

	__asm__ __volatile__(
		"	.set	push\n"
		"	.set	noreorder\n"
		"1:	ll	%[prev], 0(%[addr])\n"
		"	move	%[tmp], %[val]\n"
		"2:	sc	%[tmp], 0(%[addr])\n"
		"	beqz	%[tmp], 1b\n"
		"	 nop\n"
		"3:\n"
		"	.section .text.fixup, \"ax\"\n"
		"4:	j	3b\n"
		"	 addiu	%[err], $0, %[efault]\n"
		"	.previous\n"
		"	.section __ex_table, \"a\"\n"
		"	.word	1b, 4b\n"
		"	.word	2b, 4b\n"
		"	.previous\n"
		"	.set	pop\n"
		: [prev] "=&r"(prev), [tmp] "=&r"(tmp), [err] "+r"(err)
		: [addr] "r"(addr), [val] "r"(val), [efault] "i"(-EFAULT)
		: "memory");
	*old = prev;
	return err;
}

static void set_work_flag(unsigned long flag, bool on)
{
	unsigned long *flags = &current_thread_info()->flags;

	if (on)
		__atomic_fetch_or(flags, flag, __ATOMIC_SEQ_CST);
	else
		__atomic_fetch_and(flags, ~flag, __ATOMIC_SEQ_CST);
}

long sys_sysmips(long cmd, unsigned long arg1, unsigned long arg2)
{
	switch (cmd) {
	case MIPS_ATOMIC_SET: {
		if ((arg1 & 3) || arg1 >= 0x7ffffffdul)
			return -EINVAL;
		unsigned long old;
		int err = mips_atomic_set(arg1, arg2, &old);
		if (err)
			return err;
		// The old word is the result even when it looks like an error
		// number: the call leaves with the frame as set here.
		pt_regs *regs = current_pt_regs();
		regs->regs[2] = old;
		regs->regs[7] = 0;
		syscall_exit_direct(regs);
	}
	case MIPS_FIXADE:
		if (arg1 & ~3ul)
			return -EINVAL;
		set_work_flag(WORK_FIX_UNALIGNED, arg1 & 1);
		set_work_flag(WORK_LOG_UNALIGNED, arg1 & 2);
		return 0;
	case MIPS_FLUSH_CACHE:
		__flush_cache_all();
		return 0;
	default:
		return -EINVAL;
	}
}

long sys_cachectl(char __user *addr, int nbytes, int op)
{
	(void)addr;
	(void)nbytes;
	(void)op;
	return -ENOSYS;
}

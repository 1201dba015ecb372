// The thread-information record at the base of every kernel stack. The global-pointer
// register always holds the running thread's record; the entry code reads it by offset.
#pragma once

#include <arch/stackframe.h>
#include <vorna/cpumask.h>
#include <vorna/types.h>

struct task_struct;
struct pt_regs;

constexpr unsigned long THREAD_SIZE = 8192;

struct thread_info {
	task_struct *task;
	unsigned long flags;		// work flags, tested on the way back to user mode
	unsigned long tp_value;		// thread pointer, read by rdhwr $29
	int cpu;
	int preempt_count;
	pt_regs *ti_regs;		// newest interrupt frame of the task
	long ti_syscall;		// system call in progress
};
// The entry code relies on this layout (host test builds have 64-bit words).
#if __SIZEOF_LONG__ == 4
static_assert(offsetof(thread_info, flags) == 4);
static_assert(offsetof(thread_info, tp_value) == 8);
static_assert(offsetof(thread_info, cpu) == 12);
static_assert(offsetof(thread_info, preempt_count) == 16);
static_assert(offsetof(thread_info, ti_regs) == 20);
static_assert(offsetof(thread_info, ti_syscall) == 24);
#endif

// Work flags in thread_info.flags.
constexpr unsigned long WORK_SIGPENDING = 1ul << 1;
constexpr unsigned long WORK_NEED_RESCHED = 1ul << 2;
constexpr unsigned long WORK_NOTIFY_RESUME = 1ul << 5;
constexpr unsigned long WORK_UPROBE = 1ul << 6;
constexpr unsigned long WORK_NOTIFY_SIGNAL = 1ul << 7;
constexpr unsigned long WORK_RESTORE_SIGMASK = 1ul << 9;	// restore_mask is to be put back
// The floating-point and MSA state of the task (this system has no FPU support,
// so they only ever get cleared).
constexpr unsigned long WORK_USEDFPU = 1ul << 16;	// FPU context in use
// Unaligned user accesses: emulated (else SIGBUS), and logged (no effect yet);
// both set by sysmips.
constexpr unsigned long WORK_FIX_UNALIGNED = 1ul << 20;
constexpr unsigned long WORK_LOG_UNALIGNED = 1ul << 21;
constexpr unsigned long WORK_FPU_BOUND = 1ul << 24;	// bound to FPU-capable CPUs
constexpr unsigned long WORK_32BIT_FPREGS = 1ul << 27;	// runs with 32-bit FP registers
constexpr unsigned long WORK_HYBRID_FPREGS = 1ul << 28;	// runs in hybrid FP mode
constexpr unsigned long WORK_USEDMSA = 1ul << 29;	// MSA used
constexpr unsigned long WORK_MSA_CTX_LIVE = 1ul << 30;	// MSA context live
constexpr unsigned long WORK_SYSCALL_TRACE = 1ul << 31;	// does not pass to a child
constexpr unsigned long RESUME_WORK_MASK = 0xe6;
constexpr unsigned long SYSCALL_ENTRY_WORK = 0x84080018;
constexpr unsigned long SYSCALL_EXIT_WORK = 0x84080008;

struct mips_abi;

// The processor's part of the task record: the registers a switch leaves behind,
// the per-task DSP, watch and ABI state, and what the fault handlers record about
// the task's last fault.
struct thread_struct {
	// Saved by resume when the task is switched out and loaded when it is
	// switched in. A new kernel thread finds its function in saved_s[0] and its
	// argument in saved_s[1]; a new task's saved_sp is its user register frame
	// and saved_ra its first return (ret_from_fork or ret_from_kernel_thread).
	unsigned long saved_s[8];	// s0-s7
	unsigned long saved_sp;
	unsigned long saved_fp;		// s8
	unsigned long saved_ra;
	unsigned long saved_status;	// CP0 Status
	unsigned long dsp_regs[6];	// hi then lo of ac1, ac2, ac3
	unsigned long dsp_control;
	const mips_abi *abi;		// the running program's ABI record, null before exec
	cpumask_t user_cpu_mask;	// CPUs last asked for through the MT affinity call
	u32 watch_lo[4];		// saved watch registers
	u16 watch_hi[4];
	unsigned long cp0_badvaddr;	// last user address that faulted
	unsigned long cp0_baduaddr;	// last kernel access that was fixed up
	unsigned long error_code;	// write flag of the last user fault
	unsigned long trap_nr;		// Cause exception code of the last fault
};
// resume reaches the switch registers by offset from the record (see
// stackframe.h); a 32-bit kernel has them as consecutive words.
#if __SIZEOF_LONG__ == 4
static_assert(offsetof(thread_struct, saved_s) == THREAD_S0);
static_assert(offsetof(thread_struct, saved_sp) == THREAD_SP);
static_assert(offsetof(thread_struct, saved_fp) == THREAD_FP);
static_assert(offsetof(thread_struct, saved_ra) == THREAD_RA);
static_assert(offsetof(thread_struct, saved_status) == THREAD_STATUS);
#endif

union thread_union {
	thread_info info;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
};

extern thread_union init_thread_union;

#ifndef __KERNEL__
// Kernel code in host and target test programs: there $28 is no thread record.
thread_info *current_thread_info();
#else
// The global-pointer register holds the running thread's record.
static inline thread_info *current_thread_info()
{
	thread_info *ti;
	__asm__("move %0, $28" : "=r"(ti));
	return ti;
}
#endif

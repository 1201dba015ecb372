// The register frame saved on the kernel stack at every exception entry.
#pragma once

#include <arch/stackframe.h>
#include <arch/thread_info.h>
#include <vorna/types.h>

struct pt_regs {
	unsigned long arg_save[8];	// outgoing-argument area of the handler call
	unsigned long regs[32];		// r0..r31; regs[0] is zero at entry
	unsigned long c0_status;
	unsigned long hi;
	unsigned long lo;
	unsigned long c0_badvaddr;	// written by the address-error and page-fault paths only
	unsigned long c0_cause;
	unsigned long c0_epc;
};

// The entry code relies on this layout (host test builds have 64-bit words).
#if __SIZEOF_LONG__ == 4
static_assert(sizeof(pt_regs) == PT_SIZE);
static_assert(offsetof(pt_regs, regs) == PT_R(0));
static_assert(offsetof(pt_regs, c0_status) == PT_STATUS);
static_assert(offsetof(pt_regs, hi) == PT_HI);
static_assert(offsetof(pt_regs, lo) == PT_LO);
static_assert(offsetof(pt_regs, c0_badvaddr) == PT_BVADDR);
static_assert(offsetof(pt_regs, c0_cause) == PT_CAUSE);
static_assert(offsetof(pt_regs, c0_epc) == PT_EPC);
#endif

// A task's user frame sits at the top of its kernel stack, ending this many
// bytes below the stack's end.
constexpr unsigned long PT_REGS_TOP_GAP = 32;

// The user frame of the kernel stack that starts at stack.
static inline pt_regs *stack_pt_regs(void *stack)
{
	return reinterpret_cast<pt_regs *>(static_cast<char *>(stack) + THREAD_SIZE - PT_REGS_TOP_GAP) - 1;
}

// The running task's user frame.
static inline pt_regs *current_pt_regs()
{
	return stack_pt_regs(current_thread_info());
}

static inline unsigned long user_stack_pointer(const pt_regs *regs)
{
	return regs->regs[29];
}

static inline unsigned long instruction_pointer(const pt_regs *regs)
{
	return regs->c0_epc;
}

// A frame that returns to user mode: the saved KSU field says user.
static inline bool user_mode(const pt_regs *regs)
{
	return (regs->c0_status & 0x18) == 0x10;
}

// The faulting instruction: EPC, or the delay slot after the branch at EPC when
// Cause.BD is set. Kernel code is never compressed, so the slot is EPC + 4.
static inline unsigned long exception_epc(const pt_regs *regs)
{
	if (regs->c0_cause & 0x80000000ul)
		return regs->c0_epc + 4;
	return regs->c0_epc;
}

// Words 7-43 of a 45-word general register block: r1-r31 (k0 and k1 as 0), lo,
// hi, EPC, BadVAddr, Status and Cause. The other words are the caller's.
void mips_dump_regs32(u32 *uregs, const pt_regs *regs);

// The system-call tracing hooks of the entry code (process tracing, seccomp and
// audit live behind them). The entry hook may rewrite the number and arguments
// in the frame; it returns the number to run, or -1 when the call must not run
// and the frame already holds its result.
extern "C" long syscall_trace_enter(pt_regs *regs);
extern "C" void syscall_trace_leave(pt_regs *regs);

// Leaves the system call in progress at once with its frame as it stands:
// v0 and a3 are not made from a result. regs is the caller's user frame.
extern "C" [[noreturn]] void syscall_exit_direct(pt_regs *regs);

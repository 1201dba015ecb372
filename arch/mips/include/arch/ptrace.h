// The register frame saved on the kernel stack at every exception entry.
#pragma once

#include <arch/stackframe.h>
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

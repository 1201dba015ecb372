// The return address after an exception in a branch delay slot.
#pragma once

#include <arch/ptrace.h>
#include <vorna/types.h>

// Where a branch at epc with the given registers goes next: the target when it
// is taken, else epc + 8. Links (ra = epc + 8) are written into regs. Returns
// -EFAULT for an instruction that is not a branch.
int __compute_return_epc_for_insn(pt_regs *regs, u32 insn);

// Sets c0_epc past the faulting instruction: +4, or through the branch in front
// of the delay slot when Cause.BD is set. Negative when the branch could not be
// read or decoded (the caller's task has been sent a signal).
int __compute_return_epc(pt_regs *regs);

static inline int compute_return_epc(pt_regs *regs)
{
	if (!(regs->c0_cause & (1ul << 31))) {
		regs->c0_epc += 4;
		return 0;
	}
	return __compute_return_epc(regs);
}

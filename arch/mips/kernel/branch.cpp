// Branch emulation: where execution continues after an exception taken in the
// delay slot of a branch or jump.
#include <arch/branch.h>
#include <arch/inst.h>
#include <arch/ptrace.h>
#include <vorna/errno.h>
#include <vorna/signal.h>
#include <arch/uaccess.h>
#include <vorna/uaccess.h>

int __compute_return_epc_for_insn(pt_regs *regs, u32 insn)
{
	unsigned long epc = regs->c0_epc;
	// Registers are 32-bit signed values for the compares.
	s32 rs = static_cast<s32>(regs->regs[insn_rs(insn)]);
	s32 rt = static_cast<s32>(regs->regs[insn_rt(insn)]);
	unsigned long taken = epc + 4 + (static_cast<long>(insn_simm(insn)) << 2);
	bool cond;

	switch (insn_op(insn)) {
	case spec_op: {
		if (insn_func(insn) != jr_op && insn_func(insn) != jalr_op)
			return -EFAULT;
		// The target is read before the link, which may name the same register.
		unsigned long target = regs->regs[insn_rs(insn)];
		if (insn_func(insn) == jalr_op && insn_rd(insn))
			regs->regs[insn_rd(insn)] = epc + 8;
		regs->c0_epc = target;
		return 0;
	}
	case bcond_op:
		switch (insn_rt(insn)) {
		case bltz_op: case bltzl_op: cond = rs < 0; break;
		case bgez_op: case bgezl_op: cond = rs >= 0; break;
		case bltzal_op: case bltzall_op:
			cond = rs < 0;
			regs->regs[31] = epc + 8;
			break;
		case bgezal_op: case bgezall_op:
			cond = rs >= 0;
			regs->regs[31] = epc + 8;
			break;
		default:
			return -EFAULT;
		}
		break;
	case jal_op:
		regs->regs[31] = epc + 8;
		[[fallthrough]];
	case j_op:
		regs->c0_epc = ((epc + 4) & 0xf0000000) | ((insn & 0x03ffffff) << 2);
		return 0;
	case beq_op: case beql_op: cond = rs == rt; break;
	case bne_op: case bnel_op: cond = rs != rt; break;
	case blez_op: case blezl_op: cond = rs <= 0; break;
	case bgtz_op: case bgtzl_op: cond = rs > 0; break;
	default:
		return -EFAULT;
	}
	regs->c0_epc = cond ? taken : epc + 8;
	return 0;
}

int __compute_return_epc(pt_regs *regs)
{
	unsigned long epc = regs->c0_epc;
	u32 insn;

	if (epc & 3) {
		force_sig(SIGBUS);
		return -EFAULT;
	}
	if (copy_from_user_or_kernel(&insn, epc, user_mode(regs))) {
		force_sig(SIGSEGV);
		return -EFAULT;
	}
	int ret = __compute_return_epc_for_insn(regs, insn);
	if (ret < 0) {
		force_sig(SIGILL);
		return ret;
	}
	return 0;
}

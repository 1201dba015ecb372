// Unaligned access emulation: loads and stores that raised an address error are
// redone byte by byte.
#include <arch/branch.h>
#include <arch/inst.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <arch/uaccess.h>
#include <arch/unaligned.h>
#include <vorna/extable.h>
#include <vorna/notifier.h>
#include <vorna/signal.h>

u32 unaligned_instructions;
u32 unaligned_action;

static bool user_block_ok(unsigned long addr, unsigned int size)
{
	return addr < 0x80000000ul && size <= 0x80000000ul - addr;
}

static void unaligned_fault(pt_regs *regs, unsigned long old_epc, unsigned long old_ra)
{
	regs->c0_epc = old_epc;
	regs->regs[31] = old_ra;
	if (fixup_exception(regs))
		return;
	die_if_kernel_unaligned(regs, "Unhandled kernel unaligned access");
	force_sig(SIGSEGV);
}

static void emulate_load_store_insn(pt_regs *regs, unsigned long addr, u32 insn)
{
	unsigned long old_epc = regs->c0_epc;
	unsigned long old_ra = regs->regs[31];
	bool user = user_mode(regs);
	unaligned_op op = decode_unaligned_insn(insn);
	u8 b[4];

	switch (op.kind) {
	case UNALIGNED_LOAD: {
		if (user && !user_block_ok(addr, op.size))
			goto sigbus;
		if (__raw_copy_from_user(b, reinterpret_cast<const void __user *>(addr), op.size))
			return unaligned_fault(regs, old_epc, old_ra);
		unsigned long v;
		if (op.size == 2)
			v = op.sign ? static_cast<unsigned long>(static_cast<s16>((b[0] << 8) | b[1]))
				    : ((b[0] << 8) | b[1]);
		else
			v = (u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | b[3];
		if (compute_return_epc(regs) < 0)
			return;
		if (op.reg)
			regs->regs[op.reg] = v;
		break;
	}
	case UNALIGNED_STORE: {
		if (user && !user_block_ok(addr, op.size))
			goto sigbus;
		unsigned long v = regs->regs[op.reg];
		if (compute_return_epc(regs) < 0)
			return;
		for (unsigned int i = 0; i < op.size; i++)
			b[i] = v >> (8 * (op.size - 1 - i));
		if (__raw_copy_to_user_asm(reinterpret_cast<void __user *>(addr), b, op.size))
			return unaligned_fault(regs, old_epc, old_ra);
		break;
	}
	case UNALIGNED_COP2:
		raw_notifier_call_chain(&cu2_chain, op.size, regs);
		break;
	case UNALIGNED_BUSERR:
		goto sigbus;
	default:
		die_if_kernel_unaligned(regs, "Unhandled kernel unaligned access or invalid instruction");
		force_sig(SIGILL);
		return;
	}
	unaligned_instructions++;
	return;

sigbus:
	die_if_kernel_unaligned(regs, "Unhandled kernel unaligned access");
	force_sig(SIGBUS);
}

extern "C" void do_ade(pt_regs *regs)
{
	bool user = user_mode(regs);

	if (regs->c0_badvaddr == regs->c0_epc ||
	    (user && !(current_thread_info()->flags & WORK_FIX_UNALIGNED)) ||
	    unaligned_action == UNALIGNED_ACTION_SIGNAL || (regs->c0_epc & 1)) {
		die_if_kernel_unaligned(regs, "Kernel unaligned instruction access");
		force_sig(SIGBUS);
		return;
	}
	if (unaligned_action == UNALIGNED_ACTION_SHOW)
		show_registers(regs);

	unsigned long pc = regs->c0_epc + ((regs->c0_cause & CAUSEF_BD) ? 4 : 0);
	u32 insn;

	if (copy_from_user_or_kernel(&insn, pc, user)) {
		die_if_kernel_unaligned(regs, "Unhandled kernel unaligned access or invalid instruction");
		force_sig(SIGILL);
		return;
	}
	emulate_load_store_insn(regs, regs->c0_badvaddr, insn);
}

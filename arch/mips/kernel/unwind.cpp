// Kernel stack unwinding: find the function through the symbol table, read its
// prologue for the frame size and the return-address slot, step to the caller.
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <arch/unwind.h>
#include <vorna/extable.h>
#include <vorna/kallsyms.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/threads.h>

namespace {

constexpr unsigned int SP = 29, RA = 31;
constexpr unsigned long STACK_SIZE = 8192;

unsigned int op(u32 insn) { return insn >> 26; }
unsigned int rs(u32 insn) { return (insn >> 21) & 0x1f; }
unsigned int rt(u32 insn) { return (insn >> 16) & 0x1f; }
int simm(u32 insn) { return static_cast<s16>(insn & 0xffff); }

// jr ra, with any hint and the hazard-barrier form.
bool is_jr_ra(u32 insn) { return (insn & ~0x001fffc0u) == 0x03e00008u; }

// addiu or daddiu sp, sp, imm
bool is_sp_move(u32 insn) { return (op(insn) & 0x2f) == 0x09 && rs(insn) == SP && rt(insn) == SP; }

bool is_jump(u32 insn)
{
	if ((insn >> 27) == 1)		// j, jal
		return true;
	return op(insn) == 0 && ((insn & 0x3f) == 8 || (insn & 0x3f) == 9);	// jr, jalr
}

// sw or sd ra, offset(sp)
bool is_ra_save(u32 insn)
{
	return (op(insn) == 0x2b || op(insn) == 0x3f) && rs(insn) == SP && rt(insn) == RA;
}

} // namespace

// A new task's first return; the process-creation code provides it.
extern "C" __weak void ret_from_fork();

frame_info schedule_frame_info;

int get_frame_info(frame_info *info)
{
	unsigned long func = reinterpret_cast<unsigned long>(info->func);
	bool saw_jump = false;

	info->pc_offset = -1;
	info->frame_size = 0;
	if (func < 2)
		return -1;

	unsigned long limit = info->func_size ? info->func_size : 512;
	const u32 *ip = reinterpret_cast<const u32 *>(func & ~1ul);
	const u32 *end = reinterpret_cast<const u32 *>((func & ~1ul) + limit);

	for (; ip < end; ip++) {
		u32 insn = *ip;

		if (is_jr_ra(insn))
			break;
		if (!info->frame_size) {
			if (is_sp_move(insn) && simm(insn) <= 0)
				info->frame_size = -simm(insn);
			continue;
		}
		if (!saw_jump) {
			if (is_jump(insn)) {
				saw_jump = true;
				continue;
			}
			if (op(insn) == 0)
				continue;
		}
		if (is_ra_save(insn)) {
			info->pc_offset = static_cast<int>(static_cast<u32>(simm(insn)) >> 2);
			return 0;
		}
		// The slot after a jump was the last place the save could be.
		if (saw_jump)
			break;
	}
	return 1;
}

unsigned long unwind_stack_by_address(unsigned long stack_page, unsigned long *sp,
				      unsigned long pc, unsigned long *ra)
{
	unsigned int cpu = smp_processor_id();
	unsigned long irq_stack_high = 0;
	unsigned long stack_high;
	frame_info info;
	unsigned long size, ofs;

	if (!stack_page)
		return 0;

	if (irq_stack_base[cpu] && *sp >= irq_stack_base[cpu] &&
	    *sp <= irq_stack_base[cpu] + STACK_SIZE) {
		stack_high = stack_page + STACK_SIZE - 16;
		irq_stack_high = stack_high;
	} else {
		stack_high = stack_page + STACK_SIZE - 32;
	}

	// The head of the interrupt stack holds the interrupted context's frame.
	if (irq_stack_high && *sp == irq_stack_high) {
		unsigned long task_stack = reinterpret_cast<unsigned long>(get_current()->stack);
		auto *regs = reinterpret_cast<const pt_regs *>(*reinterpret_cast<unsigned long *>(*sp));
		unsigned long r = reinterpret_cast<unsigned long>(regs);

		if (r < task_stack || r >= task_stack + STACK_SIZE)
			return 0;
		if (user_mode(regs))
			return 0;
		if (!__kernel_text_address(regs->c0_epc))
			return 0;
		*sp = regs->regs[29];
		*ra = regs->regs[31];
		return regs->c0_epc;
	}

	if (!kallsyms_lookup_size_offset(pc, &size, &ofs))
		return 0;
	// Stopped at a function's first instruction: nothing is saved yet.
	if (!ofs) {
		pc = *ra;
		*ra = 0;
		return pc;
	}

	info.func = reinterpret_cast<void *>(pc - ofs);
	info.func_size = ofs;
	int leaf = get_frame_info(&info);
	if (leaf < 0)
		return 0;
	if (*sp < stack_page || *sp + info.frame_size > stack_high)
		return 0;

	if (leaf)
		pc = pc != *ra ? *ra : 0;
	else
		pc = reinterpret_cast<unsigned long *>(*sp)[info.pc_offset];
	*sp += info.frame_size;
	*ra = 0;
	return __kernel_text_address(pc) ? pc : 0;
}

unsigned long unwind_stack(task_struct *task, unsigned long *sp, unsigned long pc,
			   unsigned long *ra)
{
	unsigned long stack_page = 0;

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (*sp >= irq_stack_base[cpu] && *sp <= irq_stack_base[cpu] + STACK_SIZE) {
			stack_page = irq_stack_base[cpu];
			break;
		}
	}
	if (!stack_page)
		stack_page = reinterpret_cast<unsigned long>(task->stack);
	return unwind_stack_by_address(stack_page, sp, pc, ra);
}

unsigned long __get_wchan(task_struct *task)
{
	unsigned long pc, sp, ra = 0;

	if (!task->stack)
		return 0;
	// A task that never ran waits to return from fork.
	if (task->thread.saved_ra == reinterpret_cast<unsigned long>(ret_from_fork)) {
		pc = task->thread.saved_ra;
	} else {
		// resume saved sp inside the scheduler's main function: its frame holds
		// the return into the scheduler's caller.
		if (schedule_frame_info.pc_offset < 0)
			return 0;
		pc = reinterpret_cast<unsigned long *>(task->thread.saved_sp)[schedule_frame_info.pc_offset];
	}
	sp = task->thread.saved_sp + schedule_frame_info.frame_size;
	while (in_sched_functions(pc))
		pc = unwind_stack(task, &sp, pc, &ra);
	return pc;
}

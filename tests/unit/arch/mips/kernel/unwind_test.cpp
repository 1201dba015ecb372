// The stack unwinder and the wait channel of a sleeping task, over functions
// assembled by GNU as (unwind_fixture.S), a symbol table of those functions, and
// stacks laid out as the functions' prologues left them. Stack words are 32-bit
// code addresses, so this runs under qemu-mips only.
#include <gtest/gtest.h>

#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/unwind.h>
#include <vorna/extable.h>
#include <vorna/kallsyms.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/threads.h>

#include "unwind_fixture.h"

unsigned long irq_stack_base[NR_CPUS];

namespace {

unsigned long at(unsigned long offset)
{
	return reinterpret_cast<unsigned long>(unwind_fixture_text) + offset;
}

const unwind_fixture_function *symbol_of(unsigned long addr)
{
	for (auto &f : unwind_fixture_functions)
		if (addr >= at(f.offset) && addr < at(f.offset + f.size))
			return &f;
	return nullptr;
}

alignas(8192) unsigned long stack[2048];
alignas(8192) unsigned long irq_stack[2048];
alignas(8192) thread_union task_stack;
task_struct task;

unsigned long base(const void *p) { return reinterpret_cast<unsigned long>(p); }

// The word at byte offset off of a stack.
unsigned long &word(void *stack_base, unsigned long off)
{
	return *reinterpret_cast<unsigned long *>(base(stack_base) + off);
}

} // namespace

// The running task is the one whose stack the frames live on.
thread_info *current_thread_info() { return &task_stack.info; }

bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	const unwind_fixture_function *f = symbol_of(addr);

	if (!f)
		return false;
	*symbolsize = f->size;
	*offset = addr - at(f->offset);
	return true;
}

bool __kernel_text_address(unsigned long addr) { return symbol_of(addr) != nullptr; }

// sched_main, schedule_fx and wait_fx are the scheduling code.
bool in_sched_functions(unsigned long addr)
{
	return addr >= at(FX_sched_main) && addr < at(FX_wait_fx + FX_SIZE_wait_fx);
}

extern "C" void ret_from_fork() {}

namespace {

// leaf_framed was called from nested, nested from nested_s_regs, and that from
// no code: the walk ends there.
TEST(Unwind, WalksLeafThenNestedFrames)
{
	unsigned long page = base(stack);
	unsigned long sp = page + 4000;
	unsigned long ra = at(FX_nested_ret);

	word(stack, 4000 + 16 + 28) = at(FX_nested_s_regs_ret);	// nested's saved ra
	word(stack, 4000 + 16 + 32 + 36) = 0x1234;		// nested_s_regs' saved ra

	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(FX_leaf_framed + 12), &ra), at(FX_nested_ret));
	EXPECT_EQ(sp, page + 4016);
	EXPECT_EQ(ra, 0ul);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(FX_nested_ret), &ra), at(FX_nested_s_regs_ret));
	EXPECT_EQ(sp, page + 4048);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(FX_nested_s_regs_ret), &ra), 0ul);
	EXPECT_EQ(sp, page + 4088);
}

TEST(Unwind, StopsWhereTheWalkCannotBeTrusted)
{
	unsigned long page = base(stack);
	unsigned long sp, ra;

	// At a function's first instruction the caller is ra itself, and sp stays.
	sp = page + 4000;
	ra = at(FX_nested_ret);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(FX_leaf_framed), &ra), at(FX_nested_ret));
	EXPECT_EQ(ra, 0ul);
	EXPECT_EQ(sp, page + 4000);

	// A leaf whose ra is the pc itself would loop.
	ra = at(FX_leaf_framed + 8);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(FX_leaf_framed + 8), &ra), 0ul);
	// No symbol; no stack.
	ra = at(FX_nested_ret);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, 0x4000, &ra), 0ul);
	EXPECT_EQ(unwind_stack_by_address(0, &sp, at(FX_leaf_framed + 8), &ra), 0ul);
	// A task stack's frames end 32 bytes below its top.
	sp = page + 8160 - 16;
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(FX_leaf_framed + 8), &ra), at(FX_nested_ret));
	sp = page + 8160 - 12;
	ra = at(FX_nested_ret);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(FX_leaf_framed + 8), &ra), 0ul);
	sp = page - 16;
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(FX_leaf_framed + 8), &ra), 0ul);
	// A saved return address that is no code ends the walk too.
	sp = page + 4000;
	word(stack, 4000 + 28) = 0x1234;
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(FX_nested_ret), &ra), 0ul);
}

// The head of the interrupt stack points to the interrupted frame on the task's
// stack; frames on the interrupt stack may reach 16 bytes below its top.
TEST(Unwind, CrossesFromTheInterruptStack)
{
	task.stack = &task_stack;
	task_stack.info.task = &task;
	task_stack.info.cpu = 0;
	irq_stack_base[0] = base(irq_stack);

	auto *regs = reinterpret_cast<pt_regs *>(base(&task_stack) + 7976);
	regs->c0_status = 0x3;
	regs->c0_epc = at(FX_nested + 16);
	regs->regs[29] = base(&task_stack) + 7000;
	regs->regs[31] = at(FX_nested_s_regs_ret);
	word(irq_stack, 8176) = base(regs);

	unsigned long sp = base(irq_stack) + 8176, ra = 0;
	EXPECT_EQ(unwind_stack(&task, &sp, at(FX_leaf_framed + 8), &ra), at(FX_nested + 16));
	EXPECT_EQ(sp, base(&task_stack) + 7000);
	EXPECT_EQ(ra, at(FX_nested_s_regs_ret));

	sp = base(irq_stack) + 8176 - 16;
	ra = at(FX_nested_ret);
	EXPECT_EQ(unwind_stack(&task, &sp, at(FX_leaf_framed + 8), &ra), at(FX_nested_ret));
	EXPECT_EQ(sp, base(irq_stack) + 8176);

	// An interrupted user context ends the walk.
	regs->c0_status = 0x13;
	sp = base(irq_stack) + 8176;
	EXPECT_EQ(unwind_stack(&task, &sp, at(FX_leaf_framed + 8), &ra), 0ul);
	// So does an interrupted pc that is no code.
	regs->c0_status = 0x3;
	regs->c0_epc = 0x1234;
	sp = base(irq_stack) + 8176;
	EXPECT_EQ(unwind_stack(&task, &sp, at(FX_leaf_framed + 8), &ra), 0ul);
	// And a frame pointer outside the task's stack.
	regs->c0_epc = at(FX_nested + 16);
	word(irq_stack, 8176) = base(stack);
	sp = base(irq_stack) + 8176;
	EXPECT_EQ(unwind_stack(&task, &sp, at(FX_leaf_framed + 8), &ra), 0ul);

	irq_stack_base[0] = 0;
}

// thread_fn called wait_fx, which slept through schedule_fx in sched_main;
// resume left sched_main's sp behind.
struct sleeper {
	unsigned long sp;

	sleeper()
	{
		task.stack = &task_stack;
		task_stack.info.task = &task;
		schedule_frame_info = { reinterpret_cast<void *>(at(FX_sched_main)), FX_SIZE_sched_main, 0, 0 };
		get_frame_info(&schedule_frame_info);

		sp = base(&task_stack) + 6000;
		task.thread.saved_sp = sp;
		task.thread.saved_ra = at(FX_sched_main_ret);
		word(&task_stack, 6000 + 28) = at(FX_schedule_ret);
		word(&task_stack, 6032 + 20) = at(FX_wait_ret);
		word(&task_stack, 6056 + 36) = at(FX_thread_ret);
		word(&task_stack, 6096 + 20) = 0x1234;
	}
};

TEST(Wchan, FirstAddressOutsideTheScheduler)
{
	sleeper s;

	EXPECT_EQ(schedule_frame_info.frame_size, 32);
	EXPECT_EQ(schedule_frame_info.pc_offset, 7);
	EXPECT_EQ(__get_wchan(&task), at(FX_thread_ret));

	// A task asleep right in the scheduler's caller's caller.
	word(&task_stack, 6000 + 28) = at(FX_thread_ret);
	EXPECT_EQ(__get_wchan(&task), at(FX_thread_ret));
}

TEST(Wchan, NothingToReport)
{
	sleeper s;

	// A task that never ran waits in its first return.
	task.thread.saved_ra = reinterpret_cast<unsigned long>(ret_from_fork);
	EXPECT_EQ(__get_wchan(&task), reinterpret_cast<unsigned long>(ret_from_fork));
	task.thread.saved_ra = at(FX_sched_main_ret);

	// The scheduler's prologue was not understood.
	schedule_frame_info.pc_offset = -1;
	EXPECT_EQ(__get_wchan(&task), 0ul);
	get_frame_info(&schedule_frame_info);

	// The walk leaves the stack inside the scheduler.
	word(&task_stack, 6032 + 20) = 0x1234;
	EXPECT_EQ(__get_wchan(&task), 0ul);

	task.stack = nullptr;
	EXPECT_EQ(__get_wchan(&task), 0ul);
}

} // namespace

// The prologue reader and the stack unwinder on instruction tables and a
// fabricated 8 KiB stack, with a small symbol table for three functions.
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/unwind.h>
#include <gtest/gtest.h>
#include <vorna/extable.h>
#include <vorna/kallsyms.h>
#include <vorna/sched_task.h>
#include <vorna/threads.h>

unsigned long irq_stack_base[NR_CPUS];

namespace {

constexpr u32 ADDIU_SP_M32 = 0x27bdffe0, ADDIU_SP_M24 = 0x27bdffe8, ADDIU_SP_M16 = 0x27bdfff0,
	ADDIU_SP_M8 = 0x27bdfff8, ADDIU_SP_P16 = 0x27bd0010;
constexpr u32 SW_RA_28 = 0xafbf001c, SW_RA_20 = 0xafbf0014, SW_RA_12 = 0xafbf000c,
	SW_RA_4 = 0xafbf0004, SW_S0_24 = 0xafb00018;
constexpr u32 JR_RA = 0x03e00008, JR_HB_RA = 0x03e00408, JAL = 0x0c000000, JALR_T9 = 0x0320f809,
	LW_A0 = 0x8fa40000, MOVE_FP_SP = 0x03a0f025, NOP = 0;

// Three functions of eight words each: a saves ra at 28(sp) in a 32-byte
// frame, b is a leaf with 16 bytes, c saves ra at 12(sp) in 16 bytes.
alignas(4) u32 fn_a[8] = { ADDIU_SP_M32, SW_RA_28, NOP, NOP, NOP, NOP, JR_RA, NOP };
alignas(4) u32 fn_b[8] = { ADDIU_SP_M16, LW_A0, NOP, NOP, NOP, NOP, JR_RA, NOP };
alignas(4) u32 fn_c[8] = { ADDIU_SP_M16, SW_RA_12, NOP, NOP, NOP, NOP, JR_RA, NOP };

unsigned long at(const u32 *fn, unsigned int byte) { return reinterpret_cast<unsigned long>(fn) + byte; }

const u32 *symbol_of(unsigned long addr)
{
	static const u32 *const fns[] = { fn_a, fn_b, fn_c };
	for (const u32 *fn : fns)
		if (addr >= at(fn, 0) && addr < at(fn, 32))
			return fn;
	return nullptr;
}

alignas(8192) unsigned long stack[2048];
alignas(8192) unsigned long irq_stack[2048];
alignas(8192) thread_union task_stack;
task_struct task;

unsigned long base(const void *p) { return reinterpret_cast<unsigned long>(p); }

} // namespace

// The running task is the one whose stack the frames above live on.
thread_info *current_thread_info() { return &task_stack.info; }

bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	const u32 *fn = symbol_of(addr);

	if (!fn)
		return false;
	*symbolsize = 32;
	*offset = addr - at(fn, 0);
	return true;
}

bool __kernel_text_address(unsigned long addr) { return symbol_of(addr) != nullptr; }

namespace {

TEST(Unwind, PrologueTable)
{
	static const struct {
		const char *what;
		u32 code[5];
		unsigned long size;
		int result, frame_size, pc_offset;
	} cases[] = {
		{ "nested", { ADDIU_SP_M32, SW_S0_24, SW_RA_28, JR_RA }, 0, 0, 32, 7 },
		{ "leaf", { ADDIU_SP_M16, LW_A0, JR_RA, NOP }, 0, 1, 16, -1 },
		{ "no frame", { JR_RA, NOP }, 0, 1, 0, -1 },
		{ "save in the delay slot", { ADDIU_SP_M24, JAL, SW_RA_20 }, 0, 0, 24, 5 },
		{ "save in the delay slot of jalr", { ADDIU_SP_M32, JALR_T9, SW_RA_28 }, 0, 0, 32, 7 },
		{ "save after the delay slot", { ADDIU_SP_M24, JAL, NOP, SW_RA_20 }, 0, 1, 24, -1 },
		{ "opcode-0 instructions are passed", { ADDIU_SP_M24, MOVE_FP_SP, NOP, SW_RA_20 }, 0, 0, 24, 5 },
		{ "positive adjustment skipped", { ADDIU_SP_P16, ADDIU_SP_M8, SW_RA_4 }, 0, 0, 8, 1 },
		{ "save before the frame", { SW_RA_4, ADDIU_SP_M8, LW_A0, JR_RA }, 0, 1, 8, -1 },
		{ "jr.hb ra ends the scan", { ADDIU_SP_M32, JR_HB_RA, SW_RA_28 }, 0, 1, 32, -1 },
		{ "scan limited by size", { ADDIU_SP_M32, NOP, SW_RA_28 }, 8, 1, 32, -1 },
	};
	for (auto &c : cases) {
		alignas(4) u32 code[8] = {};
		for (int i = 0; i < 5; i++)
			code[i] = c.code[i];
		code[5] = JR_RA;
		frame_info info = { code, c.size, 99, 99 };

		EXPECT_EQ(get_frame_info(&info), c.result) << c.what;
		EXPECT_EQ(info.frame_size, c.frame_size) << c.what;
		EXPECT_EQ(info.pc_offset, c.pc_offset) << c.what;
	}
	frame_info bad = { reinterpret_cast<void *>(1), 0, 99, 99 };
	EXPECT_EQ(get_frame_info(&bad), -1);
	EXPECT_EQ(bad.pc_offset, -1);
}

// b (leaf) was called from a, which was called from c; c's caller is no text.
TEST(Unwind, WalksLeafThenNestedFrames)
{
	unsigned long page = base(stack);
	unsigned long sp = page + 4000;
	unsigned long ra = at(fn_a, 12);

	stack[(4000 + 16) / 4 + 7] = at(fn_c, 8);	// a's saved ra, above b's frame
	stack[(4000 + 16 + 32) / 4 + 3] = 0x1234;	// c's saved ra

	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(fn_b, 8), &ra), at(fn_a, 12));
	EXPECT_EQ(sp, page + 4016);
	EXPECT_EQ(ra, 0ul);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(fn_a, 12), &ra), at(fn_c, 8));
	EXPECT_EQ(sp, page + 4048);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(fn_c, 8), &ra), 0ul);
}

TEST(Unwind, StopsWhereTheWalkCannotBeTrusted)
{
	unsigned long page = base(stack);
	unsigned long sp, ra;

	// At a function's first instruction the caller is ra itself.
	sp = page + 4000;
	ra = at(fn_c, 4);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(fn_a, 0), &ra), at(fn_c, 4));
	EXPECT_EQ(ra, 0ul);
	EXPECT_EQ(sp, page + 4000);

	// A leaf whose ra is the pc itself.
	ra = at(fn_b, 8);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(fn_b, 8), &ra), 0ul);
	// No symbol, no stack, a frame reaching past the top limit (8 KiB - 32).
	ra = at(fn_a, 12);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, 0x4000, &ra), 0ul);
	EXPECT_EQ(unwind_stack_by_address(0, &sp, at(fn_b, 8), &ra), 0ul);
	sp = page + 8160 - 16;
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(fn_b, 8), &ra), at(fn_a, 12));
	sp = page + 8160 - 12;
	ra = at(fn_a, 12);
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(fn_b, 8), &ra), 0ul);
	sp = page - 16;
	EXPECT_EQ(unwind_stack_by_address(page, &sp, at(fn_b, 8), &ra), 0ul);
}

// The head of the interrupt stack points to the interrupted frame on the task's stack.
TEST(Unwind, CrossesFromTheInterruptStack)
{
	task.stack = &task_stack;
	task_stack.info.task = &task;
	task_stack.info.cpu = 0;
	irq_stack_base[0] = base(irq_stack);

	auto *regs = reinterpret_cast<pt_regs *>(base(&task_stack) + 7976);
	regs->c0_status = 0x3;
	regs->c0_epc = at(fn_a, 8);
	regs->regs[29] = base(&task_stack) + 7000;
	regs->regs[31] = at(fn_c, 4);
	irq_stack[8176 / sizeof(unsigned long)] = reinterpret_cast<unsigned long>(regs);

	unsigned long sp = base(irq_stack) + 8176, ra = 0;
	EXPECT_EQ(unwind_stack(&task, &sp, at(fn_b, 4), &ra), at(fn_a, 8));
	EXPECT_EQ(sp, base(&task_stack) + 7000);
	EXPECT_EQ(ra, at(fn_c, 4));

	// An interrupted user context ends the walk.
	regs->c0_status = 0x13;
	sp = base(irq_stack) + 8176;
	EXPECT_EQ(unwind_stack(&task, &sp, at(fn_b, 4), &ra), 0ul);
	// So does a frame pointer outside the task's stack.
	regs->c0_status = 0x3;
	irq_stack[8176 / sizeof(unsigned long)] = base(stack);
	sp = base(irq_stack) + 8176;
	EXPECT_EQ(unwind_stack(&task, &sp, at(fn_b, 4), &ra), 0ul);

	irq_stack_base[0] = 0;
}

} // namespace

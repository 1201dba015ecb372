// The prologue reader on functions assembled by GNU as (unwind_fixture.S): the
// frame size and the return-address slot it finds, and where it stops looking.
#include <gtest/gtest.h>

#include <arch/unwind.h>
#include <vorna/kallsyms.h>
#include <vorna/extable.h>
#include <vorna/sched.h>
#include <vorna/threads.h>

#include "unwind_fixture.h"

// What the unwinder reaches besides the prologue reader; unused here.
unsigned long irq_stack_base[NR_CPUS];
bool kallsyms_lookup_size_offset(unsigned long, unsigned long *, unsigned long *) { return false; }
bool __kernel_text_address(unsigned long) { return false; }
bool in_sched_functions(unsigned long) { return false; }

namespace {

void *at(unsigned long offset)
{
	return reinterpret_cast<char *>(unwind_fixture_text) + offset;
}

TEST(FrameInfo, PrologueTable)
{
	// size: bytes to scan (0 for the 512 default).
	static const struct {
		const char *what;
		unsigned long func, size;
		int result, frame_size, pc_offset;
	} cases[] = {
		{ "nested", FX_nested, FX_SIZE_nested, 0, 32, 7 },
		{ "nested, default scan", FX_nested, 0, 0, 32, 7 },
		{ "s-registers stored first", FX_nested_s_regs, FX_SIZE_nested_s_regs, 0, 40, 9 },
		{ "leaf with a frame", FX_leaf_framed, FX_SIZE_leaf_framed, 1, 16, -1 },
		{ "leaf starting with jr ra", FX_leaf_bare, FX_SIZE_leaf_bare, 1, 0, -1 },
		{ "jr ra before the frame", FX_early_return, FX_SIZE_early_return, 1, 0, -1 },
		{ "save in the delay slot of jal", FX_save_in_jal_slot, FX_SIZE_save_in_jal_slot, 0, 24, 5 },
		{ "save in the delay slot of jalr", FX_save_in_jalr_slot, FX_SIZE_save_in_jalr_slot, 0, 32, 7 },
		{ "save after the delay slot", FX_save_after_slot, FX_SIZE_save_after_slot, 1, 24, -1 },
		{ "opcode-0 instructions passed", FX_special_ops_first, FX_SIZE_special_ops_first, 0, 24, 5 },
		{ "positive adjustment skipped", FX_positive_first, FX_SIZE_positive_first, 0, 8, 1 },
		{ "save before the frame", FX_save_before_frame, FX_SIZE_save_before_frame, 1, 8, -1 },
		{ "jr.hb ra ends the scan", FX_jr_hb_first, FX_SIZE_jr_hb_first, 1, 32, -1 },
		{ "large frame", FX_large_frame, FX_SIZE_large_frame, 0, 1024, 255 },
		{ "other registers' adjustments and stores", FX_other_registers, FX_SIZE_other_registers, 0, 16, 3 },
		{ "daddiu and sd", FX_doubleword, FX_SIZE_doubleword, 0, 32, 6 },
		// Only the code before a pc is read when unwinding from it.
		{ "scan stops before the save", FX_nested, 8, 1, 32, -1 },
	};
	for (auto &c : cases) {
		frame_info info = { at(c.func), c.size, 99, 99 };

		EXPECT_EQ(get_frame_info(&info), c.result) << c.what;
		EXPECT_EQ(info.frame_size, c.frame_size) << c.what;
		EXPECT_EQ(info.pc_offset, c.pc_offset) << c.what;
	}
}

// Bit 0 marks compressed code and is ignored; an address below 2 is unusable.
TEST(FrameInfo, FunctionAddress)
{
	frame_info info = { at(FX_nested + 1), FX_SIZE_nested, 99, 99 };

	EXPECT_EQ(get_frame_info(&info), 0);
	EXPECT_EQ(info.frame_size, 32);
	EXPECT_EQ(info.pc_offset, 7);

	static const unsigned long unusable[] = { 0, 1 };
	for (unsigned long bad : unusable) {
		frame_info none = { reinterpret_cast<void *>(bad), 0, 99, 99 };
		EXPECT_EQ(get_frame_info(&none), -1);
		EXPECT_EQ(none.frame_size, 0);
		EXPECT_EQ(none.pc_offset, -1);
	}
}

} // namespace

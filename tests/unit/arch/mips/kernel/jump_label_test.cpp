// The word written at a static-branch site: a j to the target within the
// 256 MiB region of the site's delay slot, the no-op, or nothing when the
// target lies beyond that region.
#include <arch/jump_label.h>

#include <gtest/gtest.h>

namespace {

struct insn_case {
	u32 code, target;
	bool jump;
	bool written;
	u32 insn;
};

const insn_case insn_cases[] = {
	{0x80123450u, 0x80123480u, true, true, 0x08048d20u},
	{0x80123450u, 0x80123480u, false, true, 0x00000000u},
	// The region is the delay slot's: the last site of a region may jump
	// only into the next one.
	{0x8ffffff8u, 0x80000000u, true, true, 0x08000000u},
	{0x8ffffffcu, 0x90000000u, true, true, 0x08000000u},
	{0x8ffffffcu, 0x8fff0000u, true, false, 0},
	{0x80000000u, 0x9ffffffcu, true, false, 0},
	// Switching back never depends on the target.
	{0x8ffffffcu, 0x8fff0000u, false, true, 0x00000000u},
};

TEST(JumpLabel, SiteWords)
{
	for (const insn_case &c : insn_cases) {
		u32 insn = 0xdeadbeefu;

		EXPECT_EQ(jump_label_insn(c.code, c.target, c.jump, &insn), c.written) << c.code;
		EXPECT_EQ(insn, c.written ? c.insn : 0xdeadbeefu) << c.code;
	}
}

}

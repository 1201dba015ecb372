// Instruction fields of the 32-bit instruction set, as the emulation code reads them.
#pragma once

#include <vorna/types.h>

constexpr unsigned int insn_op(u32 i) { return i >> 26; }
constexpr unsigned int insn_rs(u32 i) { return (i >> 21) & 0x1f; }
constexpr unsigned int insn_rt(u32 i) { return (i >> 16) & 0x1f; }
constexpr unsigned int insn_rd(u32 i) { return (i >> 11) & 0x1f; }
constexpr unsigned int insn_func(u32 i) { return i & 0x3f; }
constexpr s16 insn_simm(u32 i) { return static_cast<s16>(i & 0xffff); }

// Major opcodes.
enum {
	spec_op = 0x00, bcond_op = 0x01, j_op = 0x02, jal_op = 0x03, beq_op = 0x04,
	bne_op = 0x05, blez_op = 0x06, bgtz_op = 0x07, cop0_op = 0x10, cop1_op = 0x11,
	cop2_op = 0x12, cop1x_op = 0x13, beql_op = 0x14, bnel_op = 0x15, blezl_op = 0x16,
	bgtzl_op = 0x17, spec2_op = 0x1c, spec3_op = 0x1f, lb_op = 0x20, lh_op = 0x21,
	lwl_op = 0x22, lw_op = 0x23, lbu_op = 0x24, lhu_op = 0x25, lwr_op = 0x26,
	sb_op = 0x28, sh_op = 0x29, swl_op = 0x2a, sw_op = 0x2b, swr_op = 0x2e,
	ll_op = 0x30, lwc1_op = 0x31, lwc2_op = 0x32, pref_op = 0x33, ldc1_op = 0x35,
	ldc2_op = 0x36, sc_op = 0x38, swc1_op = 0x39, swc2_op = 0x3a, sdc1_op = 0x3d,
	sdc2_op = 0x3e,
};

// SPECIAL function codes used here.
enum { jr_op = 0x08, jalr_op = 0x09 };

// REGIMM rt codes.
enum {
	bltz_op = 0x00, bgez_op = 0x01, bltzl_op = 0x02, bgezl_op = 0x03,
	bltzal_op = 0x10, bgezal_op = 0x11, bltzall_op = 0x12, bgezall_op = 0x13,
};

// The code field of a break (bits 6-25); a code placed from bit 16 by some
// assemblers has its halves swapped back.
constexpr unsigned int break_code(u32 insn)
{
	unsigned int code = (insn >> 6) & 0xfffff;
	if (code >= 1024)
		code = ((code & 0x3ff) << 10) | (code >> 10);
	return code;
}

// The code of a trap instruction: 0 for the immediate forms, else bits 6-15.
constexpr unsigned int trap_code(u32 insn)
{
	if (insn >= 0x04000000)
		return 0;
	return (insn >> 6) & 0x3ff;
}

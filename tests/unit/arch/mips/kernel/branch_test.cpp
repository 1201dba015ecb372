// Branch emulation and the unaligned-access decoder on tables of instruction words
// (encodings as GNU as emits them for MIPS32r2).
#include <arch/branch.h>
#include <arch/ptrace.h>
#include <arch/uaccess.h>
#include <arch/unaligned.h>
#include <vorna/errno.h>
#include <vorna/string.h>

#include <gtest/gtest.h>

// The instruction memory seen by __compute_return_epc, and the signals it sends.
static u32 fake_insn;
static bool fake_insn_readable;
static int last_sig;

// This system's signal numbers (the host runner's headers have their own).
constexpr int MIPS_SIGILL = 4, MIPS_SIGBUS = 10, MIPS_SIGSEGV = 11;

int copy_from_user_or_kernel(u32 *insn, unsigned long, bool)
{
	if (!fake_insn_readable)
		return -1;
	*insn = fake_insn;
	return 0;
}

void force_sig(int sig)
{
	last_sig = sig;
}

namespace {

constexpr unsigned long EPC = 0x00401000;

struct branch_case {
	const char *what;
	u32 insn;
	u32 rs_val, rt_val;	// values of $4 and $5
	unsigned long next;	// expected EPC
	unsigned int link_reg;	// register written with EPC + 8, or 0
};

// Offsets are in instructions from the delay slot: target = EPC + 4 + 4 * off.
const branch_case branch_cases[] = {
	{ "beq taken", 0x10850010, 7, 7, EPC + 4 + 0x40, 0 },		// beq a0, a1, +16
	{ "beq not taken", 0x10850010, 7, 8, EPC + 8, 0 },
	{ "bne taken backwards", 0x1485fff0, 1, 2, EPC + 4 - 0x40, 0 },	// bne a0, a1, -16
	{ "bne not taken", 0x1485fff0, 3, 3, EPC + 8, 0 },
	{ "beql taken", 0x50850004, 5, 5, EPC + 4 + 0x10, 0 },
	{ "bnel not taken", 0x54850004, 5, 5, EPC + 8, 0 },
	{ "blez on zero", 0x18800004, 0, 0, EPC + 4 + 0x10, 0 },
	{ "blez on positive", 0x18800004, 1, 0, EPC + 8, 0 },
	{ "blezl on negative", 0x58800004, 0x80000000, 0, EPC + 4 + 0x10, 0 },
	{ "bgtz on positive", 0x1c800004, 1, 0, EPC + 4 + 0x10, 0 },
	{ "bgtz on zero", 0x1c800004, 0, 0, EPC + 8, 0 },
	{ "bgtzl on negative", 0x5c800004, 0xffffffff, 0, EPC + 8, 0 },
	{ "bltz on negative", 0x04800004, 0xfffffffe, 0, EPC + 4 + 0x10, 0 },
	{ "bltz on zero", 0x04800004, 0, 0, EPC + 8, 0 },
	{ "bgez on zero", 0x04810004, 0, 0, EPC + 4 + 0x10, 0 },
	{ "bgez on negative", 0x04810004, 0x80000000, 0, EPC + 8, 0 },
	{ "bltzl taken", 0x04820004, 0xffffffff, 0, EPC + 4 + 0x10, 0 },
	{ "bgezl not taken", 0x04830004, 0xffffffff, 0, EPC + 8, 0 },
	{ "bltzal links even when not taken", 0x04900004, 1, 0, EPC + 8, 31 },
	{ "bgezal taken links", 0x04910004, 1, 0, EPC + 4 + 0x10, 31 },
	{ "bal", 0x04110004, 0, 0, EPC + 4 + 0x10, 31 },		// bgezal zero
	{ "bltzall taken", 0x04920004, 0x80000000, 0, EPC + 4 + 0x10, 31 },
	{ "bgezall not taken", 0x04930004, 0x80000000, 0, EPC + 8, 31 },
	{ "j within the region", 0x08100400, 0, 0, 0x00401000, 0 },	// j 0x00401000
	{ "jal within the region", 0x0c100800, 0, 0, 0x00402000, 31 },
	{ "jr", 0x00800008, 0x00412340, 0, 0x00412340, 0 },		// jr a0
	{ "jalr to rd", 0x0080f809, 0x00412340, 0, 0x00412340, 31 },	// jalr a0
	{ "jalr with another rd", 0x00801809, 0x00412340, 0, 0x00412340, 3 },	// jalr v1, a0
};

void init_regs(pt_regs *regs, unsigned long epc)
{
	memset(regs, 0, sizeof(*regs));
	regs->c0_epc = epc;
	regs->c0_cause = 1ul << 31;	// in a delay slot
}

} // namespace

TEST(BranchEmulation, TableOfBranches)
{
	for (const branch_case &c : branch_cases) {
		pt_regs regs;

		init_regs(&regs, EPC);
		regs.regs[4] = c.rs_val;
		regs.regs[5] = c.rt_val;
		EXPECT_EQ(__compute_return_epc_for_insn(&regs, c.insn), 0) << c.what;
		EXPECT_EQ(regs.c0_epc, c.next) << c.what;
		for (unsigned int r = 1; r < 32; r++) {
			if (r == 4 || r == 5)
				continue;
			unsigned long want = r == c.link_reg ? EPC + 8 : 0;
			EXPECT_EQ(regs.regs[r], want) << c.what << " register " << r;
		}
	}
}

// The jump keeps the upper four bits of the delay slot's address, not of the jump.
TEST(BranchEmulation, JumpAtTheEndOfARegion)
{
	pt_regs regs;

	init_regs(&regs, 0x0ffffffc);
	EXPECT_EQ(__compute_return_epc_for_insn(&regs, 0x08000004), 0);	// j 0x...10
	EXPECT_EQ(regs.c0_epc, 0x10000010ul);
}

// jr reads its register before jalr could overwrite it as rd: jalr a0, a0.
TEST(BranchEmulation, JalrWithTheSameSourceAndLink)
{
	pt_regs regs;

	init_regs(&regs, EPC);
	regs.regs[4] = 0x00500000;
	EXPECT_EQ(__compute_return_epc_for_insn(&regs, 0x00802009), 0);
	EXPECT_EQ(regs.c0_epc, 0x00500000ul);
	EXPECT_EQ(regs.regs[4], EPC + 8);
}

TEST(BranchEmulation, NotABranch)
{
	static const u32 words[] = {
		0x8c820000,	// lw v0, 0(a0)
		0x00851021,	// addu v0, a0, a1
		0x0000000c,	// syscall
	};
	for (unsigned int i = 0; i < sizeof(words) / sizeof(words[0]); i++) {
		pt_regs regs;

		init_regs(&regs, EPC);
		EXPECT_EQ(__compute_return_epc_for_insn(&regs, words[i]), -EFAULT) << i;
		EXPECT_EQ(regs.c0_epc, EPC) << i;
	}
	pt_regs regs;
	init_regs(&regs, EPC);
	EXPECT_EQ(__compute_return_epc_for_insn(&regs, 0x040c0004), -EFAULT);	// teqi a0, 4
}

TEST(BranchEmulation, ReturnEpcOutsideADelaySlot)
{
	pt_regs regs;

	init_regs(&regs, EPC);
	regs.c0_cause = 0;
	EXPECT_EQ(compute_return_epc(&regs), 0);
	EXPECT_EQ(regs.c0_epc, EPC + 4);
}

TEST(BranchEmulation, ReturnEpcReadsTheBranch)
{
	pt_regs regs;

	init_regs(&regs, EPC);
	regs.regs[4] = 0;
	fake_insn = 0x10800010;		// beqz a0, +16
	fake_insn_readable = true;
	last_sig = 0;
	EXPECT_EQ(compute_return_epc(&regs), 0);
	EXPECT_EQ(regs.c0_epc, EPC + 4 + 0x40);
	EXPECT_EQ(last_sig, 0);
}

TEST(BranchEmulation, ReturnEpcFailures)
{
	pt_regs regs;

	init_regs(&regs, EPC);
	fake_insn_readable = false;
	last_sig = 0;
	EXPECT_LT(compute_return_epc(&regs), 0);
	EXPECT_EQ(last_sig, MIPS_SIGSEGV);

	init_regs(&regs, EPC);
	fake_insn = 0x8c820000;		// lw: no branch in front of a delay slot
	fake_insn_readable = true;
	EXPECT_LT(compute_return_epc(&regs), 0);
	EXPECT_EQ(last_sig, MIPS_SIGILL);

	init_regs(&regs, EPC + 2);
	EXPECT_LT(compute_return_epc(&regs), 0);
	EXPECT_EQ(last_sig, MIPS_SIGBUS);
}

namespace {

struct unaligned_case {
	const char *what;
	u32 insn;
	unaligned_kind kind;
	unsigned int size;
	bool sign;
	unsigned int reg;
};

const unaligned_case unaligned_cases[] = {
	{ "lh v0, 1(a0)", 0x84820001, UNALIGNED_LOAD, 2, true, 2 },
	{ "lhu v1, 3(a1)", 0x94a30003, UNALIGNED_LOAD, 2, false, 3 },
	{ "lw t0, -1(sp)", 0x8fa8ffff, UNALIGNED_LOAD, 4, true, 8 },
	{ "sh a2, 1(a0)", 0xa4860001, UNALIGNED_STORE, 2, false, 6 },
	{ "sw ra, 2(sp)", 0xafbf0002, UNALIGNED_STORE, 4, false, 31 },
	{ "lwx v0, a1(a0)", 0x7c85100a, UNALIGNED_LOAD, 4, true, 2 },
	{ "lhx v0, a1(a0)", 0x7c85110a, UNALIGNED_LOAD, 2, true, 2 },
	{ "lwc2", 0xc8820000, UNALIGNED_COP2, 1, false, 2 },
	{ "ldc2", 0xd8820000, UNALIGNED_COP2, 2, false, 2 },
	{ "swc2", 0xe8820000, UNALIGNED_COP2, 3, false, 2 },
	{ "sdc2", 0xf8820000, UNALIGNED_COP2, 4, false, 2 },
	{ "lb", 0x80820001, UNALIGNED_BUSERR, 0, false, 2 },
	{ "lbu", 0x90820001, UNALIGNED_BUSERR, 0, false, 2 },
	{ "sb", 0xa0820001, UNALIGNED_BUSERR, 0, false, 2 },
	{ "lwl", 0x88820001, UNALIGNED_BUSERR, 0, false, 2 },
	{ "lwr", 0x98820001, UNALIGNED_BUSERR, 0, false, 2 },
	{ "swl", 0xa8820001, UNALIGNED_BUSERR, 0, false, 2 },
	{ "swr", 0xb8820001, UNALIGNED_BUSERR, 0, false, 2 },
	{ "ll", 0xc0820001, UNALIGNED_BUSERR, 0, false, 2 },
	{ "sc", 0xe0820001, UNALIGNED_BUSERR, 0, false, 2 },
	{ "lwc1", 0xc4800001, UNALIGNED_ILLEGAL, 0, false, 0 },
	{ "sdc1", 0xf4800001, UNALIGNED_ILLEGAL, 0, false, 0 },
	{ "pref", 0xcc800001, UNALIGNED_ILLEGAL, 0, false, 0 },
	{ "cache", 0xbc800001, UNALIGNED_ILLEGAL, 0, false, 0 },
	{ "addiu", 0x24820001, UNALIGNED_ILLEGAL, 0, false, 2 },
	// SPECIAL3 other than lwx/lhx must not be retried: illegal, not ignored.
	{ "ext", 0x7c8218c0, UNALIGNED_ILLEGAL, 0, false, 2 },
	{ "lx with op field 8", 0x7c85120a, UNALIGNED_ILLEGAL, 0, false, 5 },
	{ "rdhwr", 0x7c03e83b, UNALIGNED_ILLEGAL, 0, false, 3 },
};

} // namespace

TEST(UnalignedDecode, TableOfInstructions)
{
	for (const unaligned_case &c : unaligned_cases) {
		unaligned_op op = decode_unaligned_insn(c.insn);

		EXPECT_EQ(op.kind, c.kind) << c.what;
		if (c.kind == UNALIGNED_LOAD || c.kind == UNALIGNED_STORE) {
			EXPECT_EQ(op.size, c.size) << c.what;
			EXPECT_EQ(op.sign, c.sign) << c.what;
			EXPECT_EQ(op.reg, c.reg) << c.what;
		}
		if (c.kind == UNALIGNED_COP2)
			EXPECT_EQ(op.size, c.size) << c.what;
	}
}

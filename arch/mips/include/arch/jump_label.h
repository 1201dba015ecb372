// Static-branch sites of this processor: the instruction a site holds and the
// inline assembly that lays one out and records it in the jump table.
#pragma once

#include <arch/inst.h>
#include <vorna/compiler.h>
#include <vorna/types.h>

// The word of a site at code: a j to target when jump, else the no-op. False,
// leaving insn alone, when target lies outside the 256 MiB region of the site's
// delay slot, which a j cannot leave.
constexpr bool jump_label_insn(u32 code, u32 target, bool jump, u32 *insn)
{
	constexpr u32 region = 0xf0000000u;

	if (!jump) {
		*insn = 0;
		return true;
	}
	if (((code + 4) & region) != (target & region))
		return false;
	*insn = (static_cast<u32>(j_op) << 26) | ((target >> 2) & 0x3ffffffu);
	return true;
}

#if defined(__mips__)
// A site is two words: the patched one, then a no-op of its own, which runs in
// the delay slot once the first is a jump (so it must not be an instruction the
// compiler placed). The table entry records the site, the jump target and the
// key address plus the branch bit.
#define ARCH_STATIC_BRANCH_SITE(first)                                          \
	".set push\n\t.set noreorder\n"                                         \
	"1:\t" first "\n\tnop\n\t.set pop\n\t"                                  \
	".pushsection __jump_table, \"aw\"\n\t.p2align 2\n\t"                   \
	".word 1b, %l[l_yes], %0\n\t.popsection"

// Built as the no-op: true when the site has been made a jump.
template <bool branch, typename Key>
static __always_inline bool arch_static_branch(Key *key)
{
	asm goto(ARCH_STATIC_BRANCH_SITE("nop")
		 : : "i"(&reinterpret_cast<char *>(key)[branch]) : : l_yes);
	return false;
l_yes:
	return true;
}

// Built as the jump: true while the site is still (or again) a jump.
template <bool branch, typename Key>
static __always_inline bool arch_static_branch_jump(Key *key)
{
	asm goto(ARCH_STATIC_BRANCH_SITE("j %l[l_yes]")
		 : : "i"(&reinterpret_cast<char *>(key)[branch]) : : l_yes);
	return false;
l_yes:
	return true;
}
#endif

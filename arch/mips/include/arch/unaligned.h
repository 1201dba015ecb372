// Unaligned access emulation.
#pragma once

#include <vorna/types.h>

enum { UNALIGNED_ACTION_QUIET = 0, UNALIGNED_ACTION_SIGNAL = 1, UNALIGNED_ACTION_SHOW = 2 };
extern u32 unaligned_instructions;
extern u32 unaligned_action;

enum unaligned_kind {
	UNALIGNED_LOAD,
	UNALIGNED_STORE,
	UNALIGNED_COP2,		// size holds the coprocessor-2 notifier action
	UNALIGNED_BUSERR,	// can only fault on a kernel-space address
	UNALIGNED_ILLEGAL,
};

struct unaligned_op {
	unaligned_kind kind;
	unsigned int size;
	bool sign;
	unsigned int reg;
};

// What a 32-bit instruction that raised an address error does.
unaligned_op decode_unaligned_insn(u32 insn);

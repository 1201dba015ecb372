// System-call entry.

#include <arch/stackframe.h>

	.set	noreorder
	.text
	.align	5
	.globl	handle_sys
handle_sys:
	// Stand-in: no system-call table yet; every call returns ENOSYS.
	SAVE_SOME
	STI
	lw	$t0, PT_EPC($sp)
	addiu	$t0, $t0, 4
	sw	$t0, PT_EPC($sp)
	li	$t0, 89
	sw	$t0, PT_R(2)($sp)
	li	$t0, 1
	sw	$t0, PT_R(7)($sp)
	di
	ehb
	j	restore_partial
	 nop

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

// The full exit: the frame's registers are all restored.
	.globl	syscall_exit
syscall_exit:
	di
	ehb
	lw	$a2, TI_FLAGS($28)
	li	$t0, 0x840800ee		// RESUME_WORK_MASK | SYSCALL_EXIT_WORK
	and	$t0, $a2, $t0
	beqz	$t0, restore_all
	 nop
	.globl	syscall_exit_work
syscall_exit_work:
	lw	$t0, PT_STATUS($sp)
	andi	$t0, $t0, 0x10
	beqz	$t0, restore_all
	 nop
	// Stand-in: no system-call tracing yet, so its work bits are never set;
	// the other work is done on the way back to user mode.
	j	work_pending
	 nop

// Return paths from exceptions and interrupts, with the work checks on the way
// back to user mode.

#include <arch/stackframe.h>

	.set	noreorder
	.text

	.globl	ret_from_exception
ret_from_exception:
	di
	ehb
	b	__ret_from_irq
	 nop

	.globl	ret_from_irq
ret_from_irq:
	sw	$s0, TI_REGS($28)
__ret_from_irq:
	// The kernel is not preempted on the way back to kernel mode.
	lw	$t0, PT_STATUS($sp)
	andi	$t0, $t0, 0x10
	beqz	$t0, restore_all
	 nop

	.globl	resume_userspace
resume_userspace:
	di
	ehb
	lw	$a2, TI_FLAGS($28)
	andi	$t0, $a2, 0xe6		// RESUME_WORK_MASK
	bnez	$t0, work_pending
	 nop

	.globl	restore_all
restore_all:
	.set	push
	.set	noat
	RESTORE_TEMP
	RESTORE_AT
	RESTORE_STATIC
	.set	pop

	.globl	restore_partial
restore_partial:
	.set	push
	.set	noat
	// Interrupt mask, CU1 and FR keep their live values; the rest comes from the frame.
	mfc0	$a0, $12
	ori	$a0, $a0, 0x1f
	xori	$a0, $a0, 0x1f
	mtc0	$a0, $12
	ehb
	li	$v1, 0x2400ff00
	and	$a0, $a0, $v1
	lw	$v0, PT_STATUS($sp)
	nor	$v1, $v1, $zero
	and	$v0, $v0, $v1
	or	$v0, $v0, $a0
	mtc0	$v0, $12
	lw	$v1, PT_EPC($sp)
	mtc0	$v1, $14
	lw	$31, PT_R(31)($sp)
	lw	$28, PT_R(28)($sp)
	lw	$25, PT_R(25)($sp)
	lw	$7, PT_R(7)($sp)
	lw	$6, PT_R(6)($sp)
	lw	$5, PT_R(5)($sp)
	lw	$4, PT_R(4)($sp)
	lw	$3, PT_R(3)($sp)
	lw	$2, PT_R(2)($sp)
	lw	$sp, PT_R(29)($sp)
	eret
	.set	pop

	.globl	work_pending
work_pending:
	andi	$t0, $a2, 0x4		// WORK_NEED_RESCHED
	beqz	$t0, work_notifysig
	 nop
work_resched:
	la	$t9, schedule
	jalr	$t9
	 nop
	di
	ehb
	lw	$a2, TI_FLAGS($28)
	andi	$t0, $a2, 0xe6
	beqz	$t0, restore_all
	 nop
	andi	$t0, $a2, 0x4
	bnez	$t0, work_resched
	 nop

work_notifysig:
	move	$a0, $sp
	li	$a1, 0
	la	$t9, do_notify_resume
	jalr	$t9
	 nop
	j	__ret_from_irq
	 nop

// The first return of a new task: the switch into it left the previous task
// in v0 and, for a kernel thread, the function in s0 and its argument in s1.
// The call area below the frame is its outgoing-argument space.
	.globl	ret_from_kernel_thread
ret_from_kernel_thread:
	la	$t9, schedule_tail
	jalr	$t9
	 move	$a0, $v0
	move	$a0, $s1
	move	$t9, $s0
	jalr	$t9
	 nop
	// The thread became a user process: its frame now holds the user context.
	j	syscall_exit
	 nop

	.globl	ret_from_fork
ret_from_fork:
	la	$t9, schedule_tail
	jalr	$t9
	 move	$a0, $v0
	j	syscall_exit
	 nop

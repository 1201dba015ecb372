// The register switch between two tasks.

#include <arch/stackframe.h>

	.set	noreorder
	.text
	.align	2

// task_struct *resume(task_struct *prev, task_struct *next, thread_info *next_ti)
//
// Saves Status and the callee-saved registers, sp, fp and ra of prev in its
// thread record, makes next's thread information current, loads next's saved
// registers and returns prev at next's saved return address, on next's stack.
// Only the interrupt mask and IE of Status stay this processor's.
	.globl	resume
	.ent	resume
resume:
	lui	$t0, %hi(task_thread_offset)
	lw	$t0, %lo(task_thread_offset)($t0)
	addu	$t1, $a0, $t0			// prev's thread record
	mfc0	$t2, $12
	sw	$t2, THREAD_STATUS($t1)
	sw	$s0, THREAD_S0 + 0($t1)
	sw	$s1, THREAD_S0 + 4($t1)
	sw	$s2, THREAD_S0 + 8($t1)
	sw	$s3, THREAD_S0 + 12($t1)
	sw	$s4, THREAD_S0 + 16($t1)
	sw	$s5, THREAD_S0 + 20($t1)
	sw	$s6, THREAD_S0 + 24($t1)
	sw	$s7, THREAD_S0 + 28($t1)
	sw	$sp, THREAD_SP($t1)
	sw	$fp, THREAD_FP($t1)
	sw	$ra, THREAD_RA($t1)

	move	$28, $a2			// next's thread information is current

	addu	$t1, $a1, $t0			// next's thread record
	lw	$s0, THREAD_S0 + 0($t1)
	lw	$s1, THREAD_S0 + 4($t1)
	lw	$s2, THREAD_S0 + 8($t1)
	lw	$s3, THREAD_S0 + 12($t1)
	lw	$s4, THREAD_S0 + 16($t1)
	lw	$s5, THREAD_S0 + 20($t1)
	lw	$s6, THREAD_S0 + 24($t1)
	lw	$s7, THREAD_S0 + 28($t1)
	lw	$sp, THREAD_SP($t1)
	lw	$fp, THREAD_FP($t1)
	lw	$ra, THREAD_RA($t1)

	// Entries from user mode take next's kernel stack: this processor's slot,
	// found from Context >> 23 (the processor number times 4).
	addiu	$t2, $a2, _THREAD_SIZE - 32
	mfc0	$t3, $4
	srl	$t3, $t3, 23
	lui	$t4, %hi(kernel_sp_table)
	addu	$t3, $t3, $t4
	sw	$t2, %lo(kernel_sp_table)($t3)

	// Status from next, but the interrupt mask (bits 8-15) and IE stay ours.
	mfc0	$t2, $12
	li	$t3, 0xff01
	and	$t2, $t2, $t3
	nor	$t3, $t3, $zero
	lw	$t4, THREAD_STATUS($t1)
	and	$t4, $t4, $t3
	or	$t4, $t4, $t2
	mtc0	$t4, $12
	ehb

	jr	$ra
	 move	$v0, $a0
	.end	resume

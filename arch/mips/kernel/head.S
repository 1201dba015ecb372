// Image head and the first instructions on the boot processor.

#include <arch/mipsregs.h>

#define THREAD_SIZE 8192
#define PT_REGS_SIZE 184

	.set	noreorder

	// A loader that enters at the start of the text skips the 1024 zero bytes
	// and lands on the jump below.
	.section .head.text, "ax"
	.globl	_text
_text:
	.fill	1024, 1, 0
	.globl	__kernel_entry
	.globl	_stext
__kernel_entry:
_stext:
	j	kernel_entry
	 nop

	.text
	.globl	kernel_entry
	.ent	kernel_entry
kernel_entry:
	// Kernel mode, interrupts off, coprocessor 0 usable; the bootstrap-vector
	// bit and the rest of Status keep the monitor's values.
	mfc0	$t0, $12
	li	$t1, ST0_CU0
	or	$t0, $t0, $t1
	ori	$t0, $t0, 0x1f
	xori	$t0, $t0, 0x1f
	mtc0	$t0, $12
	ehb
	// Continue at the link address even if entered through the uncached alias.
	la	$t0, 1f
	jr.hb	$t0
	 nop
1:
	la	$t0, __bss_start
	la	$t1, __bss_stop
2:	beq	$t0, $t1, 3f
	 nop
	sw	$zero, 0($t0)
	b	2b
	 addiu	$t0, $t0, 4
3:
	la	$t0, fw_arg_words
	sw	$a0, 0($t0)
	sw	$a1, 4($t0)
	sw	$a2, 8($t0)
	sw	$a3, 12($t0)

	mtc0	$zero, $4		// Context: processor number 0
	ehb

	la	$gp, init_thread_union
	addiu	$sp, $gp, THREAD_SIZE - 32 - PT_REGS_SIZE
	mfc0	$t0, $4
	srl	$t0, $t0, 23
	la	$t1, kernel_sp_table
	addu	$t1, $t1, $t0
	// Exception entry reserves a frame below the stored value, so store the top of
	// the frame: a trap from user mode then saves exactly where the boot task's frame is.
	addiu	$t2, $sp, PT_REGS_SIZE
	sw	$t2, 0($t1)

	j	start_kernel
	 addiu	$sp, $sp, -16		// argument save area
	.end	kernel_entry

	// Secondary processors start here once their bring-up code releases them,
	// with the idle task's stack top in sp and its thread record in gp, both
	// written by the boot processor.
	.globl	smp_bootstrap
	.ent	smp_bootstrap
smp_bootstrap:
	mfc0	$t0, $12
	li	$t1, ST0_CU0
	or	$t0, $t0, $t1
	li	$t1, ~(ST0_BEV | 0x1f)
	and	$t0, $t0, $t1
	mtc0	$t0, $12
	ehb
	j	start_secondary
	 addiu	$sp, $sp, -16		// argument save area
	.end	smp_bootstrap

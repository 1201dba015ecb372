// The idle wait routines, in the idle text. Each is entered and left with
// interrupts disabled.

#include <arch/stackframe.h>

	.section .cpuidle.text, "ax"
	.set	noreorder

// The wait with interrupts enabled. The interrupt entry's idle-window skip
// depends on this layout: enable, barrier and wait in the first twelve bytes of
// a 32-byte block, r4k_wait_exit right after.
	.align	5
	.globl	r4k_wait
	.type	r4k_wait, @function
r4k_wait:
	ei
	ehb
	wait
	.globl	r4k_wait_exit
r4k_wait_exit:
	di
	ehb
	jr	$ra
	 nop
	.size	r4k_wait, . - r4k_wait

// The processor leaves wait on a pending interrupt even while interrupts are
// disabled; the interrupt is taken once the caller enables them.
	.align	3
	.globl	r4k_wait_irqoff
	.type	r4k_wait_irqoff, @function
r4k_wait_irqoff:
	lw	$t0, TI_FLAGS($28)
	andi	$t0, $t0, 0x4		// WORK_NEED_RESCHED
	bnez	$t0, 1f
	 nop
	wait
1:	jr	$ra
	 nop
	.size	r4k_wait_irqoff, . - r4k_wait_irqoff

// The same for the RM7000, which wakes reliably only when a Status write has
// completed before the wait: Status is rewritten, behind a barrier, around it.
	.align	3
	.globl	rm7k_wait_irqoff
	.type	rm7k_wait_irqoff, @function
rm7k_wait_irqoff:
	lw	$t0, TI_FLAGS($28)
	andi	$t0, $t0, 0x4		// WORK_NEED_RESCHED
	bnez	$t0, 1f
	 nop
	.set	push
	.set	noat
	mfc0	$1, $12
	sync
	mtc0	$1, $12
	wait
	mtc0	$1, $12
	.set	pop
1:	jr	$ra
	 nop
	.size	rm7k_wait_irqoff, . - rm7k_wait_irqoff

// The Alchemy wait: its two cache lines are loaded first, so that nothing
// between the enable and the wait has to be fetched from memory.
	.align	5
	.globl	au1k_wait
	.type	au1k_wait, @function
au1k_wait:
	lui	$t0, %hi(au1k_wait)
	addiu	$t0, $t0, %lo(au1k_wait)
	cache	0x14, 0($t0)		// fill the instruction cache line
	cache	0x14, 32($t0)
	sync
	mfc0	$t0, $12
	ori	$t0, $t0, 1
	mtc0	$t0, $12
	ehb
	wait
	nop
	nop
	nop
	nop
	di
	ehb
	jr	$ra
	 nop
	.size	au1k_wait, . - au1k_wait

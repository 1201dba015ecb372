// Slow path of the generated TLB handlers: a full frame and do_page_fault.

#include <arch/stackframe.h>

	.set	noreorder
	.text

	.macro	tlb_do_page_fault, write
	.align	5
	.globl	tlb_do_page_fault_\write
tlb_do_page_fault_\write:
	SAVE_ALL
	mfc0	$a2, $8
	KMODE
	sw	$a2, PT_BVADDR($sp)
	move	$a0, $sp
	li	$a1, \write
	la	$t9, do_page_fault
	jalr	$t9
	 nop
	j	ret_from_exception
	 nop
	.endm

	tlb_do_page_fault 0
	tlb_do_page_fault 1

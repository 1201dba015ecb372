// User copies and no-fault kernel reads. Every access that may fault has an
// exception-table entry; the fixup returns the bytes left.

	.set	noreorder
	.text

	.macro	EX insn, reg, addr, handler
9:	\insn	\reg, \addr
	.section __ex_table, "a"
	.word	9b, \handler
	.previous
	.endm

// a0 = destination, a1 = source, a2 = count; v0 = bytes not copied.
	.globl	__raw_copy_from_user
	.globl	__raw_copy_to_user_asm
__raw_copy_from_user:
__raw_copy_to_user_asm:
	beqz	$a2, 2f
	 nop
1:	EX	lbu, $t0, 0($a1), 3f
	EX	sb, $t0, 0($a0), 3f
	addiu	$a2, $a2, -1
	addiu	$a1, $a1, 1
	bnez	$a2, 1b
	 addiu	$a0, $a0, 1
2:	jr	$ra
	 move	$v0, $zero
3:	jr	$ra
	 move	$v0, $a2

// a0 = result pointer, a1 = address; v0 = 0 or -EFAULT (-14).
	.globl	__get_kernel_nofault_word
__get_kernel_nofault_word:
	EX	lw, $t0, 0($a1), 4f
	sw	$t0, 0($a0)
	jr	$ra
	 move	$v0, $zero
4:	jr	$ra
	 li	$v0, -14

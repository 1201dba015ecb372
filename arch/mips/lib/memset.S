// Clearing of user memory.

	.set	noreorder
	.text

	.macro	EX insn, reg, addr, handler
9:	\insn	\reg, \addr
	.section __ex_table, "a"
	.word	9b, \handler
	.previous
	.endm

// a0 = user address, a1 = count; v0 = bytes not cleared. v0 counts down as
// each store completes, so a fault leaves it holding exactly what is left.
	.globl	__bzero
__bzero:
	beqz	$a1, 8f
	 move	$v0, $a1
	// Bytes up to word alignment.
1:	andi	$t0, $a0, 3
	beqz	$t0, 2f
	 nop
	EX	sb, $zero, 0($a0), 8f
	addiu	$v0, $v0, -1
	bnez	$v0, 1b
	 addiu	$a0, $a0, 1
	jr	$ra
	 nop
2:	sltiu	$t0, $v0, 4
	bnez	$t0, 3f
	 nop
	EX	sw, $zero, 0($a0), 8f
	addiu	$v0, $v0, -4
	b	2b
	 addiu	$a0, $a0, 4
3:	beqz	$v0, 8f
	 nop
	EX	sb, $zero, 0($a0), 8f
	addiu	$v0, $v0, -1
	b	3b
	 addiu	$a0, $a0, 1
8:	jr	$ra
	 nop

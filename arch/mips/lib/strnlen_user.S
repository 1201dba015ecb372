// Length of a NUL-terminated string in user space.

	.set	noreorder
	.text

// a0 = user string, a1 = limit.
// v0 = length including the NUL, limit + 1 when no NUL lies within the first
// limit bytes, or 0 when the string cannot be read.
	.globl	__strnlen_user_asm
__strnlen_user_asm:
	move	$v0, $a0
	addu	$a1, $a0, $a1
1:	beq	$v0, $a1, 2f
	 nop
3:	lbu	$t0, 0($v0)
	.section __ex_table, "a"
	.word	3b, 4f
	.previous
	bnez	$t0, 1b
	 addiu	$v0, $v0, 1
	jr	$ra
	 subu	$v0, $v0, $a0
2:	subu	$v0, $v0, $a0
	jr	$ra
	 addiu	$v0, $v0, 1
4:	jr	$ra
	 move	$v0, $zero

// Copy of a NUL-terminated string from user space.

	.set	noreorder
	.text

// a0 = destination, a1 = user source, a2 = count (at least 1).
// v0 = bytes copied before the NUL (the NUL is copied too), count when no NUL
// came within count bytes, or -EFAULT.
	.globl	__strncpy_from_user_asm
__strncpy_from_user_asm:
	move	$t1, $a1
	move	$v0, $zero
1:	lbu	$t0, 0($a1)
	.section __ex_table, "a"
	.word	1b, 3f
	.previous
	addiu	$a1, $a1, 1
	sb	$t0, 0($a0)
	beqz	$t0, 2f
	 addiu	$a0, $a0, 1
	addiu	$v0, $v0, 1
	bne	$v0, $a2, 1b
	 nop
	// A copy that ran from user space into the kernel segments must fail,
	// even though the kernel bytes could be read.
2:	addu	$t0, $t1, $v0
	xor	$t0, $t0, $t1
	bltz	$t0, 3f
	 nop
	jr	$ra
	 nop
3:	jr	$ra
	 li	$v0, -14

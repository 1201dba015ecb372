/*
 * long syscall(long number, ...): the call's arguments sit one word later than
 * the kernel expects them, so shift them down: a1-a3 to a0-a2, the caller's
 * stack words 16..32 to a3 and our own stack words 16..28.
 */
	.text
	.set noreorder
	.globl syscall
	.type syscall, @function
syscall:
	move	$2, $4
	move	$4, $5
	move	$5, $6
	move	$6, $7
	lw	$7, 16($29)
	addiu	$29, $29, -32
	lw	$8, 52($29)
	sw	$8, 16($29)
	lw	$8, 56($29)
	sw	$8, 20($29)
	lw	$8, 60($29)
	sw	$8, 24($29)
	lw	$8, 64($29)
	sw	$8, 28($29)
	syscall
	addiu	$29, $29, 32
	negu	$8, $2
	jr	$31
	movn	$2, $8, $7		/* a3 set: v0 holds the error number */
	.size syscall, . - syscall

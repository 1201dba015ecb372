/*
 * Process entry. The o32 start-up stack holds argc, then argv[0..argc-1] and a
 * null word, then the environment pointers and a null word.
 */
	.text
	.set noreorder
	.globl _start
	.type _start, @function
_start:
	move	$31, $0			/* no caller: backtraces stop here */
	move	$30, $0
	lw	$4, 0($29)		/* argc */
	addiu	$5, $29, 4		/* argv */
	sll	$6, $4, 2
	addu	$6, $6, $5
	addiu	$6, $6, 4		/* envp: past argv's null word */
	lui	$8, %hi(environ)
	sw	$6, %lo(environ)($8)
	li	$8, -8
	and	$29, $29, $8		/* the ABI keeps sp 8-byte aligned */
	jal	main
	addiu	$29, $29, -16		/* home slots for a0-a3 */
	jal	exit
	move	$4, $2
	.size _start, . - _start

	.data
	.balign 4
	.globl environ
	.type environ, @object
environ:
	.word	0
	.size environ, 4

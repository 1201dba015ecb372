// User copies and no-fault kernel reads. Every access that may fault has an
// exception-table entry.

	.set	noreorder
	.set	noat
	.text

	// A load from the source: a fault continues at .Ll_exc.
	.macro	LD insn, reg, addr
9:	\insn	\reg, \addr
	.section __ex_table, "a"
	.word	9b, .Ll_exc
	.previous
	.endm

	// A store to the destination: a fault continues at .Ls_exc.
	.macro	ST insn, reg, addr
9:	\insn	\reg, \addr
	.section __ex_table, "a"
	.word	9b, .Ls_exc
	.previous
	.endm

// a0 = destination, a1 = source, a2 = count; v0 = bytes not copied.
// Stores run in ascending order, and the source and destination registers hold
// the start of the unit in progress whenever one of its loads can fault, so
// the fault paths can tell exactly what reached the destination. Kept for them:
// t7 = first destination byte, t8 = source end, t9 = destination end.
	.globl	__raw_copy_from_user
	.globl	__raw_copy_to_user_asm
__raw_copy_from_user:
__raw_copy_to_user_asm:
	move	$t7, $a0
	addu	$t8, $a1, $a2
	sltiu	$t0, $a2, 4
	bnez	$t0, .Lbytes
	 addu	$t9, $a0, $a2

	// Destination up to a word boundary: an unaligned source word, of which
	// a left store keeps the bytes up to the boundary.
	andi	$t1, $a0, 3
	beqz	$t1, .Ldst_aligned
	 li	$t2, 4
	subu	$t2, $t2, $t1
	LD	lwl, $t0, 0($a1)
	LD	lwr, $t0, 3($a1)
	ST	swl, $t0, 0($a0)
	addu	$a1, $a1, $t2
	subu	$a2, $a2, $t2
	beqz	$a2, .Ldone
	 addu	$a0, $a0, $t2

.Ldst_aligned:
	andi	$t0, $a1, 3
	bnez	$t0, .Lsrc_unaligned
	 nop

	// Both aligned: 32-byte blocks, loads well ahead of their stores.
.Lblock32:
	sltiu	$t0, $a2, 32
	bnez	$t0, .Lblock16
	 nop
	LD	lw, $t0, 0($a1)
	LD	lw, $t1, 4($a1)
	LD	lw, $t2, 8($a1)
	LD	lw, $t3, 12($a1)
	addiu	$a2, $a2, -32
	LD	lw, $t4, 16($a1)
	LD	lw, $t5, 20($a1)
	ST	sw, $t0, 0($a0)
	ST	sw, $t1, 4($a0)
	LD	lw, $t6, 24($a1)
	LD	lw, $v1, 28($a1)
	addiu	$a1, $a1, 32
	addiu	$a0, $a0, 32
	ST	sw, $t2, -24($a0)
	ST	sw, $t3, -20($a0)
	ST	sw, $t4, -16($a0)
	ST	sw, $t5, -12($a0)
	ST	sw, $t6, -8($a0)
	b	.Lblock32
	 ST	sw, $v1, -4($a0)

.Lblock16:
	sltiu	$t0, $a2, 16
	bnez	$t0, .Lwords
	 nop
	LD	lw, $t0, 0($a1)
	LD	lw, $t1, 4($a1)
	LD	lw, $t2, 8($a1)
	LD	lw, $t3, 12($a1)
	addiu	$a2, $a2, -16
	addiu	$a1, $a1, 16
	addiu	$a0, $a0, 16
	ST	sw, $t0, -16($a0)
	ST	sw, $t1, -12($a0)
	ST	sw, $t2, -8($a0)
	ST	sw, $t3, -4($a0)

.Lwords:
	sltiu	$t0, $a2, 4
	bnez	$t0, .Ltail
	 nop
	LD	lw, $t0, 0($a1)
	addiu	$a2, $a2, -4
	addiu	$a1, $a1, 4
	addiu	$a0, $a0, 4
	b	.Lwords
	 ST	sw, $t0, -4($a0)

	// 1 to 3 bytes after aligned words: one source word, its leading bytes
	// moved to the low end and stored with a right store ending at the last byte.
.Ltail:
	beqz	$a2, .Ldone
	 li	$t1, 4
	LD	lw, $t0, 0($a1)
	subu	$t1, $t1, $a2
	sll	$t1, $t1, 3
	srlv	$t0, $t0, $t1
	addu	$t2, $a0, $a2
	ST	swr, $t0, -1($t2)
	jr	$ra
	 move	$v0, $zero

	// Source unaligned, destination aligned: unaligned load pairs.
.Lsrc_unaligned:
	sltiu	$t0, $a2, 16
	bnez	$t0, .Luwords
	 nop
	LD	lwl, $t0, 0($a1)
	LD	lwr, $t0, 3($a1)
	LD	lwl, $t1, 4($a1)
	LD	lwr, $t1, 7($a1)
	LD	lwl, $t2, 8($a1)
	LD	lwr, $t2, 11($a1)
	LD	lwl, $t3, 12($a1)
	LD	lwr, $t3, 15($a1)
	addiu	$a2, $a2, -16
	addiu	$a1, $a1, 16
	addiu	$a0, $a0, 16
	ST	sw, $t0, -16($a0)
	ST	sw, $t1, -12($a0)
	ST	sw, $t2, -8($a0)
	b	.Lsrc_unaligned
	 ST	sw, $t3, -4($a0)

.Luwords:
	sltiu	$t0, $a2, 4
	bnez	$t0, .Lbytes
	 nop
	LD	lwl, $t0, 0($a1)
	LD	lwr, $t0, 3($a1)
	addiu	$a2, $a2, -4
	addiu	$a1, $a1, 4
	addiu	$a0, $a0, 4
	b	.Luwords
	 ST	sw, $t0, -4($a0)

.Lbytes:
	beqz	$a2, .Ldone
	 nop
	LD	lbu, $t0, 0($a1)
	addiu	$a2, $a2, -1
	addiu	$a1, $a1, 1
	addiu	$a0, $a0, 1
	b	.Lbytes
	 ST	sb, $t0, -1($a0)

.Ldone:
	jr	$ra
	 move	$v0, $zero

	// Faults: the C side reads the faulting address the page-fault handler
	// recorded and returns straight to our caller.
.Ll_exc:
	j	__copy_user_load_fault
	 move	$a2, $t8
.Ls_exc:
	move	$a0, $t7
	j	__copy_user_store_fault
	 move	$a1, $t9

// a0 = result pointer, a1 = address; v0 = 0 or -EFAULT (-14).
	.globl	__get_kernel_nofault_word
__get_kernel_nofault_word:
9:	lw	$t0, 0($a1)
	.section __ex_table, "a"
	.word	9b, 4f
	.previous
	sw	$t0, 0($a0)
	jr	$ra
	 move	$v0, $zero
4:	jr	$ra
	 li	$v0, -14

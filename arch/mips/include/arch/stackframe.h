// Frame and thread-record offsets used by the entry code, and the save/restore
// steps shared by every exception entry.
#pragma once

#define PT_R(n)		(32 + 4 * (n))
#define PT_STATUS	160
#define PT_HI		164
#define PT_LO		168
#define PT_BVADDR	172
#define PT_CAUSE	176
#define PT_EPC		180
#define PT_SIZE		184

#define TI_TASK		0
#define TI_FLAGS	4
#define TI_TP_VALUE	8
#define TI_CPU		12
#define TI_PRE_COUNT	16
#define TI_REGS		20
#define TI_SYSCALL	24

// Switch registers in thread_struct, from the start of the record.
#define THREAD_S0	0
#define THREAD_SP	32
#define THREAD_FP	36
#define THREAD_RA	40
#define THREAD_STATUS	44

#define _THREAD_SIZE	8192
#define _THREAD_MASK	(_THREAD_SIZE - 1)

#ifdef __ASSEMBLER__

// Kernel context (Status.CU0 set) keeps the stack pointer; an entry from user
// mode takes this CPU's kernel stack top from kernel_sp_table (Context >> 23
// is the byte offset cpu * 4). Then v0, v1, a0-a3, t9, gp, sp, ra, Status,
// Cause and EPC are stored and r0's slot is cleared.
	.macro	SAVE_SOME
	.set	push
	.set	noat
	.set	noreorder
	mfc0	$k0, $12
	sll	$k0, $k0, 3
	bltz	$k0, 8f
	 move	$k1, $sp
	mfc0	$k1, $4
	srl	$k1, $k1, 23
	lui	$k0, %hi(kernel_sp_table)
	addu	$k1, $k1, $k0
	lw	$k1, %lo(kernel_sp_table)($k1)
8:	move	$k0, $sp
	addiu	$sp, $k1, -PT_SIZE
	sw	$k0, PT_R(29)($sp)
	sw	$3, PT_R(3)($sp)
	sw	$0, PT_R(0)($sp)
	mfc0	$3, $12
	sw	$2, PT_R(2)($sp)
	sw	$3, PT_STATUS($sp)
	sw	$4, PT_R(4)($sp)
	mfc0	$2, $13
	sw	$5, PT_R(5)($sp)
	sw	$6, PT_R(6)($sp)
	sw	$7, PT_R(7)($sp)
	sw	$2, PT_CAUSE($sp)
	mfc0	$2, $14
	sw	$31, PT_R(31)($sp)
	sw	$25, PT_R(25)($sp)
	sw	$28, PT_R(28)($sp)
	sw	$2, PT_EPC($sp)
	// From user mode gp becomes the thread record at the base of this stack.
	sll	$3, $3, 3
	bltz	$3, 9f
	 nop
	ori	$28, $sp, _THREAD_MASK
	xori	$28, $28, _THREAD_MASK
9:
	.set	pop
	.endm

	.macro	SAVE_AT
	.set	push
	.set	noat
	sw	$1, PT_R(1)($sp)
	.set	pop
	.endm

	.macro	SAVE_TEMP
	sw	$8, PT_R(8)($sp)
	sw	$9, PT_R(9)($sp)
	mfhi	$9
	sw	$10, PT_R(10)($sp)
	sw	$9, PT_HI($sp)
	mflo	$9
	sw	$11, PT_R(11)($sp)
	sw	$9, PT_LO($sp)
	sw	$12, PT_R(12)($sp)
	sw	$13, PT_R(13)($sp)
	sw	$14, PT_R(14)($sp)
	sw	$15, PT_R(15)($sp)
	sw	$24, PT_R(24)($sp)
	.endm

	.macro	SAVE_STATIC
	sw	$16, PT_R(16)($sp)
	sw	$17, PT_R(17)($sp)
	sw	$18, PT_R(18)($sp)
	sw	$19, PT_R(19)($sp)
	sw	$20, PT_R(20)($sp)
	sw	$21, PT_R(21)($sp)
	sw	$22, PT_R(22)($sp)
	sw	$23, PT_R(23)($sp)
	sw	$30, PT_R(30)($sp)
	.endm

	.macro	SAVE_ALL
	SAVE_SOME
	SAVE_AT
	SAVE_TEMP
	SAVE_STATIC
	.endm

	.macro	RESTORE_AT
	.set	push
	.set	noat
	lw	$1, PT_R(1)($sp)
	.set	pop
	.endm

	.macro	RESTORE_TEMP
	lw	$24, PT_LO($sp)
	lw	$8, PT_R(8)($sp)
	lw	$9, PT_R(9)($sp)
	mtlo	$24
	lw	$24, PT_HI($sp)
	lw	$10, PT_R(10)($sp)
	lw	$11, PT_R(11)($sp)
	mthi	$24
	lw	$12, PT_R(12)($sp)
	lw	$13, PT_R(13)($sp)
	lw	$14, PT_R(14)($sp)
	lw	$15, PT_R(15)($sp)
	lw	$24, PT_R(24)($sp)
	.endm

	.macro	RESTORE_STATIC
	lw	$16, PT_R(16)($sp)
	lw	$17, PT_R(17)($sp)
	lw	$18, PT_R(18)($sp)
	lw	$19, PT_R(19)($sp)
	lw	$20, PT_R(20)($sp)
	lw	$21, PT_R(21)($sp)
	lw	$22, PT_R(22)($sp)
	lw	$23, PT_R(23)($sp)
	lw	$30, PT_R(30)($sp)
	.endm

	// CU0 on, KSU/ERL/EXL off; IE off (CLI), on (STI) or as interrupted (KMODE).
	.macro	CLI
	mfc0	$t0, $12
	li	$t1, 0x1000001f
	or	$t0, $t0, $t1
	xori	$t0, $t0, 0x1f
	mtc0	$t0, $12
	ehb
	.endm

	.macro	STI
	mfc0	$t0, $12
	li	$t1, 0x1000001f
	or	$t0, $t0, $t1
	xori	$t0, $t0, 0x1e
	mtc0	$t0, $12
	ehb
	.endm

	.macro	KMODE
	mfc0	$t0, $12
	li	$t1, 0x1000001e
	or	$t0, $t0, $t1
	xori	$t0, $t0, 0x1e
	mtc0	$t0, $12
	ehb
	.endm

#endif

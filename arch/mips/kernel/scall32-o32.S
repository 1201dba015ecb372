// The o32 system-call entry: number in v0, arguments in a0-a3 and at the user
// sp + 16..28; the result comes back in v0 with a3 as the error flag.

#include <arch/stackframe.h>
#include <arch/unistd.h>
#include <generated/errno.h>

#define LARGEST_ERRNO	EDQUOT

	.set	noreorder
	.text

// A user word read that may fault: the fixup stores 0 in its place and goes on.
	.macro	ARG_LOAD reg, offset, next
9:	lw	\reg, \offset($t0)
	.section .text.fixup, "ax"
8:	j	\next
	 move	\reg, $zero
	.previous
	.section __ex_table, "a"
	.word	9b, 8b
	.previous
	.endm

	.align	5
	.globl	handle_sys
	.type	handle_sys, @function
handle_sys:
	SAVE_SOME
	STI
	lw	$t1, PT_EPC($sp)
	lw	$v0, PT_R(2)($sp)	// SAVE_SOME used v0 and v1 as scratch
	lw	$t0, PT_R(29)($sp)
	addiu	$t1, $t1, 4		// return after the syscall instruction
	sw	$t1, PT_EPC($sp)
	sw	$a3, PT_R(26)($sp)	// the error-flag register as it was, for a restart

	// Arguments 5-8: the 32 bytes from the user sp must lie below kernel space.
	li	$t1, 0x7fffffe0
	sltu	$t1, $t0, $t1
	beqz	$t1, bad_stack
	 nop
	ARG_LOAD $t5, 16, 1f
1:	ARG_LOAD $t6, 20, 2f
2:	ARG_LOAD $t7, 24, 3f
3:	ARG_LOAD $t8, 28, 4f
4:	sw	$t5, 16($sp)
	sw	$t6, 20($sp)
	sw	$t7, 24($sp)
	sw	$t8, 28($sp)

	// The call in progress; for the indirect call, the one it makes.
	li	$t1, NR_O32_BASE
	bne	$v0, $t1, 5f
	 move	$t2, $v0
	move	$t2, $a0
5:	sw	$t2, TI_SYSCALL($28)

	lw	$t1, TI_FLAGS($28)
	li	$t2, 0x84080018		// SYSCALL_ENTRY_WORK
	and	$t1, $t1, $t2
	bnez	$t1, syscall_trace_entry
	 nop

syscall_dispatch:
	addiu	$t1, $v0, -NR_O32_BASE
	sltiu	$t2, $t1, NR_O32_CALLS
	beqz	$t2, illegal_syscall
	 sll	$t1, $t1, 2
	lui	$t2, %hi(sys_call_table)
	addu	$t2, $t2, $t1
	lw	$t9, %lo(sys_call_table)($t2)
	beqz	$t9, illegal_syscall
	 nop
	jalr	$t9
	 nop

	// -1133..-1 is a failure: the positive error number, a3 set, and the
	// number in regs[0] so that a restart can issue the call again.
	addiu	$t0, $v0, LARGEST_ERRNO
	sltiu	$t0, $t0, LARGEST_ERRNO
	beqz	$t0, 6f
	 li	$t1, 0
	lw	$t2, PT_R(2)($sp)
	negu	$v0, $v0
	li	$t1, 1
	sw	$t2, PT_R(0)($sp)
6:	sw	$t1, PT_R(7)($sp)
	sw	$v0, PT_R(2)($sp)

	.globl	syscall_exit_partial
syscall_exit_partial:
	di
	ehb
	lw	$a2, TI_FLAGS($28)
	li	$t0, 0x840800ee		// RESUME_WORK_MASK | SYSCALL_EXIT_WORK
	and	$t0, $a2, $t0
	beqz	$t0, restore_partial
	 nop
	// The work may look at, or build a signal frame from, every register.
	SAVE_STATIC
	j	syscall_exit_work
	 nop

// The user sp leaves no room for the stack arguments below kernel space.
bad_stack:
	li	$v0, EFAULT
	li	$t1, 1
	sw	$v0, PT_R(2)($sp)
	j	syscall_exit_partial
	 sw	$t1, PT_R(7)($sp)

// No such number: ENOSYS without calling anything; regs[0] stays untouched.
illegal_syscall:
	li	$v0, ENOSYS
	li	$t1, 1
	sw	$v0, PT_R(2)($sp)
	j	syscall_exit_partial
	 sw	$t1, PT_R(7)($sp)

// Tracing, seccomp or audit asked to see the call. The hook may rewrite the
// number and the arguments in the frame; its result only says whether to run
// the call. The number dispatched is the v0 reloaded from the frame: for the
// indirect call the hook answers with the inner number, and dispatching on
// that would shift every argument by one.
syscall_trace_entry:
	SAVE_STATIC
	move	$a0, $sp
	la	$t9, syscall_trace_enter
	jalr	$t9
	 nop
	bltz	$v0, 7f
	 nop
	RESTORE_STATIC
	lw	$v0, PT_R(2)($sp)
	lw	$a0, PT_R(4)($sp)
	lw	$a1, PT_R(5)($sp)
	lw	$a2, PT_R(6)($sp)
	j	syscall_dispatch
	 lw	$a3, PT_R(7)($sp)
	// Refused: the frame already holds the result.
7:	j	syscall_exit
	 nop
	.size	handle_sys, . - handle_sys

// The indirect call: a0 is the number of the call to make, the other
// arguments move down by one. The entry called this with sp at the frame, so
// 16..28($sp) are the stack arguments 5-8 the callee will read.
	.globl	sys_syscall
	.type	sys_syscall, @function
sys_syscall:
	addiu	$t1, $a0, -NR_O32_BASE
	beqz	$t1, 1f			// the call would call itself
	 sltiu	$t2, $t1, NR_O32_CALLS
	beqz	$t2, 1f
	 sll	$t1, $t1, 2
	lui	$t2, %hi(sys_call_table)
	addu	$t2, $t2, $t1
	lw	$t9, %lo(sys_call_table)($t2)
	beqz	$t9, 1f
	 move	$a0, $a1
	move	$a1, $a2
	move	$a2, $a3
	lw	$a3, 16($sp)
	lw	$t1, 20($sp)
	lw	$t2, 24($sp)
	lw	$t3, 28($sp)
	sw	$t1, 16($sp)
	sw	$t2, 20($sp)
	jr	$t9
	 sw	$t3, 24($sp)
1:	jr	$ra
	 li	$v0, -ENOSYS
	.size	sys_syscall, . - sys_syscall

// Calls that need the complete user register set in the frame (a child
// starts from a copy of it; the atomic-set operation may rewrite any of it)
// store the static registers first.
	.macro	SAVE_STATIC_AND_CALL entry, handler
	.globl	\entry
	.type	\entry, @function
\entry:
	SAVE_STATIC
	j	\handler
	 nop
	.size	\entry, . - \entry
	.endm

	SAVE_STATIC_AND_CALL __sys_fork, sys_fork
	SAVE_STATIC_AND_CALL __sys_clone, sys_clone
	SAVE_STATIC_AND_CALL __sys_clone3, sys_clone3
	SAVE_STATIC_AND_CALL __sys_sysmips, sys_sysmips

// A handler leaves at once with the frame at a0 as it stands.
	.globl	syscall_exit_direct
	.type	syscall_exit_direct, @function
syscall_exit_direct:
	j	syscall_exit
	 move	$sp, $a0
	.size	syscall_exit_direct, . - syscall_exit_direct


// The full exit: the frame's registers are all restored.
	.globl	syscall_exit
syscall_exit:
	di
	ehb
	lw	$a2, TI_FLAGS($28)
	li	$t0, 0x840800ee		// RESUME_WORK_MASK | SYSCALL_EXIT_WORK
	and	$t0, $a2, $t0
	beqz	$t0, restore_all
	 nop
	.globl	syscall_exit_work
syscall_exit_work:
	lw	$t0, PT_STATUS($sp)
	andi	$t0, $t0, 0x10
	beqz	$t0, restore_all
	 nop
	li	$t0, 0x84080008		// SYSCALL_EXIT_WORK
	and	$t0, $a2, $t0
	beqz	$t0, work_pending
	 nop
	STI
	move	$a0, $sp
	la	$t9, syscall_trace_leave
	jalr	$t9
	 nop
	j	resume_userspace
	 nop

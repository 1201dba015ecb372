# Functions for the prologue reader and the stack unwinder, assembled by GNU as
# (unwind_fixture.py turns the object into a header of words and symbols). They
# are read, never run: calls are left unrelocated. Labels ending in _ret are the
# return addresses of the calls before them.
	.set	noreorder
	.set	nomacro
	.set	noat
	.text

# Frame of 32 bytes, s0 then ra saved: frame 32, ra in word 7.
	.type	nested, @function
nested:
	addiu	$sp, $sp, -32
	sw	$s0, 24($sp)
	sw	$ra, 28($sp)
	move	$s0, $a0
	jal	leaf_framed
	 nop
nested_ret:
	lw	$ra, 28($sp)
	lw	$s0, 24($sp)
	jr	$ra
	 addiu	$sp, $sp, 32
	.size	nested, . - nested

# Three s-registers stored before ra: frame 40, ra in word 9.
	.type	nested_s_regs, @function
nested_s_regs:
	addiu	$sp, $sp, -40
	sw	$s0, 16($sp)
	sw	$s1, 20($sp)
	sw	$s2, 24($sp)
	sw	$ra, 36($sp)
	jal	nested
	 nop
nested_s_regs_ret:
	lw	$ra, 36($sp)
	jr	$ra
	 addiu	$sp, $sp, 40
	.size	nested_s_regs, . - nested_s_regs

# A leaf with a frame of its own.
	.type	leaf_framed, @function
leaf_framed:
	addiu	$sp, $sp, -16
	sw	$a0, 0($sp)
	lw	$v0, 0($sp)
	addu	$v0, $v0, $a1
	jr	$ra
	 addiu	$sp, $sp, 16
	.size	leaf_framed, . - leaf_framed

# A leaf without a frame: jr ra first.
	.type	leaf_bare, @function
leaf_bare:
	jr	$ra
	 move	$v0, $a0
	.size	leaf_bare, . - leaf_bare

# An early return before the frame is set up: the scan ends at the jr ra.
	.type	early_return, @function
early_return:
	beqz	$a0, 1f
	 nop
	jr	$ra
	 nop
1:	addiu	$sp, $sp, -24
	sw	$ra, 20($sp)
	jal	leaf_bare
	 nop
	lw	$ra, 20($sp)
	jr	$ra
	 addiu	$sp, $sp, 24
	.size	early_return, . - early_return

# ra stored in the delay slot of the first call.
	.type	save_in_jal_slot, @function
save_in_jal_slot:
	addiu	$sp, $sp, -24
	jal	leaf_bare
	 sw	$ra, 20($sp)
	lw	$ra, 20($sp)
	jr	$ra
	 addiu	$sp, $sp, 24
	.size	save_in_jal_slot, . - save_in_jal_slot

	.type	save_in_jalr_slot, @function
save_in_jalr_slot:
	addiu	$sp, $sp, -32
	jalr	$t9
	 sw	$ra, 28($sp)
	lw	$ra, 28($sp)
	jr	$ra
	 addiu	$sp, $sp, 32
	.size	save_in_jalr_slot, . - save_in_jalr_slot

# ra stored after the delay slot of the first call: not found.
	.type	save_after_slot, @function
save_after_slot:
	addiu	$sp, $sp, -24
	jal	leaf_bare
	 nop
	sw	$ra, 20($sp)
	jr	$ra
	 addiu	$sp, $sp, 24
	.size	save_after_slot, . - save_after_slot

# Register moves and shifts (opcode 0) between the frame and the store.
	.type	special_ops_first, @function
special_ops_first:
	addiu	$sp, $sp, -24
	move	$fp, $sp
	addu	$t0, $t1, $t2
	sll	$t3, $t0, 2
	sw	$ra, 20($sp)
	jr	$ra
	 addiu	$sp, $sp, 24
	.size	special_ops_first, . - special_ops_first

# A positive adjustment is no frame; the negative one after it is.
	.type	positive_first, @function
positive_first:
	addiu	$sp, $sp, 16
	addiu	$sp, $sp, -8
	sw	$ra, 4($sp)
	jr	$ra
	 addiu	$sp, $sp, -8
	.size	positive_first, . - positive_first

# ra stored before the frame is made: not seen.
	.type	save_before_frame, @function
save_before_frame:
	sw	$ra, 4($sp)
	addiu	$sp, $sp, -8
	lw	$a0, 0($sp)
	jr	$ra
	 addiu	$sp, $sp, 8
	.size	save_before_frame, . - save_before_frame

# jr.hb ra ends the scan like jr ra.
	.type	jr_hb_first, @function
jr_hb_first:
	addiu	$sp, $sp, -32
	jr.hb	$ra
	 sw	$ra, 28($sp)
	.size	jr_hb_first, . - jr_hb_first

	.type	large_frame, @function
large_frame:
	addiu	$sp, $sp, -1024
	sw	$ra, 1020($sp)
	jal	leaf_bare
	 nop
	lw	$ra, 1020($sp)
	jr	$ra
	 addiu	$sp, $sp, 1024
	.size	large_frame, . - large_frame

# Stores and adjustments of other registers are neither frame nor save.
	.type	other_registers, @function
other_registers:
	addiu	$t0, $sp, -16
	addiu	$sp, $sp, -16
	sw	$ra, 12($fp)
	sw	$t0, 8($sp)
	sw	$ra, 12($sp)
	jr	$ra
	 addiu	$sp, $sp, 16
	.size	other_registers, . - other_registers

# The 64-bit forms: daddiu makes the frame, sd saves ra.
	.set	push
	.set	mips64r2
	.set	gp=64
	.type	doubleword, @function
doubleword:
	daddiu	$sp, $sp, -32
	sd	$ra, 24($sp)
	jr	$ra
	 daddiu	$sp, $sp, 32
	.size	doubleword, . - doubleword
	.set	pop

# A sleeping thread's stack: thread_fn -> wait_fx -> schedule_fx ->
# sched_main, which switched away inside resume_fx. The test counts
# sched_main, schedule_fx and wait_fx as scheduling code.
	.type	sched_main, @function
sched_main:
	addiu	$sp, $sp, -32
	sw	$s0, 20($sp)
	sw	$ra, 28($sp)
	jal	resume_fx
	 nop
sched_main_ret:
	lw	$ra, 28($sp)
	jr	$ra
	 addiu	$sp, $sp, 32
	.size	sched_main, . - sched_main

	.type	schedule_fx, @function
schedule_fx:
	addiu	$sp, $sp, -24
	sw	$ra, 20($sp)
	jal	sched_main
	 nop
schedule_ret:
	lw	$ra, 20($sp)
	jr	$ra
	 addiu	$sp, $sp, 24
	.size	schedule_fx, . - schedule_fx

	.type	wait_fx, @function
wait_fx:
	addiu	$sp, $sp, -40
	sw	$ra, 36($sp)
	jal	schedule_fx
	 nop
wait_ret:
	lw	$ra, 36($sp)
	jr	$ra
	 addiu	$sp, $sp, 40
	.size	wait_fx, . - wait_fx

	.type	thread_fn, @function
thread_fn:
	addiu	$sp, $sp, -24
	sw	$ra, 20($sp)
	jal	wait_fx
	 nop
thread_ret:
	lw	$ra, 20($sp)
	jr	$ra
	 addiu	$sp, $sp, 24
	.size	thread_fn, . - thread_fn

	.type	resume_fx, @function
resume_fx:
	jr	$ra
	 nop
	.size	resume_fx, . - resume_fx

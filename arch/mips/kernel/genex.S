// Exception vectors, their templates and the first-level entry stubs.

#include <arch/stackframe.h>

	.set	noreorder

	.text

// General exception vector, copied to ebase + 0x180: dispatch on the Cause code.
	.align	5
	.globl	except_vec3_generic
except_vec3_generic:
	.set	push
	.set	noat
	mfc0	$k1, $13
	andi	$k1, $k1, 0x7c
	lui	$k0, %hi(exception_handler_table)
	addu	$k0, $k0, $k1
	lw	$k0, %lo(exception_handler_table)($k0)
	jr	$k0
	 nop
	.set	pop
	.globl	except_vec3_generic_end
except_vec3_generic_end:

// Cache-error vector, copied to offset 0x100 of the uncached exception base:
// the cached kernel segment turns uncached (Config.K0 = 2) before anything can
// touch the faulty cache again.
	.align	2
	.globl	except_vec2_generic
except_vec2_generic:
	.set	push
	.set	noat
	mfc0	$k0, $16
	li	$k1, -8
	and	$k0, $k0, $k1
	ori	$k0, $k0, 2
	mtc0	$k0, $16
	nop
	nop
	nop
	j	cache_parity_error
	 nop
	.set	pop

// Interrupt-vector placeholder until the interrupt handler is installed.
	.align	2
	.globl	except_vec4
except_vec4:
1:	j	1b
	 nop

	.align	2
	.globl	except_vec_nmi
except_vec_nmi:
	la	$k0, nmi_handler
	jr	$k0
	 nop

	.align	2
	.globl	except_vec_ejtag_debug
except_vec_ejtag_debug:
	j	ejtag_debug_handler
	 nop

// One stub per exception code: save the whole frame, set the interrupt state,
// call the handler with the frame and leave through ret_from_exception.
	.macro	__BUILD_state state
	.ifc	\state, cli
	CLI
	.endif
	.ifc	\state, sti
	STI
	.endif
	.ifc	\state, kmode
	KMODE
	.endif
	.endm

	.macro	BUILD_HANDLER exception handler state badvaddr=0
	.align	5
	.globl	handle_\exception
	.type	handle_\exception, @function
handle_\exception:
	SAVE_ALL
	.if	\badvaddr
	mfc0	$t0, $8
	sw	$t0, PT_BVADDR($sp)
	.endif
	__BUILD_state \state
	move	$a0, $sp
	la	$t9, do_\handler
	jalr	$t9
	 nop
	j	ret_from_exception
	 nop
	.size	handle_\exception, . - handle_\exception
	.endm

	BUILD_HANDLER adel ade kmode 1
	BUILD_HANDLER ades ade kmode 1
	BUILD_HANDLER ibe be cli
	BUILD_HANDLER dbe be cli
	BUILD_HANDLER bp bp sti
	BUILD_HANDLER ri ri sti
	BUILD_HANDLER cpu cpu sti
	BUILD_HANDLER ov ov sti
	BUILD_HANDLER tr tr sti
	BUILD_HANDLER msa msa sti
	BUILD_HANDLER mdmx mdmx sti
	BUILD_HANDLER watch watch cli
	BUILD_HANDLER mcheck mcheck cli
	BUILD_HANDLER mt mt sti
	BUILD_HANDLER dsp dsp sti
	BUILD_HANDLER reserved reserved sti

// MSA floating-point exception: MSACSR goes along as the second argument.
	.align	5
	.globl	handle_msa_fpe
handle_msa_fpe:
	SAVE_ALL
	CLI
	.word	0x787e0959		// cfcmsa a1, MSACSR
	move	$a0, $sp
	la	$t9, do_msa_fpe
	jalr	$t9
	 nop
	j	ret_from_exception
	 nop

// Reserved instruction with the fast path for rdhwr $3, $29 (the thread pointer),
// taken before any frame is saved.
	.align	5
	.globl	handle_ri_rdhwr_tlbp
handle_ri_rdhwr_tlbp:
	.set	push
	.set	noat
	mfc0	$k1, $14
	ori	$k1, $k1, 0x1fff
	xori	$k1, $k1, 0x1fff
	mfc0	$k0, $10
	andi	$k0, $k0, 0x3ff
	or	$k1, $k1, $k0
	mtc0	$k1, $10
	ehb
	tlbp
	ehb
	mfc0	$k1, $0
	bltz	$k1, handle_ri
	 nop
	.set	pop
	// fall through

	.globl	handle_ri_rdhwr
handle_ri_rdhwr:
	.set	push
	.set	noat
	mfc0	$k1, $14
	andi	$k0, $k1, 1
	beqz	$k0, 1f
	 nop
	// microMIPS: two halfwords at EPC - 1, the first in the upper half.
	lhu	$k0, -1($k1)
	lhu	$k1, 1($k1)
	sll	$k0, $k0, 16
	or	$k1, $k1, $k0
	lui	$k0, 0x007d
	ori	$k0, $k0, 0x6b3c
	b	2f
	 nop
1:	lw	$k1, 0($k1)
	lui	$k0, 0x7c03
	ori	$k0, $k0, 0xe83b
2:	bne	$k0, $k1, handle_ri
	 nop
	mfc0	$k1, $4
	srl	$k1, $k1, 23
	lui	$k0, %hi(kernel_sp_table)
	addu	$k1, $k1, $k0
	lw	$k1, %lo(kernel_sp_table)($k1)
	ori	$k1, $k1, _THREAD_MASK
	xori	$k1, $k1, _THREAD_MASK
	mfc0	$k0, $14
	addiu	$k0, $k0, 4
	mtc0	$k0, $14
	lw	$3, TI_TP_VALUE($k1)
	eret
	.set	pop

// The idle window of r4k_wait: an interrupt taken on its enable or its barrier
// (EPC OR 6 is r4k_wait + 6, the routine being 32-byte aligned) resumes after
// the wait instruction, so the CPU does not go to sleep with the wake-up already
// handled. An interrupt on the wait itself resumes where the hardware left it.
// Uses only k0 and k1, before anything is saved.
	.macro	SKIPOVER_WAIT
	.set	push
	.set	noat
	mfc0	$k0, $14
	lui	$k1, %hi(r4k_wait + 6)
	addiu	$k1, $k1, %lo(r4k_wait + 6)
	ori	$k0, $k0, 6
	bne	$k0, $k1, 9f
	 addiu	$k1, $k1, 6		// r4k_wait_exit
	mtc0	$k1, $14
9:
	.set	pop
	.endm

// Interrupts: full save, interrupts off, onto this CPU's interrupt stack.
// The vector gets skipover_handle_int when the idle routine is r4k_wait.
	.align	5
	.globl	skipover_handle_int
skipover_handle_int:
	SKIPOVER_WAIT
	.globl	handle_int
handle_int:
	SAVE_ALL
	CLI
	lw	$s0, TI_REGS($28)
	sw	$sp, TI_REGS($28)
	move	$s1, $sp
	mfc0	$k0, $4
	srl	$k0, $k0, 23
	lui	$k1, %hi(irq_stack_base)
	addu	$k0, $k0, $k1
	lw	$k0, %lo(irq_stack_base)($k0)
	beqz	$k0, 1f			// no interrupt stack for this CPU yet
	 ori	$k1, $sp, _THREAD_MASK
	xori	$k1, $k1, _THREAD_MASK
	beq	$k0, $k1, 1f		// already on it
	 nop
	addiu	$sp, $k0, _THREAD_SIZE - 16
	sw	$s1, 0($sp)		// lets stack walks cross to the task stack
1:	la	$t9, plat_irq_dispatch
	jalr	$t9
	 nop
	move	$sp, $s1
	j	ret_from_irq
	 nop


// NMI: leave the error level, take the full frame and report.
	.align	5
	.globl	nmi_handler
nmi_handler:
	.set	push
	.set	noat
	mfc0	$k0, $12
	li	$k1, ~(0x00400000 | 0x4)
	and	$k0, $k0, $k1
	ori	$k0, $k0, 0x2
	mtc0	$k0, $12
	ehb
	.set	pop
	SAVE_ALL
	move	$a0, $sp
	la	$t9, nmi_exception_handler
	jalr	$t9
	 nop
1:	b	1b
	 nop

// EJTAG debug: anything but a software breakpoint (Debug.DBp) returns at once.
	.align	5
	.globl	ejtag_debug_handler
ejtag_debug_handler:
	.set	push
	.set	noat
	mtc0	$k0, $31
	mfc0	$k0, $23
	andi	$k0, $k0, 0x2
	bnez	$k0, 1f
	 nop
	mfc0	$k0, $31
	deret
1:	// Stand-in: no debugger support yet; a software breakpoint parks the CPU
	// here instead of resuming in unknown state.
3:	b	3b
	 nop
	.set	pop

// Vectored interrupt templates, copied into each vector slot; the ori is patched
// with the vector number times 4. The skipover template (for the idle routine
// r4k_wait) is the same code behind the idle-window skip.
	.align	5
	.globl	skipover_except_vec_vi
skipover_except_vec_vi:
	SKIPOVER_WAIT
	.globl	except_vec_vi
	.globl	except_vec_vi_ori
except_vec_vi:
	SAVE_SOME
	SAVE_AT
	.set	push
	.set	noat
except_vec_vi_ori:
	ori	$v0, $zero, 0
	lui	$v1, %hi(except_vec_vi_handler)
	addiu	$v1, $v1, %lo(except_vec_vi_handler)
	jr	$v1
	 nop
	.set	pop

	.globl	except_vec_vi_handler
except_vec_vi_handler:
	SAVE_TEMP
	SAVE_STATIC
	CLI
	lw	$s0, TI_REGS($28)
	sw	$sp, TI_REGS($28)
	move	$s1, $sp
	mfc0	$k0, $4
	srl	$k0, $k0, 23
	lui	$k1, %hi(irq_stack_base)
	addu	$k0, $k0, $k1
	lw	$k0, %lo(irq_stack_base)($k0)
	beqz	$k0, 1f
	 ori	$k1, $sp, _THREAD_MASK
	xori	$k1, $k1, _THREAD_MASK
	beq	$k0, $k1, 1f
	 nop
	addiu	$sp, $k0, _THREAD_SIZE - 16
	sw	$s1, 0($sp)
1:	lui	$t9, %hi(vectored_irq_handlers)
	addu	$t9, $t9, $v0
	lw	$t9, %lo(vectored_irq_handlers)($t9)
	jalr	$t9
	 nop
	move	$sp, $s1
	j	ret_from_irq
	 nop


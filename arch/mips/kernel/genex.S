// Exception-vector templates.

	.set	noreorder

	.text
	.align	2
	.globl	except_vec_nmi
except_vec_nmi:
	// Stand-in: no NMI handler yet; a processor that takes one stops here.
1:	b	1b
	nop

	.align	2
	.globl	except_vec_ejtag_debug
except_vec_ejtag_debug:
	// Stand-in: no debug-exception handler yet; a processor that takes one stops here.
1:	b	1b
	nop

// Areas in kernel text that the TLB handler generator fills at boot.
	.text
	.set	noreorder

// Makes a0's page directory current on this CPU; spins on itself until generated.
	.align	5
	.globl	tlbmiss_handler_setup_pgd
tlbmiss_handler_setup_pgd:
	j	tlbmiss_handler_setup_pgd
	 nop
	.space	72 - 8
	.globl	tlbmiss_handler_setup_pgd_end
tlbmiss_handler_setup_pgd_end:

	.align	5
	.globl	handle_tlbm
handle_tlbm:
	.space	512
	.globl	handle_tlbm_end
handle_tlbm_end:

	.globl	handle_tlbs
handle_tlbs:
	.space	512
	.globl	handle_tlbs_end
handle_tlbs_end:

	.globl	handle_tlbl
handle_tlbl:
	.space	512
	.globl	handle_tlbl_end
handle_tlbl_end:

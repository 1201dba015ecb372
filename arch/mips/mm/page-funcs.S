# The areas build_clear_page and build_copy_page write their routines into.
# Until then a call spins here rather than running off into garbage.
	.text
	.set	noreorder
	.align	2

	.globl	__clear_page_start
	.globl	clear_page
	.type	clear_page, @function
__clear_page_start:
clear_page:
1:	b	1b
	nop
	.space	296 - 8
	.globl	__clear_page_end
__clear_page_end:
	.size	clear_page, . - clear_page

	.globl	__copy_page_start
	.globl	copy_page
	.type	copy_page, @function
__copy_page_start:
copy_page:
1:	b	1b
	nop
	.space	1352 - 8
	.globl	__copy_page_end
__copy_page_end:
	.size	copy_page, . - copy_page

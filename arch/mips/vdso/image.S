// The vDSO shared object inside the kernel image, page aligned and padded to
// whole pages so that its pages can be mapped into programs as they are.

	.section .rodata, "a"
	.balign	4096
	.globl	vdso_image_data
vdso_image_data:
	.incbin	"vdso.so"
	.balign	4096
	.globl	vdso_image_end
vdso_image_end:

// The code page mapped into every program: the two signal-return trampolines
// at the offsets the frame builder hands to handlers as their return address,
// and the clock entry points, which make the system call until the clocks can
// be read from the data pages.

#include <sys/syscall.h>

	.set	noreorder
	.set	noat

// A handler returns here with sp at its frame; the call finds the frame there.
// Local symbols: programs find them through the kernel, not by name.
	.section .sigreturn.text, "ax"
	.type	__vdso_rt_sigreturn, @function
__vdso_rt_sigreturn:
	li	$v0, __NR_rt_sigreturn
	syscall
	.size	__vdso_rt_sigreturn, . - __vdso_rt_sigreturn

	.type	__vdso_sigreturn, @function
__vdso_sigreturn:
	li	$v0, __NR_sigreturn
	syscall
	.size	__vdso_sigreturn, . - __vdso_sigreturn

// A C function's result: the call's value, or the negated error number when
// the kernel set a3.
.macro	vdso_call name, nr
	.text
	.globl	\name
	.type	\name, @function
	.align	2
\name:
	li	$v0, \nr
	syscall
	beqz	$a3, 1f
	 nop
	subu	$v0, $zero, $v0
1:	jr	$ra
	 nop
	.size	\name, . - \name
.endm

	vdso_call __vdso_clock_gettime, __NR_clock_gettime32
	vdso_call __vdso_gettimeofday, __NR_gettimeofday
	vdso_call __vdso_clock_getres, __NR_clock_getres_time32
	vdso_call __vdso_clock_gettime64, __NR_clock_gettime

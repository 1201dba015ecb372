// The ABI record of a running program and the vDSO image it maps.
#pragma once

#include <vorna/signal_types.h>
#include <vorna/types.h>

struct pt_regs;
struct page;

// The vDSO code: a shared object carried in the kernel image, mapped as a whole
// into every program ("[vdso]"); its signal-return trampolines are where
// handlers return to.
struct mips_vdso_image {
	unsigned long size;		// bytes of the image, a whole number of pages
	const void *data;		// the image in the kernel, page aligned
	unsigned long off_sigreturn;	// trampoline of plain handlers
	unsigned long off_rt_sigreturn;	// trampoline of SA_SIGINFO handlers
	page **pages;			// the image's pages, filled at boot, null-terminated
};

struct mips_abi {
	const mips_vdso_image *vdso;
	// The frame builders: 0 or -EFAULT.
	int (*setup_frame)(void *sig_return, signal_delivery *ksig, pt_regs *regs, sigset *set);
	int (*setup_rt_frame)(void *sig_return, signal_delivery *ksig, pt_regs *regs, sigset *set);
	unsigned long restart;		// the restart_syscall call number
	// Where the FP state sits in a sigcontext.
	unsigned int off_sc_fpregs;
	unsigned int off_sc_fpc_csr;
	unsigned int off_sc_used_math;
};

// The o32 ABI: every program of this kernel runs with it. The program loader
// installs it in the loading task before it asks for the stack top.
extern const mips_abi mips_abi_o32;
void mips_install_o32_abi();
extern mips_vdso_image vdso_image_record;

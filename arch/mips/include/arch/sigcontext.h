// The signal frames a handler finds on its stack (o32, big-endian): the saved
// machine context, and the plain and SA_SIGINFO frames built around it. Every
// 64-bit register slot holds the 32-bit value in its low word.
#pragma once

#include <vorna/signal.h>
#include <vorna/types.h>

struct sigcontext {
	u32 sc_regmask;		// not written
	u32 sc_status;		// not written; ignored on return
	u64 sc_pc;
	u64 sc_regs[32];
	u64 sc_fpregs[32];	// no FPU support: never written
	u32 sc_acx;
	u32 sc_fpc_csr;		// read on return when sc_used_math says so
	u32 sc_fpc_eir;
	u32 sc_used_math;	// USED_*
	u32 sc_dsp;		// DSP control, with the DSP extension only
	u32 sc_pad;
	u64 sc_mdhi;
	u64 sc_mdlo;
	u32 sc_hi1, sc_lo1, sc_hi2, sc_lo2, sc_hi3, sc_lo3;	// DSP accumulators
};

// The used-math word of a sigcontext.
constexpr u32 USED_FP = 0x1;		// FP context in use
constexpr u32 USED_FR1 = 0x2;		// 64-bit FP registers
constexpr u32 USED_HYBRID_FPRS = 0x4;	// hybrid FP registers
constexpr u32 USED_EXTCONTEXT = 0x8;	// an extended context follows the mask

// Extended contexts after the frame's mask: records that start with a magic
// and a size; the end record closes the list.
constexpr u32 END_EXTCONTEXT_MAGIC = 0x78454e44;	// "xEND"
constexpr u32 MSA_EXTCONTEXT_MAGIC = 0x784d5341;	// "xMSA"
struct extcontext {
	u32 magic;
	u32 size;
};

struct ucontext {
	u32 uc_flags;		// written 0
	u32 uc_link;		// written 0
	sigaltstack_record uc_stack;
	sigcontext uc_mcontext;
	sigset uc_sigmask;
};

// setup_frame's frame, for handlers without SA_SIGINFO.
struct sigframe {
	u32 sf_ass[4];		// the handler call's argument save area
	u32 sf_pad[2];
	sigcontext sf_sc;
	sigset sf_mask;	// the blocked set to restore
	// extended contexts follow
};

// setup_rt_frame's frame, for SA_SIGINFO handlers.
struct rt_sigframe {
	u32 rs_ass[4];
	u32 rs_pad[2];
	user_siginfo rs_info;
	ucontext rs_uc;
	// extended contexts follow
};

static_assert(sizeof(sigcontext) == 592);
static_assert(__builtin_offsetof(sigcontext, sc_pc) == 8);
static_assert(__builtin_offsetof(sigcontext, sc_regs) == 16);
static_assert(__builtin_offsetof(sigcontext, sc_fpregs) == 272);
static_assert(__builtin_offsetof(sigcontext, sc_acx) == 528);
static_assert(__builtin_offsetof(sigcontext, sc_fpc_csr) == 532);
static_assert(__builtin_offsetof(sigcontext, sc_fpc_eir) == 536);
static_assert(__builtin_offsetof(sigcontext, sc_used_math) == 540);
static_assert(__builtin_offsetof(sigcontext, sc_dsp) == 544);
static_assert(__builtin_offsetof(sigcontext, sc_mdhi) == 552);
static_assert(__builtin_offsetof(sigcontext, sc_mdlo) == 560);
static_assert(__builtin_offsetof(sigcontext, sc_hi1) == 568);
static_assert(__builtin_offsetof(sigcontext, sc_lo3) == 588);

static_assert(sizeof(sigframe) == 632);
static_assert(__builtin_offsetof(sigframe, sf_sc) == 24);
static_assert(__builtin_offsetof(sigframe, sf_mask) == 616);

static_assert(sizeof(rt_sigframe) == 784);
static_assert(__builtin_offsetof(rt_sigframe, rs_info) == 24);
static_assert(__builtin_offsetof(rt_sigframe, rs_uc) == 152);
static_assert(__builtin_offsetof(rt_sigframe, rs_uc.uc_flags) == 152);
static_assert(__builtin_offsetof(rt_sigframe, rs_uc.uc_link) == 156);
static_assert(__builtin_offsetof(rt_sigframe, rs_uc.uc_stack) == 160);
static_assert(__builtin_offsetof(rt_sigframe, rs_uc.uc_mcontext) == 176);
static_assert(__builtin_offsetof(rt_sigframe, rs_uc.uc_sigmask) == 768);

// Extended contexts start right after the mask, at the same distance from the
// sigcontext in both frames.
constexpr unsigned long SIGCONTEXT_EXTCONTEXT = 608;
static_assert(__builtin_offsetof(sigframe, sf_sc) + SIGCONTEXT_EXTCONTEXT == sizeof(sigframe));
static_assert(__builtin_offsetof(rt_sigframe, rs_uc.uc_mcontext) + SIGCONTEXT_EXTCONTEXT ==
	      sizeof(rt_sigframe));

// The old sigaction call's record on this ABI: flags, handler and a 16-byte
// mask of which only the first word counts.
struct mips_old_sigaction {
	u32 sa_flags;
	u32 sa_handler;
	u32 sa_mask[4];
};
static_assert(sizeof(mips_old_sigaction) == 24);

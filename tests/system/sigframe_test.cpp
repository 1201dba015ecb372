// Signal frames as a program sees them: every register comes back through
// sigreturn, a handler may move the resume address, the frame's arguments and
// placement, the alternate stack, and bad frames on the way back. Cases whose
// outcome is a signal run in a child (init cannot be killed).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "proc_helpers.h"

namespace {

// The signal-frame records of this ABI.
struct user_sigcontext {
	uint32_t sc_regmask;
	uint32_t sc_status;
	uint64_t sc_pc;
	uint64_t sc_regs[32];
	uint64_t sc_fpregs[32];
	uint32_t sc_acx;
	uint32_t sc_fpc_csr;
	uint32_t sc_fpc_eir;
	uint32_t sc_used_math;
	uint32_t sc_dsp;
	uint32_t sc_pad;
	uint64_t sc_mdhi;
	uint64_t sc_mdlo;
	uint32_t sc_acc[6];
};
static_assert(sizeof(user_sigcontext) == 592);

struct user_ucontext {
	uint32_t uc_flags;
	uint32_t uc_link;
	user_stack uc_stack;
	user_sigcontext uc_mcontext;
	uint32_t uc_sigmask[4];
};
static_assert(__builtin_offsetof(user_ucontext, uc_mcontext) == 24);
static_assert(sizeof(user_ucontext) == 632);

// Offsets of the frames (from the frame's lowest address).
constexpr uintptr_t RT_FRAME_INFO = 24;
constexpr uintptr_t RT_FRAME_SIZE = 784;
constexpr uintptr_t SIGCONTEXT_EXT = 608;	// extended contexts after the mask

int set_action(int sig, uintptr_t handler, unsigned int flags, const uint32_t *mask = nullptr)
{
	user_sigaction act = {};
	act.sa_flags = flags;
	act.sa_handler = handler;
	if (mask)
		memcpy(act.sa_mask, mask, sizeof(act.sa_mask));
	return static_cast<int>(sc_rt_sigaction(sig, &act, nullptr, 16));
}

template <typename F> int set_handler(int sig, F *fn, unsigned int flags)
{
	return set_action(sig, reinterpret_cast<uintptr_t>(fn), flags);
}

int raise_sig(int sig)
{
	return static_cast<int>(sc_kill(sc_getpid(), sig));
}

// ---- Every register through a signal and sigreturn --------------------------

volatile int loop_hits;

void count_hit(int)
{
	// Clobber what the compiler may keep: the multiply unit and temporaries.
	volatile unsigned int a = 0x12345678, b = 0x9abcdef0;
	volatile unsigned long long p = static_cast<unsigned long long>(a) * b;
	(void)p;
	loop_hits = loop_hits + 1;
}

// The values the loop holds in each register (r0, k0, k1 and sp excepted;
// r1 holds the address of the hit counter, r2 its last value).
constexpr uint32_t pattern(int r) { return 0x5a000000u | (static_cast<uint32_t>(r) << 16) | 0xa5a5u; }
constexpr uint32_t HI_PATTERN = 0x0badf00d;
constexpr uint32_t LO_PATTERN = 0xdeadbeef;

uint32_t saved_regs[34];	// r0-r31, hi, lo after the loop
uint32_t saved_sp;

// Sets every register, spins until the handler has counted a hit, then stores
// them all. The signal arrives in the loop, between any two instructions.
__attribute__((noinline)) void register_loop()
{
	__asm__ __volatile__(
		".set push\n\t.set noreorder\n\t.set noat\n\t"
		"addiu $sp, $sp, -48\n\t"
		"sw $16, 0($sp)\n\tsw $17, 4($sp)\n\tsw $18, 8($sp)\n\tsw $19, 12($sp)\n\t"
		"sw $20, 16($sp)\n\tsw $21, 20($sp)\n\tsw $22, 24($sp)\n\tsw $23, 28($sp)\n\t"
		"sw $28, 32($sp)\n\tsw $30, 36($sp)\n\tsw $31, 40($sp)\n\t"
		"la $8, %[sp_slot]\n\tsw $sp, 0($8)\n\t"
		"li $2, 0x0badf00d\n\tmthi $2\n\tli $2, 0xdeadbeef\n\tmtlo $2\n\t"
#define SET(r) "li $" #r ", %[p" #r "]\n\t"
		SET(3) SET(4) SET(5) SET(6) SET(7) SET(8) SET(9) SET(10) SET(11) SET(12)
		SET(13) SET(14) SET(15) SET(16) SET(17) SET(18) SET(19) SET(20) SET(21)
		SET(22) SET(23) SET(24) SET(25) SET(28) SET(30) SET(31)
#undef SET
		"la $1, %[hits]\n\t"
		"1: lw $2, 0($1)\n\t"
		"beqz $2, 1b\n\t"
		" nop\n\t"
		// Store everything: $2 (the count) first frees a base register.
		"la $2, %[regs]\n\t"
		"sw $1, 4($2)\n\tsw $3, 12($2)\n\tsw $4, 16($2)\n\tsw $5, 20($2)\n\t"
		"sw $6, 24($2)\n\tsw $7, 28($2)\n\tsw $8, 32($2)\n\tsw $9, 36($2)\n\t"
		"sw $10, 40($2)\n\tsw $11, 44($2)\n\tsw $12, 48($2)\n\tsw $13, 52($2)\n\t"
		"sw $14, 56($2)\n\tsw $15, 60($2)\n\tsw $16, 64($2)\n\tsw $17, 68($2)\n\t"
		"sw $18, 72($2)\n\tsw $19, 76($2)\n\tsw $20, 80($2)\n\tsw $21, 84($2)\n\t"
		"sw $22, 88($2)\n\tsw $23, 92($2)\n\tsw $24, 96($2)\n\tsw $25, 100($2)\n\t"
		"sw $28, 112($2)\n\tsw $29, 116($2)\n\tsw $30, 120($2)\n\tsw $31, 124($2)\n\t"
		"mfhi $3\n\tsw $3, 128($2)\n\tmflo $3\n\tsw $3, 132($2)\n\t"
		"lw $16, 0($sp)\n\tlw $17, 4($sp)\n\tlw $18, 8($sp)\n\tlw $19, 12($sp)\n\t"
		"lw $20, 16($sp)\n\tlw $21, 20($sp)\n\tlw $22, 24($sp)\n\tlw $23, 28($sp)\n\t"
		"lw $28, 32($sp)\n\tlw $30, 36($sp)\n\tlw $31, 40($sp)\n\t"
		"addiu $sp, $sp, 48\n\t"
		".set pop"
		:
		: [hits] "i"(&loop_hits), [regs] "i"(saved_regs), [sp_slot] "i"(&saved_sp),
		  [p3] "i"(pattern(3)), [p4] "i"(pattern(4)), [p5] "i"(pattern(5)), [p6] "i"(pattern(6)),
		  [p7] "i"(pattern(7)), [p8] "i"(pattern(8)), [p9] "i"(pattern(9)), [p10] "i"(pattern(10)),
		  [p11] "i"(pattern(11)), [p12] "i"(pattern(12)), [p13] "i"(pattern(13)),
		  [p14] "i"(pattern(14)), [p15] "i"(pattern(15)), [p16] "i"(pattern(16)),
		  [p17] "i"(pattern(17)), [p18] "i"(pattern(18)), [p19] "i"(pattern(19)),
		  [p20] "i"(pattern(20)), [p21] "i"(pattern(21)), [p22] "i"(pattern(22)),
		  [p23] "i"(pattern(23)), [p24] "i"(pattern(24)), [p25] "i"(pattern(25)),
		  [p28] "i"(pattern(28)), [p30] "i"(pattern(30)), [p31] "i"(pattern(31))
		: "memory", "$1", "$2", "$3", "$4", "$5", "$6", "$7", "$8", "$9", "$10", "$11", "$12",
		  "$13", "$14", "$15", "$24", "$25", "hi", "lo");
}

void register_child()
{
	if (set_handler(SIGUSR1, count_hit, 0))
		_exit(100);
	// Tell the parent the loop is about to start.
	if (sc_kill(sc_getppid(), SIGUSR2))
		_exit(101);
	register_loop();
	for (int r = 3; r < 32; r++) {
		if (r == 26 || r == 27 || r == 29)
			continue;
		if (saved_regs[r] != pattern(r))
			_exit(r);
	}
	if (saved_regs[1] != reinterpret_cast<uintptr_t>(&loop_hits))
		_exit(1);
	if (saved_regs[29] != saved_sp)
		_exit(29);
	if (saved_regs[32] != HI_PATTERN)
		_exit(32);
	if (saved_regs[33] != LO_PATTERN)
		_exit(33);
	_exit(0);
}

volatile int child_ready;
void note_ready(int) { child_ready = 1; }

TEST(SigFrame, EveryRegisterComesBack)
{
	ASSERT_EQ(set_handler(SIGUSR2, note_ready, 0), 0);
	child_ready = 0;
	long pid = sc_fork();
	if (pid == 0)
		register_child();
	ASSERT_GT(pid, 0);
	while (!child_ready)
		sc_sched_yield();
	// A few rounds for the child to enter the loop; a signal that came early
	// still checks the registers, only less of the loop.
	for (int i = 0; i < 3; i++)
		sc_sched_yield();
	ASSERT_EQ(sc_kill(pid, SIGUSR1), 0);
	int status = -1;
	ASSERT_EQ(sc_wait4(pid, &status, 0, nullptr), pid);
	EXPECT_EQ(status, 0) << "exit code = the first register that differed";
}

// ---- A handler moves the resume address -------------------------------------

volatile int after_break;

void skip_break_plain(int sig, int, user_sigcontext *sc)
{
	if (sig == SIGTRAP)
		sc->sc_pc += 4;
}

void skip_break_info(int sig, user_siginfo *info, user_ucontext *uc)
{
	if (sig == SIGTRAP && info->si_signo == SIGTRAP)
		uc->uc_mcontext.sc_pc += 4;
}

__attribute__((noinline)) void hit_break()
{
	after_break = 0;
	__asm__ __volatile__("break 0\n\tnop" ::: "memory");
	after_break = 1;
}

TEST(SigFrame, HandlerMovesPc)
{
	static const struct {
		const char *what;
		uintptr_t handler;
		unsigned int flags;
	} cases[] = {
		{ "plain handler, sigcontext in a2", reinterpret_cast<uintptr_t>(skip_break_plain), 0 },
		{ "SA_SIGINFO handler, ucontext in a2", reinterpret_cast<uintptr_t>(skip_break_info), SA_SIGINFO },
	};
	for (auto &c : cases) {
		ASSERT_EQ(set_action(SIGTRAP, c.handler, c.flags), 0) << c.what;
		hit_break();
		EXPECT_EQ(after_break, 1) << c.what;
	}
	set_action(SIGTRAP, 0, 0);
}

// ---- The SA_SIGINFO frame's arguments and placement -------------------------

struct seen_frame {
	int sig;
	uintptr_t info, uc, sp_at_signal, handler_local;
	int32_t si_signo, si_pid;
	uint32_t uc_flags, uc_link, mask0;
	uintptr_t ss_sp;
	uint32_t ss_size;
} seen;

void record_frame(int sig, user_siginfo *info, user_ucontext *uc)
{
	int local = 0;
	seen.sig = sig;
	seen.info = reinterpret_cast<uintptr_t>(info);
	seen.uc = reinterpret_cast<uintptr_t>(uc);
	seen.sp_at_signal = static_cast<uintptr_t>(uc->uc_mcontext.sc_regs[29]);
	seen.handler_local = reinterpret_cast<uintptr_t>(&local);
	seen.si_signo = info->si_signo;
	seen.si_pid = info->si_pid;
	seen.uc_flags = uc->uc_flags;
	seen.uc_link = uc->uc_link;
	seen.mask0 = uc->uc_sigmask[0];
	seen.ss_sp = uc->uc_stack.ss_sp;
	seen.ss_size = uc->uc_stack.ss_size;
}

TEST(SigFrame, RtFrameArguments)
{
	ASSERT_EQ(set_handler(SIGUSR1, record_frame, SA_SIGINFO), 0);
	// The blocked set before the handler is what the frame must restore.
	uint32_t block[4] = { 1u << (SIGUSR2 - 1), 0, 0, 0 }, old[4];
	ASSERT_EQ(sc_rt_sigprocmask(SIG_BLOCK, block, old, 16), 0);
	memset(&seen, 0, sizeof(seen));
	ASSERT_EQ(raise_sig(SIGUSR1), 0);
	EXPECT_EQ(seen.sig, SIGUSR1);
	EXPECT_EQ(seen.si_signo, SIGUSR1);
	EXPECT_EQ(seen.si_pid, sc_getpid());
	// a1 and a2 point into one frame: siginfo at +24, ucontext at +152.
	EXPECT_EQ(seen.uc - seen.info, 128u);
	uintptr_t frame = seen.info - RT_FRAME_INFO;
	EXPECT_EQ(frame % 8, 0u);
	EXPECT_LE(frame + RT_FRAME_SIZE, seen.sp_at_signal - 32) << "at least 32 bytes below sp";
	EXPECT_LT(seen.handler_local, frame) << "the handler runs below its frame";
	EXPECT_EQ(seen.uc_flags, 0u);
	EXPECT_EQ(seen.uc_link, 0u);
	EXPECT_EQ(seen.mask0, 1u << (SIGUSR2 - 1));
	EXPECT_EQ(seen.ss_sp, 0u) << "no alternate stack";
	EXPECT_EQ(seen.ss_size, 0u);
	// sigreturn put the blocked set back.
	uint32_t now[4];
	ASSERT_EQ(sc_rt_sigprocmask(SIG_BLOCK, nullptr, now, 16), 0);
	EXPECT_EQ(now[0], 1u << (SIGUSR2 - 1));
	ASSERT_EQ(sc_rt_sigprocmask(SIG_SETMASK, old, nullptr, 16), 0);
	set_action(SIGUSR1, 0, 0);
}

// ---- The alternate stack ----------------------------------------------------

alignas(16) char alt_stack[16384];

TEST(SigFrame, HandlerOnAlternateStack)
{
	user_stack ss = { reinterpret_cast<uintptr_t>(alt_stack), sizeof(alt_stack), 0 };
	ASSERT_EQ(sc_sigaltstack(&ss, nullptr), 0);
	ASSERT_EQ(set_handler(SIGUSR1, record_frame, SA_SIGINFO | SA_ONSTACK), 0);
	memset(&seen, 0, sizeof(seen));
	ASSERT_EQ(raise_sig(SIGUSR1), 0);
	uintptr_t lo = reinterpret_cast<uintptr_t>(alt_stack), hi = lo + sizeof(alt_stack);
	EXPECT_GE(seen.info, lo);
	EXPECT_LE(seen.info - RT_FRAME_INFO + RT_FRAME_SIZE, hi);
	EXPECT_GE(seen.handler_local, lo);
	EXPECT_LT(seen.handler_local, hi);
	// The frame describes the alternate stack.
	EXPECT_EQ(seen.ss_sp, lo);
	EXPECT_EQ(seen.ss_size, sizeof(alt_stack));

	// Without SA_ONSTACK the handler stays on the ordinary stack.
	ASSERT_EQ(set_handler(SIGUSR1, record_frame, SA_SIGINFO), 0);
	ASSERT_EQ(raise_sig(SIGUSR1), 0);
	EXPECT_TRUE(seen.info < lo || seen.info >= hi);

	ss.ss_flags = SS_DISABLE;
	ASSERT_EQ(sc_sigaltstack(&ss, nullptr), 0);
	set_action(SIGUSR1, 0, 0);
}

volatile int nest_depth;

void nest_deeper(int sig, user_siginfo *, user_ucontext *)
{
	nest_depth = nest_depth + 1;
	// Each nested frame goes below the last on the same alternate stack until
	// one no longer fits.
	if (nest_depth < 64)
		raise_sig(sig);
}

uintptr_t nest_frames[2];

void nest_once(int sig, user_siginfo *info, user_ucontext *)
{
	int depth = nest_depth;
	nest_depth = depth + 1;
	nest_frames[depth] = reinterpret_cast<uintptr_t>(info);
	if (depth == 0)
		raise_sig(sig);
}

TEST(SigFrame, NestedSignalStaysOnAlternateStack)
{
	user_stack ss = { reinterpret_cast<uintptr_t>(alt_stack), sizeof(alt_stack), 0 };
	ASSERT_EQ(sc_sigaltstack(&ss, nullptr), 0);
	ASSERT_EQ(set_handler(SIGUSR1, nest_once, SA_SIGINFO | SA_ONSTACK | SA_NODEFER), 0);
	nest_depth = 0;
	ASSERT_EQ(raise_sig(SIGUSR1), 0);
	ASSERT_EQ(nest_depth, 2);
	uintptr_t lo = reinterpret_cast<uintptr_t>(alt_stack);
	EXPECT_GE(nest_frames[1], lo);
	EXPECT_LT(nest_frames[1], nest_frames[0]) << "the inner frame goes below the outer one";
	EXPECT_LE(nest_frames[0] - RT_FRAME_INFO + RT_FRAME_SIZE, lo + sizeof(alt_stack));
	ss.ss_flags = SS_DISABLE;
	ASSERT_EQ(sc_sigaltstack(&ss, nullptr), 0);
	set_action(SIGUSR1, 0, 0);
}

void overflow_child()
{
	static char small[2048];
	user_stack ss = { reinterpret_cast<uintptr_t>(small), sizeof(small), 0 };
	if (sc_sigaltstack(&ss, nullptr))
		_exit(100);
	if (set_handler(SIGUSR1, nest_deeper, SA_SIGINFO | SA_ONSTACK | SA_NODEFER))
		_exit(101);
	raise_sig(SIGUSR1);
	_exit(nest_depth == 64 ? 102 : 103);	// the stack never overflowed
}

TEST(SigFrame, AlternateStackOverflowKills)
{
	if (getenv("VORNA_PEER"))
		GTEST_SKIP() << "the emulator lets frames run off the alternate stack";
	EXPECT_EQ(in_child(overflow_child), killed_by(SIGSEGV));
}

// ---- Bad frames on the way back ----------------------------------------------

void sigreturn_unmapped_child()
{
	// The frame is read at sp: an address nothing maps.
	__asm__ __volatile__(".set push\n\t.set noreorder\n\t"
			     "li $sp, 0x1000\n\tli $2, %0\n\tsyscall\n\t.set pop" ::"i"(__NR_sigreturn));
}

void rt_sigreturn_kernel_frame_child()
{
	// A frame that runs into kernel space (the entry itself refuses an sp
	// within 32 bytes of it).
	__asm__ __volatile__(".set push\n\t.set noreorder\n\t"
			     "li $sp, 0x7fffff00\n\tli $2, %0\n\tsyscall\n\t.set pop" ::"i"(__NR_rt_sigreturn));
}

TEST(SigFrame, BadFrameOnSigreturn)
{
	EXPECT_EQ(in_child(sigreturn_unmapped_child), killed_by(SIGSEGV)) << "sigreturn, unmapped frame";
	EXPECT_EQ(in_child(rt_sigreturn_kernel_frame_child), killed_by(SIGSEGV)) << "rt_sigreturn, frame reaching kernel space";
}

// A handler that leaves an extended context of the given magic after its
// frame's mask; the frame's end lies in the gap kept above every frame.
uint32_t ext_magic;

void add_extcontext(int, user_siginfo *, user_ucontext *uc)
{
	uc->uc_mcontext.sc_used_math |= 0x8;
	memcpy(reinterpret_cast<char *>(&uc->uc_mcontext) + SIGCONTEXT_EXT, &ext_magic, sizeof(ext_magic));
}

void extcontext_child()
{
	if (set_handler(SIGUSR1, add_extcontext, SA_SIGINFO))
		_exit(100);
	raise_sig(SIGUSR1);
	_exit(0);
}

TEST(SigFrame, ExtendedContextOnSigreturn)
{
	if (getenv("VORNA_PEER"))
		GTEST_SKIP() << "the emulator reads no extended contexts";
	static const struct {
		const char *what;
		uint32_t magic;
		int status;
	} cases[] = {
		{ "end record: nothing to restore", 0x78454e44, 0 },
		{ "MSA context: not supported", 0x784d5341, killed_by(SIGSYS) },
		{ "unknown record: a bad frame", 0x12345678, killed_by(SIGSEGV) },
	};
	for (auto &c : cases) {
		ext_magic = c.magic;
		EXPECT_EQ(in_child(extcontext_child), c.status) << c.what;
	}
}

} // namespace

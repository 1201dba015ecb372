// Signal frames on a simulated user stack (qemu-mips: 32-bit big-endian words,
// user addresses below 0x80000000): what the frame builders write and where,
// the handler call they set up, the way back through restore_sigcontext, the
// restart table of interrupted calls, and where get_sigframe puts a frame.
// The generic signal code the frames call is faked here.
#include <gtest/gtest.h>

#include <arch/abi.h>
#include <arch/cpu-info.h>
#include <arch/ptrace.h>
#include <arch/sigcontext.h>
#include <arch/thread_info.h>
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/mm.h>
#include <vorna/restart_record.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>

#include "arch/mips/kernel/internals.h"

cpu_info_record cpu_data[NR_CPUS];
mips_vdso_image vdso_image_record = { 8192, nullptr, 0x1228, 0x1220, nullptr };

// ---- The generic signal code, faked -----------------------------------------

namespace {

signal_delivery next_delivery;
bool have_delivery;
int setup_done_calls, setup_done_failed, restore_mask_calls;
const siginfo *copied_info;

} // namespace

long do_no_restart_syscall(restart_record *) { return -EINTR; }

bool get_signal(signal_delivery *ksig)
{
	if (!have_delivery)
		return false;
	*ksig = next_delivery;
	return true;
}

void signal_setup_done(int failed, signal_delivery *, int)
{
	setup_done_calls++;
	setup_done_failed = failed;
}

void restore_saved_sigmask() { restore_mask_calls++; }

int copy_siginfo_to_user(user_siginfo __user *to, const siginfo *from)
{
	copied_info = from;
	user_siginfo rec = {};
	rec.info = *from;
	return copy_to_user(to, &rec, sizeof(rec)) ? -EFAULT : 0;
}

int __save_altstack(sigaltstack_record __user *uss, unsigned long sp)
{
	task_struct *t = get_current();
	sigaltstack_record rec = { t->altstack_base, t->altstack_size,
				   static_cast<int>(on_sig_stack(sp) ? SS_ONSTACK : 0) };
	return copy_to_user(uss, &rec, sizeof(rec)) ? -EFAULT : 0;
}

bool on_sig_stack(unsigned long sp)
{
	task_struct *t = get_current();

	if (t->altstack_flags & SS_AUTODISARM)
		return false;
	return sp > t->altstack_base && sp - t->altstack_base <= t->altstack_size;
}

void force_sig(int) {}
void set_current_blocked(sigset *) {}
int do_sigaction(int, sigaction *, sigaction *) { return 0; }
extern "C" long sys_rt_sigsuspend(sigset __user *, size_t) { return -EINTR; }

namespace {

constexpr unsigned long TRAMPOLINE = 0x7fff8220;
constexpr unsigned long HANDLER = 0x00400120;

// A user stack in the test's own memory; frames go below its top.
alignas(64) unsigned char stack_mem[8192];

unsigned long stack_top() { return reinterpret_cast<unsigned long>(stack_mem + sizeof(stack_mem)); }

void fill_regs(pt_regs *regs, unsigned long sp)
{
	memset(regs, 0, sizeof(*regs));
	for (int i = 1; i < 32; i++)
		regs->regs[i] = 0x01010000u * static_cast<unsigned int>(i) + 0x55;
	regs->regs[29] = sp;
	regs->hi = 0x0badf00d;
	regs->lo = 0xdeadbeef;
	regs->c0_epc = 0x00400800;
	regs->c0_status = 0x0000ff13;
}

signal_delivery delivery(int sig, unsigned int flags)
{
	signal_delivery k = {};
	k.sig = sig;
	k.ka.sa_flags = flags;
	k.ka.sa_handler = HANDLER;
	k.info.si_signo = sig;
	k.info.si_code = SI_USER;
	k.info.fields.kill.pid = 42;
	return k;
}

void reset_task()
{
	task_struct *t = get_current();
	t->altstack_base = 0;
	t->altstack_size = 0;
	t->altstack_flags = 0;
	t->flags &= ~TASK_USED_MATH;
	current_thread_info()->flags = 0;
	cpu_data[0].icache.line_size = 32;
	test_user_fault_from(nullptr);
}

u32 word_at(unsigned long addr)
{
	u32 v;
	memcpy(&v, reinterpret_cast<void *>(addr), 4);
	return v;
}

u64 slot_at(unsigned long addr)
{
	u64 v;
	memcpy(&v, reinterpret_cast<void *>(addr), 8);
	return v;
}

// ---- Frames -------------------------------------------------------------------

TEST(SigFrame, PlainFrame)
{
	reset_task();
	memset(stack_mem, 0xcc, sizeof(stack_mem));
	pt_regs regs;
	fill_regs(&regs, stack_top());
	pt_regs before = regs;
	signal_delivery k = delivery(SIGUSR1, 0);
	sigset set = { { 0x11223344, 0x55667788, 0x99aabbcc, 0xddeeff00 } };

	ASSERT_EQ(setup_frame(reinterpret_cast<void *>(TRAMPOLINE), &k, &regs, &set), 0);
	unsigned long frame = regs.regs[29];
	// 632 bytes, at least 32 below the old sp, on an I-cache line.
	EXPECT_LE(frame + sizeof(sigframe), stack_top() - 32);
	EXPECT_EQ(frame % 32, 0u);

	unsigned long sc = frame + 24;
	EXPECT_EQ(word_at(sc + 0), 0xccccccccu) << "register mask not written";
	EXPECT_EQ(word_at(sc + 4), 0xccccccccu) << "status not written";
	EXPECT_EQ(slot_at(sc + 8), 0x00400800ull) << "pc";
	EXPECT_EQ(slot_at(sc + 16), 0ull) << "register 0";
	for (int i = 1; i < 32; i++)
		EXPECT_EQ(slot_at(sc + 16 + 8 * i), static_cast<u64>(static_cast<u32>(before.regs[i]))) << "register " << i;
	EXPECT_EQ(word_at(sc + 272), 0xccccccccu) << "FP registers not written";
	EXPECT_EQ(word_at(sc + 540), 0u) << "used-math word";
	EXPECT_EQ(slot_at(sc + 552), 0x0badf00dull) << "hi";
	EXPECT_EQ(slot_at(sc + 560), 0xdeadbeefull) << "lo";
	EXPECT_EQ(word_at(sc + 568), 0xccccccccu) << "no DSP: accumulators not written";
	EXPECT_EQ(memcmp(reinterpret_cast<void *>(frame + 616), &set, 16), 0) << "mask";

	// The handler call.
	EXPECT_EQ(regs.regs[4], static_cast<unsigned long>(SIGUSR1));
	EXPECT_EQ(regs.regs[5], 0u);
	EXPECT_EQ(regs.regs[6], sc);
	EXPECT_EQ(regs.regs[31], TRAMPOLINE);
	EXPECT_EQ(regs.regs[25], HANDLER);
	EXPECT_EQ(regs.c0_epc, HANDLER);
}

TEST(SigFrame, RtFrame)
{
	reset_task();
	memset(stack_mem, 0xcc, sizeof(stack_mem));
	task_struct *t = get_current();
	t->altstack_base = 0x10000000;
	t->altstack_size = 0x4000;
	pt_regs regs;
	fill_regs(&regs, stack_top());
	signal_delivery k = delivery(SIGUSR2, SA_SIGINFO);
	sigset set = { { 1, 2, 3, 4 } };

	ASSERT_EQ(setup_rt_frame(reinterpret_cast<void *>(TRAMPOLINE), &k, &regs, &set), 0);
	unsigned long frame = regs.regs[29];
	EXPECT_LE(frame + sizeof(rt_sigframe), stack_top() - 32);

	EXPECT_EQ(word_at(frame + 24), static_cast<u32>(SIGUSR2)) << "siginfo at +24";
	EXPECT_EQ(word_at(frame + 24 + 12), 42u) << "sender pid";
	EXPECT_EQ(word_at(frame + 24 + 32), 0u) << "the user record's zero tail";
	EXPECT_EQ(word_at(frame + 152), 0u) << "ucontext flags";
	EXPECT_EQ(word_at(frame + 156), 0u) << "ucontext link";
	EXPECT_EQ(word_at(frame + 160), 0x10000000u) << "alternate stack base";
	EXPECT_EQ(word_at(frame + 164), 0x4000u) << "alternate stack size";
	EXPECT_EQ(word_at(frame + 168), 0u) << "not on the alternate stack";
	EXPECT_EQ(slot_at(frame + 176 + 8), 0x00400800ull) << "sigcontext at +176";
	EXPECT_EQ(memcmp(reinterpret_cast<void *>(frame + 768), &set, 16), 0) << "mask at +768";

	EXPECT_EQ(regs.regs[4], static_cast<unsigned long>(SIGUSR2));
	EXPECT_EQ(regs.regs[5], frame + 24);
	EXPECT_EQ(regs.regs[6], frame + 152);
	EXPECT_EQ(regs.regs[31], TRAMPOLINE);
	EXPECT_EQ(regs.c0_epc, HANDLER);
}

TEST(SigFrame, UnwritableFrames)
{
	reset_task();
	signal_delivery k = delivery(SIGUSR1, SA_SIGINFO);
	sigset set = {};
	pt_regs regs;

	// Reaching into kernel space.
	fill_regs(&regs, 0x80000100);
	EXPECT_EQ(setup_frame(reinterpret_cast<void *>(TRAMPOLINE), &k, &regs, &set), -EFAULT);
	EXPECT_EQ(setup_rt_frame(reinterpret_cast<void *>(TRAMPOLINE), &k, &regs, &set), -EFAULT);
	EXPECT_EQ(regs.c0_epc, 0x00400800u) << "no handler call set up";

	// A stack that faults part way.
	fill_regs(&regs, stack_top());
	test_user_fault_from(stack_mem + sizeof(stack_mem) - 200);
	EXPECT_EQ(setup_frame(reinterpret_cast<void *>(TRAMPOLINE), &k, &regs, &set), -EFAULT);
	EXPECT_EQ(setup_rt_frame(reinterpret_cast<void *>(TRAMPOLINE), &k, &regs, &set), -EFAULT);
	test_user_fault_from(nullptr);
}

// ---- The way back ---------------------------------------------------------------

TEST(SigFrame, RestoreRoundTrip)
{
	reset_task();
	pt_regs regs;
	fill_regs(&regs, stack_top());
	pt_regs saved = regs;
	auto *sc = reinterpret_cast<sigcontext *>(stack_mem);
	ASSERT_EQ(setup_sigcontext(&regs, sc), 0);

	// The handler's registers are whatever it left.
	for (int i = 0; i < 32; i++)
		regs.regs[i] = 0xfeed0000u + static_cast<unsigned int>(i);
	regs.hi = regs.lo = 0;
	regs.c0_epc = 0x12345678;
	regs.c0_status = 0x13;
	sc->sc_status = 0xffffffff;	// ignored
	get_current()->restart_record.fn = nullptr;

	ASSERT_EQ(restore_sigcontext(&regs, sc), 0);
	for (int i = 1; i < 32; i++)
		EXPECT_EQ(regs.regs[i], saved.regs[i]) << "register " << i;
	EXPECT_EQ(regs.regs[0], 0xfeed0000u) << "register 0 never restored";
	EXPECT_EQ(regs.hi, saved.hi);
	EXPECT_EQ(regs.lo, saved.lo);
	EXPECT_EQ(regs.c0_epc, saved.c0_epc);
	EXPECT_EQ(regs.c0_status, 0x13u) << "status never taken from user memory";
	EXPECT_TRUE(get_current()->restart_record.fn == do_no_restart_syscall);
}

TEST(SigFrame, RestoreFpAndExtendedContexts)
{
	static const struct {
		const char *what;
		u32 used_math, csr, ext_magic;
		int result;
		u32 csr_after;
	} cases[] = {
		{ "no FP, no extension", 0, 0xffffffff, 0, 0, 0xffffffff },
		{ "FP, nothing pending", USED_FP, 0x00000f80, 0, 0, 0x00000f80 },
		{ "invalid-op enable and cause", USED_FP, (1u << 11) | (1u << 16), 0, SIGFPE, 1u << 11 },
		{ "unimplemented-op cause alone", USED_FP, 1u << 17, 0, SIGFPE, 0 },
		{ "cause without enable", USED_FP, 1u << 16, 0, 0, 1u << 16 },
		{ "end record", USED_EXTCONTEXT, 0, END_EXTCONTEXT_MAGIC, 0, 0 },
		{ "MSA record", USED_EXTCONTEXT, 0, MSA_EXTCONTEXT_MAGIC, SIGSYS, 0 },
		{ "unknown record", USED_EXTCONTEXT, 0, 0x12345678, -EINVAL, 0 },
	};
	reset_task();
	for (auto &c : cases) {
		pt_regs regs;
		fill_regs(&regs, stack_top());
		auto *sc = reinterpret_cast<sigcontext *>(stack_mem);
		ASSERT_EQ(setup_sigcontext(&regs, sc), 0);
		sc->sc_used_math = c.used_math;
		sc->sc_fpc_csr = c.csr;
		memcpy(reinterpret_cast<char *>(sc) + SIGCONTEXT_EXTCONTEXT, &c.ext_magic, 4);
		EXPECT_EQ(restore_sigcontext(&regs, sc), c.result) << c.what;
		EXPECT_EQ(sc->sc_fpc_csr, c.csr_after) << c.what;
		EXPECT_EQ(!!(get_current()->flags & TASK_USED_MATH), !!(c.used_math & USED_FP)) << c.what;
	}
	get_current()->flags &= ~TASK_USED_MATH;
}

TEST(SigFrame, RestoreFault)
{
	reset_task();
	pt_regs regs;
	fill_regs(&regs, stack_top());
	auto *sc = reinterpret_cast<sigcontext *>(stack_mem);
	ASSERT_EQ(setup_sigcontext(&regs, sc), 0);
	test_user_fault_from(reinterpret_cast<char *>(sc) + 100);
	EXPECT_EQ(restore_sigcontext(&regs, sc), -EFAULT);
	test_user_fault_from(nullptr);
}

// ---- Interrupted system calls -------------------------------------------------

TEST(SigFrame, RestartTable)
{
	constexpr unsigned long NR = 4003, A3 = 0x1000;	// read, its fourth argument
	constexpr unsigned long EPC = 0x00400804;	// after the syscall instruction
	static const struct {
		const char *what;
		bool handler;
		unsigned int sa_flags;
		unsigned long code;
		unsigned long v0, a3, epc;
	} cases[] = {
		// No handler runs: everything restarts, the restart block through 4253.
		{ "ERESTARTSYS, no handler", false, 0, ERESTARTSYS, NR, A3, EPC - 4 },
		{ "ERESTARTNOINTR, no handler", false, 0, ERESTARTNOINTR, NR, A3, EPC - 4 },
		{ "ERESTARTNOHAND, no handler", false, 0, ERESTARTNOHAND, NR, A3, EPC - 4 },
		{ "ERESTART_RESTARTBLOCK, no handler", false, 0, ERESTART_RESTARTBLOCK, 4253, A3, EPC - 4 },
		{ "other error, no handler", false, 0, EAGAIN, EAGAIN, 1, EPC },
		// A handler runs.
		{ "ERESTARTSYS without SA_RESTART", true, 0, ERESTARTSYS, EINTR, 1, EPC },
		{ "ERESTARTSYS with SA_RESTART", true, SA_RESTART, ERESTARTSYS, NR, A3, EPC - 4 },
		{ "ERESTARTNOINTR", true, 0, ERESTARTNOINTR, NR, A3, EPC - 4 },
		{ "ERESTARTNOHAND with SA_RESTART", true, SA_RESTART, ERESTARTNOHAND, EINTR, 1, EPC },
		{ "ERESTART_RESTARTBLOCK", true, SA_RESTART, ERESTART_RESTARTBLOCK, EINTR, 1, EPC },
	};
	for (auto &c : cases) {
		pt_regs regs;
		fill_regs(&regs, stack_top());
		regs.regs[0] = NR;	// the entry keeps the number of a failed call
		regs.regs[2] = c.code;
		regs.regs[7] = 1;
		regs.regs[26] = A3;
		regs.c0_epc = EPC;
		if (c.handler)
			settle_syscall_for_handler(&regs, c.sa_flags);
		else
			settle_syscall_no_handler(&regs, &mips_abi_o32);
		EXPECT_EQ(regs.regs[2], c.v0) << c.what;
		EXPECT_EQ(regs.regs[7], c.a3) << c.what;
		EXPECT_EQ(regs.c0_epc, c.epc) << c.what;
		EXPECT_EQ(regs.regs[0], 0u) << c.what;
	}

	// Not in a system call: nothing changes.
	pt_regs regs;
	fill_regs(&regs, stack_top());
	regs.regs[2] = ERESTARTSYS;
	settle_syscall_no_handler(&regs, &mips_abi_o32);
	settle_syscall_for_handler(&regs, SA_RESTART);
	EXPECT_EQ(regs.regs[2], static_cast<unsigned long>(ERESTARTSYS));
	EXPECT_EQ(regs.c0_epc, 0x00400800u);
}

// ---- Where a frame goes --------------------------------------------------------

TEST(SigFrame, GetSigframe)
{
	constexpr unsigned long ALT = 0x10000000, ALT_SIZE = 0x4000;
	static const struct {
		const char *what;
		unsigned long sp;
		bool altstack, autodisarm, onstack;
		u8 line;
		unsigned long size, frame;
	} cases[] = {
		{ "ordinary stack: 32 below sp, line aligned", 0x7fff1000, false, false, false, 32, 784, 0x7fff0cc0 },
		{ "64-byte lines", 0x7fff1000, false, false, false, 64, 632, 0x7fff0d40 },
		{ "unaligned sp", 0x7fff0ffd, false, false, false, 32, 632, 0x7fff0d60 },
		{ "SA_ONSTACK without an alternate stack", 0x7fff1000, false, false, true, 32, 784, 0x7fff0cc0 },
		{ "alternate stack configured, no SA_ONSTACK", 0x7fff1000, true, false, false, 32, 784, 0x7fff0cc0 },
		{ "SA_ONSTACK: top of the alternate stack", 0x7fff1000, true, false, true, 32, 784, 0x10003ce0 },
		{ "already on it: below the current sp", 0x10002000, true, false, true, 32, 784, 0x10001cc0 },
		{ "on it without SA_ONSTACK: still below sp", 0x10002000, true, false, false, 32, 784, 0x10001cc0 },
		{ "would overflow it", 0x10000100, true, false, true, 32, 784, ~0ul },
		{ "auto-disarm: always its top", 0x10002000, true, true, true, 32, 784, 0x10003ce0 },
		{ "auto-disarm: no overflow check", 0x10000100, true, true, true, 32, 784, 0x10003ce0 },
	};
	reset_task();
	task_struct *t = get_current();
	for (auto &c : cases) {
		t->altstack_base = c.altstack ? ALT : 0;
		t->altstack_size = c.altstack ? ALT_SIZE : 0;
		t->altstack_flags = c.autodisarm ? SS_AUTODISARM : 0;
		cpu_data[0].icache.line_size = c.line;
		pt_regs regs;
		fill_regs(&regs, c.sp);
		signal_delivery k = delivery(SIGUSR1, c.onstack ? SA_ONSTACK : 0);
		EXPECT_EQ(reinterpret_cast<unsigned long>(get_sigframe(&k, &regs, c.size)), c.frame) << c.what;
	}
	reset_task();
}

// ---- Delivery -------------------------------------------------------------------

TEST(SigFrame, DeliveryPicksFrameAndTrampoline)
{
	reset_task();
	mm_struct mm = {};
	mm.context.vdso_base = 0x7ffe0000;
	task_struct *t = get_current();
	mm_struct *old_mm = t->mm;
	t->mm = &mm;
	current_thread_info()->flags = WORK_HYBRID_FPREGS;
	mips_install_o32_abi();
	EXPECT_TRUE(t->thread.abi == &mips_abi_o32);
	EXPECT_EQ(current_thread_info()->flags, WORK_32BIT_FPREGS) << "32-bit FP registers, not hybrid";

	static const struct {
		const char *what;
		unsigned int flags;
		unsigned long ra, a1_off;
	} cases[] = {
		{ "plain handler", 0, 0x7ffe0000 + 0x1228, 0 },
		{ "SA_SIGINFO handler", SA_SIGINFO, 0x7ffe0000 + 0x1220, 24 },
	};
	for (auto &c : cases) {
		pt_regs regs;
		fill_regs(&regs, stack_top());
		regs.regs[0] = 4003;
		regs.regs[2] = ERESTARTSYS;
		next_delivery = delivery(SIGUSR1, c.flags);
		have_delivery = true;
		setup_done_calls = 0;
		setup_done_failed = -1;
		arch_do_signal_or_restart(&regs);
		EXPECT_EQ(setup_done_calls, 1) << c.what;
		EXPECT_EQ(setup_done_failed, 0) << c.what;
		EXPECT_EQ(regs.regs[31], c.ra) << c.what;
		EXPECT_EQ(regs.regs[5], c.a1_off ? regs.regs[29] + c.a1_off : 0) << c.what;
		EXPECT_EQ(regs.c0_epc, HANDLER) << c.what;
		// The interrupted call was answered before the frame saved it.
		auto *sc = reinterpret_cast<sigcontext *>(regs.regs[6] + (c.flags & SA_SIGINFO ? 24 : 0));
		EXPECT_EQ(sc->sc_regs[2], static_cast<u64>(EINTR)) << c.what;
	}

	// A frame that cannot be written is reported to the generic code.
	pt_regs regs;
	fill_regs(&regs, 0x80000100);
	next_delivery = delivery(SIGUSR1, 0);
	setup_done_calls = 0;
	arch_do_signal_or_restart(&regs);
	EXPECT_EQ(setup_done_calls, 1);
	EXPECT_EQ(setup_done_failed, -EFAULT);

	// No handler: the call restarts and the saved mask comes back.
	have_delivery = false;
	restore_mask_calls = 0;
	fill_regs(&regs, stack_top());
	regs.regs[0] = 4003;
	regs.regs[2] = ERESTARTNOHAND;
	arch_do_signal_or_restart(&regs);
	EXPECT_EQ(regs.regs[2], 4003u);
	EXPECT_EQ(regs.c0_epc, 0x00400800u - 4);
	EXPECT_EQ(restore_mask_calls, 1);

	t->mm = old_mm;
	t->thread.abi = nullptr;
}

TEST(SigFrame, SavedMaskGoesIntoTheFrame)
{
	reset_task();
	mm_struct mm = {};
	task_struct *t = get_current();
	mm_struct *old_mm = t->mm;
	t->mm = &mm;
	sigemptyset(&t->blocked);
	sigaddset(&t->blocked, SIGUSR2);
	sigemptyset(&t->restore_mask);
	sigaddset(&t->restore_mask, SIGINT);
	static const struct {
		const char *what;
		unsigned long work;
		int member;
	} cases[] = {
		{ "the blocked set", 0, SIGUSR2 },
		{ "the mask a temporary-mask call saved", WORK_RESTORE_SIGMASK, SIGINT },
	};
	for (auto &c : cases) {
		current_thread_info()->flags = c.work;
		pt_regs regs;
		fill_regs(&regs, stack_top());
		next_delivery = delivery(SIGUSR1, 0);
		have_delivery = true;
		arch_do_signal_or_restart(&regs);
		sigset saved;
		memcpy(&saved, reinterpret_cast<void *>(regs.regs[29] + 616), sizeof(saved));
		EXPECT_TRUE(sigismember(&saved, c.member)) << c.what;
		EXPECT_EQ(saved.sig[0], sigmask(c.member)) << c.what;
	}
	have_delivery = false;
	t->mm = old_mm;
	reset_task();
}

} // namespace

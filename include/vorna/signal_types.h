// Signal numbers, signal sets and the signal records of the o32 user ABI:
// what the task record embeds and what crosses the user boundary. The
// operations on them are in signal.h; the per-process records in
// signal_records.h.
#pragma once

#include <vorna/compiler.h>
#include <vorna/list.h>
#include <vorna/types.h>

#ifdef VORNA_HOSTED
// Host test builds: the C library's signal.h (which the test framework brings)
// defines many of these names as macros, some also as enumerators, and uses
// sigaction, sigset, sigpending, sigqueue and sigprocmask for its own functions
// and records. Take it first, drop its macros, and give ours other spellings
// where an enumerator or a function holds the name.
#include <signal.h>
#include <vorna/signal_hosted.h>
#endif

// Signals 1 to 128; 32 and up are the real-time signals.
constexpr int NSIGNALS = 128;
constexpr int NSIG_BPW = 32;			// signals per set word
constexpr int NSIG_WORDS = NSIGNALS / NSIG_BPW;
constexpr int SIGRTMIN = 32;

// The ordinary signals of this processor.
constexpr int SIGHUP = 1;
constexpr int SIGINT = 2;
constexpr int SIGQUIT = 3;
constexpr int SIGILL = 4;
constexpr int SIGTRAP = 5;
constexpr int SIGABRT = 6;
constexpr int SIGEMT = 7;
constexpr int SIGFPE = 8;
constexpr int SIGKILL = 9;
constexpr int SIGBUS = 10;
constexpr int SIGSEGV = 11;
constexpr int SIGSYS = 12;
constexpr int SIGPIPE = 13;
constexpr int SIGALRM = 14;
constexpr int SIGTERM = 15;
constexpr int SIGUSR1 = 16;
constexpr int SIGUSR2 = 17;
constexpr int SIGCHLD = 18;
constexpr int SIGPWR = 19;
constexpr int SIGWINCH = 20;
constexpr int SIGURG = 21;
constexpr int SIGIO = 22;
constexpr int SIGPOLL = SIGIO;
constexpr int SIGSTOP = 23;
constexpr int SIGTSTP = 24;
constexpr int SIGCONT = 25;
constexpr int SIGTTIN = 26;
constexpr int SIGTTOU = 27;
constexpr int SIGVTALRM = 28;
constexpr int SIGPROF = 29;
constexpr int SIGXCPU = 30;
constexpr int SIGXFSZ = 31;

// A signal set: signal n is bit (n-1) % 32 of word (n-1) / 32. The same 16
// bytes cross the user boundary.
struct sigset {
	u32 sig[NSIG_WORDS];
};
static_assert(sizeof(sigset) == 16);

// The bit of an ordinary signal within word 0.
constexpr u32 sigmask(int sig)
{
	return 1u << (sig - 1);
}

constexpr void sigemptyset(sigset *set)
{
	for (u32 &w : set->sig)
		w = 0;
}

constexpr void sigfillset(sigset *set)
{
	for (u32 &w : set->sig)
		w = ~0u;
}

constexpr void sigaddset(sigset *set, int sig)
{
	set->sig[(sig - 1) / NSIG_BPW] |= 1u << ((sig - 1) % NSIG_BPW);
}

constexpr void sigdelset(sigset *set, int sig)
{
	set->sig[(sig - 1) / NSIG_BPW] &= ~(1u << ((sig - 1) % NSIG_BPW));
}

constexpr bool sigismember(const sigset *set, int sig)
{
	return (set->sig[(sig - 1) / NSIG_BPW] >> ((sig - 1) % NSIG_BPW)) & 1;
}

constexpr bool sigisemptyset(const sigset *set)
{
	return !(set->sig[0] | set->sig[1] | set->sig[2] | set->sig[3]);
}

constexpr bool sigequalsets(const sigset *a, const sigset *b)
{
	return a->sig[0] == b->sig[0] && a->sig[1] == b->sig[1] && a->sig[2] == b->sig[2] &&
	       a->sig[3] == b->sig[3];
}

// r = a | b, a & b, a & ~b; r may be a or b.
constexpr void sigorsets(sigset *r, const sigset *a, const sigset *b)
{
	for (int i = 0; i < NSIG_WORDS; i++)
		r->sig[i] = a->sig[i] | b->sig[i];
}

constexpr void sigandsets(sigset *r, const sigset *a, const sigset *b)
{
	for (int i = 0; i < NSIG_WORDS; i++)
		r->sig[i] = a->sig[i] & b->sig[i];
}

constexpr void sigandnsets(sigset *r, const sigset *a, const sigset *b)
{
	for (int i = 0; i < NSIG_WORDS; i++)
		r->sig[i] = a->sig[i] & ~b->sig[i];
}

constexpr void signotset(sigset *set)
{
	for (u32 &w : set->sig)
		w = ~w;
}

// Word-0 masks of ordinary signals.
constexpr void sigaddsetmask(sigset *set, u32 mask)
{
	set->sig[0] |= mask;
}

constexpr void sigdelsetmask(sigset *set, u32 mask)
{
	set->sig[0] &= ~mask;
}

constexpr bool sigtestsetmask(const sigset *set, u32 mask)
{
	return set->sig[0] & mask;
}

// The set holding exactly the ordinary signals of mask.
constexpr void siginitset(sigset *set, u32 mask)
{
	sigemptyset(set);
	set->sig[0] = mask;
}

// Everything but the ordinary signals of mask.
constexpr void siginitsetinv(sigset *set, u32 mask)
{
	sigfillset(set);
	set->sig[0] = ~mask;
}

// The default classes of the ordinary signals (real-time signals are in none).
constexpr u32 SIG_KERNEL_ONLY_MASK = sigmask(SIGKILL) | sigmask(SIGSTOP);
constexpr u32 SIG_KERNEL_STOP_MASK = sigmask(SIGSTOP) | sigmask(SIGTSTP) | sigmask(SIGTTIN) | sigmask(SIGTTOU);
constexpr u32 SIG_KERNEL_IGNORE_MASK = sigmask(SIGCHLD) | sigmask(SIGWINCH) | sigmask(SIGURG) | sigmask(SIGCONT);
constexpr u32 SIG_KERNEL_COREDUMP_MASK = sigmask(SIGQUIT) | sigmask(SIGILL) | sigmask(SIGTRAP) |
					 sigmask(SIGABRT) | sigmask(SIGEMT) | sigmask(SIGFPE) |
					 sigmask(SIGBUS) | sigmask(SIGSEGV) | sigmask(SIGSYS) |
					 sigmask(SIGXCPU) | sigmask(SIGXFSZ);
// Raised by the faulting instruction itself; dequeued before all others.
constexpr u32 SYNCHRONOUS_MASK = sigmask(SIGILL) | sigmask(SIGTRAP) | sigmask(SIGFPE) | sigmask(SIGBUS) |
				 sigmask(SIGSEGV) | sigmask(SIGSYS);
static_assert(SIG_KERNEL_ONLY_MASK == 0x00400100);
static_assert(SIG_KERNEL_STOP_MASK == 0x06c00000);
static_assert(SIG_KERNEL_IGNORE_MASK == 0x011a0000);
static_assert(SIG_KERNEL_COREDUMP_MASK == 0x60000efc);
static_assert(SYNCHRONOUS_MASK == 0x00000e98);

constexpr bool sig_in_class(int sig, u32 mask)
{
	return sig >= 1 && sig < SIGRTMIN && (mask & sigmask(sig));
}
constexpr bool sig_kernel_only(int sig) { return sig_in_class(sig, SIG_KERNEL_ONLY_MASK); }
constexpr bool sig_kernel_stop(int sig) { return sig_in_class(sig, SIG_KERNEL_STOP_MASK); }
constexpr bool sig_kernel_ignore(int sig) { return sig_in_class(sig, SIG_KERNEL_IGNORE_MASK); }
constexpr bool sig_kernel_coredump(int sig) { return sig_in_class(sig, SIG_KERNEL_COREDUMP_MASK); }
constexpr bool sig_synchronous(int sig) { return sig_in_class(sig, SYNCHRONOUS_MASK); }

// Signal information codes: 0 and below come from users, positive ones from the kernel.
constexpr int SI_USER = 0;
constexpr int SI_KERNEL = 0x80;
constexpr int SI_QUEUE = -1;
constexpr int SI_TIMER = -3;
constexpr int SI_MESGQ = -4;
constexpr int SI_ASYNCIO = -2;
constexpr int SI_SIGIO = -5;
constexpr int SI_TKILL = -6;
constexpr int SI_DETHREAD = -7;
constexpr int SI_ASYNCNL = -60;

// Per-signal codes of kernel-generated signals, with each row's limit.
constexpr int ILL_ILLOPC = 1;
constexpr int ILL_ILLOPN = 2;
constexpr int ILL_ILLADR = 3;
constexpr int ILL_ILLTRP = 4;
constexpr int ILL_PRVOPC = 5;
constexpr int ILL_PRVREG = 6;
constexpr int ILL_COPROC = 7;
constexpr int ILL_BADSTK = 8;
constexpr int NSIGILL = 11;
constexpr int FPE_INTDIV = 1;
constexpr int FPE_INTOVF = 2;
constexpr int FPE_FLTDIV = 3;
constexpr int FPE_FLTOVF = 4;
constexpr int FPE_FLTUND = 5;
constexpr int FPE_FLTRES = 6;
constexpr int FPE_FLTINV = 7;
constexpr int FPE_FLTSUB = 8;
constexpr int NSIGFPE = 15;
constexpr int SEGV_MAPERR = 1;
constexpr int SEGV_ACCERR = 2;
constexpr int SEGV_BNDERR = 3;
constexpr int SEGV_PKUERR = 4;
constexpr int NSIGSEGV = 10;
constexpr int BUS_ADRALN = 1;
constexpr int BUS_ADRERR = 2;
constexpr int BUS_OBJERR = 3;
constexpr int BUS_MCEERR_AR = 4;
constexpr int BUS_MCEERR_AO = 5;
constexpr int NSIGBUS = 5;
constexpr int TRAP_BRKPT = 1;
constexpr int TRAP_TRACE = 2;
constexpr int TRAP_BRANCH = 3;
constexpr int TRAP_HWBKPT = 4;
constexpr int TRAP_UNK = 5;
constexpr int TRAP_PERF = 6;
constexpr int NSIGTRAP = 6;
constexpr int EMT_TAGOVF = 1;
constexpr int NSIGEMT = 1;
constexpr int CLD_EXITED = 1;
constexpr int CLD_KILLED = 2;
constexpr int CLD_DUMPED = 3;
constexpr int CLD_TRAPPED = 4;
constexpr int CLD_STOPPED = 5;
constexpr int CLD_CONTINUED = 6;
constexpr int NSIGCHLD = 6;
constexpr int POLL_IN = 1;
constexpr int POLL_OUT = 2;
constexpr int POLL_MSG = 3;
constexpr int POLL_ERR = 4;
constexpr int POLL_PRI = 5;
constexpr int POLL_HUP = 6;
constexpr int NSIGPOLL = 6;
constexpr int SYS_SECCOMP = 1;
constexpr int SYS_USER_DISPATCH = 2;
constexpr int NSIGSYS = 2;

// The kernel's signal information: the first 32 bytes of the user record.
// On this ABI the code comes before the error number.
struct siginfo {
	int si_signo;
	int si_code;
	int si_errno;
	union {
		struct {		// kill, tkill, SIGCHLD and real-time senders
			int pid;
			unsigned int uid;
			union {
				struct {	// SIGCHLD
					int status;
					s32 utime;	// clock ticks
					s32 stime;
				} chld;
				int value;	// queued value of real-time signals
			};
		} kill;
		struct {		// POSIX timers
			int tid;
			int overrun;
			int value;
		} timer;
		struct {		// SIGPOLL
			s32 band;
			int fd;
		} poll;
		struct {		// faults
			u32 addr;	// user address
			short addr_lsb;	// BUS_MCEERR_*: low bits of the address that are lost
		} fault;
		struct {		// SIGSYS
			u32 call_addr;
			int syscall;
			unsigned int arch;
		} sys;
		u8 bytes[20];
	} fields;
};
static_assert(sizeof(siginfo) == 32);
static_assert(offsetof(siginfo, si_code) == 4 && offsetof(siginfo, si_errno) == 8);
static_assert(offsetof(siginfo, fields.kill.pid) == 12 && offsetof(siginfo, fields.kill.uid) == 16);
static_assert(offsetof(siginfo, fields.kill.value) == 20 && offsetof(siginfo, fields.kill.chld.status) == 20);
static_assert(offsetof(siginfo, fields.kill.chld.utime) == 24 && offsetof(siginfo, fields.kill.chld.stime) == 28);
static_assert(offsetof(siginfo, fields.timer.overrun) == 16 && offsetof(siginfo, fields.timer.value) == 20);
static_assert(offsetof(siginfo, fields.poll.fd) == 16);
static_assert(offsetof(siginfo, fields.fault.addr) == 12 && offsetof(siginfo, fields.fault.addr_lsb) == 16);
static_assert(offsetof(siginfo, fields.sys.syscall) == 16 && offsetof(siginfo, fields.sys.arch) == 20);

// The 128-byte user record: the kernel's 32 bytes, then 96 bytes that are
// always zero on the way out.
constexpr size_t SI_MAX_SIZE = 128;
struct user_siginfo {
	siginfo info;
	u8 zero[SI_MAX_SIZE - sizeof(siginfo)];
};
static_assert(sizeof(user_siginfo) == SI_MAX_SIZE);

// Layout classes of a siginfo: which of the per-layout fields are meaningful.
enum siginfo_layout_class : int {
	SIL_KILL = 0,
	SIL_TIMER = 1,
	SIL_POLL = 2,
	SIL_FAULT = 3,
	SIL_FAULT_TRAPNO = 4,
	SIL_FAULT_MCEERR = 5,
	SIL_FAULT_BNDERR = 6,
	SIL_FAULT_PKUERR = 7,
	SIL_FAULT_PERF_EVENT = 8,
	SIL_CHLD = 9,
	SIL_RT = 10,
	SIL_SYS = 11,
};

// Special values where a siginfo pointer is expected: sent by a user kill
// (the kernel fills the record), or sent by the kernel. Anything from 2 up is
// a real record.
#define SENDER_NOINFO (static_cast<siginfo *>(nullptr))
#define SENDER_KERNEL (reinterpret_cast<siginfo *>(1))
static inline bool is_si_special(const siginfo *info)
{
	return reinterpret_cast<uintptr_t>(info) <= 1;
}

// Handler values of an action; every other value is a user function.
constexpr u32 SIG_DFL = 0;
constexpr u32 SIG_IGN = 1;
constexpr u32 KTHREAD_SIG_CATCH = 2;	// a kernel thread wants the signal; never called
constexpr u32 KTHREAD_SIG_KERNEL = 3;	// a kernel thread accepts it only when forced
constexpr u32 SIG_ERR = ~0u;

// Action flags.
constexpr unsigned int SA_NOCLDSTOP = 0x00000001;
constexpr unsigned int SA_SIGINFO = 0x00000008;
constexpr unsigned int SA_UNSUPPORTED = 0x00000400;	// never accepted: probes for unknown-bit clearing
constexpr unsigned int SA_EXPOSE_TAGBITS = 0x00000800;
constexpr unsigned int SA_NOCLDWAIT = 0x00010000;
constexpr unsigned int SA_ONSTACK = 0x08000000;
constexpr unsigned int SA_RESTART = 0x10000000;
constexpr unsigned int SA_NODEFER = 0x40000000;
constexpr unsigned int SA_RESETHAND = 0x80000000;
// The bits user space may set; all others are cleared on the way in and out.
constexpr unsigned int SA_UAPI_MASK = SA_NOCLDSTOP | SA_SIGINFO | SA_EXPOSE_TAGBITS | SA_NOCLDWAIT |
				      SA_ONSTACK | SA_RESTART | SA_NODEFER | SA_RESETHAND;
static_assert(SA_UAPI_MASK == 0xd8010809);
// Kernel-only: a forced fatal signal froze the action.
constexpr unsigned int ACTION_IMMUTABLE = 0x00800000;

// One signal's action; the same 24 bytes as the rt_sigaction user record.
struct sigaction {
	unsigned int sa_flags;
	u32 sa_handler;		// SIG_DFL, SIG_IGN, KTHREAD_SIG_* or a user function
	sigset sa_mask;
};
static_assert(sizeof(sigaction) == 24);
static_assert(offsetof(sigaction, sa_handler) == 4 && offsetof(sigaction, sa_mask) == 8);

// The alternate signal stack record (this ABI's order).
struct sigaltstack_record {
	u32 ss_sp;		// user address
	u32 ss_size;
	int ss_flags;
};
static_assert(sizeof(sigaltstack_record) == 12);
static_assert(offsetof(sigaltstack_record, ss_size) == 4 && offsetof(sigaltstack_record, ss_flags) == 8);
constexpr int SS_ONSTACK = 1;
constexpr int SS_DISABLE = 2;
constexpr unsigned int SS_AUTODISARM = 0x80000000u;
constexpr unsigned int SS_FLAG_BITS = SS_AUTODISARM;
constexpr unsigned int MINSIGSTKSZ = 2048;

// how of sigprocmask.
constexpr int SIG_BLOCK = 1;
constexpr int SIG_UNBLOCK = 2;
constexpr int SIG_SETMASK = 3;

// Pending signals: the set is the authority; the list (oldest first) carries
// the information records that could be queued.
struct sigpending {
	list_head list;		// of sigqueue entries
	sigset signal;
};

// What get_signal hands to the frame builder.
struct signal_delivery {
	sigaction ka;
	siginfo info;
	int sig;
};

// Job-control word of a task (task_struct.job_control).
constexpr unsigned int JOB_STOP_SIGMASK = 0xffff;	// signal of the group stop in progress
constexpr unsigned int JOB_STOP_DEQUEUED = 0x10000;
constexpr unsigned int JOB_STOP_PENDING = 0x20000;
constexpr unsigned int JOB_STOP_CONSUME = 0x40000;
constexpr unsigned int JOB_TRAP_STOP = 0x80000;
constexpr unsigned int JOB_TRAP_NOTIFY = 0x100000;
constexpr unsigned int JOB_TRAPPING = 0x200000;
constexpr unsigned int JOB_LISTENING = 0x400000;
constexpr unsigned int JOB_TRAP_FREEZE = 0x800000;
constexpr unsigned int JOB_TRACE_FROZEN = 0x1000000;
constexpr unsigned int JOB_STOPPED = 0x4000000;
constexpr unsigned int JOB_TRACED = 0x8000000;
constexpr unsigned int JOB_TRAPPING_BIT = 21;
constexpr unsigned int JOB_TRAP_MASK = JOB_TRAP_STOP | JOB_TRAP_NOTIFY;
constexpr unsigned int JOB_PENDING_MASK = JOB_STOP_PENDING | JOB_TRAP_MASK;
static_assert(JOB_TRAP_MASK == 0x180000 && JOB_PENDING_MASK == 0x1a0000);
static_assert(1u << JOB_TRAPPING_BIT == JOB_TRAPPING);

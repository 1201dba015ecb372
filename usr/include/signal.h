// Signals for user programs: numbers, action flags, mask operations, the
// alternate-stack flag, siginfo codes and the records the signal calls take.
// Values are this ABI's (MIPS o32); no libc behind them.
#pragma once

#include <stdint.h>

constexpr int SIGINT = 2;
constexpr int SIGTRAP = 5;
constexpr int SIGKILL = 9;
constexpr int SIGBUS = 10;
constexpr int SIGSEGV = 11;
constexpr int SIGSYS = 12;
constexpr int SIGUSR1 = 16;
constexpr int SIGUSR2 = 17;
constexpr int SIGCHLD = 18;
constexpr int SIGSTOP = 23;
constexpr int SIGRTMIN = 32;

constexpr unsigned int SA_SIGINFO = 0x00000008;
constexpr unsigned int SA_ONSTACK = 0x08000000;
constexpr unsigned int SA_RESTART = 0x10000000;
constexpr unsigned int SA_NODEFER = 0x40000000;
constexpr unsigned int SA_RESETHAND = 0x80000000;

// Handler values of user_sigaction::sa_handler.
constexpr uintptr_t SIG_DFL = 0;
constexpr uintptr_t SIG_IGN = 1;

// rt_sigprocmask's how.
constexpr int SIG_BLOCK = 1;
constexpr int SIG_UNBLOCK = 2;
constexpr int SIG_SETMASK = 3;

constexpr int SS_DISABLE = 2;

// si_code values.
constexpr int SI_USER = 0;
constexpr int SI_QUEUE = -1;
constexpr int SEGV_MAPERR = 1;
constexpr int SEGV_ACCERR = 2;
constexpr int CLD_EXITED = 1;
constexpr int CLD_KILLED = 2;

// rt_sigaction's record (flags first on this ABI); the mask is 128 signals.
struct user_sigaction {
	uint32_t sa_flags;
	uintptr_t sa_handler;
	uint32_t sa_mask[4];
};

// sigaltstack's record.
struct user_stack {
	uintptr_t ss_sp;
	uint32_t ss_size;
	int32_t ss_flags;
};

// The 128-byte signal-information record. Which member of each union holds
// depends on the signal: a fault gives si_addr, a sender si_pid and si_uid; a
// real-time signal carries si_value, a SIGCHLD (and waitid) the child's exit
// code or signal in si_status.
struct user_siginfo {
	int32_t si_signo;
	int32_t si_code;
	int32_t si_errno;
	union {
		int32_t si_pid;
		uintptr_t si_addr;
	};
	uint32_t si_uid;
	union {
		int32_t si_value;
		int32_t si_status;
	};
	uint8_t rest[104];
};
static_assert(sizeof(user_siginfo) == 128);
static_assert(__builtin_offsetof(user_siginfo, si_addr) == 12);
static_assert(__builtin_offsetof(user_siginfo, si_status) == 20);

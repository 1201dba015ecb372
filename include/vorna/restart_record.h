// The record an interrupted system call leaves in its task so that the restart
// call can continue it where it stopped.
#pragma once

#include <vorna/compiler.h>
#include <vorna/time64.h>
#include <vorna/types.h>

// How an interrupted sleep writes the remaining time back.
constexpr int COPYOUT_NONE = 0;		// not asked for
constexpr int COPYOUT_TIME64 = 1;	// 64-bit seconds layout
constexpr int COPYOUT_OLD_TIME32 = 2;	// old 32-bit layout

struct restart_record {
	long (*fn)(restart_record *restart);
	union {
		struct {
			int clock_id;
			int copyout_kind;	// COPYOUT_*
			void __user *user_remaining;
			ktime_t expires;	// absolute, on clock_id
		} nanosleep;
	};
};

// The restart function of calls that must not be continued: -EINTR.
long do_no_restart_syscall(restart_record *restart);

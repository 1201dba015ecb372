// System-call handlers. sys_call_table (generated from
// arch/mips/kernel/syscalls/syscall_o32.tbl) reaches them by their C names.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

struct old_timespec32;

extern "C" {

// The handler of every number that has no call.
long sys_ni_syscall(void);

// Sleeps for the time *rqtp (old 32-bit layout); the time left goes to *rmtp
// (may be null) when a signal ends the sleep early.
long sys_nanosleep_time32(old_timespec32 __user *rqtp, old_timespec32 __user *rmtp);

// Fills the user buffer from the random generator, first waiting for it to be
// ready unless GRND_NONBLOCK (-EAGAIN) or GRND_INSECURE is given; the bytes
// copied, or -EFAULT when none could be.
long sys_getrandom(char __user *ubuf, size_t len, unsigned int flags);

}

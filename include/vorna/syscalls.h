// System-call handlers. sys_call_table (generated from
// arch/mips/kernel/syscalls/syscall_o32.tbl) reaches them by their C names.
#pragma once

#include <vorna/compiler.h>

struct old_timespec32;

extern "C" {

// The handler of every number that has no call.
long sys_ni_syscall(void);

// Sleeps for the time *rqtp (old 32-bit layout); the time left goes to *rmtp
// (may be null) when a signal ends the sleep early.
long sys_nanosleep_time32(old_timespec32 __user *rqtp, old_timespec32 __user *rmtp);

}

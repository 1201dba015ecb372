// System-call handlers. sys_call_table (generated from
// arch/mips/kernel/syscalls/syscall_o32.tbl) reaches them by their C names.
#pragma once

extern "C" {

// The handler of every number that has no call.
long sys_ni_syscall(void);

}

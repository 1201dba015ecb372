// The test framework's header for host tests, parsed once for all of them. It
// brings the host C library's <sched.h>, whose process-creation and policy
// macros bear the names the kernel's headers give their own constants: those
// macros are forgotten here, so that tests see the kernel's names.
#pragma once

#include <gtest/gtest.h>

#undef CSIGNAL
#undef CLONE_CHILD_CLEARTID
#undef CLONE_CHILD_SETTID
#undef CLONE_DETACHED
#undef CLONE_FILES
#undef CLONE_FS
#undef CLONE_IO
#undef CLONE_NEWCGROUP
#undef CLONE_NEWIPC
#undef CLONE_NEWNET
#undef CLONE_NEWNS
#undef CLONE_NEWPID
#undef CLONE_NEWTIME
#undef CLONE_NEWUSER
#undef CLONE_NEWUTS
#undef CLONE_PARENT
#undef CLONE_PARENT_SETTID
#undef CLONE_PIDFD
#undef CLONE_PTRACE
#undef CLONE_SETTLS
#undef CLONE_SIGHAND
#undef CLONE_SYSVSEM
#undef CLONE_THREAD
#undef CLONE_UNTRACED
#undef CLONE_VFORK
#undef CLONE_VM
#undef SCHED_BATCH
#undef SCHED_DEADLINE
#undef SCHED_FIFO
#undef SCHED_IDLE
#undef SCHED_ISO
#undef SCHED_OTHER
#undef SCHED_RESET_ON_FORK
#undef SCHED_RR

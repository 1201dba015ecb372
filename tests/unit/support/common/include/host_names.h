// Names the host C library defines as macros (through <sched.h> and <signal.h>,
// which the test framework and the host's thread headers bring) that the
// kernel's headers declare as constants of their own: forgotten here, after the
// host's headers, so that the kernel's headers can be included and their names
// seen. The kernel's values are the host's, both following the system-call ABI.
#pragma once

#undef BUS_ADRALN
#undef BUS_ADRERR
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
#undef CSIGNAL
#undef FPE_INTDIV
#undef FPE_INTOVF
#undef SCHED_BATCH
#undef SCHED_DEADLINE
#undef SCHED_FIFO
#undef SCHED_IDLE
#undef SCHED_ISO
#undef SCHED_OTHER
#undef SCHED_RESET_ON_FORK
#undef SCHED_RR
#undef SEGV_ACCERR
#undef SEGV_MAPERR
#undef SIGBUS
#undef SIGCHLD
#undef SIGFPE
#undef SIGILL
#undef SIGKILL
#undef SIGSEGV
#undef SIGSTOP
#undef SIGTRAP
#undef TRAP_BRKPT
#undef TRAP_HWBKPT

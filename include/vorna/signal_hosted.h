// Host test builds only: the C library's signal.h was included just before;
// its macros are dropped and the names that it also holds as enumerators or
// functions are respelled, so that signal_types.h defines ours under every
// name. Included only by signal_types.h.
#pragma once

#undef NSIGNALS
#undef NSIG_BPW
#undef NSIG_WORDS
#undef SIGRTMIN
#undef SIGHUP
#undef SIGINT
#undef SIGQUIT
#undef SIGILL
#undef SIGTRAP
#undef SIGABRT
#undef SIGEMT
#undef SIGFPE
#undef SIGKILL
#undef SIGBUS
#undef SIGSEGV
#undef SIGSYS
#undef SIGPIPE
#undef SIGALRM
#undef SIGTERM
#undef SIGUSR1
#undef SIGUSR2
#undef SIGCHLD
#undef SIGPWR
#undef SIGWINCH
#undef SIGURG
#undef SIGIO
#undef SIGPOLL
#undef SIGSTOP
#undef SIGTSTP
#undef SIGCONT
#undef SIGTTIN
#undef SIGTTOU
#undef SIGVTALRM
#undef SIGPROF
#undef SIGXCPU
#undef SIGXFSZ
#undef SIG_KERNEL_ONLY_MASK
#undef SIG_KERNEL_STOP_MASK
#undef SIG_KERNEL_IGNORE_MASK
#undef SIG_KERNEL_COREDUMP_MASK
#undef SYNCHRONOUS_MASK
#undef SI_USER
#undef SI_KERNEL
#undef SI_QUEUE
#undef SI_TIMER
#undef SI_MESGQ
#undef SI_ASYNCIO
#undef SI_SIGIO
#undef SI_TKILL
#undef SI_DETHREAD
#undef SI_ASYNCNL
#undef ILL_ILLOPC
#undef ILL_ILLOPN
#undef ILL_ILLADR
#undef ILL_ILLTRP
#undef ILL_PRVOPC
#undef ILL_PRVREG
#undef ILL_COPROC
#undef ILL_BADSTK
#undef NSIGILL
#undef FPE_INTDIV
#undef FPE_INTOVF
#undef FPE_FLTDIV
#undef FPE_FLTOVF
#undef FPE_FLTUND
#undef FPE_FLTRES
#undef FPE_FLTINV
#undef FPE_FLTSUB
#undef NSIGFPE
#undef SEGV_MAPERR
#undef SEGV_ACCERR
#undef SEGV_BNDERR
#undef SEGV_PKUERR
#undef NSIGSEGV
#undef BUS_ADRALN
#undef BUS_ADRERR
#undef BUS_OBJERR
#undef BUS_MCEERR_AR
#undef BUS_MCEERR_AO
#undef NSIGBUS
#undef TRAP_BRKPT
#undef TRAP_TRACE
#undef TRAP_BRANCH
#undef TRAP_HWBKPT
#undef TRAP_UNK
#undef TRAP_PERF
#undef NSIGTRAP
#undef EMT_TAGOVF
#undef NSIGEMT
#undef CLD_EXITED
#undef CLD_KILLED
#undef CLD_DUMPED
#undef CLD_TRAPPED
#undef CLD_STOPPED
#undef CLD_CONTINUED
#undef NSIGCHLD
#undef POLL_IN
#undef POLL_OUT
#undef POLL_MSG
#undef POLL_ERR
#undef POLL_PRI
#undef POLL_HUP
#undef NSIGPOLL
#undef SYS_SECCOMP
#undef SYS_USER_DISPATCH
#undef NSIGSYS
#undef SI_MAX_SIZE
#undef SIG_DFL
#undef SIG_IGN
#undef KTHREAD_SIG_CATCH
#undef KTHREAD_SIG_KERNEL
#undef SIG_ERR
#undef SA_NOCLDSTOP
#undef SA_SIGINFO
#undef SA_UNSUPPORTED
#undef SA_EXPOSE_TAGBITS
#undef SA_NOCLDWAIT
#undef SA_ONSTACK
#undef SA_RESTART
#undef SA_NODEFER
#undef SA_RESETHAND
#undef SA_UAPI_MASK
#undef ACTION_IMMUTABLE
#undef SS_ONSTACK
#undef SS_DISABLE
#undef SS_AUTODISARM
#undef SS_FLAG_BITS
#undef MINSIGSTKSZ
#undef SIG_BLOCK
#undef SIG_UNBLOCK
#undef SIG_SETMASK
#undef JOB_STOP_SIGMASK
#undef JOB_STOP_DEQUEUED
#undef JOB_STOP_PENDING
#undef JOB_STOP_CONSUME
#undef JOB_TRAP_STOP
#undef JOB_TRAP_NOTIFY
#undef JOB_TRAPPING
#undef JOB_LISTENING
#undef JOB_TRAP_FREEZE
#undef JOB_TRACE_FROZEN
#undef JOB_STOPPED
#undef JOB_TRACED
#undef JOB_TRAPPING_BIT
#undef JOB_TRAP_MASK
#undef JOB_PENDING_MASK
#undef sigmask
#undef sa_handler
#undef sa_sigaction
#undef NSIG

#define NSIGNALS vorna_NSIGNALS
#define NSIG_BPW vorna_NSIG_BPW
#define NSIG_WORDS vorna_NSIG_WORDS
#define SIGRTMIN vorna_SIGRTMIN
#define SIGHUP vorna_SIGHUP
#define SIGINT vorna_SIGINT
#define SIGQUIT vorna_SIGQUIT
#define SIGILL vorna_SIGILL
#define SIGTRAP vorna_SIGTRAP
#define SIGABRT vorna_SIGABRT
#define SIGEMT vorna_SIGEMT
#define SIGFPE vorna_SIGFPE
#define SIGKILL vorna_SIGKILL
#define SIGBUS vorna_SIGBUS
#define SIGSEGV vorna_SIGSEGV
#define SIGSYS vorna_SIGSYS
#define SIGPIPE vorna_SIGPIPE
#define SIGALRM vorna_SIGALRM
#define SIGTERM vorna_SIGTERM
#define SIGUSR1 vorna_SIGUSR1
#define SIGUSR2 vorna_SIGUSR2
#define SIGCHLD vorna_SIGCHLD
#define SIGPWR vorna_SIGPWR
#define SIGWINCH vorna_SIGWINCH
#define SIGURG vorna_SIGURG
#define SIGIO vorna_SIGIO
#define SIGPOLL vorna_SIGPOLL
#define SIGSTOP vorna_SIGSTOP
#define SIGTSTP vorna_SIGTSTP
#define SIGCONT vorna_SIGCONT
#define SIGTTIN vorna_SIGTTIN
#define SIGTTOU vorna_SIGTTOU
#define SIGVTALRM vorna_SIGVTALRM
#define SIGPROF vorna_SIGPROF
#define SIGXCPU vorna_SIGXCPU
#define SIGXFSZ vorna_SIGXFSZ
#define SIG_KERNEL_ONLY_MASK vorna_SIG_KERNEL_ONLY_MASK
#define SIG_KERNEL_STOP_MASK vorna_SIG_KERNEL_STOP_MASK
#define SIG_KERNEL_IGNORE_MASK vorna_SIG_KERNEL_IGNORE_MASK
#define SIG_KERNEL_COREDUMP_MASK vorna_SIG_KERNEL_COREDUMP_MASK
#define SYNCHRONOUS_MASK vorna_SYNCHRONOUS_MASK
#define SI_USER vorna_SI_USER
#define SI_KERNEL vorna_SI_KERNEL
#define SI_QUEUE vorna_SI_QUEUE
#define SI_TIMER vorna_SI_TIMER
#define SI_MESGQ vorna_SI_MESGQ
#define SI_ASYNCIO vorna_SI_ASYNCIO
#define SI_SIGIO vorna_SI_SIGIO
#define SI_TKILL vorna_SI_TKILL
#define SI_DETHREAD vorna_SI_DETHREAD
#define SI_ASYNCNL vorna_SI_ASYNCNL
#define ILL_ILLOPC vorna_ILL_ILLOPC
#define ILL_ILLOPN vorna_ILL_ILLOPN
#define ILL_ILLADR vorna_ILL_ILLADR
#define ILL_ILLTRP vorna_ILL_ILLTRP
#define ILL_PRVOPC vorna_ILL_PRVOPC
#define ILL_PRVREG vorna_ILL_PRVREG
#define ILL_COPROC vorna_ILL_COPROC
#define ILL_BADSTK vorna_ILL_BADSTK
#define NSIGILL vorna_NSIGILL
#define FPE_INTDIV vorna_FPE_INTDIV
#define FPE_INTOVF vorna_FPE_INTOVF
#define FPE_FLTDIV vorna_FPE_FLTDIV
#define FPE_FLTOVF vorna_FPE_FLTOVF
#define FPE_FLTUND vorna_FPE_FLTUND
#define FPE_FLTRES vorna_FPE_FLTRES
#define FPE_FLTINV vorna_FPE_FLTINV
#define FPE_FLTSUB vorna_FPE_FLTSUB
#define NSIGFPE vorna_NSIGFPE
#define SEGV_MAPERR vorna_SEGV_MAPERR
#define SEGV_ACCERR vorna_SEGV_ACCERR
#define SEGV_BNDERR vorna_SEGV_BNDERR
#define SEGV_PKUERR vorna_SEGV_PKUERR
#define NSIGSEGV vorna_NSIGSEGV
#define BUS_ADRALN vorna_BUS_ADRALN
#define BUS_ADRERR vorna_BUS_ADRERR
#define BUS_OBJERR vorna_BUS_OBJERR
#define BUS_MCEERR_AR vorna_BUS_MCEERR_AR
#define BUS_MCEERR_AO vorna_BUS_MCEERR_AO
#define NSIGBUS vorna_NSIGBUS
#define TRAP_BRKPT vorna_TRAP_BRKPT
#define TRAP_TRACE vorna_TRAP_TRACE
#define TRAP_BRANCH vorna_TRAP_BRANCH
#define TRAP_HWBKPT vorna_TRAP_HWBKPT
#define TRAP_UNK vorna_TRAP_UNK
#define TRAP_PERF vorna_TRAP_PERF
#define NSIGTRAP vorna_NSIGTRAP
#define EMT_TAGOVF vorna_EMT_TAGOVF
#define NSIGEMT vorna_NSIGEMT
#define CLD_EXITED vorna_CLD_EXITED
#define CLD_KILLED vorna_CLD_KILLED
#define CLD_DUMPED vorna_CLD_DUMPED
#define CLD_TRAPPED vorna_CLD_TRAPPED
#define CLD_STOPPED vorna_CLD_STOPPED
#define CLD_CONTINUED vorna_CLD_CONTINUED
#define NSIGCHLD vorna_NSIGCHLD
#define POLL_IN vorna_POLL_IN
#define POLL_OUT vorna_POLL_OUT
#define POLL_MSG vorna_POLL_MSG
#define POLL_ERR vorna_POLL_ERR
#define POLL_PRI vorna_POLL_PRI
#define POLL_HUP vorna_POLL_HUP
#define NSIGPOLL vorna_NSIGPOLL
#define SYS_SECCOMP vorna_SYS_SECCOMP
#define SYS_USER_DISPATCH vorna_SYS_USER_DISPATCH
#define NSIGSYS vorna_NSIGSYS
#define SI_MAX_SIZE vorna_SI_MAX_SIZE
#define SIG_DFL vorna_SIG_DFL
#define SIG_IGN vorna_SIG_IGN
#define KTHREAD_SIG_CATCH vorna_KTHREAD_SIG_CATCH
#define KTHREAD_SIG_KERNEL vorna_KTHREAD_SIG_KERNEL
#define SIG_ERR vorna_SIG_ERR
#define SA_NOCLDSTOP vorna_SA_NOCLDSTOP
#define SA_SIGINFO vorna_SA_SIGINFO
#define SA_UNSUPPORTED vorna_SA_UNSUPPORTED
#define SA_EXPOSE_TAGBITS vorna_SA_EXPOSE_TAGBITS
#define SA_NOCLDWAIT vorna_SA_NOCLDWAIT
#define SA_ONSTACK vorna_SA_ONSTACK
#define SA_RESTART vorna_SA_RESTART
#define SA_NODEFER vorna_SA_NODEFER
#define SA_RESETHAND vorna_SA_RESETHAND
#define SA_UAPI_MASK vorna_SA_UAPI_MASK
#define ACTION_IMMUTABLE vorna_ACTION_IMMUTABLE
#define SS_ONSTACK vorna_SS_ONSTACK
#define SS_DISABLE vorna_SS_DISABLE
#define SS_AUTODISARM vorna_SS_AUTODISARM
#define SS_FLAG_BITS vorna_SS_FLAG_BITS
#define MINSIGSTKSZ vorna_MINSIGSTKSZ
#define SIG_BLOCK vorna_SIG_BLOCK
#define SIG_UNBLOCK vorna_SIG_UNBLOCK
#define SIG_SETMASK vorna_SIG_SETMASK
#define JOB_STOP_SIGMASK vorna_JOB_STOP_SIGMASK
#define JOB_STOP_DEQUEUED vorna_JOB_STOP_DEQUEUED
#define JOB_STOP_PENDING vorna_JOB_STOP_PENDING
#define JOB_STOP_CONSUME vorna_JOB_STOP_CONSUME
#define JOB_TRAP_STOP vorna_JOB_TRAP_STOP
#define JOB_TRAP_NOTIFY vorna_JOB_TRAP_NOTIFY
#define JOB_TRAPPING vorna_JOB_TRAPPING
#define JOB_LISTENING vorna_JOB_LISTENING
#define JOB_TRAP_FREEZE vorna_JOB_TRAP_FREEZE
#define JOB_TRACE_FROZEN vorna_JOB_TRACE_FROZEN
#define JOB_STOPPED vorna_JOB_STOPPED
#define JOB_TRACED vorna_JOB_TRACED
#define JOB_TRAPPING_BIT vorna_JOB_TRAPPING_BIT
#define JOB_TRAP_MASK vorna_JOB_TRAP_MASK
#define JOB_PENDING_MASK vorna_JOB_PENDING_MASK
#define sigaction vorna_sigaction
#define sigset vorna_sigset
#define sigpending vorna_sigpending
#define sigqueue vorna_sigqueue
#define sigprocmask vorna_sigprocmask
#define sigmask vorna_sigmask

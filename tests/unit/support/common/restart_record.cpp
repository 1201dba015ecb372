// The restart function every task inherits from the boot task (kernel/signal.cpp
// has the real one), for tests that link the boot task without the signal code.
#include <vorna/compiler.h>
#include <vorna/errno.h>
#include <vorna/restart_record.h>

__weak long do_no_restart_syscall(restart_record *)
{
	return -EINTR;
}

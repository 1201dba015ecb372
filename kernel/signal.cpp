#include <vorna/signal.h>

void signals_init()
{
	// Stand-in: no signal queues yet.
}

void force_sig(int sig)
{
	// Stand-in: no signal delivery yet; no user task exists that could receive it.
	(void)sig;
}

void force_sig_fault(int sig, int code, void __user *addr)
{
	// Stand-in: no signal delivery yet; no user task exists that could receive it.
	(void)sig;
	(void)code;
	(void)addr;
}

// The idle wait of the processors.
#include <arch/idle.h>
#include <vorna/init.h>

bool wait_disabled;

static int __init wait_disable(char *)
{
	wait_disabled = true;
	return 1;
}
__setup("nowait", wait_disable);

void (*cpu_wait)();

void __init check_wait()
{
	// Stand-in: no wait routine is chosen yet; cpu_wait stays unset, so the
	// interrupt vector needs no wait-region skip and idle loops spin.
}

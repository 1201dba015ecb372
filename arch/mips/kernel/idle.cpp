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

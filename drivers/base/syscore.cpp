// System-core hooks.
#include <vorna/syscore_ops.h>

void register_syscore(syscore *syscore)
{
	// Stand-in: no suspend, resume or shut-down path runs the hooks yet, so
	// the hook is not recorded.
	(void)syscore;
}

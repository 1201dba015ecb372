// Module requests: the kernel asks user space to load a module by name.
#include <vorna/errno.h>
#include <vorna/module.h>

int __request_module(bool wait, const char *fmt, ...)
{
	// Stand-in: no user-mode module loader yet; no request can succeed.
	(void)wait;
	(void)fmt;
	return -ENOENT;
}

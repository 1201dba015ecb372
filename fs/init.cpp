// Path operations for start-up code.
#include <vorna/errno.h>
#include <vorna/init_syscalls.h>

#include "internals.h"

int init_eaccess(const char *name)
{
	// Stand-in: no file systems yet; the only names that exist are the test
	// image's programs, which anyone may access.
	return find_exec_image(name) ? 0 : -ENOENT;
}

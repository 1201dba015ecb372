// File locks and leases.
#include <vorna/fs.h>

#include "internals.h"

void locks_remove_file(file *f)
{
	// Stand-in: no locks or leases can be taken yet; none to remove.
	(void)f;
}

void locks_remove_posix(file *f, void *owner_id)
{
	// Stand-in: no record locks can be taken yet; none to remove.
	(void)f;
	(void)owner_id;
}

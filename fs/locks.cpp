// File locks and leases.
#include <vorna/fs.h>
#include <vorna/panic.h>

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

void locks_free_lock_context(inode *node)
{
	// Stand-in: no file locks yet; no inode has a lock context.
	WARN_ON_ONCE(node->i_flctx);
}

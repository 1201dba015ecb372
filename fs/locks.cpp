// File locks and leases.
#include <vorna/fs.h>
#include <vorna/panic.h>

#include "internals.h"

void locks_free_lock_context(inode *node)
{
	// Stand-in: no file locks yet; no inode has a lock context.
	WARN_ON_ONCE(node->i_flctx);
}

// POSIX access control lists.
#include <vorna/fs.h>
#include <vorna/panic.h>

#include "internals.h"

void posix_acl_release(posix_acl *acl)
{
	// Stand-in: no ACLs yet; inodes keep the not-cached marker.
	WARN_ON_ONCE(acl);
}

#include <vorna/nsfs.h>

void nsfs_init()
{
	// Stand-in: no namespace file system yet.
}

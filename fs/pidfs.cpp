#include <vorna/pidfs.h>

void pidfs_init()
{
	// Stand-in: no pid file system yet.
}

// Writing dirty data back to storage.
#include <vorna/fs.h>

void emergency_sync()
{
	// Stand-in: no block device or file system holds dirty data yet; there is
	// nothing to write.
}

// Buffer heads: block-sized views of page-cache pages.
#include <vorna/fs.h>

void buffer_init()
{
	// Stand-in: no buffer heads yet, so there is no cache to set up.
}

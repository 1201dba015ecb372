#include <vorna/mm.h>

void mm_core_init()
{
	// Stand-in: no page allocator yet.
}

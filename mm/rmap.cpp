#include <vorna/rmap.h>

void anon_vma_init()
{
	// Stand-in: no reverse mapping yet.
}

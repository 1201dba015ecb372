#include <vorna/highmem.h>

void page_address_init()
{
	// Stand-in: no high-memory page-address table yet.
}

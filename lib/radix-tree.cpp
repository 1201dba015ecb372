#include <vorna/radix_tree.h>

void radix_tree_init()
{
	// Stand-in: no radix tree node cache yet.
}

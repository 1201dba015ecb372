#include <vorna/maple_tree.h>

void maple_tree_init()
{
	// Stand-in: no maple tree node cache yet.
}

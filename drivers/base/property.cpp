// Firmware-node properties and names, whatever kind of node carries them.
#include <vorna/fwnode.h>

const char *fwnode_get_name(const fwnode_handle *fwnode)
{
	// Stand-in: no kind of firmware node is registered yet, so no node has a name.
	(void)fwnode;
	return nullptr;
}

const char *fwnode_get_name_prefix(const fwnode_handle *fwnode)
{
	// Stand-in: no kind of firmware node is registered yet, so no node has a prefix.
	(void)fwnode;
	return nullptr;
}

unsigned int fwnode_count_parents(const fwnode_handle *fwnode)
{
	// Stand-in: no kind of firmware node is registered yet, so no node has a parent.
	(void)fwnode;
	return 0;
}

fwnode_handle *fwnode_get_nth_parent(fwnode_handle *fwnode, unsigned int depth)
{
	// Stand-in: no kind of firmware node is registered yet: a node is its own
	// 0th ancestor and has no others; nodes hold no references.
	return depth ? nullptr : fwnode;
}

void fwnode_handle_put(fwnode_handle *fwnode)
{
	// Stand-in: no kind of firmware node is registered yet; nodes hold no references.
	(void)fwnode;
}

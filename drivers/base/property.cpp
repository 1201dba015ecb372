// Firmware-node properties and names, whatever kind of node carries them.
#include <vorna/fwnode.h>

const char *fwnode_get_name(const fwnode_handle *fwnode)
{
	if (!fwnode || !fwnode->ops || !fwnode->ops->get_name)
		return nullptr;
	return fwnode->ops->get_name(fwnode);
}

const char *fwnode_get_name_prefix(const fwnode_handle *fwnode)
{
	if (!fwnode || !fwnode->ops || !fwnode->ops->get_name_prefix)
		return nullptr;
	return fwnode->ops->get_name_prefix(fwnode);
}

static fwnode_handle *fwnode_get_parent(const fwnode_handle *fwnode)
{
	if (!fwnode || !fwnode->ops || !fwnode->ops->get_parent)
		return nullptr;
	return fwnode->ops->get_parent(fwnode);
}

void fwnode_handle_put(fwnode_handle *fwnode)
{
	if (fwnode && fwnode->ops && fwnode->ops->put)
		fwnode->ops->put(fwnode);
}

unsigned int fwnode_count_parents(const fwnode_handle *fwnode)
{
	unsigned int count = 0;

	for (fwnode_handle *p = fwnode_get_parent(fwnode); p;) {
		fwnode_handle *next = fwnode_get_parent(p);

		fwnode_handle_put(p);
		p = next;
		count++;
	}
	return count;
}

fwnode_handle *fwnode_get_nth_parent(fwnode_handle *fwnode, unsigned int depth)
{
	// The node itself is its 0th ancestor; every step up keeps only the
	// reference of the node it reached.
	fwnode_handle *node = fwnode;

	for (unsigned int i = 0; i < depth && node; i++) {
		fwnode_handle *parent = fwnode_get_parent(node);

		if (node != fwnode)
			fwnode_handle_put(node);
		node = parent;
	}
	return node;
}

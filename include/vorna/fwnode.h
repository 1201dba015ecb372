// Firmware nodes: the handle through which drivers read a description of their
// hardware, whatever kind of node (device tree, software node) carries it.
#pragma once

#include <vorna/types.h>

struct fwnode_handle;

// What a kind of firmware node can answer; an absent slot means it has no answer.
// Stand-in: only the naming and parent slots; the driver model adds the rest.
struct fwnode_ops_table {
	void (*put)(fwnode_handle *fwnode);
	const char *(*get_name)(const fwnode_handle *fwnode);
	const char *(*get_name_prefix)(const fwnode_handle *fwnode);
	fwnode_handle *(*get_parent)(const fwnode_handle *fwnode);
};

// Stand-in: only the operations pointer; the driver model adds the rest.
struct fwnode_handle {
	fwnode_handle *secondary;
	const fwnode_ops_table *ops;
};

// The node's name without its path, and the separator printed before it in a
// full path; null when the node's kind has none.
const char *fwnode_get_name(const fwnode_handle *fwnode);
const char *fwnode_get_name_prefix(const fwnode_handle *fwnode);
// The number of ancestors, and the ancestor `depth` levels up (0: the node) with a
// reference taken, or null when the root is passed first.
unsigned int fwnode_count_parents(const fwnode_handle *fwnode);
fwnode_handle *fwnode_get_nth_parent(fwnode_handle *fwnode, unsigned int depth);
void fwnode_handle_put(fwnode_handle *fwnode);

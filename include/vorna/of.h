// The unflattened device tree: nodes and their properties.
#pragma once

#include <vorna/fwnode.h>
#include <vorna/list.h>
#include <vorna/types.h>

struct property {
	const char *name;
	int length;		// bytes
	void *value;
	property *next;
};

// One node of the live tree. Nodes are never freed: lookups hand out plain
// pointers. The sysfs directory record joins when kernel objects exist.
struct device_node {
	const char *name;	// the "name" property, "<NULL>" when absent
	u32 phandle;		// 0 when none
	const char *full_name;	// name and unit address as in the blob; empty for the root
	fwnode_handle fwnode;
	property *properties;	// in blob order
	property *deadprops;	// removed or replaced at run time, newest first
	device_node *parent;
	device_node *child;	// first child; children are in blob order
	device_node *sibling;
	unsigned long flags;	// bit numbers below
	void *data;		// the owner's private data
};

// Bit numbers in device_node.flags.
constexpr int OF_DYNAMIC = 1;
constexpr int OF_DETACHED = 2;
constexpr int OF_POPULATED = 3;
constexpr int OF_POPULATED_BUS = 4;

// One entry of a driver's match table; a table ends with an all-empty entry.
struct of_device_id {
	char name[32];
	char type[32];
	char compatible[128];
	const void *data;
};

// The operations of tree nodes as firmware nodes; every node of the live tree has them.
extern const fwnode_ops_table of_fwnode_ops;

static inline fwnode_handle *of_fwnode_handle(device_node *np) { return &np->fwnode; }

// The named property, or null; its length in bytes goes to *lenp when given.
property *of_find_property(const device_node *np, const char *name, int *lenp);
// The first string of the property's value (cur null) or the one after cur; null
// at the end or when the string is not terminated inside the value.
const char *of_prop_next_string(const property *prop, const char *cur);
// 0 and the property's string, or a negative error number.
int of_property_read_string(const device_node *np, const char *propname, const char **out_string);

static inline bool of_node_check_flag(const device_node *n, int flag) { return n->flags & (1ul << flag); }
static inline void of_node_set_flag(device_node *n, int flag) { n->flags |= 1ul << flag; }
static inline void of_node_clear_flag(device_node *n, int flag) { n->flags &= ~(1ul << flag); }

// The root, /chosen and /aliases of the live tree; null until it is unflattened.
extern device_node *of_root;
extern device_node *of_chosen;
extern device_node *of_aliases_node;
extern device_node *of_stdout_node;
extern const char *of_stdout_options;

// The value of the named property, or null; its length goes to *lenp when given.
const void *of_get_property(const device_node *np, const char *name, int *lenp);
// The next node in depth-first pre-order (the root when prev is null).
device_node *of_find_all_nodes(device_node *prev);
device_node *of_get_parent(const device_node *node);
device_node *of_get_next_child(const device_node *node, device_node *prev);
// True when the node's name up to its unit address is `name`.
bool of_node_name_eq(const device_node *np, const char *name);
// The node at a path ("/a/b@1", or an alias first), and the text after ':' in *opts.
device_node *of_find_node_opts_by_path(const char *path, const char **opts);
static inline device_node *of_find_node_by_path(const char *path)
{
	return of_find_node_opts_by_path(path, nullptr);
}

// An /aliases entry: the property's name splits into stem and id (serial0).
struct of_alias_entry {
	list_head link;
	const char *alias;
	device_node *np;
	int id;
	char stem[];
};

// Finds /chosen, /aliases and the standard-output node and builds the alias list;
// entries come from `dt_alloc`.
void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align));
int of_alias_get_id(const device_node *np, const char *stem);

// Property changes at run time. A removed or replaced property moves to the
// node's deadprops and stays allocated. The plain calls take of_tree_mutex;
// the "__" ones only edit the lists, for callers that hold it.
int of_add_property(device_node *np, property *prop);
int of_remove_property(device_node *np, property *prop);
int of_update_property(device_node *np, property *newprop);
int __of_add_property(device_node *np, property *prop);
int __of_remove_property(device_node *np, property *prop);
int __of_update_property(device_node *np, property *newprop, property **oldpropp);
// The sysfs file of a property, kept in step with the changes above.
void __of_add_property_sysfs(device_node *np, property *pp);
void __of_remove_property_sysfs(device_node *np, property *prop);
void __of_update_property_sysfs(device_node *np, property *newprop, property *oldprop);

// Matching: a score, 0 for none; higher is a better match.
int of_device_is_compatible(const device_node *device, const char *compat);
bool of_device_is_available(const device_node *device);
const of_device_id *of_match_node(const of_device_id *matches, const device_node *node);
// Searches start after `from`, or at the root when it is null.
device_node *of_find_compatible_node(device_node *from, const char *type, const char *compat);
device_node *of_find_matching_node_and_match(device_node *from, const of_device_id *matches,
					     const of_device_id **match);

#define for_each_matching_node_and_match(dn, matches, match) \
	for (dn = of_find_matching_node_and_match(nullptr, matches, match); dn; \
	     dn = of_find_matching_node_and_match(dn, matches, match))

// Typed readers: the cells of a property in host order. The variable form
// takes at least sz_min and at most sz_max (0: exactly sz_min) cells and
// returns how many it copied; -EINVAL without the property, -ENODATA without
// a value, -EOVERFLOW when it is too short or too long.
int of_property_read_variable_u32_array(const device_node *np, const char *propname, u32 *out_values,
					size_t sz_min, size_t sz_max);
static inline int of_property_read_u32_array(const device_node *np, const char *propname, u32 *out_values,
					     size_t sz)
{
	int ret = of_property_read_variable_u32_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}
static inline int of_property_read_u32(const device_node *np, const char *propname, u32 *out_value)
{
	return of_property_read_u32_array(np, propname, out_value, 1);
}

// The live device tree: its roots, property lookup, paths and aliases.
#define pr_fmt(fmt) "OF: " fmt

#include <vorna/ctype.h>
#include <vorna/errno.h>
#include <vorna/kstrtox.h>
#include <vorna/mutex.h>
#include <vorna/of.h>
#include <vorna/spinlock.h>
#include <vorna/string.h>

device_node *of_root;

// Tree nodes as firmware nodes: named by their path component, "/" before each
// one but the root's. Nodes are never freed, so references cost nothing.
static const device_node *fwnode_to_of(const fwnode_handle *fwnode)
{
	return container_of(fwnode, &device_node::fwnode);
}

static const char *of_fwnode_get_name(const fwnode_handle *fwnode)
{
	const device_node *np = fwnode_to_of(fwnode);

	return np->parent ? np->full_name : "";
}

static const char *of_fwnode_get_name_prefix(const fwnode_handle *fwnode)
{
	return fwnode_to_of(fwnode)->parent ? "/" : "";
}

static fwnode_handle *of_fwnode_get_parent(const fwnode_handle *fwnode)
{
	device_node *parent = fwnode_to_of(fwnode)->parent;

	return parent ? of_fwnode_handle(parent) : nullptr;
}

const fwnode_ops_table of_fwnode_ops = {
	.put = nullptr,
	.get_name = of_fwnode_get_name,
	.get_name_prefix = of_fwnode_get_name_prefix,
	.get_parent = of_fwnode_get_parent,
};
device_node *of_chosen;
device_node *of_aliases_node;
device_node *of_stdout_node;
const char *of_stdout_options;

static LIST_HEAD(of_alias_list);

// Guards every read of the tree's links and property lists.
static DEFINE_RAW_SPINLOCK(of_tree_lock);
// Serialises property changes and readers of the alias list.
static DEFINE_MUTEX(of_tree_mutex);

// A property's value as a string, or null when it is not terminated inside the value.
static const char *prop_string(const property *pp)
{
	const char *s = static_cast<const char *>(pp->value);
	if (!s || pp->length <= 0 || strnlen(s, size_t(pp->length)) >= size_t(pp->length))
		return nullptr;
	return s;
}

static property *__of_find_property(const device_node *np, const char *name, int *lenp)
{
	if (!np)
		return nullptr;
	for (property *pp = np->properties; pp; pp = pp->next) {
		if (!strcmp(pp->name, name)) {
			if (lenp)
				*lenp = pp->length;
			return pp;
		}
	}
	return nullptr;
}

property *of_find_property(const device_node *np, const char *name, int *lenp)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&of_tree_lock, flags);
	property *pp = __of_find_property(np, name, lenp);
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	return pp;
}

const void *of_get_property(const device_node *np, const char *name, int *lenp)
{
	property *pp = of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

const char *of_prop_next_string(const property *prop, const char *cur)
{
	if (!prop)
		return nullptr;
	const char *begin = static_cast<const char *>(prop->value);
	const char *end = begin + prop->length;
	const char *curv = cur ? cur + strnlen(cur, size_t(end - cur)) + 1 : begin;

	if (curv >= end)
		return nullptr;
	// The string must end inside the value.
	if (strnlen(curv, size_t(end - curv)) >= size_t(end - curv))
		return nullptr;
	return curv;
}

int of_property_read_string(const device_node *np, const char *propname, const char **out_string)
{
	property *prop = of_find_property(np, propname, nullptr);

	if (!prop)
		return -EINVAL;
	if (!prop->length)
		return -ENODATA;
	const char *s = prop_string(prop);
	if (!s)
		return -EILSEQ;
	*out_string = s;
	return 0;
}

static const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');
	return tail ? tail + 1 : path;
}

bool of_node_name_eq(const device_node *np, const char *name)
{
	if (!np)
		return false;
	const char *node_name = kbasename(np->full_name);
	size_t len = strnchrnul(node_name, strlen(node_name), '@') - node_name;
	return strlen(name) == len && !strncmp(node_name, name, len);
}

device_node *of_get_parent(const device_node *node)
{
	unsigned long flags;

	if (!node)
		return nullptr;
	raw_spin_lock_irqsave(&of_tree_lock, flags);
	device_node *np = node->parent;
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	return np;
}

device_node *of_get_next_child(const device_node *node, device_node *prev)
{
	unsigned long flags;

	if (!node)
		return nullptr;
	raw_spin_lock_irqsave(&of_tree_lock, flags);
	device_node *next = prev ? prev->sibling : node->child;
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	return next;
}

// Depth-first pre-order successor.
static device_node *__of_find_all_nodes(device_node *prev)
{
	if (!prev)
		return of_root;
	if (prev->child)
		return prev->child;
	device_node *np = prev;
	while (np && !np->sibling)
		np = np->parent;
	return np ? np->sibling : nullptr;
}

device_node *of_find_all_nodes(device_node *prev)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&of_tree_lock, flags);
	device_node *np = __of_find_all_nodes(prev);
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	return np;
}

// The child whose full name is exactly the component at path (up to '/' or ':').
static device_node *__of_find_node_by_path(device_node *parent, const char *path)
{
	size_t len = 0;
	while (path[len] && path[len] != '/' && path[len] != ':')
		len++;
	if (!len)
		return nullptr;
	for (device_node *child = parent->child; child; child = child->sibling) {
		const char *name = kbasename(child->full_name);
		if (!strncmp(path, name, len) && strlen(name) == len)
			return child;
	}
	return nullptr;
}

static device_node *__of_find_node_by_full_path(device_node *node, const char *path)
{
	const char *separator = strchr(path, ':');

	while (node && *path == '/') {
		path++;
		node = __of_find_node_by_path(node, path);
		path = strnchrnul(path, strlen(path), '/');
		if (separator && separator < path)
			break;
	}
	return node;
}

device_node *of_find_node_opts_by_path(const char *path, const char **opts)
{
	const char *separator = strchr(path, ':');
	device_node *np = nullptr;
	unsigned long flags;

	if (opts)
		*opts = separator ? separator + 1 : nullptr;
	if (!strcmp(path, "/"))
		return of_root;

	// A path that does not start at the root starts with an alias.
	if (*path != '/') {
		if (!of_aliases_node)
			return nullptr;
		const char *p = strnchrnul(path, strlen(path), '/');
		if (separator && separator < p)
			p = separator;
		size_t len = size_t(p - path);
		for (property *pp = of_aliases_node->properties; pp; pp = pp->next) {
			const char *target = prop_string(pp);
			if (strlen(pp->name) == len && !strncmp(pp->name, path, len)) {
				// A full path only: an alias of an alias could loop forever.
				if (target && target[0] == '/')
					np = of_find_node_by_path(target);
				break;
			}
		}
		if (!np)
			return nullptr;
		path = p;
	}

	raw_spin_lock_irqsave(&of_tree_lock, flags);
	if (!np)
		np = of_root;
	np = __of_find_node_by_full_path(np, path);
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	return np;
}

void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align))
{
	of_aliases_node = of_find_node_by_path("/aliases");
	of_chosen = of_find_node_by_path("/chosen");
	if (!of_chosen)
		of_chosen = of_find_node_by_path("/chosen@0");

	if (of_chosen) {
		property *pp = of_find_property(of_chosen, "stdout-path", nullptr);
		if (!pp)
			pp = of_find_property(of_chosen, "vorna,stdout-path", nullptr);
		const char *name = pp ? prop_string(pp) : nullptr;
		if (name)
			of_stdout_node = of_find_node_opts_by_path(name, &of_stdout_options);
	}

	if (!of_aliases_node)
		return;

	for (property *pp = of_aliases_node->properties; pp; pp = pp->next) {
		const char *start = pp->name;
		const char *end = start + strlen(start);

		if (!strcmp(start, "name") || !strcmp(start, "phandle") || !strcmp(start, "vorna,phandle"))
			continue;
		const char *target = prop_string(pp);
		device_node *np = target ? of_find_node_by_path(target) : nullptr;
		if (!np)
			continue;

		// The stem is the name without its trailing digits; they give the id.
		while (end > start && isdigit(end[-1]))
			end--;
		int id;
		if (kstrtoint(end, 10, &id) < 0)
			continue;
		size_t len = size_t(end - start);

		auto *ap = static_cast<of_alias_entry *>(dt_alloc(sizeof(of_alias_entry) + len + 1, 4));
		if (!ap)
			continue;
		memset(ap, 0, sizeof(*ap) + len + 1);
		ap->alias = start;
		ap->np = np;
		ap->id = id;
		memcpy(ap->stem, start, len);
		ap->stem[len] = '\0';
		list_add_tail(&ap->link, &of_alias_list);
	}
}

int of_alias_get_id(const device_node *np, const char *stem)
{
	int id = -ENODEV;

	mutex_lock(&of_tree_mutex);
	for (list_head *pos = of_alias_list.next; pos != &of_alias_list; pos = pos->next) {
		of_alias_entry *app = container_of(pos, &of_alias_entry::link);
		if (strcmp(app->stem, stem))
			continue;
		if (np == app->np) {
			id = app->id;
			break;
		}
	}
	mutex_unlock(&of_tree_mutex);
	return id;
}

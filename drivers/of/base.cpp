// The live device tree: its roots, property lookup, paths and aliases.
#define pr_fmt(fmt) "OF: " fmt

#include <vorna/ctype.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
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

// The property's value when it holds at least min bytes, with its length;
// otherwise the reader's error.
static const void *of_find_property_value_of_size(const device_node *np, const char *propname, u32 min,
						  u32 max, size_t *len)
{
	property *prop = of_find_property(np, propname, nullptr);

	if (!prop)
		return ERR_PTR<void>(-EINVAL);
	if (!prop->value)
		return ERR_PTR<void>(-ENODATA);
	if (u32(prop->length) < min)
		return ERR_PTR<void>(-EOVERFLOW);
	if (max && u32(prop->length) > max)
		return ERR_PTR<void>(-EOVERFLOW);
	if (len)
		*len = size_t(prop->length);
	return prop->value;
}

int of_property_read_variable_u32_array(const device_node *np, const char *propname, u32 *out_values,
					size_t sz_min, size_t sz_max)
{
	size_t sz;
	const void *val = of_find_property_value_of_size(np, propname, u32(sz_min * sizeof(u32)),
							 u32(sz_max * sizeof(u32)), &sz);

	if (IS_ERR(val))
		return int(PTR_ERR(val));
	size_t count = sz_max ? sz / sizeof(u32) : sz_min;
	const u8 *cell = static_cast<const u8 *>(val);
	for (size_t i = 0; i < count; i++, cell += 4)
		out_values[i] = u32(cell[0]) << 24 | u32(cell[1]) << 16 | u32(cell[2]) << 8 | cell[3];
	return int(count);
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

// Compatible strings compare without regard to (ASCII) case.
static bool of_compat_eq(const char *a, const char *b)
{
	for (;; a++, b++) {
		char ca = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
		char cb = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
		if (ca != cb)
			return false;
		if (!ca)
			return true;
	}
}

// How well a node fits: the earliest matching compatible string scores
// highest, a matching type adds 2 and a matching name 1; any criterion given
// and missed gives 0. Callers hold of_tree_lock.
static int __of_device_is_compatible(const device_node *device, const char *compat, const char *type,
				     const char *name)
{
	int score = 0;

	if (compat && compat[0]) {
		const property *prop = __of_find_property(device, "compatible", nullptr);
		int index = 0;
		for (const char *cp = of_prop_next_string(prop, nullptr); cp; cp = of_prop_next_string(prop, cp), index++) {
			if (of_compat_eq(cp, compat)) {
				score = 0x3fffffff - 4 * index;
				break;
			}
		}
		if (!score)
			return 0;
	}
	if (type && type[0]) {
		const property *prop = __of_find_property(device, "device_type", nullptr);
		const char *t = prop ? prop_string(prop) : nullptr;
		if (!t || strcmp(t, type))
			return 0;
		score += 2;
	}
	if (name && name[0]) {
		if (!of_node_name_eq(device, name))
			return 0;
		score++;
	}
	return score;
}

int of_device_is_compatible(const device_node *device, const char *compat)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&of_tree_lock, flags);
	int res = __of_device_is_compatible(device, compat, nullptr, nullptr);
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	return res;
}

// True when "status" is one of the words; a word ending in '-' is a prefix.
static bool __of_device_is_status(const device_node *device, const char *const *strings)
{
	const property *prop = __of_find_property(device, "status", nullptr);
	const char *status = prop ? prop_string(prop) : nullptr;

	if (!status)
		return false;
	for (; *strings; strings++) {
		size_t len = strlen(*strings);
		if (len && (*strings)[len - 1] == '-') {
			if (!strncmp(status, *strings, len))
				return true;
		} else if (!strcmp(status, *strings)) {
			return true;
		}
	}
	return false;
}

static bool __of_device_is_available(const device_node *device)
{
	static const char *const ok[] = {"okay", "ok", nullptr};

	if (!device)
		return false;
	if (!__of_find_property(device, "status", nullptr))
		return true;
	return __of_device_is_status(device, ok);
}

bool of_device_is_available(const device_node *device)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&of_tree_lock, flags);
	bool res = __of_device_is_available(device);
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	return res;
}

// The best entry of the table, the first one on a tie; null when none fits.
static const of_device_id *__of_match_node(const of_device_id *matches, const device_node *node)
{
	const of_device_id *best = nullptr;
	int best_score = 0;

	if (!matches || !node)
		return nullptr;
	for (; matches->name[0] || matches->type[0] || matches->compatible[0]; matches++) {
		int score = __of_device_is_compatible(node, matches->compatible, matches->type, matches->name);
		if (score > best_score) {
			best = matches;
			best_score = score;
		}
	}
	return best;
}

const of_device_id *of_match_node(const of_device_id *matches, const device_node *node)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&of_tree_lock, flags);
	const of_device_id *match = __of_match_node(matches, node);
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	return match;
}

device_node *of_find_compatible_node(device_node *from, const char *type, const char *compat)
{
	unsigned long flags;
	device_node *np;

	raw_spin_lock_irqsave(&of_tree_lock, flags);
	for (np = from ? __of_find_all_nodes(from) : of_root; np; np = __of_find_all_nodes(np))
		if (__of_device_is_compatible(np, compat, type, nullptr))
			break;
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	return np;
}

device_node *of_find_matching_node_and_match(device_node *from, const of_device_id *matches,
					     const of_device_id **match)
{
	unsigned long flags;
	device_node *np = nullptr;

	if (match)
		*match = nullptr;
	if (!matches)
		return nullptr;
	raw_spin_lock_irqsave(&of_tree_lock, flags);
	for (np = from ? __of_find_all_nodes(from) : of_root; np; np = __of_find_all_nodes(np)) {
		const of_device_id *m = __of_match_node(matches, np);
		if (m) {
			if (match)
				*match = m;
			break;
		}
	}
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

// Property changes. Removed and replaced properties go to the head of the
// node's deadprops and are never freed: earlier lookups may still hold them.

// Takes prop off the node's removed list when it is there.
static void __of_unlink_deadprop(device_node *np, property *prop)
{
	for (property **next = &np->deadprops; *next; next = &(*next)->next) {
		if (*next == prop) {
			*next = prop->next;
			prop->next = nullptr;
			return;
		}
	}
}

int __of_add_property(device_node *np, property *prop)
{
	__of_unlink_deadprop(np, prop);
	prop->next = nullptr;
	property **next = &np->properties;
	for (; *next; next = &(*next)->next)
		if (!strcmp(prop->name, (*next)->name))
			return -EEXIST;
	*next = prop;
	return 0;
}

int of_add_property(device_node *np, property *prop)
{
	unsigned long flags;

	mutex_lock(&of_tree_mutex);
	raw_spin_lock_irqsave(&of_tree_lock, flags);
	int rc = __of_add_property(np, prop);
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	if (!rc)
		__of_add_property_sysfs(np, prop);
	mutex_unlock(&of_tree_mutex);
	return rc;
}

int __of_remove_property(device_node *np, property *prop)
{
	for (property **next = &np->properties; *next; next = &(*next)->next) {
		if (*next == prop) {
			*next = prop->next;
			prop->next = np->deadprops;
			np->deadprops = prop;
			return 0;
		}
	}
	return -ENODEV;
}

int of_remove_property(device_node *np, property *prop)
{
	unsigned long flags;

	if (!prop)
		return -ENODEV;
	mutex_lock(&of_tree_mutex);
	raw_spin_lock_irqsave(&of_tree_lock, flags);
	int rc = __of_remove_property(np, prop);
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	if (!rc)
		__of_remove_property_sysfs(np, prop);
	mutex_unlock(&of_tree_mutex);
	return rc;
}

int __of_update_property(device_node *np, property *newprop, property **oldpropp)
{
	__of_unlink_deadprop(np, newprop);

	property **next = &np->properties;
	for (; *next; next = &(*next)->next)
		if (!strcmp((*next)->name, newprop->name))
			break;
	*oldpropp = *next;
	if (*next) {
		// Replace in place; the old one heads the removed list.
		property *oldprop = *next;
		newprop->next = oldprop->next;
		*next = newprop;
		oldprop->next = np->deadprops;
		np->deadprops = oldprop;
	} else {
		newprop->next = nullptr;
		*next = newprop;
	}
	return 0;
}

int of_update_property(device_node *np, property *newprop)
{
	property *oldprop;
	unsigned long flags;

	if (!newprop->name)
		return -EINVAL;
	mutex_lock(&of_tree_mutex);
	raw_spin_lock_irqsave(&of_tree_lock, flags);
	int rc = __of_update_property(np, newprop, &oldprop);
	raw_spin_unlock_irqrestore(&of_tree_lock, flags);
	if (!rc)
		__of_update_property_sysfs(np, newprop, oldprop);
	mutex_unlock(&of_tree_mutex);
	return rc;
}

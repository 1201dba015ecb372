// Fixtures of the services the pointer extensions reach in other subsystems.
#include <vorna/capability.h>
#include <vorna/clk.h>
#include <vorna/errno.h>
#include <vorna/fwnode.h>
#include <vorna/kallsyms.h>
#include <vorna/kernel.h>
#include <vorna/preempt.h>
#include <vorna/random.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/time.h>

#include "vsprintf_ptr_env.h"

int env_symbol_calls;
bool env_in_task = true;
bool env_cap_syslog = true;
cred env_cred;

namespace {

bool rng_seeded;
notifier_entry *rng_waiter;

int symbol(char *buffer, const char *variant, unsigned long address)
{
	env_symbol_calls++;
	return sprintf(buffer, "%s:%lx", variant, address);
}

device_node *node_of(const fwnode_handle *fwnode)
{
	return container_of(const_cast<fwnode_handle *>(fwnode), &device_node::fwnode);
}

}

void env_reset()
{
	env_symbol_calls = 0;
	env_in_task = true;
	env_cap_syslog = true;
	env_cred = {.usage = ATOMIC_INIT(1), .uid = 1000, .gid = 100, .euid = 1000, .egid = 100};
	rng_seeded = false;
	rng_waiter = nullptr;
}

void env_seed_rng()
{
	rng_seeded = true;
	if (rng_waiter)
		rng_waiter->callback(rng_waiter, 0, nullptr);
	rng_waiter = nullptr;
}

int execute_with_initialized_rng(notifier_entry *nb)
{
	if (rng_seeded)
		nb->callback(nb, 0, nullptr);
	else
		rng_waiter = nb;
	return 0;
}

void get_random_bytes(void *buf, size_t len)
{
	for (size_t i = 0; i < len; i++)
		static_cast<u8 *>(buf)[i] = static_cast<u8>(i & 15);
}

bool in_task() { return env_in_task; }
bool has_capability_noaudit(task_struct *, int cap) { return cap == CAP_SYSLOG && env_cap_syslog; }
const cred *current_cred() { return &env_cred; }

int sprint_symbol(char *buffer, unsigned long address) { return symbol(buffer, "S", address); }
int sprint_symbol_build_id(char *buffer, unsigned long address) { return symbol(buffer, "Sb", address); }
int sprint_symbol_no_offset(char *buffer, unsigned long address) { return symbol(buffer, "s", address); }
int sprint_backtrace(char *buffer, unsigned long address) { return symbol(buffer, "B", address); }
int sprint_backtrace_build_id(char *buffer, unsigned long address) { return symbol(buffer, "Bb", address); }

const char *__clk_get_name(const clk *c) { return c->name; }

void env_node(device_node *np, device_node *parent, const char *full_name)
{
	*np = {};
	np->full_name = full_name;
	np->parent = parent;
}

void env_property(device_node *np, property *prop, const char *name, const void *value, int length)
{
	*prop = {name, length, const_cast<void *>(value), np->properties};
	np->properties = prop;
}

// As the device-tree kind answers: the name after the last '/', and "/" before
// it in a path unless the node is the root.
const char *fwnode_get_name(const fwnode_handle *fwnode)
{
	const char *name = node_of(fwnode)->full_name;
	const char *slash = strrchr(name, '/');
	return slash ? slash + 1 : name;
}

const char *fwnode_get_name_prefix(const fwnode_handle *fwnode)
{
	return node_of(fwnode)->parent ? "/" : "";
}

unsigned int fwnode_count_parents(const fwnode_handle *fwnode)
{
	unsigned int n = 0;
	for (device_node *np = node_of(fwnode)->parent; np; np = np->parent)
		n++;
	return n;
}

fwnode_handle *fwnode_get_nth_parent(fwnode_handle *fwnode, unsigned int depth)
{
	device_node *np = node_of(fwnode);
	while (np && depth--)
		np = np->parent;
	return np ? &np->fwnode : nullptr;
}

void fwnode_handle_put(fwnode_handle *) {}

property *of_find_property(const device_node *np, const char *name, int *lenp)
{
	for (property *p = np->properties; p; p = p->next) {
		if (!strcmp(p->name, name)) {
			if (lenp)
				*lenp = p->length;
			return p;
		}
	}
	return nullptr;
}

const char *of_prop_next_string(const property *prop, const char *cur)
{
	if (!prop)
		return nullptr;
	const char *start = static_cast<const char *>(prop->value);
	const char *end = start + prop->length;
	const char *next = cur ? cur + strnlen(cur, static_cast<size_t>(end - cur)) + 1 : start;
	if (next >= end || !memchr(next, 0, static_cast<size_t>(end - next)))
		return nullptr;
	return next;
}

int of_property_read_string(const device_node *np, const char *propname, const char **out_string)
{
	const property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	const char *s = static_cast<const char *>(prop->value);
	if (!memchr(s, 0, static_cast<size_t>(prop->length)))
		return -EILSEQ;
	*out_string = s;
	return 0;
}

void env_time64_to_tm(long long secs, long fields[8])
{
	tm t;

	time64_to_tm(secs, 0, &t);
	const long f[8] = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday};
	memcpy(fields, f, sizeof(f));
}

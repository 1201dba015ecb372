// The descriptor table and line-setting operations the domain code builds on,
// kept simple: a flat table with a first-fit range search.
#include "irq_fixture.h"

#include <vorna/errno.h>
#include <vorna/fwnode.h>
#include <vorna/kernel.h>
#include <vorna/of.h>
#include <vorna/printk.h>

static irq_desc descs[NR_IRQS];
static bool allocated[NR_IRQS];
unsigned int fixture_syncs;

static void reset_desc(unsigned int irq)
{
	irq_desc *desc = &descs[irq];
	*desc = {};
	desc->irq_data.irq = irq;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.chip = &no_irq_chip;
	desc->settings = IRQ_NOREQUEST;
}

void fixture_reset_descs()
{
	for (unsigned int i = 0; i < NR_IRQS; i++) {
		reset_desc(i);
		allocated[i] = false;
	}
	fixture_syncs = 0;
}

unsigned int fixture_descs_allocated()
{
	unsigned int n = 0;
	for (bool a : allocated)
		n += a;
	return n;
}

bool fixture_desc_allocated(unsigned int irq)
{
	return irq < NR_IRQS && allocated[irq];
}

irq_desc *irq_to_desc(unsigned int irq)
{
	return irq < NR_IRQS ? &descs[irq] : nullptr;
}

unsigned int irq_get_nr_irqs()
{
	return NR_IRQS;
}

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, module *owner, const u32 *affinity)
{
	if (!cnt)
		return -EINVAL;
	if (irq >= 0 && static_cast<unsigned int>(irq) < from)
		return -EINVAL;
	unsigned int start = irq >= 0 ? static_cast<unsigned int>(irq) : from;
	for (unsigned int s = start; s + cnt <= NR_IRQS; s++) {
		bool free = true;
		for (unsigned int i = 0; i < cnt; i++)
			free = free && !allocated[s + i];
		if (!free)
			continue;
		if (irq >= 0 && s != static_cast<unsigned int>(irq))
			return -EEXIST;
		for (unsigned int i = 0; i < cnt; i++)
			allocated[s + i] = true;
		return static_cast<int>(s);
	}
	return -ENOSPC;
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= NR_IRQS || from + cnt > NR_IRQS)
		return;
	for (unsigned int i = from; i < from + cnt; i++) {
		reset_desc(i);
		allocated[i] = false;
	}
}

void irq_modify_status(unsigned int irq, u32 clr, u32 set)
{
	if (irq < NR_IRQS)
		descs[irq].settings = (descs[irq].settings & ~clr) | set;
}

void irq_set_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle, const char *name)
{
	if (irq < NR_IRQS) {
		descs[irq].irq_data.chip = chip ? chip : &no_irq_chip;
		descs[irq].handle_irq = handle;
	}
}

void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	if (irq < NR_IRQS)
		descs[irq].handle_irq = handle;
}

// The generic chips' setters, as plain as the others (the core's take
// descriptor locks this table does not need).
int irq_set_chip(unsigned int irq, irq_chip *chip)
{
	irq_get_irq_data(irq)->chip = chip ? chip : &no_irq_chip;
	return 0;
}

int irq_set_chip_data(unsigned int irq, void *data)
{
	irq_get_irq_data(irq)->chip_data = data;
	return 0;
}

int irq_set_handler_data(unsigned int irq, void *data)
{
	if (irq >= NR_IRQS)
		return -EINVAL;
	descs[irq].irq_common_data.handler_data = data;
	return 0;
}

void synchronize_irq(unsigned int irq)
{
	fixture_syncs++;
}

// Device-tree nodes of the tests are told apart by this tag in their ops.
static const char of_tag = 0;
static const fwnode_ops_table *const fixture_of_ops = reinterpret_cast<const fwnode_ops_table *>(&of_tag);

void fixture_init_node(device_node *np, const char *name)
{
	*np = {};
	np->name = name;
	np->full_name = name;
	np->fwnode.ops = fixture_of_ops;
}

const char *fwnode_get_name(const fwnode_handle *fwnode)
{
	if (!fwnode || fwnode->ops != fixture_of_ops)
		return nullptr;
	return container_of(const_cast<fwnode_handle *>(fwnode), &device_node::fwnode)->full_name;
}

const char *fwnode_get_name_prefix(const fwnode_handle *fwnode)
{
	return fwnode && fwnode->ops == fixture_of_ops ? "/" : nullptr;
}

unsigned int fwnode_count_parents(const fwnode_handle *)
{
	return 0;
}

fwnode_handle *fwnode_get_nth_parent(fwnode_handle *fwnode, unsigned int depth)
{
	return depth ? nullptr : fwnode;
}

void fwnode_handle_put(fwnode_handle *) {}

// The rate limit of the none chip's report logs through the deferred printer.
int _printk_deferred(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}

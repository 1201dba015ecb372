// Interrupts described by the device tree: resolving a device's interrupts to
// a controller and specifier cells, mapping them to interrupt numbers, and
// starting the tree's interrupt controllers parents first.
#pragma once

#include <vorna/of.h>
#include <vorna/types.h>

struct irq_domain;
struct resource;
struct fwnode_handle;

constexpr int MAX_PHANDLE_ARGS = 16;

// A controller node and the cells of one specifier.
struct of_phandle_args {
	device_node *np;
	int args_count;
	u32 args[MAX_PHANDLE_ARGS];
};

using of_irq_init_cb_t = int (*)(device_node *node, device_node *parent);

device_node *of_irq_find_parent(device_node *child);
int of_irq_parse_one(device_node *device, int index, of_phandle_args *out_irq);
int of_irq_parse_raw(const u32 *addr, of_phandle_args *out_irq);
const u32 *of_irq_parse_imap_parent(const u32 *imap, int len, of_phandle_args *out_irq);
unsigned int irq_create_of_mapping(of_phandle_args *irq_data);
unsigned int irq_of_parse_and_map(device_node *dev, int index);
int of_irq_get(device_node *dev, int index);
int of_irq_get_byname(device_node *dev, const char *name);
int of_irq_to_resource(device_node *dev, int index, resource *r);
int of_irq_to_resource_table(device_node *dev, resource *res, int nr_irqs);
int of_irq_count(device_node *dev);
irq_domain *irq_find_matching_fwnode(fwnode_handle *fwnode, int bus_token);

// Starts the controllers of the tree that match the table (ending with an
// all-empty entry), whose data are of_irq_init_cb_t functions.
void of_irq_init(const of_device_id *matches);

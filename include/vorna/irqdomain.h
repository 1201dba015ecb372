// Interrupt domains: the translation from a controller's hardware interrupt
// numbers to the system's interrupt numbers, plain or through a hierarchy of
// controllers, and from firmware interrupt specifiers to lines.
#pragma once

#include <vorna/irq.h>
#include <vorna/list.h>
#include <vorna/mutex.h>
#include <vorna/radix_tree.h>
#include <vorna/types.h>

struct device;
struct device_node;
struct fwnode_handle;
struct irq_domain;

constexpr int IRQ_DOMAIN_IRQ_SPEC_PARAMS = 16;

// A firmware interrupt specifier: a controller and its cells.
struct irq_firmware_spec {
	fwnode_handle *fwnode;
	int param_count;
	u32 param[IRQ_DOMAIN_IRQ_SPEC_PARAMS];
};

enum irq_domain_bus_token {
	DOMAIN_BUS_ANY = 0,
	DOMAIN_BUS_WIRED = 1,
	DOMAIN_BUS_IPI = 6,
};

struct irq_domain_chip_generic_info;

struct irq_domain_operations {
	int (*match)(irq_domain *d, device_node *node, irq_domain_bus_token bus_token);
	int (*select)(irq_domain *d, irq_firmware_spec *fwspec, irq_domain_bus_token bus_token);
	int (*map)(irq_domain *d, unsigned int virq, u32 hw);
	void (*unmap)(irq_domain *d, unsigned int virq);
	int (*xlate)(irq_domain *d, device_node *node, const u32 *intspec, unsigned int intsize,
		     unsigned long *out_hwirq, unsigned int *out_type);
	int (*alloc)(irq_domain *d, unsigned int virq, unsigned int nr_irqs, void *arg);
	void (*free)(irq_domain *d, unsigned int virq, unsigned int nr_irqs);
	int (*activate)(irq_domain *d, irq_data *irqd, bool reserve);
	void (*deactivate)(irq_domain *d, irq_data *irq_data);
	int (*translate)(irq_domain *d, irq_firmware_spec *fwspec, unsigned long *out_hwirq, unsigned int *out_type);
};

// Domain flags.
constexpr u32 IRQ_DOMAIN_FLAG_HIERARCHY = 0x001;
constexpr u32 IRQ_DOMAIN_NAME_ALLOCATED = 0x002;
constexpr u32 IRQ_DOMAIN_FLAG_IPI_PER_CPU = 0x004;
constexpr u32 IRQ_DOMAIN_FLAG_IPI_SINGLE = 0x008;
constexpr u32 IRQ_DOMAIN_FLAG_NO_MAP = 0x040;
constexpr u32 IRQ_DOMAIN_FLAG_MSI_DEVICE = 0x200;
constexpr u32 IRQ_DOMAIN_FLAG_DESTROY_GC = 0x400;

struct irq_domain {
	list_head link;
	const char *name;
	const irq_domain_operations *ops;
	void *host_data;
	u32 flags;
	u32 mapcount;
	struct mutex mutex;
	irq_domain *root;
	fwnode_handle *fwnode;
	irq_domain_bus_token bus_token;
	void *gc;
	device *dev;
	device *pm_dev;
	irq_domain *parent;
	void (*exit)(irq_domain *d);
	u32 hwirq_max;
	u32 revmap_size;
	radix_tree_root revmap_tree;
	irq_data *revmap[];
};

// A creation request; a zero field is not given.
struct irq_domain_info {
	fwnode_handle *fwnode;
	u32 domain_flags;
	unsigned int size;
	u32 hwirq_max;
	int direct_max;
	u32 hwirq_base;
	unsigned int virq_base;
	irq_domain_bus_token bus_token;
	const char *name_suffix;
	const irq_domain_operations *ops;
	void *host_data;
	device *dev;
	irq_domain *parent;
	const irq_domain_chip_generic_info *dgc_info;	// generic chips to create, or none
	int (*init)(irq_domain *d);
	void (*exit)(irq_domain *d);
};

irq_domain *irq_domain_instantiate(const irq_domain_info *info);
[[nodiscard]] irq_domain *irq_domain_create_simple(fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
				     const irq_domain_operations *ops, void *host_data);
[[nodiscard]] irq_domain *irq_domain_create_legacy(fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
				     u32 first_hwirq, const irq_domain_operations *ops, void *host_data);
void irq_domain_remove(irq_domain *domain);
void irq_domain_update_bus_token(irq_domain *domain, irq_domain_bus_token bus_token);
void irq_set_default_domain(irq_domain *domain);
irq_domain *irq_get_default_domain();

int irq_domain_associate(irq_domain *domain, unsigned int irq, u32 hwirq);
void irq_domain_associate_many(irq_domain *domain, unsigned int irq_base, u32 hwirq_base, int count);
unsigned int irq_create_mapping_affinity(irq_domain *domain, u32 hwirq, const u32 *affinity);
static inline unsigned int irq_create_mapping(irq_domain *domain, u32 hwirq)
{
	return irq_create_mapping_affinity(domain, hwirq, nullptr);
}
irq_desc *__irq_resolve_mapping(irq_domain *domain, u32 hwirq, unsigned int *irq);
static inline unsigned int irq_find_mapping(irq_domain *domain, u32 hwirq)
{
	unsigned int irq;
	return __irq_resolve_mapping(domain, hwirq, &irq) ? irq : 0;
}
void irq_dispose_mapping(unsigned int virq);
[[nodiscard]] int irq_domain_alloc_descs(int virq, unsigned int cnt, u32 hwirq, int node, const u32 *affinity);

// Hierarchies.
[[nodiscard]] int __irq_domain_alloc_irqs(irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const u32 *affinity);
void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs);
[[nodiscard]] int irq_domain_alloc_irqs_parent(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg);
void irq_domain_free_irqs_parent(irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs);
void irq_domain_free_irqs_common(irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
void irq_domain_free_irqs_top(irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
irq_data *irq_domain_get_irq_data(irq_domain *domain, unsigned int virq);
int irq_domain_set_hwirq_and_chip(irq_domain *domain, unsigned int virq, u32 hwirq, irq_chip *chip,
				  void *chip_data);
void irq_domain_set_info(irq_domain *domain, unsigned int virq, u32 hwirq, irq_chip *chip, void *chip_data,
			 irq_flow_handler_t handler, void *handler_data, const char *handler_name);
void irq_domain_reset_irq_data(irq_data *irq_data);
int irq_domain_disconnect_hierarchy(irq_domain *domain, unsigned int virq);
int irq_domain_push_irq(irq_domain *domain, int virq, void *arg);
int irq_domain_pop_irq(irq_domain *domain, int virq);
int irq_domain_activate_irq(irq_data *irq_data, bool reserve);
void irq_domain_deactivate_irq(irq_data *irq_data);

// Firmware specifiers.
irq_domain *irq_find_matching_fwspec(irq_firmware_spec *fwspec, irq_domain_bus_token bus_token);
unsigned int irq_create_fwspec_mapping(irq_firmware_spec *fwspec);
void of_phandle_args_to_fwspec(device_node *np, const u32 *args, unsigned int count, irq_firmware_spec *fwspec);

int irq_domain_xlate_onecell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_twocell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_onetwocell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
				unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_twothreecell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
				  unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_translate_onecell(irq_domain *d, irq_firmware_spec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type);
int irq_domain_translate_twocell(irq_domain *d, irq_firmware_spec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type);
int irq_domain_translate_twothreecell(irq_domain *d, irq_firmware_spec *fwspec, unsigned long *out_hwirq,
				      unsigned int *out_type);
extern const irq_domain_operations irq_domain_simple_ops;

// What the i8259 driver asks of the interrupt layer, recorded for the tests.
#include <vorna/interrupt.h>
#include <vorna/ioport.h>
#include <vorna/irq.h>
#include <vorna/irqdomain.h>
#include <vorna/of_irq.h>
#include <vorna/syscore_ops.h>

#include "i8259_env.h"

resource ioport_resource;
atomic_t irq_error_count;
i8259_env env;

int insert_resource(resource *parent, resource *new_)
{
	env.resources.push_back(new_->name);
	return 0;
}

void __udelay(unsigned long usecs) {}

irqreturn_t no_action(int irq, void *cookie)
{
	return IRQ_UNHANDLED;
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long flags,
			 const char *name, void *cookie)
{
	env.requests.push_back({irq, name});
	return 0;
}

irq_domain *irq_domain_create_legacy(fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
				     u32 first_hwirq, const irq_domain_operations *ops, void *host_data)
{
	// Only the address matters to the driver.
	alignas(irq_domain) static char domain[sizeof(irq_domain)];
	env.domain_ops = ops;
	env.domain_size = size;
	env.domain_first_irq = first_irq;
	return reinterpret_cast<irq_domain *>(domain);
}

void irq_domain_remove(irq_domain *domain) {}

void irq_set_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle, const char *name)
{
	env.chip = chip;
	env.flow = handle;
}

void irq_modify_status(unsigned int irq, u32 clr, u32 set)
{
	env.status_clr |= clr;
}

void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data) {}

int generic_handle_domain_irq(irq_domain *domain, u32 hwirq)
{
	env.delivered.push_back(hwirq);
	return 0;
}

unsigned int irq_of_parse_and_map(device_node *dev, int index)
{
	return 0;
}

int irq_domain_xlate_onecell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type)
{
	return 0;
}

void handle_level_irq(irq_desc *desc) {}

void register_syscore(syscore *syscore)
{
	env.hooks = syscore;
}

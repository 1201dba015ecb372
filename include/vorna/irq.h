// Interrupt descriptors: one per interrupt number, with the chip view of the
// line (irq_data) that interrupt domains chain level by level.
#pragma once

#include <vorna/types.h>

struct irq_desc;
struct irq_domain;
struct module;

int early_irq_init();
void init_IRQ();

// The descriptor table's size: interrupt numbers run from 0 to NR_IRQS - 1.
constexpr unsigned int NR_IRQS = 256;

// Line state bits in irq_common_data.state.
constexpr u32 IRQ_TYPE_NONE = 0x0;
constexpr u32 IRQ_TYPE_EDGE_RISING = 0x1;
constexpr u32 IRQ_TYPE_EDGE_FALLING = 0x2;
constexpr u32 IRQ_TYPE_EDGE_BOTH = 0x3;
constexpr u32 IRQ_TYPE_LEVEL_HIGH = 0x4;
constexpr u32 IRQ_TYPE_LEVEL_LOW = 0x8;
constexpr u32 IRQ_TYPE_SENSE_MASK = 0xf;
constexpr u32 IRQST_ACTIVATED = 0x200;
constexpr u32 IRQST_TRIGGER_SET = 0x2000000;

// Line settings bits in irq_desc.settings.
constexpr u32 IRQ_LEVEL = 0x100;
constexpr u32 IRQ_NOREQUEST = 0x800;

// The operation table of an interrupt controller; the operations join with the
// flow handlers.
struct irq_chip {
	const char *name;
};

// Shared by every level of a line's hierarchy.
struct irq_common_data {
	u32 state;
	void *handler_data;
	u32 affinity;
	u32 effective_affinity;
	u32 ipi_first_cpu;
};

// The chip view of a line at one level of its domain hierarchy.
struct irq_data {
	u32 mask;
	u32 irq;
	u32 hwirq;
	irq_common_data *common;
	irq_chip *chip;
	irq_domain *domain;
	irq_data *parent_data;
	void *chip_data;
};

using irq_flow_handler_t = void (*)(irq_desc *desc);

// Only the leading fields so far: the flow-handler and handler fields join
// with the generic interrupt layer.
struct irq_desc {
	struct irq_common_data irq_common_data;
	struct irq_data irq_data;
	u32 *cpu_counts;
	irq_flow_handler_t handle_irq;
	void *action;
	u32 settings;
};

irq_desc *irq_to_desc(unsigned int irq);
unsigned int irq_get_nr_irqs();
int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, module *owner, const u32 *affinity);
void irq_free_descs(unsigned int from, unsigned int cnt);

static inline irq_data *irq_desc_get_irq_data(irq_desc *desc) { return &desc->irq_data; }
static inline irq_data *irq_get_irq_data(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	return desc ? &desc->irq_data : nullptr;
}
static inline u32 irqd_get_trigger_type(const irq_data *d) { return d->common->state & IRQ_TYPE_SENSE_MASK; }
// Records a trigger type without programming the chip.
static inline void irqd_set_trigger_type(irq_data *d, u32 type)
{
	d->common->state = (d->common->state & ~IRQ_TYPE_SENSE_MASK) | (type & IRQ_TYPE_SENSE_MASK);
	d->common->state |= IRQST_TRIGGER_SET;
}
static inline bool irqd_trigger_type_was_set(const irq_data *d) { return d->common->state & IRQST_TRIGGER_SET; }
static inline bool irqd_is_activated(const irq_data *d) { return d->common->state & IRQST_ACTIVATED; }

// The none chip: a level without a controller of its own.
extern irq_chip no_irq_chip;

void irq_modify_status(unsigned int irq, u32 clr, u32 set);
static inline void irq_set_status_flags(unsigned int irq, u32 set) { irq_modify_status(irq, 0, set); }
static inline void irq_clear_status_flags(unsigned int irq, u32 clr) { irq_modify_status(irq, clr, 0); }
void irq_set_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle, const char *name);
static inline void irq_set_chip_and_handler(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
int irq_set_handler_data(unsigned int irq, void *data);
void synchronize_irq(unsigned int irq);

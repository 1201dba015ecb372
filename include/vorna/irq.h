// Interrupt lines: the controller operation table (irq_chip), the chip view of a
// line (irq_data, one per level of a domain hierarchy), the line state, settings
// and core state bits, the flow handlers and the chip helpers.
#pragma once

#include <vorna/cpumask.h>
#include <vorna/types.h>

struct irq_desc;
struct irq_domain;
struct module;
struct seq_file;

int early_irq_init();
void init_IRQ();
// Start-up: the interrupt lines' directories under /proc/irq.
void init_irq_proc();

// The descriptor table's size: interrupt numbers run from 0 to NR_IRQS - 1.
constexpr unsigned int NR_IRQS = 256;
// A line that is not connected to anything.
constexpr unsigned int IRQ_NOTCONNECTED = 0x80000000u;

// Line state bits in irq_common_data.state.
constexpr u32 IRQ_TYPE_NONE = 0x0;
constexpr u32 IRQ_TYPE_EDGE_RISING = 0x1;
constexpr u32 IRQ_TYPE_EDGE_FALLING = 0x2;
constexpr u32 IRQ_TYPE_EDGE_BOTH = 0x3;
constexpr u32 IRQ_TYPE_LEVEL_HIGH = 0x4;
constexpr u32 IRQ_TYPE_LEVEL_LOW = 0x8;
constexpr u32 IRQ_TYPE_LEVEL_MASK = 0xc;
constexpr u32 IRQ_TYPE_SENSE_MASK = 0xf;
constexpr u32 IRQ_TYPE_PROBE = 0x10;
constexpr u32 IRQST_ACTIVATED = 0x200;
constexpr u32 IRQST_NOBALANCE = 0x400;
constexpr u32 IRQST_PER_CPU = 0x800;
constexpr u32 IRQST_AFFINITY_SET = 0x1000;
constexpr u32 IRQST_LEVEL = 0x2000;
constexpr u32 IRQST_WAKEUP = 0x4000;
constexpr u32 IRQST_DISABLED = 0x10000;
constexpr u32 IRQST_MASKED = 0x20000;
constexpr u32 IRQST_INPROGRESS = 0x40000;
constexpr u32 IRQST_MANAGED = 0x200000;
constexpr u32 IRQST_STARTED = 0x400000;
constexpr u32 IRQST_MANAGED_SHUTDOWN = 0x800000;
constexpr u32 IRQST_SINGLE_TARGET = 0x1000000;
constexpr u32 IRQST_TRIGGER_SET = 0x2000000;
constexpr u32 IRQST_IRQCTX_ONLY = 0x8000000;
constexpr u32 IRQST_AFFINITY_ON_ACTIVATE = 0x10000000;
constexpr u32 IRQST_RESEND_IN_PROGRESS = 0x40000000;

// Line settings bits in irq_desc.settings.
constexpr u32 IRQ_LEVEL = 0x100;
constexpr u32 IRQ_PER_CPU = 0x200;
constexpr u32 IRQ_NOPROBE = 0x400;
constexpr u32 IRQ_NOREQUEST = 0x800;
constexpr u32 IRQ_NOAUTOEN = 0x1000;
constexpr u32 IRQ_NOBALANCE = 0x2000;
constexpr u32 IRQ_NESTED = 0x8000;
constexpr u32 IRQ_NOTHREAD = 0x10000;
constexpr u32 IRQ_PERCPU_DEVID = 0x20000;
constexpr u32 IRQ_POLLED = 0x40000;
constexpr u32 IRQ_UNLAZY_DISABLE = 0x80000;
constexpr u32 IRQ_HIDDEN_LINE = 0x100000;
constexpr u32 IRQ_NODEBUG = 0x200000;
// The settings irq_modify_status may change, and the ones a reset clears.
constexpr u32 IRQF_MODIFY_MASK = 0x001fbf0f;

// Core state bits in irq_desc.core_state.
constexpr u32 IRQS_AUTODETECT = 0x1;
constexpr u32 IRQS_SPURIOUS_OFF = 0x2;
constexpr u32 IRQS_POLLING = 0x8;
constexpr u32 IRQS_ONESHOT_LINE = 0x20;
constexpr u32 IRQS_REPLAY = 0x40;
constexpr u32 IRQS_WAITING = 0x80;
constexpr u32 IRQS_PENDING = 0x200;

// Chip flags (irq_chip.flags).
constexpr u32 CHIPF_SET_TYPE_MASKED = 0x001;
constexpr u32 CHIPF_EOI_IF_HANDLED = 0x002;
constexpr u32 CHIPF_SKIP_SET_WAKE = 0x010;
constexpr u32 CHIPF_ONESHOT_SAFE = 0x020;
constexpr u32 CHIPF_EOI_THREADED = 0x040;
constexpr u32 CHIPF_AFFINITY_PRE_STARTUP = 0x400;

// set_affinity results: the core copies the mask (DONE, NOCOPY_DONE is the chip's).
constexpr int IRQ_SET_MASK_OK = 0;
constexpr int IRQ_SET_MASK_OK_NOCOPY = 1;
constexpr int IRQ_SET_MASK_OK_DONE = 2;

// The chip interrupt state the core asks about.
constexpr int IRQCHIP_STATE_ACTIVE = 1;

struct irq_data;

// The operation table of an interrupt controller: 35 words, name first, flags last.
struct irq_chip {
	const char *name;
	unsigned int (*irq_startup)(irq_data *data);
	void (*irq_shutdown)(irq_data *data);
	void (*irq_enable)(irq_data *data);
	void (*irq_disable)(irq_data *data);
	void (*irq_ack)(irq_data *data);
	void (*irq_mask)(irq_data *data);
	void (*irq_mask_ack)(irq_data *data);
	void (*irq_unmask)(irq_data *data);
	void (*irq_eoi)(irq_data *data);
	int (*irq_set_affinity)(irq_data *data, const cpumask *dest, bool force);
	void (*irq_pre_redirect)(irq_data *data);
	int (*irq_retrigger)(irq_data *data);
	int (*irq_set_type)(irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(irq_data *data, unsigned int on);
	void (*irq_bus_lock)(irq_data *data);
	void (*irq_bus_sync_unlock)(irq_data *data);
	void *unused_17[2];
	void (*irq_pm_shutdown)(irq_data *data);
	void (*irq_calc_mask)(irq_data *data);
	void (*irq_print_chip)(irq_data *data, seq_file *p);
	int (*irq_request_resources)(irq_data *data);
	void (*irq_release_resources)(irq_data *data);
	void *unused_24[2];
	int (*irq_get_irqchip_state)(irq_data *data, int which, bool *state);
	int (*irq_set_irqchip_state)(irq_data *data, int which, bool state);
	int (*irq_set_vcpu_affinity)(irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(irq_data *data, const cpumask *dest);
	void *unused_31[3];
	u32 flags;
};
static_assert(sizeof(irq_chip) == 35 * sizeof(void *));

// Shared by every level of a line's hierarchy.
struct irq_common_data {
	u32 state;
	void *handler_data;
	u32 affinity;
	cpumask effective_affinity;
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

// Line state through the chip view.
static inline u32 irqd_get_trigger_type(const irq_data *d) { return d->common->state & IRQ_TYPE_SENSE_MASK; }
// Records a trigger type without programming the chip.
static inline void irqd_set_trigger_type(irq_data *d, u32 type)
{
	d->common->state = (d->common->state & ~IRQ_TYPE_SENSE_MASK) | (type & IRQ_TYPE_SENSE_MASK);
	d->common->state |= IRQST_TRIGGER_SET;
}
static inline bool irqd_trigger_type_was_set(const irq_data *d) { return d->common->state & IRQST_TRIGGER_SET; }
static inline bool irqd_is_activated(const irq_data *d) { return d->common->state & IRQST_ACTIVATED; }
static inline bool irqd_is_started(const irq_data *d) { return d->common->state & IRQST_STARTED; }
static inline bool irqd_irq_disabled(const irq_data *d) { return d->common->state & IRQST_DISABLED; }
static inline bool irqd_irq_masked(const irq_data *d) { return d->common->state & IRQST_MASKED; }
static inline bool irqd_irq_inprogress(const irq_data *d) { return d->common->state & IRQST_INPROGRESS; }
static inline bool irqd_is_level_type(const irq_data *d) { return d->common->state & IRQST_LEVEL; }
static inline bool irqd_affinity_is_managed(const irq_data *d) { return d->common->state & IRQST_MANAGED; }
static inline bool irqd_is_per_cpu(const irq_data *d) { return d->common->state & IRQST_PER_CPU; }
static inline bool irqd_can_balance(const irq_data *d)
{
	return !(d->common->state & (IRQST_PER_CPU | IRQST_NOBALANCE));
}
static inline void irqd_set(irq_data *d, u32 bits) { d->common->state |= bits; }
static inline void irqd_clear(irq_data *d, u32 bits) { d->common->state &= ~bits; }
static inline const cpumask *irq_data_get_effective_affinity(const irq_data *d)
{
	return &d->common->effective_affinity;
}
static inline void irq_data_update_effective_affinity(irq_data *d, const cpumask *m)
{
	cpumask_copy(&d->common->effective_affinity, m);
}
static inline void *irq_data_get_irq_chip_data(irq_data *d) { return d->chip_data; }
static inline irq_chip *irq_data_get_irq_chip(irq_data *d) { return d->chip; }

// The placeholder chips: the none chip stands for no controller; the dummy chip
// accepts every operation and does nothing.
extern irq_chip no_irq_chip;
extern irq_chip dummy_irq_chip;

// Flow handlers.
void handle_level_irq(irq_desc *desc);
void handle_edge_irq(irq_desc *desc);
void handle_fasteoi_irq(irq_desc *desc);
void handle_simple_irq(irq_desc *desc);
void handle_untracked_irq(irq_desc *desc);
void handle_nested_irq(unsigned int irq);
void handle_percpu_irq(irq_desc *desc);
void handle_percpu_devid_irq(irq_desc *desc);
void handle_fasteoi_nmi(irq_desc *desc);
void handle_bad_irq(irq_desc *desc);

// Setters of a line's chip, data and flow handler.
int irq_set_chip(unsigned int irq, irq_chip *chip);
int irq_set_handler_data(unsigned int irq, void *data);
int irq_set_chip_data(unsigned int irq, void *data);
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
static inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 0, nullptr);
}
void irq_set_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle,
				   const char *name);
static inline void irq_set_chip_and_handler(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);

void irq_modify_status(unsigned int irq, u32 clr, u32 set);
static inline void irq_set_status_flags(unsigned int irq, u32 set) { irq_modify_status(irq, 0, set); }
static inline void irq_clear_status_flags(unsigned int irq, u32 clr) { irq_modify_status(irq, clr, 0); }
static inline void irq_set_noprobe(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOPROBE); }
static inline void irq_set_nested_thread(unsigned int irq, bool nest)
{
	if (nest)
		irq_modify_status(irq, 0, IRQ_NESTED);
	else
		irq_modify_status(irq, IRQ_NESTED, 0);
}
int irq_set_irq_type(unsigned int irq, unsigned int type);
int irq_set_irq_wake(unsigned int irq, unsigned int on);
static inline int enable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 1); }
static inline int disable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 0); }
int irq_set_percpu_devid(unsigned int irq);
int irq_get_percpu_devid_partition(unsigned int irq, cpumask *affinity);

// Parent forwarding for chips in a domain hierarchy.
void irq_chip_ack_parent(irq_data *data);
void irq_chip_mask_parent(irq_data *data);
void irq_chip_mask_ack_parent(irq_data *data);
void irq_chip_unmask_parent(irq_data *data);
void irq_chip_eoi_parent(irq_data *data);
void irq_chip_pre_redirect_parent(irq_data *data);
void irq_chip_enable_parent(irq_data *data);
void irq_chip_disable_parent(irq_data *data);
unsigned int irq_chip_startup_parent(irq_data *data);
void irq_chip_shutdown_parent(irq_data *data);
int irq_chip_set_affinity_parent(irq_data *data, const cpumask *dest, bool force);
int irq_chip_set_type_parent(irq_data *data, unsigned int type);
int irq_chip_set_vcpu_affinity_parent(irq_data *data, void *vcpu_info);
int irq_chip_set_wake_parent(irq_data *data, unsigned int on);
int irq_chip_request_resources_parent(irq_data *data);
void irq_chip_release_resources_parent(irq_data *data);
int irq_chip_get_parent_state(irq_data *data, int which, bool *state);
int irq_chip_set_parent_state(irq_data *data, int which, bool val);
int irq_chip_retrigger_hierarchy(irq_data *data);
int irq_chip_redirect_set_affinity(irq_data *data, const cpumask *dest, bool force);
int irq_chip_pm_get(irq_data *data);
int irq_chip_pm_put(irq_data *data);

// Inter-processor interrupts: lines of an IPI domain reserved for a mask of
// destination processors (the first number, or a negative error), the hardware
// line of one destination, and sending on them. The validated senders warn
// once and return -EINVAL for a line or destination outside the reservation;
// the __ forms are the boards' fast paths and check nothing.
struct irq_domain;
constexpr u32 IPI_INVALID_HWIRQ = 0xffffffff;
[[nodiscard]] int irq_reserve_ipi(irq_domain *domain, const cpumask *dest);
u32 ipi_get_hwirq(unsigned int irq, unsigned int cpu);
int ipi_send_single(unsigned int virq, unsigned int cpu);
int ipi_send_mask(unsigned int virq, const cpumask *dest);
int __ipi_send_single(irq_desc *desc, unsigned int cpu);
int __ipi_send_mask(irq_desc *desc, const cpumask *dest);

// The board's hooks.
unsigned int arch_dynirq_lower_bound(unsigned int from);
int arch_early_irq_init();
int arch_probe_nr_irqs();
// Reports an interrupt that arrived on a line without a real chip or handler.
void ack_bad_irq(unsigned int irq);

#include <vorna/irqdesc.h>

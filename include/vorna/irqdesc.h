// Interrupt descriptors: one per interrupt number, created at boot and never
// freed, with the line's chip view, flow handler, handler chain, counts and locks.
#pragma once

#include <vorna/atomic.h>
#include <vorna/cache.h>
#include <vorna/irq.h>
#include <vorna/irq_work.h>
#include <vorna/mutex.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>
#include <vorna/wait.h>

struct irq_action;
struct irq_affinity_notifier;
struct proc_dir_entry;

struct irq_desc {
	struct irq_common_data irq_common_data;
	struct irq_data irq_data;
	u32 *cpu_counts;		// one count per processor
	irq_flow_handler_t handle_irq;
	irq_action *action;
	u32 settings;
	u32 core_state __guarded_by(lock);
	u32 depth __guarded_by(lock);	// nested disables; 1 = disabled by default
	u32 wake_nesting __guarded_by(lock);
	u32 total_count;
	u32 count;			// interrupts in the spurious-detection window
	unsigned long last_unhandled;	// jiffies
	u32 unhandled;
	atomic_t thread_handled_count;
	u32 thread_handled_seen;
	raw_spinlock_t lock;
	cpumask *percpu_enabled;	// processors where a per-CPU-device-id line is enabled
	const cpumask *cpu_partition_mask;
	irq_work redirect_work;
	u32 redirect_target;
	const cpumask *affinity_hint;
	irq_affinity_notifier *affinity_notifier;
	u32 oneshot_pending;
	atomic_t active_threads;
	wait_queue_head wait_for_threads;
	proc_dir_entry *proc_dir;
	mutex request_mutex;
	module *owner;
	const char *name;
} __aligned(SMP_CACHE_BYTES);

irq_desc *irq_to_desc(unsigned int irq);
unsigned int irq_get_nr_irqs();
unsigned int irq_set_nr_irqs(unsigned int nr);
unsigned int irq_get_next_irq(unsigned int offset);
[[nodiscard]] int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, module *owner, const u32 *affinity);
void irq_free_descs(unsigned int from, unsigned int cnt);

static inline irq_data *irq_desc_get_irq_data(irq_desc *desc) { return &desc->irq_data; }
static inline irq_chip *irq_desc_get_chip(irq_desc *desc) { return desc->irq_data.chip; }
static inline void *irq_desc_get_handler_data(irq_desc *desc) { return desc->irq_common_data.handler_data; }
static inline unsigned int irq_desc_get_irq(irq_desc *desc) { return desc->irq_data.irq; }
static inline irq_data *irq_get_irq_data(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	return desc ? &desc->irq_data : nullptr;
}
static inline bool irq_settings_is_percpu_devid(const irq_desc *desc) { return desc->settings & IRQ_PERCPU_DEVID; }
static inline bool irq_is_percpu_devid(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	return desc && irq_settings_is_percpu_devid(desc);
}

// Delivery.
int generic_handle_irq(unsigned int irq);
int generic_handle_irq_safe(unsigned int irq);
int generic_handle_domain_irq(irq_domain *domain, u32 hwirq);
int generic_handle_domain_irq_safe(irq_domain *domain, u32 hwirq);
bool generic_handle_demux_domain_irq(irq_domain *domain, u32 hwirq);

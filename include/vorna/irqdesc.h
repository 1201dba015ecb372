// Interrupt descriptors: one per interrupt number, created at boot and never
// freed, with the line's chip view, flow handler, handler chain, counts and locks.
#pragma once

#include <vorna/atomic.h>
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
} __attribute__((aligned(32)));

irq_desc *irq_to_desc(unsigned int irq);
unsigned int irq_get_nr_irqs();
unsigned int irq_set_nr_irqs(unsigned int nr);
unsigned int irq_get_next_irq(unsigned int offset);
[[nodiscard]] int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, module *owner, const u32 *affinity);
void irq_free_descs(unsigned int from, unsigned int cnt);
void irq_mark_irq(unsigned int irq);
void irq_insert_desc(unsigned int irq, irq_desc *desc);

// Lookup with the descriptor locked. check: bit 0 refuses per-CPU-device-id
// lines; bits 0 and 1 accept only them.
constexpr unsigned int IRQ_GET_DESC_CHECK_GLOBAL = 1;
constexpr unsigned int IRQ_GET_DESC_CHECK_PERCPU = 3;
irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check);
void __irq_put_desc_unlock(irq_desc *desc, unsigned long flags, bool bus) __releases(&desc->lock);

// The CPU mask every descriptor gets on reset.
extern cpumask default_irq_affinity;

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
int handle_irq_desc(irq_desc *desc);
void irq_redirect_work(irq_work *work);
void print_irq_desc(unsigned int irq, irq_desc *desc);

// Line state steps of the core, all with the descriptor locked.
int irq_startup(irq_desc *desc, bool resend, bool force) __must_hold(&desc->lock);
int irq_activate(irq_desc *desc) __must_hold(&desc->lock);
int irq_activate_and_startup(irq_desc *desc, bool resend) __must_hold(&desc->lock);
void irq_shutdown(irq_desc *desc) __must_hold(&desc->lock);
void irq_shutdown_and_deactivate(irq_desc *desc) __must_hold(&desc->lock);
void irq_enable(irq_desc *desc) __must_hold(&desc->lock);
void irq_disable(irq_desc *desc) __must_hold(&desc->lock);
// The per-CPU pair acts on this processor's state and an atomic mask; the
// per-CPU flow handler also calls it unlocked.
void irq_percpu_enable(irq_desc *desc, unsigned int cpu);
void irq_percpu_disable(irq_desc *desc, unsigned int cpu);
int __irq_set_trigger(irq_desc *desc, unsigned long flags) __must_hold(&desc->lock);
void __enable_irq(irq_desc *desc) __must_hold(&desc->lock);
void __synchronize_irq(irq_desc *desc);
int irq_setup_affinity(irq_desc *desc) __must_hold(&desc->lock);
int irq_do_set_affinity(irq_data *data, const cpumask *mask, bool force);
int irq_set_affinity_locked(irq_data *data, const cpumask *mask, bool force);

// Spurious detection and replay.
void note_interrupt(irq_desc *desc, unsigned int action_ret);
int check_irq_resend(irq_desc *desc, bool inject) __must_hold(&desc->lock);
void clear_irq_resend(irq_desc *desc);
void irq_resend_init(irq_desc *desc);
bool try_one_irq(irq_desc *desc, bool force);
extern int noirqdebug;
extern int irqfixup;

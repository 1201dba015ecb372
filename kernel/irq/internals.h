// What the files of the interrupt core share among themselves (and with their
// tests, which include this file by path).
#pragma once

#include <arch/irqflags.h>
#include <arch/processor.h>
#include <vorna/interrupt.h>
#include <vorna/irq.h>
#include <vorna/irqdesc.h>
#include <vorna/kernel_stat.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>

// The allocation tree: mark one number as allocated, store one descriptor.
void irq_mark_irq(unsigned int irq);
void irq_insert_desc(unsigned int irq, irq_desc *desc);

// The CPU mask every descriptor gets on reset ("irqaffinity=").
extern cpumask default_irq_affinity;

// Lookup with the descriptor locked. check: bit 0 refuses per-CPU-device-id
// lines; bits 0 and 1 accept only them.
constexpr unsigned int IRQ_GET_DESC_CHECK_GLOBAL = 1;
constexpr unsigned int IRQ_GET_DESC_CHECK_PERCPU = 3;
irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check);
void __irq_put_desc_unlock(irq_desc *desc, unsigned long flags, bool bus) __releases(&desc->lock);

// Delivery.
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
// The work function of an affinity notifier.
void irq_affinity_notify(work_item *work);

// Chip operations as the flow handlers use them, on the descriptor's outermost level.
void mask_irq(irq_desc *desc);
void unmask_irq(irq_desc *desc);
void unmask_threaded_irq(irq_desc *desc);

// Spurious detection and replay ("noirqdebug", "irqfixup=").
void note_interrupt(irq_desc *desc, unsigned int action_ret);
int check_irq_resend(irq_desc *desc, bool inject) __must_hold(&desc->lock);
void clear_irq_resend(irq_desc *desc);
void irq_resend_init(irq_desc *desc);
bool try_one_irq(irq_desc *desc, bool force);
extern int noirqdebug;
extern int irqfixup;

// Primary handlers the core installs itself: for a thread-only request, for
// nested lines and for the secondary action of forced threading.
irqreturn_t irq_default_primary_handler(int irq, void *cookie);
irqreturn_t irq_nested_primary_handler(int irq, void *cookie);
irqreturn_t irq_forced_secondary_handler(int irq, void *cookie);

// Handler threads.
int setup_irq_thread(irq_action *action, unsigned int irq, bool secondary);
int irq_thread(void *data);

// The placeholder action of lines that carry a chained flow handler.
extern irq_action chained_placeholder;

// Handler-duration check ("irqhandler.duration_warn_us=").
extern bool irqhandler_duration_check_enabled;
extern u64 irqhandler_duration_threshold_ns;

// Forced threading ("threadirqs"; the key lives in <vorna/softirq.h>).
static inline bool force_irqthreads() { return static_branch_unlikely(&force_irqthreads_key); }

// The poll activity counter and the processor of the active poller.
extern atomic_t irq_poll_active;
extern int irq_poll_cpu;

// The lookups return the descriptor locked, which the lock analysis cannot
// follow: the caller hands the lock to it with irq_desc_locked() once it has a
// descriptor, and the analysis then checks that every path puts it back.
static inline irq_desc *irq_get_desc_lock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, false, check);
}
static inline void irq_put_desc_unlock(irq_desc *desc, unsigned long flags) __releases(&desc->lock)
{
	__irq_put_desc_unlock(desc, flags, false);
}
static inline irq_desc *irq_get_desc_buslock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, true, check);
}
static inline void irq_put_desc_busunlock(irq_desc *desc, unsigned long flags) __releases(&desc->lock)
{
	__irq_put_desc_unlock(desc, flags, true);
}
static inline void irq_desc_locked(irq_desc *desc) __acquires(&desc->lock) __no_lock_analysis {}

static inline void chip_bus_lock(irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
}
static inline void chip_bus_sync_unlock(irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

// core_state read without the lock, where a stale value does no harm: bits
// that cannot change under the caller, or a hint checked again under the lock.
static inline u32 core_state_unlocked(irq_desc *desc) __no_lock_analysis
{
	return READ_ONCE(desc->core_state);
}

static inline u32 irqd_state(irq_desc *desc) { return desc->irq_common_data.state; }
static inline bool desc_has(irq_desc *desc, u32 state_bits) { return irqd_state(desc) & state_bits; }

// Counts one interrupt of the line on this processor and in its total.
static inline void kstat_incr_irqs_this_cpu(irq_desc *desc)
{
	desc->cpu_counts[smp_processor_id()]++;
	kstat_incr_irqs_sum_this_cpu();
}

// Pieces shared by the flow handlers, line state and handler installation.
// Drops the descriptor lock while the actions run.
irqreturn_t handle_irq_event(irq_desc *desc) __must_hold(&desc->lock);
irqreturn_t handle_irq_event_percpu(irq_desc *desc);
irqreturn_t __handle_irq_event_percpu(irq_desc *desc);
void __irq_wake_thread(irq_desc *desc, irq_action *action);
void wake_threads_waitq(irq_desc *desc);
void __irq_disable(irq_desc *desc, bool mask) __must_hold(&desc->lock);
int __irq_startup(irq_desc *desc) __must_hold(&desc->lock);
void mask_ack_irq(irq_desc *desc) __must_hold(&desc->lock);
void __irq_do_set_handler(irq_desc *desc, irq_flow_handler_t handle, int is_chained, const char *name)
	__must_hold(&desc->lock);
int __irq_get_irqchip_state(irq_data *data, int which, bool *state);
void irq_finalize_oneshot(irq_desc *desc, irq_action *action);
void irq_set_thread_affinity(irq_desc *desc);
void __report_bad_irq(irq_desc *desc, irqreturn_t action_ret);
void irq_wait_for_poll_done(irq_desc *desc);

// A per-processor IPI range is one number per processor, consecutive: its
// destination mask must be a single run of processors.
static inline bool ipi_mask_has_holes(const unsigned long *bits, unsigned int nbits)
{
	unsigned int first = find_first_bit(bits, nbits);
	unsigned int gap = find_next_zero_bit(bits, nbits, first);

	return find_next_bit(bits, nbits, gap) < nbits;
}

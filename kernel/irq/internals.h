// What the files of the interrupt core share among themselves.
#pragma once

#include <arch/irqflags.h>
#include <arch/processor.h>
#include <vorna/interrupt.h>
#include <vorna/irq.h>
#include <vorna/kernel_stat.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>

// The placeholder action of lines that carry a chained flow handler.
extern irq_action chained_placeholder;

// Handler-duration check ("irqhandler.duration_warn_us=").
extern bool irqhandler_duration_check_enabled;
extern u64 irqhandler_duration_threshold_ns;

// Forced threading ("threadirqs"; the key lives in <vorna/softirq.h>).
static inline bool force_irqthreads() { return static_key_enabled(&force_irqthreads_key); }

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

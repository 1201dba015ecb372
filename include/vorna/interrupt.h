// Interrupt handlers as drivers see them: the handler results, the request flags,
// installed actions, requesting and freeing, line enable and disable, wake-up,
// synchronisation and affinity.
#pragma once

#include <vorna/atomic.h>
#include <vorna/cpumask.h>
#include <vorna/irq.h>
#include <vorna/kref.h>
#include <vorna/types.h>
#include <vorna/workqueue.h>

struct task_struct;
struct proc_dir_entry;

// Handler results: a bit set; anything above 3 is bogus.
enum irqreturn : unsigned int {
	IRQ_UNHANDLED = 0,
	IRQ_CLAIMED = 1,
	IRQ_WAKE_THREAD = 2,
};
using irqreturn_t = unsigned int;
using irq_handler_t = irqreturn_t (*)(int irq, void *cookie);

// Request flags (irq_action.flags); the low four bits are a trigger type.
constexpr u32 IRQR_TRIGGER_MASK = 0xf;
constexpr u32 IRQR_SHARED = 0x80;
constexpr u32 IRQR_PROBE_SHARED = 0x100;
constexpr u32 IRQR_TIMER = 0x200;
constexpr u32 IRQR_PERCPU = 0x400;
constexpr u32 IRQR_NOBALANCING = 0x800;
constexpr u32 IRQR_IRQPOLL = 0x1000;
constexpr u32 IRQR_ONESHOT = 0x2000;
constexpr u32 IRQR_NO_SUSPEND = 0x4000;
constexpr u32 IRQR_NO_THREAD = 0x10000;
constexpr u32 IRQR_COND_SUSPEND = 0x40000;
constexpr u32 IRQR_NO_AUTOEN = 0x80000;
constexpr u32 IRQR_NO_DEBUG = 0x100000;
constexpr u32 IRQR_COND_ONESHOT = 0x200000;

// Thread state bits (irq_action.thread_bits), changed with atomic bit operations.
constexpr unsigned int IRQTHR_RUN = 0;
constexpr unsigned int IRQTHR_WARNED = 1;
constexpr unsigned int IRQTHR_AFFINITY = 2;
constexpr unsigned int IRQTHR_FORCED = 3;
constexpr unsigned int IRQTHR_READY = 4;

// One installed handler of a line.
struct irq_action {
	irq_handler_t handler;
	void *cookie;
	void *cpu_cookie;		// per-CPU instances of a per-CPU-device-id action
	irq_action *next;
	irq_handler_t thread_handler;
	task_struct *thread;
	irq_action *secondary;
	unsigned int irq;
	u32 flags;
	unsigned long thread_bits;
	u32 oneshot_bit;
	const char *name;
	proc_dir_entry *proc_dir;
};

[[nodiscard]] int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long flags,
			 const char *name, void *cookie);
[[nodiscard]] static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			      void *cookie)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, cookie);
}
[[nodiscard]] int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *cookie);
[[nodiscard]] int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *devname,
			 void *percpu_cookie);
int setup_percpu_irq(unsigned int irq, irq_action *act);
const void *free_irq(unsigned int irq, void *cookie);
void free_percpu_irq(unsigned int irq, void *percpu_cookie);

irqreturn_t no_action(int irq, void *cookie);

// Auto-probing for a device whose line is unknown: probe_irq_on starts every
// free line and returns the candidates (bit i for line i); the caller makes the
// device interrupt, then probe_irq_off returns the line that fired, 0 for none,
// or minus the lowest when several did; probe_irq_mask returns the lines below
// 16 that fired, within its mask. One probe at a time; both end it. Sleeps.
unsigned long probe_irq_on();
int probe_irq_off(unsigned long val);
unsigned int probe_irq_mask(unsigned long val);

// Line state.
int disable_irq_nosync(unsigned int irq);
int __disable_irq_nosync(unsigned int irq);
void disable_irq(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);
void enable_percpu_irq(unsigned int irq, unsigned int type);
void disable_percpu_irq(unsigned int irq);
bool irq_percpu_is_enabled(unsigned int irq);
bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);
int irq_get_irqchip_state(unsigned int irq, int which, bool *state);
int irq_set_irqchip_state(unsigned int irq, int which, bool val);
int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);
bool irq_has_action(unsigned int irq);
bool irq_check_status_bit(unsigned int irq, u32 bitmask);
void irq_wake_thread(unsigned int irq, void *cookie);

// Affinity.
struct irq_affinity_notifier {
	unsigned int irq;
	struct kref kref;
	work_item work;
	void (*notify)(irq_affinity_notifier *notify, const cpumask *mask);
	void (*release)(struct kref *ref);
};

// A mask with a managed flag, as drivers and affinity spreading give it.
struct irq_affinity_desc {
	cpumask mask;
	unsigned int is_managed : 1;
};

// Spreading a device's vectors over the CPUs: the vectors between the pre
// and post ones are divided into at most IRQ_AFFINITY_MAX_SETS sets, each
// spread evenly over the CPUs and managed by the kernel. calc_sets (null: one
// set of all) fills nr_sets and set_size for a number of spread vectors.
constexpr unsigned int IRQ_AFFINITY_MAX_SETS = 4;
struct irq_affinity {
	unsigned int pre_vectors;
	unsigned int post_vectors;
	unsigned int nr_sets;
	unsigned int set_size[IRQ_AFFINITY_MAX_SETS];
	void (*calc_sets)(irq_affinity *affd, unsigned int nvecs);
	void *priv;
};

// How many vectors between minvec and maxvec are worth allocating; 0 when
// the pre and post vectors alone exceed minvec.
unsigned int irq_calc_affinity_vectors(unsigned int minvec, unsigned int maxvec, const irq_affinity *affd);
// One mask per vector (the caller frees the array with kfree), or null when
// nothing is spread, the sets are too many or memory is short.
[[nodiscard]] irq_affinity_desc *irq_create_affinity_masks(unsigned int nvecs, irq_affinity *affd);

bool irq_can_set_affinity(unsigned int irq);
bool irq_can_set_affinity_usr(unsigned int irq);
int __irq_set_affinity(unsigned int irq, const cpumask *mask, bool force);
static inline int irq_set_affinity(unsigned int irq, const cpumask *mask)
{
	return __irq_set_affinity(irq, mask, false);
}
static inline int irq_force_affinity(unsigned int irq, const cpumask *mask)
{
	return __irq_set_affinity(irq, mask, true);
}
int __irq_apply_affinity_hint(unsigned int irq, const cpumask *m, bool setaffinity);
static inline int irq_set_affinity_hint(unsigned int irq, const cpumask *m)
{
	return __irq_apply_affinity_hint(irq, m, true);
}
int irq_update_affinity_desc(unsigned int irq, irq_affinity_desc *affinity);
int irq_set_affinity_notifier(unsigned int irq, irq_affinity_notifier *notify);

// Soft interrupts and tasklets.
#include <vorna/softirq.h>

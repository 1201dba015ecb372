// The descriptor table: 256 descriptors that exist from boot on, the record of
// which numbers are allocated, range allocation and freeing, locked lookup and
// the per-CPU-device-id variant.
#include <arch/irqflags.h>
#include <vorna/bitmap.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/interrupt.h>
#include <vorna/irq.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/slab.h>

#include "internals.h"

static irq_desc irq_desc_table[NR_IRQS];
// The per-CPU counts live beside the table, so the table needs no allocator at boot.
static u32 irq_desc_counts[NR_IRQS][NR_CPUS];
static unsigned int irq_limit = NR_IRQS;

// The numbers in use: a bitmap finds the lowest free run at or above a start,
// which is all the allocation needs. Changes are serialised by desc_tree_lock.
static DECLARE_BITMAP(allocated_irqs, NR_IRQS);
static DEFINE_MUTEX(desc_tree_lock);

cpumask default_irq_affinity;

static int __init irq_affinity_setup(char *str)
{
	// A malformed list keeps what was parsed; the boot processor always serves.
	bitmap_parselist(str, cpumask_bits(&default_irq_affinity), NR_CPUS);
	cpumask_set_cpu(smp_processor_id(), &default_irq_affinity);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);

unsigned int arch_dynirq_lower_bound(unsigned int from) { return from; }
int arch_early_irq_init() { return 0; }
int arch_probe_nr_irqs() { return 0; }

static void desc_set_defaults(unsigned int irq, irq_desc *desc, module *owner) __must_hold(&desc->lock)
{
	desc->irq_common_data.state |= IRQST_DISABLED | IRQST_MASKED;
	desc->irq_data.irq = irq;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.chip = &no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	desc->irq_common_data.handler_data = nullptr;
	desc->settings &= ~IRQF_MODIFY_MASK;
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->count = 0;
	desc->unhandled = 0;
	desc->total_count = 0;
	desc->name = nullptr;
	desc->owner = owner;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		desc->cpu_counts[cpu] = 0;
	desc->irq_common_data.affinity = static_cast<u32>(cpumask_bits(&default_irq_affinity)[0]);
	desc->redirect_work = {};
	desc->redirect_work.func = irq_redirect_work;
	irq_resend_init(desc);
}

// Nothing can reach the table yet: its descriptors are set up unlocked.
int early_irq_init() __no_lock_analysis
{
	if (cpumask_empty(&default_irq_affinity))
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			cpumask_set_cpu(cpu, &default_irq_affinity);

	pr_info("NR_IRQS: %d\n", NR_IRQS);

	for (unsigned int i = 0; i < NR_IRQS; i++) {
		irq_desc *desc = &irq_desc_table[i];

		desc->cpu_counts = irq_desc_counts[i];
		desc->irq_common_data.affinity = 0;
		cpumask_clear(&desc->irq_common_data.effective_affinity);
		raw_spin_lock_init(&desc->lock);
		mutex_init(&desc->request_mutex);
		init_waitqueue_head(&desc->wait_for_threads);
		desc_set_defaults(i, desc, nullptr);
	}
	return arch_early_irq_init();
}

irq_desc *irq_to_desc(unsigned int irq)
{
	return irq < NR_IRQS ? &irq_desc_table[irq] : nullptr;
}

unsigned int irq_get_nr_irqs()
{
	return READ_ONCE(irq_limit);
}

// The walks over all lines index the fixed table, so the limit never passes it.
unsigned int irq_set_nr_irqs(unsigned int nr)
{
	if (nr > NR_IRQS)
		nr = NR_IRQS;
	WRITE_ONCE(irq_limit, nr);
	return nr;
}

unsigned int irq_get_next_irq(unsigned int offset)
{
	unsigned int limit = irq_get_nr_irqs();

	if (offset >= limit)
		return limit;
	unsigned int irq = find_next_bit(allocated_irqs, NR_IRQS, offset);
	return irq < limit ? irq : limit;
}

void irq_insert_desc(unsigned int irq, irq_desc *desc)
{
	if (WARN_ON(irq >= NR_IRQS || desc != &irq_desc_table[irq]))
		return;
	set_bit(irq, allocated_irqs);
}

static void irq_erase_desc(unsigned int irq)
{
	clear_bit(irq, allocated_irqs);
}

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, module *owner, const u32 *affinity)
{
	if (!cnt)
		return -EINVAL;

	unsigned int start_search;
	if (irq >= 0) {
		if (static_cast<unsigned int>(irq) < from)
			return -EINVAL;
		start_search = irq;
	} else {
		start_search = arch_dynirq_lower_bound(from);
	}

	mutex_lock(&desc_tree_lock);
	int ret;
	unsigned long start = bitmap_find_next_zero_area(allocated_irqs, NR_IRQS, start_search, cnt, 0);
	if (start + cnt > NR_IRQS || start >= NR_IRQS) {
		ret = -ENOSPC;
	} else if (irq >= 0 && start != static_cast<unsigned long>(irq)) {
		ret = -EEXIST;
	} else if (start + cnt > irq_get_nr_irqs()) {
		ret = -ENOMEM;
	} else {
		for (unsigned int i = 0; i < cnt; i++) {
			irq_desc_table[start + i].owner = owner;
			irq_insert_desc(start + i, &irq_desc_table[start + i]);
		}
		ret = static_cast<int>(start);
	}
	mutex_unlock(&desc_tree_lock);
	return ret;
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	unsigned int limit = irq_get_nr_irqs();

	if (from >= limit || cnt > limit - from)
		return;

	mutex_lock(&desc_tree_lock);
	for (unsigned int i = 0; i < cnt; i++) {
		irq_desc *desc = &irq_desc_table[from + i];
		unsigned long flags;

		raw_spin_lock_irqsave(&desc->lock, flags);
		desc_set_defaults(from + i, desc, nullptr);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		irq_erase_desc(from + i);
	}
	mutex_unlock(&desc_tree_lock);
}

void irq_mark_irq(unsigned int irq)
{
	if (irq >= NR_IRQS)
		return;
	mutex_lock(&desc_tree_lock);
	irq_insert_desc(irq, &irq_desc_table[irq]);
	mutex_unlock(&desc_tree_lock);
}

// The analysis cannot name the lock of a descriptor it has not seen yet.
irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
	__no_lock_analysis
{
	irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return nullptr;
	if (check & IRQ_GET_DESC_CHECK_GLOBAL) {
		bool percpu = irq_settings_is_percpu_devid(desc);
		bool want_percpu = (check & IRQ_GET_DESC_CHECK_PERCPU) == IRQ_GET_DESC_CHECK_PERCPU;
		if (percpu != want_percpu)
			return nullptr;
	}
	if (bus) {
		irq_chip *chip = desc->irq_data.chip;
		if (chip->irq_bus_lock)
			chip->irq_bus_lock(&desc->irq_data);
	}
	raw_spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

void __irq_put_desc_unlock(irq_desc *desc, unsigned long flags, bool bus)
{
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (bus) {
		irq_chip *chip = desc->irq_data.chip;
		if (chip->irq_bus_sync_unlock)
			chip->irq_bus_sync_unlock(&desc->irq_data);
	}
}

int irq_set_percpu_devid(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);

	if (!desc || irq_settings_is_percpu_devid(desc))
		return -EINVAL;
	// A number freed and allocated again keeps the mask it had: reuse it.
	cpumask *mask = desc->percpu_enabled;
	if (mask) {
		cpumask_clear(mask);
	} else {
		mask = static_cast<cpumask *>(kzalloc(sizeof(cpumask), GFP_KERNEL));
		if (!mask)
			return -ENOMEM;
	}
	desc->percpu_enabled = mask;
	desc->cpu_partition_mask = cpu_possible_mask;
	irq_modify_status(irq, 0, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PERCPU_DEVID);
	return 0;
}

int irq_get_percpu_devid_partition(unsigned int irq, cpumask *affinity)
{
	irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_is_percpu_devid(desc))
		return -EINVAL;
	if (affinity)
		*affinity = *desc->cpu_partition_mask;
	return 0;
}

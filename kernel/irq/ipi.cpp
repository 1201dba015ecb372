// Inter-processor interrupts: lines of an IPI-capable domain reserved for a
// set of destination processors, and sending on them. A domain has either one
// hardware line per destination (a reservation is then one number per
// processor, consecutive) or one line for all of them.
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/irqdesc.h>
#include <vorna/irqdomain.h>
#include <vorna/panic.h>
#include <vorna/printk.h>

#include "internals.h"

#undef pr_fmt
#define pr_fmt(fmt) "genirq/ipi: " fmt

namespace {

bool ipi_per_cpu(const irq_domain *d) { return d && (d->flags & IRQ_DOMAIN_FLAG_IPI_PER_CPU); }
bool ipi_single(const irq_domain *d) { return d && (d->flags & IRQ_DOMAIN_FLAG_IPI_SINGLE); }

cpumask ipi_mask(const irq_data *data)
{
	cpumask m = {};
	cpumask_bits(&m)[0] = data->common->affinity;
	return m;
}

// The line of cpu in the range data's line belongs to.
irq_data *ipi_line_of(irq_data *data, unsigned int cpu)
{
	return irq_get_irq_data(data->irq + cpu - data->common->ipi_first_cpu);
}

int ipi_send_verify(irq_chip *chip, irq_data *data, const cpumask *dest, unsigned int cpu)
{
	if (!chip || !data)
		return -EINVAL;
	if (!chip->ipi_send_single && !chip->ipi_send_mask)
		return -EINVAL;
	if (cpu >= nr_cpu_ids)
		return -EINVAL;
	if (!data->common->affinity)
		return -EINVAL;

	cpumask reserved = ipi_mask(data);
	if (dest)
		return cpumask_subset(dest, &reserved) ? 0 : -EINVAL;
	return cpumask_test_cpu(cpu, &reserved) ? 0 : -EINVAL;
}

} // namespace

int irq_reserve_ipi(irq_domain *domain, const cpumask *dest)
{
	unsigned int nr_irqs, offset;

	if (!ipi_per_cpu(domain) && !ipi_single(domain)) {
		pr_warn("Reservation on a non IPI domain\n");
		return -EINVAL;
	}
	if (!cpumask_subset(dest, cpu_possible_mask)) {
		pr_warn("Reservation is not in possible_cpu_mask\n");
		return -EINVAL;
	}
	if (cpumask_empty(dest)) {
		pr_warn("Reservation for empty destination mask\n");
		return -EINVAL;
	}

	if (ipi_single(domain)) {
		nr_irqs = 1;
		offset = 0;
	} else {
		// One number per processor, consecutive: the mask must be one run.
		offset = cpumask_first(dest);
		if (ipi_mask_has_holes(cpumask_bits(dest), nr_cpu_ids)) {
			pr_warn("Destination mask has holes\n");
			return -EINVAL;
		}
		nr_irqs = cpumask_weight(dest);
	}

	int virq = irq_domain_alloc_descs(-1, nr_irqs, 0, -1, nullptr);
	if (virq <= 0) {
		pr_warn("Can't reserve IPI, failed to alloc descs\n");
		return -ENOMEM;
	}
	int ret = __irq_domain_alloc_irqs(domain, virq, nr_irqs, -1, const_cast<cpumask *>(dest), true, nullptr);
	if (ret <= 0) {
		pr_warn("Can't reserve IPI, failed to alloc hw irqs\n");
		irq_free_descs(static_cast<unsigned int>(virq), nr_irqs);
		return -EBUSY;
	}

	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_data *data = irq_get_irq_data(static_cast<unsigned int>(virq) + i);

		data->common->affinity = static_cast<u32>(cpumask_bits(dest)[0]);
		data->common->ipi_first_cpu = offset;
		// Balancing must never move an IPI off its processors.
		irq_set_status_flags(static_cast<unsigned int>(virq) + i, IRQ_NOBALANCE);
	}
	return virq;
}

u32 ipi_get_hwirq(unsigned int irq, unsigned int cpu)
{
	irq_data *data = irq_get_irq_data(irq);

	if (!data || cpu >= nr_cpu_ids)
		return IPI_INVALID_HWIRQ;
	cpumask reserved = ipi_mask(data);
	if (!cpumask_test_cpu(cpu, &reserved))
		return IPI_INVALID_HWIRQ;
	if (ipi_per_cpu(data->domain))
		data = ipi_line_of(data, cpu);
	return data ? data->hwirq : IPI_INVALID_HWIRQ;
}

int __ipi_send_single(irq_desc *desc, unsigned int cpu)
{
	irq_data *data = irq_desc_get_irq_data(desc);
	irq_chip *chip = data->chip;

	if (!chip->ipi_send_single) {
		chip->ipi_send_mask(data, cpumask_of(cpu));
		return 0;
	}
	if (ipi_per_cpu(data->domain) && cpu != data->common->ipi_first_cpu)
		data = ipi_line_of(data, cpu);
	chip->ipi_send_single(data, cpu);
	return 0;
}

int __ipi_send_mask(irq_desc *desc, const cpumask *dest)
{
	irq_data *data = irq_desc_get_irq_data(desc);
	irq_chip *chip = data->chip;
	unsigned int cpu;

	if (chip->ipi_send_mask) {
		chip->ipi_send_mask(data, dest);
		return 0;
	}
	if (ipi_per_cpu(data->domain)) {
		for_each_cpu(cpu, dest)
			chip->ipi_send_single(ipi_line_of(data, cpu), cpu);
	} else {
		for_each_cpu(cpu, dest)
			chip->ipi_send_single(data, cpu);
	}
	return 0;
}

int ipi_send_single(unsigned int virq, unsigned int cpu)
{
	irq_desc *desc = irq_to_desc(virq);
	irq_data *data = desc ? irq_desc_get_irq_data(desc) : nullptr;
	irq_chip *chip = data ? data->chip : nullptr;

	if (WARN_ON_ONCE(ipi_send_verify(chip, data, nullptr, cpu)))
		return -EINVAL;
	return __ipi_send_single(desc, cpu);
}

int ipi_send_mask(unsigned int virq, const cpumask *dest)
{
	irq_desc *desc = irq_to_desc(virq);
	irq_data *data = desc ? irq_desc_get_irq_data(desc) : nullptr;
	irq_chip *chip = data ? data->chip : nullptr;

	if (WARN_ON_ONCE(ipi_send_verify(chip, data, dest, 0)))
		return -EINVAL;
	return __ipi_send_mask(desc, dest);
}

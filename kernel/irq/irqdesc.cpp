#include <vorna/errno.h>
#include <vorna/irq.h>

int early_irq_init()
{
	// Stand-in: no interrupt descriptors yet.
	return 0;
}

irq_desc *irq_to_desc(unsigned int irq)
{
	// Stand-in: no descriptor table yet, so no number has a descriptor.
	(void)irq;
	return nullptr;
}

unsigned int irq_get_nr_irqs()
{
	return NR_IRQS;
}

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, module *owner, const u32 *affinity)
{
	// Stand-in: no descriptor table yet; nothing can be allocated.
	return -ENOSYS;
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	// Stand-in: no descriptor table yet, so nothing was allocated to free.
}

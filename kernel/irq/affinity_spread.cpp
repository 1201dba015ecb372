// Spreading a multi-vector device's interrupts over the CPUs: the pre and post
// vectors (administrative queues) keep the default affinity and stay
// unmanaged; the vectors between them are spread evenly, set by set, and
// managed, so that the kernel keeps their affinity and shuts them down with
// their CPUs.
#include <vorna/group_cpus.h>
#include <vorna/interrupt.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/slab.h>

#include "internals.h"

namespace {

void default_calc_sets(irq_affinity *affd, unsigned int affvecs)
{
	affd->nr_sets = 1;
	affd->set_size[0] = affvecs;
}

} // namespace

irq_affinity_desc *irq_create_affinity_masks(unsigned int nvecs, irq_affinity *affd)
{
	unsigned int pre = affd->pre_vectors, post = affd->post_vectors;
	unsigned int affvecs = nvecs > pre + post ? nvecs - pre - post : 0;

	// The driver may adjust its sets even when nothing is spread.
	if (!affd->calc_sets)
		affd->calc_sets = default_calc_sets;
	affd->calc_sets(affd, affvecs);

	if (WARN_ON_ONCE(affd->nr_sets > IRQ_AFFINITY_MAX_SETS))
		return nullptr;
	if (!affvecs)
		return nullptr;

	auto *masks = static_cast<irq_affinity_desc *>(kcalloc(nvecs, sizeof(irq_affinity_desc), GFP_KERNEL));
	if (!masks)
		return nullptr;

	unsigned int curvec, usedvecs = 0;
	for (curvec = 0; curvec < pre; curvec++)
		cpumask_copy(&masks[curvec].mask, &default_irq_affinity);

	for (unsigned int i = 0; i < affd->nr_sets; i++) {
		unsigned int nr_masks;
		cpumask *result = group_cpus_evenly(affd->set_size[i], &nr_masks);

		if (!result) {
			kfree(masks);
			return nullptr;
		}
		// Sets larger than the spread vectors must not write past them.
		for (unsigned int j = 0; j < nr_masks && curvec < pre + affvecs; j++, curvec++, usedvecs++)
			cpumask_copy(&masks[curvec].mask, &result[j]);
		kfree(result);
	}

	// Vectors beyond the masks produced, and the post vectors, get the default.
	for (curvec = pre + min(usedvecs, affvecs); curvec < nvecs; curvec++)
		cpumask_copy(&masks[curvec].mask, &default_irq_affinity);

	for (unsigned int i = pre; i < nvecs - post; i++)
		masks[i].is_managed = 1;
	return masks;
}

unsigned int irq_calc_affinity_vectors(unsigned int minvec, unsigned int maxvec, const irq_affinity *affd)
{
	unsigned int resv = affd->pre_vectors + affd->post_vectors;

	if (resv > minvec)
		return 0;

	unsigned int set_vecs = affd->calc_sets ? maxvec - resv : cpumask_weight(cpu_possible_mask);
	return resv + min(set_vecs, maxvec - resv);
}

#include "internal.h"
#include <vorna/memcontrol.h>

void mem_cgroup_init()
{
	// Stand-in: no memory controller yet.
}

int __mem_cgroup_charge(folio *f, mm_struct *mm, gfp_t gfp)
{
	// Stand-in: no memory controller yet; nothing is ever charged, so every
	// charge succeeds.
	(void)f;
	(void)mm;
	(void)gfp;
	return 0;
}

void __mem_cgroup_uncharge(folio *f)
{
	// Stand-in: nothing is ever charged (__mem_cgroup_charge), so there is
	// nothing to give back.
	(void)f;
}

void __mem_cgroup_uncharge_folios(folio_batch *folios)
{
	// Stand-in: as __mem_cgroup_uncharge, for a batch.
	(void)folios;
}

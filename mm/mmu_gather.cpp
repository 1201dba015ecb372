// TLB gathers.
#include <vorna/tlb_gather.h>

void tlb_gather_mmu(tlb_gather *tlb, mm_struct *mm)
{
	// Stand-in: no batching yet; unmap_vmas clears nothing that needs a flush.
	tlb->mm = mm;
}

void tlb_finish_mmu(tlb_gather *tlb)
{
	// Stand-in: nothing was gathered.
	(void)tlb;
}

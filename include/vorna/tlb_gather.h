// TLB gathers: page-table entries cleared in a batch, one TLB flush for the
// batch, and the pages behind them freed only after it.
#pragma once

#include <vorna/maple_tree.h>
#include <vorna/mmu_gather.h>
#include <vorna/types.h>

struct mm_struct;
struct vm_area_struct;

// Opens a gather for a partial unmap of mm; tlb_finish_mmu flushes and frees.
void tlb_gather_mmu(tlb_gather *tlb, mm_struct *mm);
void tlb_finish_mmu(tlb_gather *tlb);

// Clears [start, end) in first and in every further area mas returns below
// limit; frees the page tables of first and the areas after it between floor
// and ceiling (0: no bound), unlinking them from the reverse map.
void unmap_vmas(tlb_gather *tlb, ma_state *mas, vm_area_struct *first, unsigned long start, unsigned long end,
		unsigned long limit);
void free_pgtables(tlb_gather *tlb, ma_state *mas, vm_area_struct *first, unsigned long floor,
		   unsigned long ceiling, bool mm_wr_locked);

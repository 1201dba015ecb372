// TLB gathers: while entries of an address space are cleared, the range to
// flush and the pages to free are collected, flushed once per batch and freed
// in bulk after the flush, never before it.
#pragma once

#include <arch/page.h>
#include <vorna/compiler.h>
#include <vorna/maple_tree.h>
#include <vorna/mm.h>
#include <vorna/swap.h>
#include <vorna/types.h>

// A batch of encoded pages; the entries follow the header.
struct tlb_batch {
	tlb_batch *next;
	unsigned int nr;
	unsigned int max;
};

static inline encoded_page **tlb_batch_entries(tlb_batch *batch)
{
	return reinterpret_cast<encoded_page **>(batch + 1);
}

// The embedded first batch; extra batches are one page each.
constexpr unsigned int TLB_GATHER_BUNDLE = 8;
constexpr unsigned int MAX_GATHER_BATCH = (PAGE_SIZE - sizeof(tlb_batch)) / sizeof(void *);
constexpr unsigned int MAX_GATHER_BATCH_COUNT = 9;
#ifndef VORNA_HOSTED
static_assert(MAX_GATHER_BATCH == 1021);
#endif

// The empty range of a partial gather, and the whole-space range.
constexpr unsigned long TLB_GATHER_EMPTY_START = 0x80000000ul;
constexpr unsigned long TLB_GATHER_FULL = 0xfffffffful;

struct tlb_gather {
	mm_struct *mm;
	unsigned long start, end;
	unsigned int full_mm : 1;
	unsigned int need_flush_all : 1;
	unsigned int freed_tables : 1;
	unsigned int delayed_rmap : 1;
	unsigned int cleared_ptes : 1;
	unsigned int cleared_pmds : 1;
	unsigned int cleared_puds : 1;
	unsigned int cleared_p4ds : 1;
	unsigned int vma_exec : 1;
	unsigned int vma_huge : 1;
	unsigned int vma_pfn : 1;
	unsigned int batch_count;
	tlb_batch *active;
	tlb_batch local;
	encoded_page *local_entries[TLB_GATHER_BUNDLE];
};

// The space's count of gathers in progress: a gather that finishes while
// another is still open on the same space flushes the whole space.
static inline void inc_tlb_flush_pending(mm_struct *mm) { atomic_inc(&mm->tlb_flush_pending); }
static inline void dec_tlb_flush_pending(mm_struct *mm) { atomic_dec(&mm->tlb_flush_pending); }
static inline bool mm_tlb_flush_nested(mm_struct *mm) { return atomic_read(&mm->tlb_flush_pending) > 1; }

// Widens the range to flush by [address, address + size).
static inline void __tlb_adjust_range(tlb_gather *tlb, unsigned long address, unsigned long size)
{
	if (address < tlb->start)
		tlb->start = address;
	if (address + size > tlb->end)
		tlb->end = address + size;
}

// Entries of [address, address + size) were cleared.
static inline void tlb_flush_pte_range(tlb_gather *tlb, unsigned long address, unsigned long size)
{
	__tlb_adjust_range(tlb, address, size);
	tlb->cleared_ptes = 1;
}

// Opens a gather for a partial unmap of mm; tlb_finish_mmu flushes and frees.
void tlb_gather_mmu(tlb_gather *tlb, mm_struct *mm);
void tlb_finish_mmu(tlb_gather *tlb);

// Clears [start, end) in first and in every further area mas returns below
// limit; frees the page tables of first and the areas after it between floor
// and ceiling (0: no bound), unlinking them from the reverse map. Both stop at
// a failed fork's zero marker.
void unmap_vmas(tlb_gather *tlb, ma_state *mas, vm_area_struct *first, unsigned long start, unsigned long end,
		unsigned long limit);
void free_pgtables(tlb_gather *tlb, ma_state *mas, vm_area_struct *first, unsigned long floor,
		   unsigned long ceiling, bool mm_wr_locked);

// TLB gather: while entries of an address space are cleared, the range to
// flush and the pages to free are collected, flushed once per batch and freed
// in bulk after the flush, never before it.
#pragma once

#include <arch/page.h>
#include <vorna/compiler.h>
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

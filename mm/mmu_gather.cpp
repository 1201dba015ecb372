// TLB gather batching.
#include "internal.h"
#include <arch/tlbflush.h>
#include <vorna/gfp.h>
#include <vorna/mm.h>
#include <vorna/mmu_gather.h>
#include <vorna/rmap.h>
#include <vorna/sched.h>

static_assert(offsetof(tlb_gather, local_entries) == offsetof(tlb_gather, local) + sizeof(tlb_batch),
	      "the embedded batch's entries follow its header");

static bool tlb_next_batch(tlb_gather *tlb)
{
	tlb_batch *batch;

	// Delayed reverse-map removals are done from the first two batches only.
	if (tlb->delayed_rmap && tlb->active != &tlb->local)
		return false;
	batch = tlb->active;
	if (batch->next) {
		tlb->active = batch->next;
		return true;
	}
	if (tlb->batch_count == MAX_GATHER_BATCH_COUNT)
		return false;
	batch = reinterpret_cast<tlb_batch *>(__get_free_page(GFP_NOWAIT));
	if (!batch)
		return false;
	tlb->batch_count++;
	batch->next = nullptr;
	batch->nr = 0;
	batch->max = MAX_GATHER_BATCH;
	tlb->active->next = batch;
	tlb->active = batch;
	return true;
}

static void tlb_flush_rmap_batch(tlb_batch *batch, vm_area_struct *vma)
{
	encoded_page **pages = tlb_batch_entries(batch);

	for (unsigned int i = 0; i < batch->nr; i++) {
		encoded_page *enc = pages[i];
		unsigned long flags = encoded_page_flags(enc);
		unsigned int nr_pages = 1;

		if (flags & ENCODED_PAGE_BIT_NR_PAGES_NEXT)
			nr_pages = static_cast<unsigned int>(encoded_nr_pages(pages[++i]));
		if (flags & ENCODED_PAGE_BIT_DELAY_RMAP) {
			page *p = encoded_page_ptr(enc);

			folio_remove_rmap_ptes(page_folio(p), p, static_cast<int>(nr_pages), vma);
		}
	}
}

void tlb_flush_rmaps(tlb_gather *tlb, vm_area_struct *vma)
{
	if (!tlb->delayed_rmap)
		return;
	tlb_flush_rmap_batch(&tlb->local, vma);
	if (tlb->active != &tlb->local)
		tlb_flush_rmap_batch(tlb->active, vma);
	tlb->delayed_rmap = 0;
}

// Chunks of at most this many entries (or pages, when freed pages are zeroed)
// are freed between chances to reschedule.
constexpr unsigned int MAX_NR_FOLIOS_PER_FREE = 512;

static void __tlb_batch_free_encoded_pages(tlb_batch *batch)
{
	encoded_page **pages = tlb_batch_entries(batch);
	unsigned int nr;

	while (batch->nr) {
		if (!init_on_free) {
			nr = batch->nr < MAX_NR_FOLIOS_PER_FREE ? batch->nr : MAX_NR_FOLIOS_PER_FREE;
			// A page and its count are never split.
			if (encoded_page_flags(pages[nr - 1]) & ENCODED_PAGE_BIT_NR_PAGES_NEXT)
				nr++;
		} else {
			// Zeroing makes freeing cost per page: bound the pages instead.
			unsigned long nr_pages = 0;

			for (nr = 0; nr < batch->nr && nr_pages < MAX_NR_FOLIOS_PER_FREE; nr++) {
				if (encoded_page_flags(pages[nr]) & ENCODED_PAGE_BIT_NR_PAGES_NEXT)
					nr_pages += encoded_nr_pages(pages[++nr]);
				else
					nr_pages++;
			}
		}
		free_pages_and_swap_cache(pages, static_cast<int>(nr));
		pages += nr;
		batch->nr -= nr;
		cond_resched();
	}
}

static void tlb_batch_pages_flush(tlb_gather *tlb)
{
	for (tlb_batch *batch = &tlb->local; batch && batch->nr; batch = batch->next)
		__tlb_batch_free_encoded_pages(batch);
	tlb->active = &tlb->local;
}

static void tlb_batch_list_free(tlb_gather *tlb)
{
	tlb_batch *batch, *next;

	for (batch = tlb->local.next; batch; batch = next) {
		next = batch->next;
		free_page(reinterpret_cast<unsigned long>(batch));
	}
	tlb->local.next = nullptr;
}

static bool __tlb_remove_folio_pages_size(tlb_gather *tlb, page *p, unsigned int nr_pages,
					  bool delay_rmap)
{
	unsigned long flags = delay_rmap ? ENCODED_PAGE_BIT_DELAY_RMAP : 0;
	tlb_batch *batch = tlb->active;
	encoded_page **pages = tlb_batch_entries(batch);

	if (likely(nr_pages == 1)) {
		pages[batch->nr++] = encode_page(p, flags);
	} else {
		flags |= ENCODED_PAGE_BIT_NR_PAGES_NEXT;
		pages[batch->nr++] = encode_page(p, flags);
		pages[batch->nr++] = encode_nr_pages(nr_pages);
	}
	// Leave room for one more page and its count.
	if (batch->nr >= batch->max - 1) {
		if (!tlb_next_batch(tlb))
			return true;
	}
	return false;
}

bool __tlb_remove_folio_pages(tlb_gather *tlb, page *p, unsigned int nr_pages, bool delay_rmap)
{
	return __tlb_remove_folio_pages_size(tlb, p, nr_pages, delay_rmap);
}

bool __tlb_remove_page_size(tlb_gather *tlb, page *p, bool delay_rmap, unsigned long page_size)
{
	return __tlb_remove_folio_pages_size(tlb, p, static_cast<unsigned int>(page_size >> PAGE_SHIFT),
					     delay_rmap);
}

static void __tlb_reset_range(tlb_gather *tlb)
{
	if (tlb->full_mm) {
		tlb->start = tlb->end = TLB_GATHER_FULL;
	} else {
		tlb->start = TLB_GATHER_EMPTY_START;
		tlb->end = 0;
	}
	tlb->freed_tables = 0;
	tlb->cleared_ptes = 0;
	tlb->cleared_pmds = 0;
	tlb->cleared_puds = 0;
	tlb->cleared_p4ds = 0;
}

static void tlb_flush(tlb_gather *tlb)
{
	if (tlb->full_mm || tlb->need_flush_all) {
		flush_tlb_mm(tlb->mm);
	} else if (tlb->end) {
		// Only the space and the executable property matter to the flush.
		vm_area_struct vma{};

		vma.vm_mm = tlb->mm;
		vma.vm_flags = tlb->vma_exec ? VM_EXEC : 0;
		flush_tlb_range(&vma, tlb->start, tlb->end);
	}
}

void tlb_flush_mmu_tlbonly(tlb_gather *tlb)
{
	if (!(tlb->freed_tables || tlb->cleared_ptes || tlb->cleared_pmds || tlb->cleared_puds ||
	      tlb->cleared_p4ds))
		return;
	tlb_flush(tlb);
	__tlb_reset_range(tlb);
}

void tlb_flush_mmu(tlb_gather *tlb)
{
	tlb_flush_mmu_tlbonly(tlb);
	tlb_batch_pages_flush(tlb);
}

static void __tlb_gather_mmu(tlb_gather *tlb, mm_struct *mm, bool full_mm)
{
	tlb->mm = mm;
	tlb->full_mm = full_mm;
	tlb->need_flush_all = 0;
	tlb->local.next = nullptr;
	tlb->local.nr = 0;
	tlb->local.max = TLB_GATHER_BUNDLE;
	tlb->active = &tlb->local;
	tlb->batch_count = 0;
	tlb->delayed_rmap = 0;
	tlb->vma_exec = 0;
	tlb->vma_huge = 0;
	tlb->vma_pfn = 0;
	__tlb_reset_range(tlb);
	inc_tlb_flush_pending(mm);
}

void tlb_gather_mmu(tlb_gather *tlb, mm_struct *mm)
{
	__tlb_gather_mmu(tlb, mm, false);
}

void tlb_gather_mmu_fullmm(tlb_gather *tlb, mm_struct *mm)
{
	__tlb_gather_mmu(tlb, mm, true);
}

void tlb_finish_mmu(tlb_gather *tlb)
{
	// Another thread unmapping in this space at the same time may have
	// cleared entries whose stale translations only its own flush would
	// remove; flush the whole space so that neither relies on the other.
	if (mm_tlb_flush_nested(tlb->mm)) {
		tlb->full_mm = 1;
		__tlb_reset_range(tlb);
		tlb->freed_tables = 1;
	}
	tlb_flush_mmu(tlb);
	tlb_batch_list_free(tlb);
	dec_tlb_flush_pending(tlb->mm);
}

void tlb_start_vma(tlb_gather *tlb, vm_area_struct *vma)
{
	if (tlb->full_mm)
		return;
	tlb->vma_exec = !!(vma->vm_flags & VM_EXEC);
	tlb->vma_huge = 0;
	tlb->vma_pfn |= !!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP));
	flush_cache_range(vma, vma->vm_start, vma->vm_end);
}

void tlb_end_vma(tlb_gather *tlb, vm_area_struct *vma)
{
	(void)vma;
	if (tlb->full_mm)
		return;
	tlb_flush_mmu_tlbonly(tlb);
}

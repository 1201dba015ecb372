// Page-table ranges: copying an area's entries into a child at fork, clearing
// the entries of a range with their pages queued on a TLB gather, and freeing
// the page tables of removed areas.
#include "internal.h"
#include "pagewalk.h"
#include "vma.h"
#include <arch/barrier.h>
#include <arch/pgtable.h>
#include <arch/tlbflush.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/highmem.h>
#include <vorna/mm.h>
#include <vorna/mmu_gather.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rmap.h>
#include <vorna/sched.h>
#include <vorna/spinlock.h>
#include <vorna/swap.h>

// The end of addr's 4 MB directory slot, or end when that comes first.
static inline unsigned long pgd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);

	return boundary - 1 < end - 1 ? boundary : end;
}

// A directory entry that is empty is skipped; a bad one is reported, reset to
// empty and skipped as well.
static inline bool pgd_none_or_clear_bad(pgd_t *pgd)
{
	if (pgd_none(*pgd))
		return true;
	if (unlikely(pgd_bad(*pgd))) {
		pmd_clear_bad(pgd);
		return true;
	}
	return false;
}

// Non-present entries: bits 8-12 the type, 13-31 the offset. Type 31 is a
// marker whose offset holds its bits.
constexpr unsigned int SWP_TYPE_SHIFT = 8;
constexpr u32 SWP_TYPE_MASK = 0x1f;
constexpr unsigned int SWP_OFFSET_SHIFT = 13;
constexpr u32 SWP_PTE_MARKER = 31;
constexpr unsigned long PTE_MARKER_POISONED = 0x2;
constexpr unsigned long PTE_MARKER_GUARD = 0x4;

static inline bool is_pte_marker(pte_t pte)
{
	return ((pte_val(pte) >> SWP_TYPE_SHIFT) & SWP_TYPE_MASK) == SWP_PTE_MARKER;
}
static inline unsigned long pte_marker_get(pte_t pte) { return pte_val(pte) >> SWP_OFFSET_SHIFT; }
constexpr pte_t make_pte_marker(unsigned long bits)
{
	return __pte(static_cast<u32>((SWP_PTE_MARKER << SWP_TYPE_SHIFT) | (bits << SWP_OFFSET_SHIFT)));
}
static_assert(pte_val(make_pte_marker(PTE_MARKER_GUARD)) == 0x9f00);

static inline void add_mm_rss_vec(mm_struct *mm, const int *rss)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		if (rss[i])
			add_mm_counter(mm, i, rss[i]);
}

static inline bool is_cow_mapping(unsigned long flags)
{
	return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
}

// Fork.

// Entries of the child are filled by faults later, except where faults could
// not recreate them: raw frames, guard markers, and anonymous pages.
static bool vma_needs_copy(vm_area_struct *dst_vma, vm_area_struct *src_vma)
{
	if (dst_vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))
		return true;
	if (src_vma->anon_vma)
		return true;
	return false;
}

// The child's entries get the parent's, write-protected on both sides in a
// copy-on-write area, clean in a shared one, and old.
static void __copy_present_ptes(vm_area_struct *dst_vma, vm_area_struct *src_vma, pte_t *dst_pte,
				pte_t *src_pte, pte_t pte, unsigned long addr, unsigned int nr)
{
	if (is_cow_mapping(src_vma->vm_flags) && pte_write(pte)) {
		for (unsigned int i = 0; i < nr; i++)
			set_pte(src_pte + i, pte_wrprotect(ptep_get(src_pte + i)));
		pte = pte_wrprotect(pte);
	}
	if (src_vma->vm_flags & VM_SHARED)
		pte = pte_mkclean(pte);
	pte = pte_mkold(pte);
	set_ptes(dst_vma->vm_mm, addr, dst_pte, pte, nr);
}

// The child gets its own copy at once of an exclusive anonymous page that may
// be pinned for DMA (the pinner writes the parent's page only).
static int copy_present_page(vm_area_struct *dst_vma, vm_area_struct *src_vma, pte_t *dst_pte,
			     unsigned long addr, int *rss, folio **prealloc, page *p)
{
	folio *new_folio = *prealloc;
	pte_t pte;

	if (!new_folio)
		return -EAGAIN;
	*prealloc = nullptr;
	copy_user_highpage(&new_folio->page_, p, addr, src_vma);
	folio_mark_uptodate(new_folio);
	folio_add_new_anon_rmap(new_folio, dst_vma, addr, RMAP_EXCLUSIVE);
	folio_add_lru_vma(new_folio, dst_vma);
	rss[MM_ANONPAGES]++;
	pte = pfn_pte(folio_pfn(new_folio), dst_vma->vm_page_prot);
	if (dst_vma->vm_flags & VM_WRITE)
		pte = pte_mkwrite(pte);
	pte = pte_mkdirty(pte);
	// The copy must be visible before the entry that publishes it: the other
	// CPU's refill handler reads tables without locks.
	smp_wmb();
	set_ptes(dst_vma->vm_mm, addr, dst_pte, pte, 1);
	return 0;
}

static inline int mm_counter_file(folio *f)
{
	return PageFlag(&f->page_, PG_swapbacked) ? MM_SHMEMPAGES : MM_FILEPAGES;
}

// Copies the present entry at src_pte (and, for a large folio, the following
// ones that map its next pages): the number copied, -EAGAIN when a folio must
// be allocated first.
static int copy_present_ptes(vm_area_struct *dst_vma, vm_area_struct *src_vma, pte_t *dst_pte,
			     pte_t *src_pte, pte_t pte, unsigned long addr, int max_nr, int *rss,
			     folio **prealloc)
{
	page *p;
	folio *f;
	int nr;

	p = vm_normal_page(src_vma, addr, pte);
	if (!p) {
		__copy_present_ptes(dst_vma, src_vma, dst_pte, src_pte, pte, addr, 1);
		return 1;
	}
	f = page_folio(p);

	if (folio_test_large(f) && max_nr != 1) {
		bool any_writable = false;

		nr = folio_pte_batch(f, src_pte, pte, max_nr);
		for (int i = 0; i < nr; i++)
			any_writable |= pte_write(ptep_get(src_pte + i));
		folio_ref_add(f, nr);
		if (folio_test_anon(f)) {
			if (unlikely(folio_try_dup_anon_rmap_ptes(f, p, nr, src_vma->vm_mm))) {
				// Some page of the run needs a copy: one at a time.
				folio_put_refs(f, nr);
				goto single;
			}
			rss[MM_ANONPAGES] += nr;
		} else {
			folio_dup_file_rmap_ptes(f, p, nr);
			rss[mm_counter_file(f)] += nr;
		}
		if (any_writable)
			pte = pte_mkwrite(pte);
		__copy_present_ptes(dst_vma, src_vma, dst_pte, src_pte, pte, addr, static_cast<unsigned int>(nr));
		return nr;
	}
single:
	folio_get(f);
	if (folio_test_anon(f)) {
		if (unlikely(folio_try_dup_anon_rmap_ptes(f, p, 1, src_vma->vm_mm))) {
			folio_put(f);
			int err = copy_present_page(dst_vma, src_vma, dst_pte, addr, rss, prealloc, p);
			return err ? err : 1;
		}
		rss[MM_ANONPAGES]++;
	} else {
		folio_dup_file_rmap_pte(f, p);
		rss[mm_counter_file(f)]++;
	}
	__copy_present_ptes(dst_vma, src_vma, dst_pte, src_pte, pte, addr, 1);
	return 1;
}

// Markers keep only their guard and poisoned bits in the child. No swap
// areas and no page migration exist yet, so no other non-present entry can.
static void copy_nonpresent_pte(pte_t *dst_pte, pte_t pte)
{
	if (is_pte_marker(pte)) {
		unsigned long bits = pte_marker_get(pte) & (PTE_MARKER_POISONED | PTE_MARKER_GUARD);

		if (bits)
			set_pte(dst_pte, make_pte_marker(bits));
		return;
	}
	WARN_ON_ONCE(1);
}

// Work units between looks at the scheduler: an empty slot counts one, a
// copied page eight.
constexpr int COPY_PROGRESS_STEP = 32;

static int copy_pte_range(vm_area_struct *dst_vma, vm_area_struct *src_vma, pgd_t *dst_pgd,
			  pgd_t *src_pgd, unsigned long addr, unsigned long end)
{
	mm_struct *dst_mm = dst_vma->vm_mm;
	mm_struct *src_mm = src_vma->vm_mm;
	pte_t *orig_src_pte, *orig_dst_pte, *src_pte, *dst_pte;
	spinlock_t *src_ptl, *dst_ptl;
	folio *prealloc = nullptr;
	int progress, max_nr, ret = 0;
	int rss[NR_MM_COUNTERS];
	int nr;

again:
	progress = 0;
	for (int &r : rss)
		r = 0;
	// The child's table first, under its lock; then the parent's, whose lock
	// is another descriptor's.
	dst_pte = nullptr;
	if (!pgd_none(*dst_pgd) || !__pte_alloc(dst_mm, dst_pgd))
		dst_pte = __pte_offset_map_lock(dst_mm, dst_pgd, addr, &dst_ptl);
	if (!dst_pte) {
		ret = -ENOMEM;
		goto out;
	}
	src_pte = pte_offset_map_ro_nolock(src_mm, src_pgd, addr, &src_ptl);
	if (!src_pte) {
		// The parent's table went away: nothing to copy here.
		pte_unmap_unlock(dst_pte, dst_ptl);
		goto out;
	}
	spin_lock(src_ptl);
	orig_src_pte = src_pte;
	orig_dst_pte = dst_pte;

	do {
		nr = 1;
		if (progress >= COPY_PROGRESS_STEP) {
			progress = 0;
			if (need_resched())
				break;
		}
		pte_t ptent = ptep_get(src_pte);
		if (pte_none(ptent)) {
			progress++;
			continue;
		}
		if (unlikely(!pte_present(ptent))) {
			copy_nonpresent_pte(dst_pte, ptent);
			progress += 8;
			continue;
		}
		max_nr = static_cast<int>((end - addr) / PAGE_SIZE);
		ret = copy_present_ptes(dst_vma, src_vma, dst_pte, src_pte, ptent, addr, max_nr, rss,
					&prealloc);
		if (unlikely(ret == -EAGAIN))
			break;
		nr = ret;
		ret = 0;
		progress += 8 * nr;
	} while (dst_pte += nr, src_pte += nr, addr += PAGE_SIZE * nr, addr != end);

	spin_unlock(src_ptl);
	pte_unmap(orig_src_pte);
	add_mm_rss_vec(dst_mm, rss);
	pte_unmap_unlock(orig_dst_pte, dst_ptl);
	cond_resched();

	if (ret == -EAGAIN) {
		// A page must be copied now: allocate outside the locks and retry it.
		prealloc = folio_prealloc(src_mm, src_vma, addr, false);
		if (!prealloc)
			return -ENOMEM;
		ret = 0;
	}
	if (addr != end)
		goto again;
out:
	if (unlikely(prealloc))
		folio_put(prealloc);
	return ret;
}

int copy_page_range(vm_area_struct *dst_vma, vm_area_struct *src_vma)
{
	unsigned long addr = src_vma->vm_start;
	unsigned long end = src_vma->vm_end;
	mm_struct *dst_mm = dst_vma->vm_mm;
	mm_struct *src_mm = src_vma->vm_mm;
	bool is_cow;
	int ret = 0;

	if (!vma_needs_copy(dst_vma, src_vma))
		return 0;

	// Lock-free pinners of the parent's pages see the write-protection
	// through the sequence count.
	is_cow = is_cow_mapping(src_vma->vm_flags);
	if (is_cow) {
		mmap_assert_write_locked(src_mm);
		write_seqcount_begin(&src_mm->write_protect_seq);
	}

	pgd_t *dst_pgd = pgd_offset(dst_mm, addr);
	pgd_t *src_pgd = pgd_offset(src_mm, addr);
	do {
		unsigned long next = pgd_addr_end(addr, end);

		if (!pgd_none_or_clear_bad(src_pgd) &&
		    unlikely(copy_pte_range(dst_vma, src_vma, dst_pgd, src_pgd, addr, next))) {
			ret = -ENOMEM;
			break;
		}
		addr = next;
		dst_pgd++;
		src_pgd++;
	} while (addr != end);

	if (is_cow)
		write_seqcount_end(&src_mm->write_protect_seq);
	return ret;
}

// Unmapping.

// Private (anonymous) pages go too unless options ask to keep them.
static inline bool should_zap_cows(const zap_options *opts)
{
	return !opts || opts->even_private || opts->reclaim_tables;
}

static inline bool should_zap_folio(const zap_options *opts, folio *f)
{
	if (should_zap_cows(opts))
		return true;
	return !folio_test_anon(f);
}

static inline bool zap_drop_markers(const zap_options *opts)
{
	return opts && (opts->zap_flags & ZAP_DROP_MARKERS);
}

// Clears nr entries from ptep; the value returned carries the modified and
// accessed bits of any of them.
static pte_t get_and_clear_ptes(pte_t *ptep, unsigned int nr)
{
	pte_t pte = ptep_get(ptep);
	u32 bits = 0;

	for (unsigned int i = 0; i < nr; i++) {
		bits |= pte_val(ptep_get(ptep + i)) & (_PAGE_MODIFIED | _PAGE_ACCESSED);
		pte_clear(ptep + i);
	}
	return __pte(pte_val(pte) | bits);
}

static void zap_present_folio_ptes(tlb_gather *tlb, vm_area_struct *vma, folio *f, page *p, pte_t *ptep,
				   pte_t ptent, unsigned int nr, unsigned long addr, int *rss, bool *force_flush,
				   bool *force_break)
{
	bool delay_rmap = false;

	ptent = get_and_clear_ptes(ptep, nr);
	// No folio of a file can be mapped until the page cache exists, so no
	// modified state needs to reach one before its mapping goes.
	if (folio_test_anon(f))
		rss[MM_ANONPAGES] -= nr;
	else
		rss[mm_counter_file(f)] -= nr;
	tlb_flush_pte_range(tlb, addr, nr * PAGE_SIZE);
	if (!delay_rmap) {
		folio_remove_rmap_ptes(f, p, static_cast<int>(nr), vma);
		if (unlikely(folio_mapcount(f) < 0))
			print_bad_page_map(vma, addr, ptent, p);
	}
	if (unlikely(__tlb_remove_folio_pages(tlb, p, nr, delay_rmap))) {
		*force_flush = true;
		*force_break = true;
	}
}

static int zap_present_ptes(tlb_gather *tlb, vm_area_struct *vma, pte_t *ptep, pte_t ptent, int max_nr,
			    unsigned long addr, zap_options *opts, int *rss, bool *force_flush,
			    bool *force_break)
{
	page *p = vm_normal_page(vma, addr, ptent);
	folio *f;
	int nr = 1;

	if (!p) {
		// A raw frame or the zero page: nothing to release.
		pte_clear(ptep);
		tlb_flush_pte_range(tlb, addr, PAGE_SIZE);
		return 1;
	}
	f = page_folio(p);
	if (unlikely(!should_zap_folio(opts, f)))
		return 1;
	if (folio_test_large(f) && max_nr != 1)
		nr = folio_pte_batch(f, ptep, ptent, max_nr);
	zap_present_folio_ptes(tlb, vma, f, p, ptep, ptent, static_cast<unsigned int>(nr), addr, rss, force_flush,
			       force_break);
	return nr;
}

// Non-present entries: only markers exist yet (no swap areas, no migration).
static void zap_nonpresent_pte(pte_t *ptep, pte_t ptent, zap_options *opts)
{
	if (is_pte_marker(ptent)) {
		unsigned long bits = pte_marker_get(ptent);

		if (bits & PTE_MARKER_GUARD) {
			if (!zap_drop_markers(opts))
				return;
		} else if (bits & PTE_MARKER_POISONED) {
			if (!should_zap_cows(opts))
				return;
		} else {
			goto unrecognized;
		}
		pte_clear(ptep);
		return;
	}
unrecognized:
	printk(KERN_ALERT "unrecognized swap entry 0x%lx\n", static_cast<unsigned long>(pte_val(ptent)));
	WARN_ON_ONCE(1);
	pte_clear(ptep);
}

// Clears [addr, end) of one page table; returns where it stopped (end, or
// earlier when the task should reschedule or the gather filled up).
static unsigned long zap_pte_range(tlb_gather *tlb, vm_area_struct *vma, pgd_t *pgd, unsigned long addr,
				   unsigned long end, zap_options *opts)
{
	bool force_flush = false, force_break = false;
	mm_struct *mm = tlb->mm;
	int rss[NR_MM_COUNTERS] = {};
	spinlock_t *ptl;
	pte_t *start_pte, *pte;
	int nr;

	start_pte = pte = __pte_offset_map_lock(mm, pgd, addr, &ptl);
	if (!pte)
		return end;
	do {
		nr = 1;
		if (need_resched())
			break;
		pte_t ptent = ptep_get(pte);
		if (pte_none(ptent))
			continue;
		if (pte_present(ptent)) {
			int max_nr = static_cast<int>((end - addr) / PAGE_SIZE);

			nr = zap_present_ptes(tlb, vma, pte, ptent, max_nr, addr, opts, rss, &force_flush,
					      &force_break);
			if (unlikely(force_break)) {
				addr += nr * PAGE_SIZE;
				break;
			}
			continue;
		}
		zap_nonpresent_pte(pte, ptent, opts);
	} while (pte += nr, addr += PAGE_SIZE * nr, addr != end);

	add_mm_rss_vec(mm, rss);
	// The pages queued so far may only go once no TLB can reach them.
	if (force_flush) {
		tlb_flush_mmu_tlbonly(tlb);
		tlb_flush_rmaps(tlb, vma);
	}
	pte_unmap_unlock(start_pte, ptl);
	if (force_flush)
		tlb_flush_mmu(tlb);
	return addr;
}

void unmap_page_range(tlb_gather *tlb, vm_area_struct *vma, unsigned long addr, unsigned long end,
		      zap_options *opts)
{
	BUG_ON(addr >= end);
	tlb_start_vma(tlb, vma);
	pgd_t *pgd = pgd_offset(vma->vm_mm, addr);
	do {
		unsigned long next = pgd_addr_end(addr, end);

		if (!pgd_none_or_clear_bad(pgd)) {
			while (addr != next) {
				addr = zap_pte_range(tlb, vma, pgd, addr, next, opts);
				if (addr != next)
					cond_resched();
			}
		}
		cond_resched();
		addr = next;
		pgd++;
	} while (addr != end);
	tlb_end_vma(tlb, vma);
}

static void unmap_single_vma(tlb_gather *tlb, vm_area_struct *vma, unsigned long start_addr,
			     unsigned long end_addr, zap_options *opts)
{
	unsigned long start = max(vma->vm_start, start_addr);
	unsigned long end;

	if (start >= vma->vm_end)
		return;
	end = min(vma->vm_end, end_addr);
	if (end <= vma->vm_start)
		return;
	if (start != end)
		unmap_page_range(tlb, vma, start, end, opts);
}

void unmap_vmas(tlb_gather *tlb, ma_state *mas, vm_area_struct *vma, unsigned long start_addr,
		unsigned long end_addr, unsigned long tree_end)
{
	zap_options opts = {};

	opts.even_private = true;
	opts.zap_flags = ZAP_DROP_MARKERS | ZAP_UNMAP;
	do {
		unmap_single_vma(tlb, vma, start_addr, end_addr, &opts);
		vma = static_cast<vm_area_struct *>(mas_find(mas, tree_end - 1));
		// A failed fork's tree ends at the zero marker: the areas after it
		// are still the parent's.
	} while (vma && vma != MAPLE_ZERO_ENTRY);
}

void zap_page_range_single_batched(tlb_gather *tlb, vm_area_struct *vma, unsigned long address,
				   unsigned long size, zap_options *opts)
{
	unsigned long end = address + size;

	update_hiwater_rss(vma->vm_mm);
	if (address < vma->vm_start)
		address = vma->vm_start;
	if (end > vma->vm_end)
		end = vma->vm_end;
	unmap_single_vma(tlb, vma, address, end, opts);
}

void zap_page_range_single(vm_area_struct *vma, unsigned long address, unsigned long size, zap_options *opts)
{
	tlb_gather tlb;

	tlb_gather_mmu(&tlb, vma->vm_mm);
	zap_page_range_single_batched(&tlb, vma, address, size, opts);
	tlb_finish_mmu(&tlb);
}

void zap_vma_ptes(vm_area_struct *vma, unsigned long address, unsigned long size)
{
	if (!vma || !(vma->vm_flags & VM_PFNMAP) || address < vma->vm_start || address + size > vma->vm_end ||
	    address + size < address)
		return;
	zap_page_range_single(vma, address, size, nullptr);
}

// Freeing page tables.

static void free_pte_range(tlb_gather *tlb, pgd_t *pgd, unsigned long addr)
{
	page *table = virt_to_page(reinterpret_cast<void *>(pgd_val(*pgd)));

	WRITE_ONCE(pgd->pgd, reinterpret_cast<unsigned long>(invalid_pte_table));
	__tlb_adjust_range(tlb, addr, PAGE_SIZE);
	tlb->freed_tables = 1;
	tlb->cleared_pmds = 1;
	// The table's accounting goes now; the page itself after the flush.
	mod_node_page_state(page_zone(table)->zone_pgdat, NR_PAGETABLE, -1);
	table->page_type = 0xffffffffu;
	tlb_remove_page_size(tlb, table, PAGE_SIZE);
	atomic_long_sub(PAGE_SIZE, &tlb->mm->pgtables_bytes);
}

void free_pgd_range(tlb_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling)
{
	// Only tables whose whole 4 MB lies between floor and ceiling go: the
	// others still serve a neighbouring area.
	addr &= ~(PGDIR_SIZE - 1);
	if (addr < floor) {
		addr += PGDIR_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= ~(PGDIR_SIZE - 1);
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		end -= PGDIR_SIZE;
	if (addr > end - 1)
		return;

	pgd_t *pgd = pgd_offset(tlb->mm, addr);
	do {
		unsigned long next = pgd_addr_end(addr, end);

		if (!pgd_none_or_clear_bad(pgd))
			free_pte_range(tlb, pgd, addr);
		addr = next;
		pgd++;
	} while (addr != end);
}

// The next area below ceiling, none at the zero marker of a failed fork.
static vm_area_struct *next_pgtable_vma(ma_state *mas, unsigned long ceiling)
{
	vm_area_struct *next = static_cast<vm_area_struct *>(mas_find(mas, ceiling - 1));

	return next == MAPLE_ZERO_ENTRY ? nullptr : next;
}

void free_pgtables(tlb_gather *tlb, ma_state *mas, vm_area_struct *vma, unsigned long floor,
		   unsigned long ceiling, bool mm_wr_locked)
{
	(void)mm_wr_locked;
	// Raw-frame mappings were not flushed area by area.
	if (!tlb->full_mm && tlb->vma_pfn)
		tlb_flush_mmu_tlbonly(tlb);
	unlink_vma_file_batch vb;

	unlink_file_vma_batch_init(&vb);
	do {
		unsigned long addr = vma->vm_start;
		vm_area_struct *next = next_pgtable_vma(mas, ceiling);

		unlink_anon_vmas(vma);
		unlink_file_vma_batch_add(&vb, vma);
		// Neighbours within one table's reach are unlinked in the same step,
		// then their tables go together.
		while (next && next->vm_start <= vma->vm_end + PGDIR_SIZE) {
			vma = next;
			next = next_pgtable_vma(mas, ceiling);
			unlink_anon_vmas(vma);
			unlink_file_vma_batch_add(&vb, vma);
		}
		free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		vma = next;
	} while (vma);
	unlink_file_vma_batch_final(&vb);
}

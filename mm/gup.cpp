// Getting and pinning user pages: the argument check, the locked loop that
// retakes a map lock a fault dropped, the per-page core over the page tables,
// the fast entry points, and the release of pins.
#include <arch/pgtable.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/jiffies.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rmap.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/swap.h>

#include "internal.h"
#include "pagewalk.h"
#include "vma.h"

void mm_populate(unsigned long addr, unsigned long len)
{
	// Stand-in: do_mmap creates no mappings yet, so no range ever asks to be
	// populated.
	(void)addr;
	(void)len;
}

long populate_vma_page_range(vm_area_struct *vma, unsigned long start, unsigned long end, int *locked)
{
	// Stand-in: no faulting-in of ranges yet; the pages fault in at their
	// first access instead.
	(void)vma;
	(void)start;
	(void)end;
	(void)locked;
	return 0;
}

static inline bool is_zero_folio(folio *f) { return is_zero_pfn(folio_pfn(f)); }

static inline bool is_cow_mapping(vm_flags_t flags) { return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE; }

// References and pins.

int try_grab_folio(folio *f, int refs, unsigned int flags)
{
	if (WARN_ON_ONCE(folio_ref_count(f) <= 0))
		return -ENOMEM;
	if (flags & FOLL_GET) {
		folio_ref_add(f, refs);
	} else if (flags & FOLL_PIN) {
		// The zero page is shared by everyone and never freed: no count.
		if (is_zero_folio(f))
			return 0;
		if (folio_has_pincount(f)) {
			folio_ref_add(f, refs);
			atomic_add(refs, folio_pincount_ptr(f));
		} else {
			folio_ref_add(f, refs * GUP_PIN_COUNTING_BIAS);
		}
		mod_node_page_state(&contig_page_data, NR_FOLL_PIN_ACQUIRED, refs);
	}
	return 0;
}

static void gup_put_folio(folio *f, int refs, unsigned int flags)
{
	if (flags & FOLL_PIN) {
		if (is_zero_folio(f))
			return;
		mod_node_page_state(&contig_page_data, NR_FOLL_PIN_RELEASED, refs);
		if (folio_has_pincount(f))
			atomic_sub(refs, folio_pincount_ptr(f));
		else
			refs *= GUP_PIN_COUNTING_BIAS;
	}
	folio_put_refs(f, refs);
}

void folio_add_pin(folio *f)
{
	if (is_zero_folio(f))
		return;
	if (folio_has_pincount(f)) {
		WARN_ON_ONCE(atomic_read(folio_pincount_ptr(f)) < 1);
		folio_get(f);
		atomic_inc(folio_pincount_ptr(f));
	} else {
		WARN_ON_ONCE(folio_ref_count(f) < GUP_PIN_COUNTING_BIAS);
		folio_ref_add(f, GUP_PIN_COUNTING_BIAS);
	}
	mod_node_page_state(&contig_page_data, NR_FOLL_PIN_ACQUIRED, 1);
}

int folio_add_pins(folio *f, unsigned int pins)
{
	return try_grab_folio(f, static_cast<int>(pins), FOLL_PIN);
}

void unpin_user_page(page *p) { gup_put_folio(page_folio(p), 1, FOLL_PIN); }
void unpin_folio(folio *f) { gup_put_folio(f, 1, FOLL_PIN); }
void unpin_user_folio(folio *f, unsigned long npages) { gup_put_folio(f, static_cast<int>(npages), FOLL_PIN); }

// The folio of pages[i] and how many entries from i belong to it.
static folio *gup_folio_next(page **pages, unsigned long npages, unsigned long i, unsigned int *ntails)
{
	folio *f = page_folio(pages[i]);
	unsigned int nr = 1;

	for (unsigned long j = i + 1; j < npages && pages[j] && page_folio(pages[j]) == f; j++)
		nr++;
	*ntails = nr;
	return f;
}

static void unpin_pages(page **pages, unsigned long npages, bool make_dirty)
{
	unsigned int nr;

	// An error count passed as a length is a caller bug; unpinning by it
	// would drop pins nobody holds.
	if (WARN_ON_ONCE(static_cast<long>(npages) < 0))
		return;
	for (unsigned long i = 0; i < npages; i += nr) {
		if (!pages[i]) {
			nr = 1;
			continue;
		}
		folio *f = gup_folio_next(pages, npages, i, &nr);
		if (make_dirty && !folio_test_dirty(f)) {
			folio_lock(f);
			folio_mark_dirty(f);
			folio_unlock(f);
		}
		gup_put_folio(f, static_cast<int>(nr), FOLL_PIN);
	}
}

void unpin_user_pages(page **pages, unsigned long npages) { unpin_pages(pages, npages, false); }
void unpin_user_pages_dirty_lock(page **pages, unsigned long npages, bool make_dirty)
{
	unpin_pages(pages, npages, make_dirty);
}

void unpin_folios(folio **folios, unsigned long nfolios)
{
	unsigned long nr;

	if (WARN_ON_ONCE(static_cast<long>(nfolios) < 0))
		return;
	for (unsigned long i = 0; i < nfolios; i += nr) {
		nr = 1;
		if (!folios[i])
			continue;
		while (i + nr < nfolios && folios[i + nr] == folios[i])
			nr++;
		gup_put_folio(folios[i], static_cast<int>(nr), FOLL_PIN);
	}
}

void unpin_user_page_range_dirty_lock(page *p, unsigned long npages, bool make_dirty)
{
	unsigned long nr;

	for (unsigned long i = 0; i < npages; i += nr) {
		page *cur = p + i;
		folio *f = page_folio(cur);
		unsigned long in_folio = folio_nr_pages(f) - static_cast<unsigned long>(cur - &f->page_);

		nr = min(in_folio, npages - i);
		if (make_dirty && !folio_test_dirty(f)) {
			folio_lock(f);
			folio_mark_dirty(f);
			folio_unlock(f);
		}
		gup_put_folio(f, static_cast<int>(nr), FOLL_PIN);
	}
}

// The first pin marks the space: fork then copies pinned pages at once
// rather than sharing them.
static inline void mm_set_has_pinned_flag(mm_struct *mm)
{
	if (!(READ_ONCE(mm->flags) & MMF_HAS_PINNED))
		__atomic_fetch_or(&mm->flags, MMF_HAS_PINNED, __ATOMIC_RELAXED);
}

// Areas.

// 0 means never warned; the next time otherwise.
static unsigned long gup_stack_warn_next;

// The area holding addr. Stacks are not grown here any more: a lookup just
// below one is reported (at most hourly) and fails.
static vm_area_struct *gup_vma_lookup(mm_struct *mm, unsigned long addr)
{
	vm_area_struct *vma = find_vma(mm, addr);

	if (!vma || vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & VM_GROWSDOWN) || vma->vm_start - addr > 65536)
		return nullptr;

	unsigned long now = jiffies;
	unsigned long next = READ_ONCE(gup_stack_warn_next);
	unsigned long later = now + 360000;

	if (next && time_before(now, next))
		return nullptr;
	if (!later)
		later = 1;
	if (!__atomic_compare_exchange_n(&gup_stack_warn_next, &next, later, false, __ATOMIC_RELAXED,
					 __ATOMIC_RELAXED))
		return nullptr;
	task_struct *tsk = get_current();
	pr_warn("GUP no longer grows the stack in %s (%d): %lx-%lx (%lx)\n", tsk->comm, task_pid_nr(tsk),
		vma->vm_start, vma->vm_end, addr);
	dump_stack();
	return nullptr;
}

static int check_vma_flags(vm_area_struct *vma, unsigned int gup_flags)
{
	vm_flags_t vm_flags = vma->vm_flags;

	if (vm_flags & (VM_IO | VM_PFNMAP))
		return -EFAULT;
	if ((gup_flags & FOLL_ANON) && !vma_is_anonymous(vma))
		return -EFAULT;
	if (gup_flags & FOLL_WRITE) {
		// A long-term pin would write behind the back of dirty tracking.
		if (!vma_is_anonymous(vma) && (gup_flags & FOLL_PIN) && (gup_flags & FOLL_LONGTERM) &&
		    vma_needs_dirty_tracking(vma))
			return -EFAULT;
		if (!(vm_flags & VM_WRITE)) {
			// Forcing a write (a debugger's) is allowed where it makes a
			// private copy, never into a shared object.
			if (!(gup_flags & FOLL_FORCE) || !is_cow_mapping(vm_flags))
				return -EFAULT;
		}
	} else if (!(vm_flags & VM_READ)) {
		if (!(gup_flags & FOLL_FORCE) || !(vm_flags & VM_MAYREAD))
			return -EFAULT;
	}
	return 0;
}

// The page-table lookup of one page.

// A forced write may go through a read-only entry only to this process's own
// private copy: an exclusive anonymous page of a copy-on-write area that
// cannot become writable (else the fault would have made it so).
static bool can_follow_write_pte(pte_t pte, page *p, vm_area_struct *vma, unsigned int flags)
{
	if (pte_write(pte))
		return true;
	if (!(flags & FOLL_FORCE))
		return false;
	if (!(vma->vm_flags & VM_MAYWRITE) || (vma->vm_flags & (VM_WRITE | VM_SHARED | VM_MAYSHARE)))
		return false;
	return p && folio_test_anon(page_folio(p)) && PageAnonExclusive(p);
}

// A read-only pin must not see a page that a later write would replace: a
// shared anonymous page, or for a long-term pin any page of a private
// writable area that is not its own anonymous copy yet.
static bool gup_must_unshare(vm_area_struct *vma, unsigned int flags, page *p)
{
	if ((flags & (FOLL_WRITE | FOLL_PIN)) != FOLL_PIN)
		return false;
	if (folio_test_anon(page_folio(p)))
		return !PageAnonExclusive(p);
	return (flags & FOLL_LONGTERM) && is_cow_mapping(vma->vm_flags);
}

static page *no_page_table(vm_area_struct *vma, unsigned int flags)
{
	// A dump gets no zero pages for holes the fault would fill with them.
	if ((flags & FOLL_DUMP) && (!vma->vm_ops || !vma->vm_ops->fault))
		return static_cast<page *>(ERR_PTR(-EFAULT));
	return nullptr;
}

// The page at address with a reference or pin taken as flags ask; null when
// it must be faulted in (*unshare: with the unshare request); or an error.
static page *follow_page_pte(vm_area_struct *vma, unsigned long address, unsigned int flags, bool *unshare)
{
	mm_struct *mm = vma->vm_mm;
	pgd_t *dir = pgd_offset(mm, address);
	spinlock_t *ptl;
	pte_t *ptep;
	pte_t pte;
	page *p;

	if (pgd_none(*dir) || pgd_bad(*dir))
		return no_page_table(vma, flags);
	ptep = __pte_offset_map_lock(mm, dir, address, &ptl);
	if (!ptep)
		return no_page_table(vma, flags);
	pte = ptep_get(ptep);
	if (pte_none(pte)) {
		pte_unmap_unlock(ptep, ptl);
		return no_page_table(vma, flags);
	}
	if (!pte_present(pte)) {
		// Swap, migration or marker: the fault handles it.
		pte_unmap_unlock(ptep, ptl);
		return nullptr;
	}
	p = vm_normal_page(vma, address, pte);
	if ((flags & FOLL_WRITE) && !can_follow_write_pte(pte, p, vma, flags)) {
		pte_unmap_unlock(ptep, ptl);
		return nullptr;
	}
	if (!p) {
		if (flags & FOLL_DUMP) {
			p = static_cast<page *>(ERR_PTR(-EFAULT));
		} else if (is_zero_pfn(pte_pfn(pte))) {
			p = pfn_to_page(pte_pfn(pte));
		} else {
			// A raw frame: no page to hand out.
			if (flags & FOLL_TOUCH) {
				pte_t entry = pte_mkyoung(pte);

				if (flags & FOLL_WRITE)
					entry = pte_mkdirty(entry);
				if (pte_val(entry) != pte_val(pte)) {
					set_pte(ptep, entry);
					update_mmu_cache(vma, address, ptep);
				}
			}
			p = static_cast<page *>(ERR_PTR(-EEXIST));
		}
		if (IS_ERR(p))
			goto out;
	}
	if (gup_must_unshare(vma, flags, p)) {
		*unshare = true;
		p = nullptr;
		goto out;
	}
	{
		folio *f = page_folio(p);

		if (try_grab_folio(f, 1, flags)) {
			p = static_cast<page *>(ERR_PTR(-ENOMEM));
			goto out;
		}
		if ((flags & FOLL_TOUCH) && !is_zero_folio(f)) {
			if ((flags & FOLL_WRITE) && !pte_dirty(pte) && !folio_test_dirty(f))
				folio_mark_dirty(f);
			folio_mark_accessed(f);
		}
	}
out:
	pte_unmap_unlock(ptep, ptl);
	return p;
}

static int vm_fault_to_errno(vm_fault_t ret, unsigned int foll_flags)
{
	if (ret & VM_FAULT_OOM)
		return -ENOMEM;
	if (ret & (VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE))
		return (foll_flags & FOLL_HWPOISON) ? -EHWPOISON : -EFAULT;
	if (ret & (VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV))
		return -EFAULT;
	return 0;
}

// Faults the page at address in: 0 to look it up again, -EBUSY or -EAGAIN
// when the fault released the map lock (*locked is 0 then, the count so far
// stands), or an error.
static int faultin_page(vm_area_struct *vma, unsigned long address, unsigned int flags, bool unshare, int *locked)
{
	unsigned int fault_flags = 0;
	vm_fault_t ret;

	if (flags & FOLL_NOFAULT)
		return -EFAULT;
	if (flags & FOLL_WRITE)
		fault_flags |= FAULT_FLAG_WRITE;
	if (flags & FOLL_REMOTE)
		fault_flags |= FAULT_FLAG_REMOTE;
	if (flags & FOLL_UNLOCKABLE) {
		fault_flags |= FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE;
		if (flags & FOLL_INTERRUPTIBLE)
			fault_flags |= FAULT_FLAG_INTERRUPTIBLE;
	}
	if (flags & FOLL_NOWAIT)
		fault_flags |= FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_RETRY_NOWAIT;
	if (flags & FOLL_TRIED)
		fault_flags |= FAULT_FLAG_TRIED;
	if (unshare)
		fault_flags |= FAULT_FLAG_UNSHARE;

	ret = handle_mm_fault(vma, address, fault_flags, nullptr);
	if (ret & VM_FAULT_COMPLETED) {
		// The fault finished and let the lock go on its own.
		WARN_ON_ONCE(fault_flags & FAULT_FLAG_RETRY_NOWAIT);
		*locked = 0;
		return -EAGAIN;
	}
	if (ret & VM_FAULT_ERROR) {
		int err = vm_fault_to_errno(ret, flags);

		return err ? err : -EFAULT;
	}
	if (ret & VM_FAULT_RETRY) {
		if (!(fault_flags & FAULT_FLAG_RETRY_NOWAIT))
			*locked = 0;
		return -EBUSY;
	}
	return 0;
}

// The core: page by page, with the map lock held on entry. The count
// obtained, or an error when none was.
static long __get_user_pages(mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			     page **pages, int *locked)
{
	vm_area_struct *vma = nullptr;
	long ret = 0, i = 0;

	if (!nr_pages)
		return 0;
	do {
		page *p;
		bool unshare;

		if (!vma || start >= vma->vm_end) {
			if (gup_flags & FOLL_MADV_POPULATE) {
				vma = vma_lookup(mm, start);
				if (!vma) {
					ret = -ENOMEM;
					goto out;
				}
				if (check_vma_flags(vma, gup_flags)) {
					ret = -EINVAL;
					goto out;
				}
			} else {
				vma = gup_vma_lookup(mm, start);
				if (!vma) {
					ret = -EFAULT;
					goto out;
				}
				ret = check_vma_flags(vma, gup_flags);
				if (ret)
					goto out;
			}
		}
retry:
		if (fatal_signal_pending(get_current())) {
			ret = -EINTR;
			goto out;
		}
		cond_resched();
		unshare = false;
		p = follow_page_pte(vma, start, gup_flags, &unshare);
		if (!p) {
			ret = faultin_page(vma, start, gup_flags, unshare, locked);
			if (!ret)
				goto retry;
			if (ret == -EBUSY || ret == -EAGAIN)
				ret = 0;
			goto out;
		}
		if (IS_ERR(p)) {
			ret = PTR_ERR(p);
			// A raw frame has no page to hand out; without an array it
			// is simply passed over.
			if (ret != -EEXIST || pages)
				goto out;
			ret = 0;
		} else if (pages) {
			pages[i] = p;
		}
		i++;
		start += PAGE_SIZE;
	} while (--nr_pages);
out:
	return i ? i : ret;
}

static bool gup_signal_pending(unsigned int flags)
{
	task_struct *tsk = get_current();

	if (fatal_signal_pending(tsk))
		return true;
	return (flags & FOLL_INTERRUPTIBLE) && signal_pending(tsk);
}

// Every slow path: takes the map lock when the caller does not hold it
// (*locked == 0), runs the core, and where a fault dropped the lock retakes
// it and retries the page that faulted.
static long __get_user_pages_locked(mm_struct *mm, unsigned long start, unsigned long nr_pages, page **pages,
				    int *locked, unsigned int flags)
{
	long ret, pages_done = 0;
	bool must_unlock = false;

	if (!nr_pages)
		return 0;
	if (!*locked) {
		if (mmap_read_lock_killable(mm))
			return -EAGAIN;
		must_unlock = true;
		*locked = 1;
	}
	if (flags & FOLL_PIN)
		mm_set_has_pinned_flag(mm);
	if (pages && !(flags & FOLL_PIN))
		flags |= FOLL_GET;

	for (;;) {
		ret = __get_user_pages(mm, start, nr_pages, flags, pages, locked);
		if (!(flags & FOLL_UNLOCKABLE)) {
			pages_done = ret;
			break;
		}
		if (ret > 0) {
			nr_pages -= static_cast<unsigned long>(ret);
			pages_done += ret;
			if (!nr_pages)
				break;
		}
		if (*locked) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		// The fault at start + ret pages let the lock go: retry that page
		// alone with the lock taken again, then go on with the rest.
		if (pages)
			pages += ret;
		start += static_cast<unsigned long>(ret) << PAGE_SHIFT;
		must_unlock = true;
retry:
		if (gup_signal_pending(flags)) {
			if (!pages_done)
				pages_done = -EINTR;
			break;
		}
		ret = mmap_read_lock_killable(mm);
		if (ret) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		*locked = 1;
		ret = __get_user_pages(mm, start, 1, flags | FOLL_TRIED, pages, locked);
		if (!*locked)
			goto retry;
		if (ret != 1) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		nr_pages--;
		pages_done++;
		if (!nr_pages)
			break;
		if (pages)
			pages++;
		start += PAGE_SIZE;
	}
	if (must_unlock && *locked) {
		mmap_read_unlock(mm);
		*locked = 0;
	}
	// Nothing at all without an error means the core lost track.
	if (WARN_ON_ONCE(pages_done == 0 && !(flags & FOLL_NOWAIT)))
		return -EFAULT;
	return pages_done;
}

// A folio a long-term pin may hold: outside the movable zone (the zero page
// is never moved).
static bool folio_is_longterm_pinnable(folio *f)
{
	return is_zero_folio(f) || page_zonenum(&f->page_) != ZONE_MOVABLE;
}

// Long-term pins must not hold pages of the movable zone. Moving such pages
// needs page migration, which this system does not have yet, so such a pin
// fails as a failed migration does: everything is unpinned, -ENOMEM.
static long check_and_migrate_movable_pages(unsigned long nr_pages, page **pages)
{
	unsigned long unpinnable = 0;

	for (unsigned long i = 0; i < nr_pages; i++)
		if (!folio_is_longterm_pinnable(page_folio(pages[i])))
			unpinnable++;
	if (!unpinnable)
		return 0;
	unpin_user_pages(pages, nr_pages);
	for (unsigned long i = 0; i < nr_pages; i++)
		pages[i] = nullptr;
	return -ENOMEM;
}

static long __gup_longterm_locked(mm_struct *mm, unsigned long start, unsigned long nr_pages, page **pages,
				  int *locked, unsigned int gup_flags)
{
	if (!(gup_flags & FOLL_LONGTERM))
		return __get_user_pages_locked(mm, start, nr_pages, pages, locked, gup_flags);

	// Pages allocated by the faults stay out of the movable zone.
	task_struct *tsk = get_current();
	unsigned int saved = tsk->flags & TASK_MEMALLOC_PIN;
	long rc;

	tsk->flags |= TASK_MEMALLOC_PIN;
	do {
		rc = __get_user_pages_locked(mm, start, nr_pages, pages, locked, gup_flags);
		if (rc <= 0)
			break;
		long err = check_and_migrate_movable_pages(static_cast<unsigned long>(rc), pages);
		if (err)
			rc = err;
	} while (rc == -EAGAIN);
	tsk->flags = (tsk->flags & ~TASK_MEMALLOC_PIN) | saved;
	return rc;
}

// The argument check of every entry point: adds what the entry point adds,
// and refuses (once with a warning) combinations that are caller bugs.
static bool is_valid_gup_args(page **pages, int *locked, unsigned int *gup_flags_p, unsigned int to_set)
{
	unsigned int gup_flags = *gup_flags_p;

	if (WARN_ON_ONCE(gup_flags & INTERNAL_GUP_FLAGS))
		return false;
	if (locked) {
		if (WARN_ON_ONCE(*locked != 1))
			return false;
		gup_flags |= FOLL_UNLOCKABLE;
	}
	// The entry point's own flags count in the checks below: a pin entry
	// point's FOLL_PIN is what allows FOLL_LONGTERM.
	gup_flags |= to_set;
	if (WARN_ON_ONCE((gup_flags & (FOLL_PIN | FOLL_GET)) == (FOLL_PIN | FOLL_GET)))
		return false;
	if (WARN_ON_ONCE((gup_flags & (FOLL_LONGTERM | FOLL_PIN)) == FOLL_LONGTERM))
		return false;
	if (WARN_ON_ONCE((gup_flags & (FOLL_GET | FOLL_PIN)) && !pages))
		return false;
	if (WARN_ON_ONCE((gup_flags & FOLL_LONGTERM) && (gup_flags & FOLL_PCI_P2PDMA)))
		return false;
	*gup_flags_p = gup_flags;
	return true;
}

// The slow entry points.

long get_user_pages_remote(mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			   page **pages, int *locked)
{
	int local_locked = 1;

	if (!is_valid_gup_args(pages, locked, &gup_flags, FOLL_TOUCH | FOLL_REMOTE))
		return -EINVAL;
	return __get_user_pages_locked(mm, start, nr_pages, pages, locked ? locked : &local_locked, gup_flags);
}

long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, page **pages)
{
	int locked = 1;

	if (!is_valid_gup_args(pages, nullptr, &gup_flags, FOLL_TOUCH))
		return -EINVAL;
	return __get_user_pages_locked(get_current()->mm, start, nr_pages, pages, &locked, gup_flags);
}

long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, page **pages, unsigned int gup_flags)
{
	int locked = 0;

	if (!is_valid_gup_args(pages, nullptr, &gup_flags, FOLL_TOUCH | FOLL_UNLOCKABLE))
		return -EINVAL;
	return __get_user_pages_locked(get_current()->mm, start, nr_pages, pages, &locked, gup_flags);
}

long pin_user_pages_remote(mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			   page **pages, int *locked)
{
	int local_locked = 1;

	if (!is_valid_gup_args(pages, locked, &gup_flags, FOLL_PIN | FOLL_TOUCH | FOLL_REMOTE))
		return -EINVAL;
	return __gup_longterm_locked(mm, start, nr_pages, pages, locked ? locked : &local_locked, gup_flags);
}

long pin_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, page **pages)
{
	int locked = 1;

	if (!is_valid_gup_args(pages, nullptr, &gup_flags, FOLL_PIN))
		return -EINVAL;
	return __gup_longterm_locked(get_current()->mm, start, nr_pages, pages, &locked, gup_flags);
}

long pin_user_pages_unlocked(unsigned long start, unsigned long nr_pages, page **pages, unsigned int gup_flags)
{
	int locked = 0;

	if (!is_valid_gup_args(pages, nullptr, &gup_flags, FOLL_PIN | FOLL_TOUCH | FOLL_UNLOCKABLE))
		return -EINVAL;
	return __gup_longterm_locked(get_current()->mm, start, nr_pages, pages, &locked, gup_flags);
}

// The fast entry points.

// The lockless attempt. The two-level tables here give it nothing it could
// take without the map lock, so every page goes to the slow path.
static unsigned long gup_fast(unsigned long start, unsigned long end, unsigned int gup_flags, page **pages)
{
	(void)start;
	(void)end;
	(void)gup_flags;
	(void)pages;
	return 0;
}

static int gup_fast_fallback(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, page **pages)
{
	unsigned long len, end, nr_pinned;
	int locked = 0;
	long ret;

	if (WARN_ON_ONCE(gup_flags & ~(FOLL_WRITE | FOLL_GET | FOLL_FORCE | FOLL_PIN | FOLL_LONGTERM | FOLL_NOFAULT |
				       FOLL_PCI_P2PDMA | FOLL_HONOR_NUMA_FAULT | FOLL_FAST_ONLY)))
		return -EINVAL;
	if (gup_flags & FOLL_PIN)
		mm_set_has_pinned_flag(get_current()->mm);
	if (nr_pages > (~0ul >> PAGE_SHIFT))
		return -EOVERFLOW;
	len = nr_pages << PAGE_SHIFT;
	if (__builtin_add_overflow(start, len, &end))
		return -EOVERFLOW;
	if (end > TASK_SIZE)
		return -EFAULT;

	nr_pinned = gup_fast(start, end, gup_flags, pages);
	if (nr_pinned == nr_pages || (gup_flags & FOLL_FAST_ONLY))
		return static_cast<int>(nr_pinned);

	start += nr_pinned << PAGE_SHIFT;
	pages += nr_pinned;
	ret = __gup_longterm_locked(get_current()->mm, start, nr_pages - nr_pinned, pages, &locked,
				    gup_flags | FOLL_TOUCH | FOLL_UNLOCKABLE);
	if (ret < 0)
		return nr_pinned ? static_cast<int>(nr_pinned) : static_cast<int>(ret);
	return static_cast<int>(ret + static_cast<long>(nr_pinned));
}

int get_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, page **pages)
{
	if (!is_valid_gup_args(pages, nullptr, &gup_flags, FOLL_GET | FOLL_FAST_ONLY))
		return -EINVAL;
	return gup_fast_fallback(start, static_cast<unsigned long>(nr_pages), gup_flags, pages);
}

int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, page **pages)
{
	if (!is_valid_gup_args(pages, nullptr, &gup_flags, FOLL_GET))
		return -EINVAL;
	return gup_fast_fallback(start, static_cast<unsigned long>(nr_pages), gup_flags, pages);
}

int pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, page **pages)
{
	if (!is_valid_gup_args(pages, nullptr, &gup_flags, FOLL_PIN))
		return -EINVAL;
	return gup_fast_fallback(start, static_cast<unsigned long>(nr_pages), gup_flags, pages);
}

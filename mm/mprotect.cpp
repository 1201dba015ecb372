// mprotect: new access rights for a range of areas, checked against each
// area's "may" rights, applied by splitting or merging the areas, charged to
// the committed total, and written into the page-table entries, whose stale
// translations are flushed before the map lock is released.
#include <arch/pgtable.h>
#include <vorna/capability.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/mmu_gather.h>
#include <vorna/panic.h>
#include <vorna/pfn.h>
#include <vorna/rmap.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/swapops.h>
#include <vorna/syscalls.h>

#include "internal.h"
#include "pagewalk.h"
#include "vma.h"

// ---- Page-table entries ----

// Whether a present entry that the new protection leaves read-only may be
// made writable at once instead of taking a write fault: a shared page that
// is dirty already, or a private anonymous page this mapping owns alone.
static bool can_change_pte_writable(vm_area_struct *vma, pte_t pte, page *p)
{
	if (WARN_ON_ONCE(!(vma->vm_flags & VM_WRITE)))
		return false;
	if (!(vma->vm_flags & VM_SHARED))
		return p && folio_test_anon(page_folio(p)) && PageAnonExclusive(p);
	return pte_dirty(pte);
}

// Takes the entry out atomically: the TLB handlers of other processors set
// its accessed and modified bits with ll/sc, and none of that may be lost or
// land on the entry after its rewrite.
static pte_t ptep_modify_prot_start(pte_t *ptep)
{
	return __pte(__atomic_exchange_n(&ptep->pte, 0u, __ATOMIC_RELAXED));
}

// A write migration entry becomes a read one; an anonymous page under
// migration keeps its exclusivity in the entry's type. True when rewritten.
static bool change_migration_pte(pte_t *ptep, pte_t oldpte)
{
	swap_entry entry = pte_to_swp_entry(oldpte);

	if (!is_writable_migration_entry(entry))
		return false;
	unsigned long pfn = swp_offset_pfn(entry);
	bool anon = folio_test_anon(page_folio(pfn_to_page(pfn)));

	entry = anon ? make_readable_exclusive_migration_entry(pfn) : make_readable_migration_entry(pfn);
	set_pte(ptep, swp_entry_to_pte(entry));
	return true;
}

// The entries of [addr, end) in one page table: the count rewritten.
static long change_pte_range(tlb_gather *tlb, vm_area_struct *vma, pgd_t *dir_entry, unsigned long addr,
			     unsigned long end, pgprot_t newprot, unsigned long cp_flags)
{
	spinlock_t *ptl;
	pte_t *pte = __pte_offset_map_lock(vma->vm_mm, dir_entry, addr, &ptl);
	long pages = 0;

	if (!pte)
		return 0;
	while (addr != end) {
		pte_t oldpte = ptep_get(pte);
		unsigned int nr = 1;

		if (pte_present(oldpte)) {
			page *p = vm_normal_page(vma, addr, oldpte);

			if (p && folio_test_large(page_folio(p))) {
				// Successive pages of one folio go as one batch, to the
				// folio's end at most.
				folio *f = page_folio(p);
				unsigned long left_in_folio =
					folio_nr_pages(f) - static_cast<unsigned long>(p - &f->page_);
				unsigned long max_nr = min(left_in_folio, (end - addr) >> PAGE_SHIFT);

				nr = static_cast<unsigned int>(folio_pte_batch(f, pte, oldpte, static_cast<int>(max_nr)));
			}
			for (unsigned int i = 0; i < nr; i++) {
				pte_t ptent = pte_modify(ptep_modify_prot_start(pte + i), pgprot_val(newprot));

				if ((cp_flags & MM_CP_TRY_CHANGE_WRITABLE) && !pte_write(ptent) &&
				    can_change_pte_writable(vma, ptent, p ? p + i : nullptr))
					ptent = pte_mkwrite(ptent);
				set_pte(pte + i, ptent);
			}
			tlb_flush_pte_range(tlb, addr, nr * PAGE_SIZE);
			pages += nr;
		} else if (is_swap_pte(oldpte)) {
			// Markers (guard, poison) and swap entries stay as they are.
			if (change_migration_pte(pte, oldpte)) {
				tlb_flush_pte_range(tlb, addr, PAGE_SIZE);
				pages++;
			}
		}
		pte += nr;
		addr += nr * PAGE_SIZE;
	}
	pte_unmap_unlock(pte - 1, ptl);
	return pages;
}

long change_protection(tlb_gather *tlb, vm_area_struct *vma, unsigned long start, unsigned long end,
		       unsigned long cp_flags)
{
	mm_struct *mm = vma->vm_mm;
	pgprot_t newprot = vma->vm_page_prot;
	unsigned long addr = start;
	long pages = 0;

	BUG_ON(start >= end);
	// Neither NUMA hinting nor user-fault write protection exists here.
	WARN_ON_ONCE(cp_flags & MM_CP_PROT_NUMA);
	BUG_ON((cp_flags & MM_CP_UFFD_WP_ALL) == MM_CP_UFFD_WP_ALL);

	tlb_start_vma(tlb, vma);
	do {
		unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		pgd_t *dir = pgd_offset(mm, addr);

		if (next - 1 >= end - 1)
			next = end;
		if (!pgd_none(*dir))
			pages += change_pte_range(tlb, vma, dir, addr, next, newprot, cp_flags);
		cond_resched();
		addr = next;
	} while (addr != end);
	tlb_end_vma(tlb, vma);
	return pages;
}

// ---- Areas ----

int mprotect_fixup(vma_iterator *vmi, tlb_gather *tlb, vm_area_struct *vma, vm_area_struct **pprev,
		   unsigned long start, unsigned long end, vm_flags_t newflags)
{
	mm_struct *mm = vma->vm_mm;
	vm_flags_t oldflags = READ_ONCE(vma->vm_flags);
	long nrpages = static_cast<long>((end - start) >> PAGE_SHIFT);
	long charged = 0;
	unsigned long cp_flags = 0;

	if (newflags == oldflags) {
		*pprev = vma;
		return 0;
	}

	// A private area that becomes writable can be given pages of its own:
	// commit them now. One that never had a page and stops being writable
	// gives its commitment back.
	if (newflags & VM_WRITE) {
		if (!may_expand_vm(mm, newflags, static_cast<unsigned long>(nrpages)) &&
		    may_expand_vm(mm, oldflags, static_cast<unsigned long>(nrpages)))
			return -ENOMEM;
		if (!(oldflags & (VM_ACCOUNT | VM_WRITE | VM_HUGETLB | VM_SHARED | VM_NORESERVE))) {
			charged = nrpages;
			if (__vm_enough_memory(mm, charged, capable(CAP_SYS_ADMIN)))
				return -ENOMEM;
			newflags |= VM_ACCOUNT;
		}
	} else if ((oldflags & VM_ACCOUNT) && vma_is_anonymous(vma) && !vma->anon_vma) {
		newflags &= ~VM_ACCOUNT;
	}

	vma = vma_modify_flags(vmi, *pprev, vma, start, end, &newflags);
	if (IS_ERR(vma)) {
		vm_unacct_memory(charged);
		return static_cast<int>(PTR_ERR(vma));
	}
	*pprev = vma;
	WRITE_ONCE(vma->vm_flags, newflags);

	// Entries may be made writable on the spot where no write fault is
	// needed: private writable areas, and shared ones whose writes are
	// tracked (their protection is read-only until a page is dirty).
	if (vma->vm_flags & VM_SHARED) {
		if (vma_wants_writenotify(vma, vma->vm_page_prot))
			cp_flags = MM_CP_TRY_CHANGE_WRITABLE;
	} else if (vma->vm_flags & VM_WRITE) {
		cp_flags = MM_CP_TRY_CHANGE_WRITABLE;
	}
	vma_set_page_prot(vma);
	change_protection(tlb, vma, start, end, cp_flags);

	if ((oldflags & VM_ACCOUNT) && !(newflags & VM_ACCOUNT))
		vm_unacct_memory(nrpages);

	// A locked private area that becomes writable breaks its copy-on-write
	// sharing now rather than at the first store.
	if ((oldflags & (VM_WRITE | VM_SHARED | VM_LOCKED)) == VM_LOCKED && (newflags & VM_WRITE))
		populate_vma_page_range(vma, start, end, nullptr);

	vm_stat_account(mm, oldflags, -nrpages);
	vm_stat_account(mm, newflags, nrpages);
	return 0;
}

// Deny-write-execute: never writable and executable at once, and never newly
// executable.
static bool map_deny_write_exec(mm_struct *mm, vm_flags_t old, vm_flags_t newflags)
{
	if (!(mm->flags & MMF_HAS_MDWE))
		return false;
	if ((newflags & VM_EXEC) && (newflags & VM_WRITE))
		return true;
	return !(old & VM_EXEC) && (newflags & VM_EXEC);
}

static vm_flags_t calc_vm_prot_bits(unsigned long prot)
{
	static_assert(PROT_READ == VM_READ && PROT_WRITE == VM_WRITE && PROT_EXEC == VM_EXEC);
	return prot & VM_ACCESS_FLAGS;
}

int do_mprotect_pkey(unsigned long start, size_t len, unsigned long prot)
{
	mm_struct *mm = get_current()->mm;
	const unsigned long grows = prot & (PROT_GROWSDOWN | PROT_GROWSUP);
	const bool rier = (get_current()->personality & READ_IMPLIES_EXEC) && (prot & PROT_READ);
	vm_area_struct *vma, *prev;
	unsigned long end, nstart, tmp;
	tlb_gather tlb;
	int error = 0;

	if (grows == (PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;
	if (start & (PAGE_SIZE - 1))
		return -EINVAL;
	if (!len)
		return 0;
	len = PAGE_ALIGN(len);
	end = start + len;
	if (end <= start)
		return -ENOMEM;
	if (prot & ~(PROT_READ | PROT_WRITE | PROT_EXEC | PROT_SEM | PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;
	prot &= ~(grows | PROT_SEM);

	if (mmap_write_lock_killable(mm))
		return -EINTR;

	VMA_ITERATOR(vmi, mm, start);
	vma = vma_find(&vmi, end);
	error = -ENOMEM;
	if (!vma)
		goto out;
	if (grows & PROT_GROWSDOWN) {
		// The change reaches down to the stack's bottom.
		if (vma->vm_start >= end)
			goto out;
		start = vma->vm_start;
		error = -EINVAL;
		if (!(vma->vm_flags & VM_GROWSDOWN))
			goto out;
	} else {
		if (vma->vm_start > start)
			goto out;
		error = -EINVAL;
		if (grows & PROT_GROWSUP)
			goto out;
	}
	error = 0;

	prev = vma_prev(&vmi);
	if (start > vma->vm_start)
		prev = vma;
	vma_iter_set(&vmi, start);

	tlb_gather_mmu(&tlb, mm);
	nstart = start;
	tmp = vma->vm_start;
	for_each_vma_range(vmi, vma, end) {
		unsigned long area_prot = prot;
		vm_flags_t newflags;

		if (vma->vm_start != tmp) {
			error = -ENOMEM;	// a hole
			break;
		}
		if (rier && (vma->vm_flags & VM_MAYEXEC))
			area_prot |= PROT_EXEC;
		newflags = calc_vm_prot_bits(area_prot) | (vma->vm_flags & ~VM_ACCESS_FLAGS);

		// Each access right needs its "may" right (VM_MAYx is VM_x << 4).
		if ((newflags & ~(newflags >> 4)) & VM_ACCESS_FLAGS) {
			error = -EACCES;
			break;
		}
		if (map_deny_write_exec(mm, vma->vm_flags, newflags)) {
			error = -EACCES;
			break;
		}

		tmp = min(vma->vm_end, end);
		if (vma->vm_ops && vma->vm_ops->mprotect) {
			error = vma->vm_ops->mprotect(vma, nstart, tmp, newflags);
			if (error)
				break;
		}
		error = mprotect_fixup(&vmi, &tlb, vma, &prev, nstart, tmp, newflags);
		if (error)
			break;
		// Go on after what the range's area now covers (it may have
		// merged with the next one).
		tmp = prev->vm_end;
		nstart = tmp;
		vma_iter_set(&vmi, tmp);
	}
	tlb_finish_mmu(&tlb);
	if (!error && tmp < end)
		error = -ENOMEM;
out:
	mmap_write_unlock(mm);
	return error;
}

extern "C" long sys_mprotect(unsigned long start, size_t len, unsigned long prot)
{
	return do_mprotect_pkey(start, len, prot);
}

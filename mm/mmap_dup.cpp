// Address-space duplication at fork and teardown when the last user goes.
#include "internal.h"
#include "vma.h"
#include <arch/cacheflush.h>
#include <arch/tlbflush.h>
#include <vorna/capability.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/maple_tree.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/panic.h>
#include <vorna/rmap.h>
#include <vorna/sched.h>
#include <vorna/sched_mm.h>
#include <vorna/mmu_gather.h>

// Bulk updates of a tree nobody else can see yet need no RCU-safe node
// replacement; readers come only after the tree is put back into RCU mode.
static void mt_clear_in_rcu(maple_tree *mt) { mt->flags &= ~MAPLE_USE_RCU; }
static void mt_set_in_rcu(maple_tree *mt) { mt->flags |= MAPLE_USE_RCU; }

int dup_mmap(mm_struct *mm, mm_struct *oldmm)
{
	vm_area_struct *mpnt, *tmp = nullptr;
	unsigned long charge = 0;
	int retval;
	VMA_ITERATOR(vmi, mm, 0);

	if (mmap_write_lock_killable(oldmm))
		return -EINTR;
	// Nobody else knows the child's space yet: its lock is free.
	mmap_write_lock(mm);

	mm->total_vm = oldmm->total_vm;
	mm->data_vm = oldmm->data_vm;
	mm->exec_vm = oldmm->exec_vm;
	mm->stack_vm = oldmm->stack_vm;

	// The copy starts as the parent's tree: every entry still points at the
	// parent's area until the loop replaces it with the child's copy.
	retval = __mt_dup(&oldmm->mm_mt, &mm->mm_mt, GFP_KERNEL);
	if (unlikely(retval))
		goto out;
	mt_clear_in_rcu(&mm->mm_mt);

	for_each_vma(vmi, mpnt) {
		if (mpnt->vm_flags & VM_DONTCOPY) {
			mas_set_range(&vmi.mas, mpnt->vm_start, mpnt->vm_end - 1);
			retval = mas_store_gfp(&vmi.mas, nullptr, GFP_KERNEL);
			if (retval)
				goto loop_out;
			vm_stat_account(mm, mpnt->vm_flags, -static_cast<long>(vma_pages(mpnt)));
			continue;
		}
		charge = 0;
		if (fatal_signal_pending(get_current())) {
			retval = -EINTR;
			goto loop_out;
		}
		if (mpnt->vm_flags & VM_ACCOUNT) {
			unsigned long len = vma_pages(mpnt);

			if (__vm_enough_memory(oldmm, static_cast<long>(len), capable(CAP_SYS_ADMIN)))
				goto fail_nomem;
			charge = len;
		}
		tmp = vm_area_dup(mpnt);
		if (!tmp)
			goto fail_nomem;
		tmp->vm_mm = mm;
		if (tmp->vm_flags & VM_WIPEONFORK) {
			// The child gets the area empty: no anonymous pages to share.
			tmp->anon_vma = nullptr;
		} else if (anon_vma_fork(tmp, mpnt)) {
			goto fail_nomem_anon_vma_fork;
		}
		// Memory locks are not inherited.
		tmp->vm_flags &= ~VM_LOCKED_MASK;

		mas_set_range(&vmi.mas, tmp->vm_start, tmp->vm_end - 1);
		if (mas_store_gfp(&vmi.mas, tmp, GFP_KERNEL))
			goto fail_nomem_vmi_store;
		mm->map_count++;
		if (tmp->vm_ops && tmp->vm_ops->open)
			tmp->vm_ops->open(tmp);
		if (tmp->vm_file) {
			address_space *mapping = tmp->vm_file->f_mapping;

			get_file(tmp->vm_file);
			i_mmap_lock_write(mapping);
			if ((tmp->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE))
				mapping_allow_writable(mapping);
			// Right after the parent's area: a reverse-map walk that has
			// passed the parent passes the child too.
			vma_interval_tree_insert_after(tmp, mpnt, &mapping->i_mmap);
			i_mmap_unlock_write(mapping);
		}

		if (!(tmp->vm_flags & VM_WIPEONFORK))
			retval = copy_page_range(tmp, mpnt);
		if (retval) {
			// The failing copy is the child's and is torn down with it;
			// the marker goes on the area after it.
			mpnt = vma_next(&vmi);
			goto loop_out;
		}
	}
loop_out:
	mas_destroy(&vmi.mas);
	if (!retval) {
		mt_set_in_rcu(&mm->mm_mt);
	} else if (mpnt) {
		// Everything from mpnt on is still the parent's: the zero marker
		// ends every walk of this tree there, teardown included.
		mas_set_range(&vmi.mas, mpnt->vm_start, mpnt->vm_end - 1);
		mas_store(&vmi.mas, MAPLE_ZERO_ENTRY);
		mm->flags |= MMF_OOM_SKIP;
	}
out:
	if (retval)
		mm->flags |= MMF_UNSTABLE;
	mmap_write_unlock(mm);
	// The parent's copy-on-write entries lost their write bit: no CPU may go
	// on writing through a stale translation into a page the child now shares.
	flush_tlb_mm(oldmm);
	mmap_write_unlock(oldmm);
	return retval;

fail_nomem_vmi_store:
	unlink_anon_vmas(tmp);
fail_nomem_anon_vma_fork:
	vm_area_free(tmp);
fail_nomem:
	retval = -ENOMEM;
	vm_unacct_memory(static_cast<long>(charge));
	goto loop_out;
}

void exit_mmap(mm_struct *mm)
{
	tlb_gather tlb;
	vm_area_struct *vma;
	unsigned long nr_accounted = 0;
	int count = 0;
	VMA_ITERATOR(vmi, mm, 0);

	mmap_read_lock(mm);
	// A failed fork may have left nothing but the zero marker.
	vma = vma_next(&vmi);
	if (!vma) {
		mmap_read_unlock(mm);
		mmap_write_lock(mm);
		goto destroy;
	}

	flush_cache_mm(mm);
	tlb_gather_mmu_fullmm(&tlb, mm);
	// Entries go under the read lock; the out-of-memory reaper may be doing
	// the same, which is harmless.
	unmap_vmas(&tlb, &vmi.mas, vma, 0, ~0ul, ~0ul);
	mmap_read_unlock(mm);

	// From here on the reaper leaves this space alone.
	mm->flags |= MMF_OOM_SKIP;
	mmap_write_lock(mm);
	mt_clear_in_rcu(&mm->mm_mt);
	vma_iter_set(&vmi, vma->vm_end);
	free_pgtables(&tlb, &vmi.mas, vma, 0, 0, true);
	tlb_finish_mmu(&tlb);

	vma_iter_set(&vmi, vma->vm_end);
	do {
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += vma_pages(vma);
		remove_vma(vma);
		count++;
		cond_resched();
		vma = vma_next(&vmi);
	} while (vma);

	BUG_ON(count != mm->map_count);

destroy:
	__mt_destroy(&mm->mm_mt);
	mmap_write_unlock(mm);
	vm_unacct_memory(static_cast<long>(nr_accounted));
}

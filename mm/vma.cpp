// Areas: the record cache, merging, splitting, insertion and the two-phase
// removal. Every change to a space's area tree comes through here, with the
// space's map lock held for writing.
#include "internal.h"
#include "vma.h"

#include <vorna/backing-dev.h>
#include <vorna/capability.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/kernel.h>
#include <vorna/pfn.h>
#include <vorna/mman.h>
#include <vorna/panic.h>
#include <vorna/rmap.h>
#include <vorna/sched.h>
#include <vorna/slab.h>
#include <vorna/mmu_gather.h>

int sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;

// ---- Records ----

static kmem_cache *vm_area_cachep;

// All slots empty: what a new area starts with and a closed one keeps.
const vm_operations vma_dummy_vm_ops = {};

void vma_state_init()
{
	// Records stay areas across a free (readers under RCU re-check them); the
	// free pointer lives in vm_start, which a reader checks first anyway.
	kmem_cache_args args = {};
	args.use_freeptr_offset = true;
	args.freeptr_offset = __builtin_offsetof(vm_area_struct, vm_start);
	vm_area_cachep = __kmem_cache_create_args("vm_area_struct", sizeof(vm_area_struct), &args,
						  SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_TYPESAFE_BY_RCU |
							  SLAB_ACCOUNT);
}

vm_area_struct *vm_area_alloc(mm_struct *mm)
{
	auto *vma = static_cast<vm_area_struct *>(kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL));
	if (!vma)
		return nullptr;
	vma->vm_mm = mm;
	vma->vm_ops = &vma_dummy_vm_ops;
	INIT_LIST_HEAD(&vma->anon_vma_chain);
	return vma;
}

vm_area_struct *vm_area_dup(vm_area_struct *orig)
{
	auto *vma = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
	if (!vma)
		return nullptr;
	*vma = *orig;
	INIT_LIST_HEAD(&vma->anon_vma_chain);
	return vma;
}

void vm_area_free(vm_area_struct *vma) { kmem_cache_free(vm_area_cachep, vma); }

// ---- Accounting and protection ----

static bool is_exec_mapping(vm_flags_t flags) { return (flags & (VM_EXEC | VM_WRITE | VM_STACK)) == VM_EXEC; }
static bool is_stack_mapping(vm_flags_t flags) { return flags & VM_STACK; }
static bool is_data_mapping(vm_flags_t flags) { return (flags & (VM_WRITE | VM_SHARED | VM_STACK)) == VM_WRITE; }

void vm_stat_account(mm_struct *mm, vm_flags_t flags, long npages)
{
	WRITE_ONCE(mm->total_vm, READ_ONCE(mm->total_vm) + npages);
	if (is_exec_mapping(flags))
		mm->exec_vm += npages;
	else if (is_stack_mapping(flags))
		mm->stack_vm += npages;
	else if (is_data_mapping(flags))
		mm->data_vm += npages;
}

// The architecture's protection for the flags, keeping an uncached or
// write-combining attribute the current value carries.
static pgprot_t vm_pgprot_modify(pgprot_t oldprot, vm_flags_t vm_flags)
{
	return pgprot_modify(oldprot, __pgprot(vm_get_page_prot(vm_flags)));
}

static bool vma_writenotify_common(vm_area_struct *vma)
{
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) != (VM_WRITE | VM_SHARED))
		return false;
	return vma->vm_ops && (vma->vm_ops->page_mkwrite || vma->vm_ops->pfn_mkwrite);
}

// Dirty tracking through the backing device of a mapped file: its pages must
// be seen dirtied when the device writes dirty data back.
static bool vma_file_tracks_dirty(vm_area_struct *vma)
{
	if (!vma->vm_file || (vma->vm_flags & VM_PFNMAP))
		return false;
	inode *host = vma->vm_file->f_mapping->host;
	backing_dev_info *bdi = host && host->i_sb ? host->i_sb->s_bdi : nullptr;
	return bdi && (bdi->capabilities & BDI_CAP_WRITEBACK);
}

bool vma_needs_dirty_tracking(vm_area_struct *vma)
{
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) != (VM_WRITE | VM_SHARED))
		return false;
	if (vma_writenotify_common(vma))
		return true;
	return vma_file_tracks_dirty(vma);
}

bool vma_wants_writenotify(vm_area_struct *vma, pgprot_t vm_page_prot)
{
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) != (VM_WRITE | VM_SHARED))
		return false;
	if (vma_writenotify_common(vma))
		return true;
	// A driver changed the protection: leave it alone.
	if (pgprot_val(vm_page_prot) != pgprot_val(vm_pgprot_modify(vm_page_prot, vma->vm_flags)))
		return false;
	return vma_file_tracks_dirty(vma);
}

void vma_set_page_prot(vm_area_struct *vma)
{
	vm_flags_t vm_flags = vma->vm_flags;
	pgprot_t prot = vm_pgprot_modify(vma->vm_page_prot, vm_flags);

	if (vma_wants_writenotify(vma, prot))
		prot = vm_pgprot_modify(prot, vm_flags & ~VM_SHARED);
	WRITE_ONCE(vma->vm_page_prot.pgprot, prot.pgprot);
}

// ---- Merge rules ----

static bool list_is_singular_chain(vm_area_struct *vma)
{
	return vma && !list_empty(&vma->anon_vma_chain) &&
	       vma->anon_vma_chain.next == vma->anon_vma_chain.prev;
}

// Whether the request's anon_vma and the neighbour's can be one.
static bool is_mergeable_anon_vma(vma_merge_struct *vmg, bool merge_next)
{
	vm_area_struct *tgt = merge_next ? vmg->next : vmg->prev;
	vm_area_struct *src = vmg->middle;
	vm_area_struct *copied_from = vmg->copied_from;

	if (tgt->anon_vma && vmg->anon_vma)
		return tgt->anon_vma == vmg->anon_vma;
	if (tgt->anon_vma)
		return list_is_singular_chain(tgt);
	if (vmg->anon_vma) {
		if (src && src->anon_vma && !list_is_singular_chain(src))
			return false;
		if (copied_from && copied_from->anon_vma && !list_is_singular_chain(copied_from))
			return false;
	}
	return true;
}

static bool is_mergeable_vma(vma_merge_struct *vmg, bool merge_next)
{
	vm_area_struct *vma = merge_next ? vmg->next : vmg->prev;

	if ((vma->vm_flags ^ vmg->flags) & ~VM_MAYBE_GUARD)
		return false;
	if (vma->vm_file != vmg->file)
		return false;
	return is_mergeable_anon_vma(vmg, merge_next);
}

static unsigned long vmg_pages(const vma_merge_struct *vmg) { return (vmg->end - vmg->start) >> PAGE_SHIFT; }

bool can_vma_merge_after(vma_merge_struct *vmg)
{
	if (!vmg->prev)
		return false;
	if (!is_mergeable_vma(vmg, false))
		return false;
	return vmg->prev->vm_pgoff + vma_pages(vmg->prev) == vmg->pgoff;
}

static bool can_vma_merge_before(vma_merge_struct *vmg)
{
	if (!is_mergeable_vma(vmg, true))
		return false;
	return vmg->pgoff + vmg_pages(vmg) == vmg->next->vm_pgoff;
}

bool can_vma_merge_right(vma_merge_struct *vmg, bool can_merge_left)
{
	vm_area_struct *next = vmg->next;
	vm_area_struct *prev = vmg->prev;

	if (!next || vmg->end != next->vm_start || !can_vma_merge_before(vmg))
		return false;
	if (!can_merge_left)
		return true;
	// Both sides: next must have prev's anon_vma or none.
	return !prev->anon_vma || !next->anon_vma || prev->anon_vma == next->anon_vma;
}

static bool vma_has_close(const vm_area_struct *vma) { return vma && vma->vm_ops && vma->vm_ops->close; }

// ---- Commit ----

// One committed change.
struct vma_change {
	vm_area_struct *vma;
	vm_area_struct *adj_next;	// the area whose start moves
	file *file;
	address_space *mapping;
	anon_vma *anon_vma;
	vm_area_struct *insert;
	vm_area_struct *remove;
	vm_area_struct *remove2;
};

static void init_multi_vma_prep(vma_change *vp, vm_area_struct *vma, vma_merge_struct *vmg)
{
	vm_area_struct *adjust = nullptr;
	vm_area_struct *remove = nullptr, *remove2 = nullptr;

	*vp = {};
	if (vmg) {
		if (vmg->adjust_middle_start)
			adjust = vmg->middle;
		else if (vmg->adjust_next_start)
			adjust = vmg->next;
		if (vmg->remove_middle)
			remove = vmg->middle;
		if (vmg->remove_next) {
			if (remove)
				remove2 = vmg->next;
			else
				remove = vmg->next;
		}
	}
	vp->vma = vma;
	vp->anon_vma = vma->anon_vma;
	if (!vp->anon_vma && adjust)
		vp->anon_vma = adjust->anon_vma;
	vp->remove = remove;
	vp->remove2 = remove2;
	vp->adj_next = adjust;
	vp->file = vma->vm_file;
	if (vp->file)
		vp->mapping = vp->file->f_mapping;
}

static void init_vma_prep(vma_change *vp, vm_area_struct *vma)
{
	init_multi_vma_prep(vp, vma, nullptr);
}

// An area's chain links leave their anon_vma trees while its range changes
// and return under the new range.
void anon_vma_interval_tree_pre_update_vma(vm_area_struct *vma)
{
	for (anon_vma_chain *avc : list_entries<&anon_vma_chain::same_vma>(&vma->anon_vma_chain))
		anon_vma_interval_tree_remove(avc, &avc->anon_vma->rb_root);
}

void anon_vma_interval_tree_post_update_vma(vm_area_struct *vma)
{
	for (anon_vma_chain *avc : list_entries<&anon_vma_chain::same_vma>(&vma->anon_vma_chain))
		anon_vma_interval_tree_insert(avc, &avc->anon_vma->rb_root);
}

// Locks what a change of areas needs, in order (the file's i_mmap lock, then
// the anon_vma root), and takes the areas whose ranges change out of the
// trees keyed by those ranges; an inserted file area joins its mapping first.
static void vma_prepare(vma_change *vp)
{
	if (vp->file) {
		i_mmap_lock_write(vp->mapping);
		if (vp->insert && vp->insert->vm_file)
			__vma_link_file(vp->insert, vp->insert->vm_file->f_mapping);
	}
	if (vp->anon_vma) {
		anon_vma_lock_write(vp->anon_vma);
		anon_vma_interval_tree_pre_update_vma(vp->vma);
		if (vp->adj_next)
			anon_vma_interval_tree_pre_update_vma(vp->adj_next);
	}
	if (vp->file) {
		vma_interval_tree_remove(vp->vma, &vp->mapping->i_mmap);
		if (vp->adj_next)
			vma_interval_tree_remove(vp->adj_next, &vp->mapping->i_mmap);
	}
}

// Puts the changed areas back under their new ranges, unlinks removed file
// areas or stores an inserted one, releases the locks, then frees the removed
// areas (close is never called: areas with close are not removed by merges).
static void vma_complete(vma_change *vp, vma_iterator *vmi, mm_struct *mm)
{
	if (vp->file) {
		if (vp->adj_next)
			vma_interval_tree_insert(vp->adj_next, &vp->mapping->i_mmap);
		vma_interval_tree_insert(vp->vma, &vp->mapping->i_mmap);
	}
	if (vp->remove && vp->file) {
		__remove_shared_vm_struct(vp->remove, vp->mapping);
		if (vp->remove2)
			__remove_shared_vm_struct(vp->remove2, vp->mapping);
	} else if (vp->insert) {
		vma_iter_store(vmi, vp->insert);
		mm->map_count++;
	}
	if (vp->anon_vma) {
		anon_vma_interval_tree_post_update_vma(vp->vma);
		if (vp->adj_next)
			anon_vma_interval_tree_post_update_vma(vp->adj_next);
		anon_vma_unlock_write(vp->anon_vma);
	}
	if (vp->file)
		i_mmap_unlock_write(vp->mapping);

	vm_area_struct *removed[] = { vp->remove, vp->remove2 };
	for (vm_area_struct *gone : removed) {
		if (!gone)
			continue;
		if (vp->file)
			fput(vp->file);
		if (gone->anon_vma)
			unlink_anon_vmas(gone);
		mm->map_count--;
		// A removed area reaching past the survivor: the merge lost pages.
		WARN_ON_ONCE(gone->vm_end > vp->vma->vm_end);
		vm_area_free(gone);
	}
}

static void vma_set_range(vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff)
{
	vma->vm_start = start;
	vma->vm_end = end;
	vma->vm_pgoff = pgoff;
}

static int commit_merge(vma_merge_struct *vmg)
{
	vma_iterator *vmi = vmg->vmi;
	vm_area_struct *vma;
	vma_change vp;

	if (vmg->adjust_next_start) {
		// middle keeps [its start, start); next takes [start, its end)
		vma = vmg->middle;
		mas_set_range(&vmi->mas, vmg->start, vmg->next->vm_end - 1);
	} else {
		vma = vmg->target;
		mas_set_range(&vmi->mas, vmg->start, vmg->end - 1);
	}
	init_multi_vma_prep(&vp, vma, vmg);
	if (mas_preallocate(&vmi->mas, vma, GFP_KERNEL))
		return -ENOMEM;

	vma_prepare(&vp);
	if (vmg->adjust_next_start) {
		vm_area_struct *next = vmg->next;
		unsigned long moved = (next->vm_start - vmg->start) >> PAGE_SHIFT;

		vma_set_range(next, vmg->start, next->vm_end, next->vm_pgoff - moved);
		vma_set_range(vma, vma->vm_start, vmg->start, vma->vm_pgoff);
		mas_store_prealloc(&vmi->mas, next);
	} else {
		vma_set_range(vma, vmg->start, vmg->end, vmg->pgoff);
		if (vmg->adjust_middle_start) {
			vm_area_struct *middle = vmg->middle;
			unsigned long moved = (vmg->end - middle->vm_start) >> PAGE_SHIFT;

			vma_set_range(middle, vmg->end, middle->vm_end, middle->vm_pgoff + moved);
		}
		mas_store_prealloc(&vmi->mas, vma);
	}
	vma_complete(&vp, vmi, vma->vm_mm);
	return 0;
}

// ---- anon_vma sharing ----

int dup_anon_vma(vm_area_struct *dst, vm_area_struct *src, vm_area_struct **dup)
{
	if (src->anon_vma && !dst->anon_vma) {
		dst->anon_vma = src->anon_vma;
		int ret = anon_vma_clone(dst, src);
		if (ret)
			return ret;
		*dup = dst;
	}
	return 0;
}

static void vmg_undo_dup(vm_area_struct *dup)
{
	if (dup)
		unlink_anon_vmas(dup);
}

static bool anon_vma_compatible(vm_area_struct *a, vm_area_struct *b)
{
	return a->vm_end == b->vm_start && !((a->vm_flags ^ b->vm_flags) & ~(VM_ACCESS_FLAGS | VM_MAYBE_GUARD)) &&
	       a->vm_file == b->vm_file &&
	       b->vm_pgoff == a->vm_pgoff + ((b->vm_start - a->vm_start) >> PAGE_SHIFT);
}

static anon_vma *reusable_anon_vma(vm_area_struct *old, vm_area_struct *a, vm_area_struct *b)
{
	if (anon_vma_compatible(a, b)) {
		anon_vma *av = READ_ONCE(old->anon_vma);
		if (av && list_is_singular_chain(old))
			return av;
	}
	return nullptr;
}

anon_vma *find_mergeable_anon_vma(vm_area_struct *vma)
{
	VMA_ITERATOR(vmi, vma->vm_mm, vma->vm_end);
	anon_vma *av = nullptr;

	vm_area_struct *next = vma_iter_entry(mas_walk(&vmi.mas));
	if (next) {
		av = reusable_anon_vma(next, vma, next);
		if (av)
			return av;
	}
	vma_iter_set(&vmi, vma->vm_start);
	vm_area_struct *prev = vma_prev(&vmi);
	if (prev)
		av = reusable_anon_vma(prev, prev, vma);
	return av;
}

// ---- New ranges ----

int vma_expand(vma_merge_struct *vmg)
{
	vm_area_struct *target = vmg->target;
	vm_area_struct *next = vmg->next;
	vm_area_struct *anon_dup = nullptr;
	vm_flags_t sticky = (vmg->flags | target->vm_flags) & VM_MAYBE_GUARD;
	bool remove_next = false;
	int ret;

	mmap_assert_write_locked(vmg->mm);
	if (next && target != next && vmg->end == next->vm_end) {
		remove_next = true;
		sticky |= next->vm_flags & VM_MAYBE_GUARD;
		ret = dup_anon_vma(target, next, &anon_dup);
		if (ret)
			return ret;
	}
	if (vmg->copied_from && vmg->copied_from->anon_vma && !target->anon_vma) {
		ret = dup_anon_vma(target, vmg->copied_from, &anon_dup);
		if (ret)
			goto nomem;
	}
	vmg->remove_next = remove_next;
	vmg->middle = nullptr;
	vmg->remove_middle = false;
	vmg->adjust_middle_start = false;
	vmg->adjust_next_start = false;
	if (commit_merge(vmg))
		goto nomem;
	target->vm_flags |= sticky;
	return 0;

nomem:
	vmg_undo_dup(anon_dup);
	if (!vmg->give_up_on_oom)
		vmg->state = VMA_MERGE_ERROR_NOMEM;
	return -ENOMEM;
}

vm_area_struct *vma_merge_new_range(vma_merge_struct *vmg)
{
	vm_area_struct *prev = vmg->prev;
	vm_area_struct *next = vmg->next;
	unsigned long end = vmg->end;
	bool can_merge_left, can_merge_right;

	mmap_assert_write_locked(vmg->mm);
	vmg->state = VMA_MERGE_NOMERGE;
	if ((vmg->flags & VM_SPECIAL) || (!prev && !next))
		return nullptr;

	can_merge_left = prev && prev->vm_end == vmg->start && can_vma_merge_after(vmg);
	can_merge_right = !vmg->just_expand && can_vma_merge_right(vmg, can_merge_left);

	if (can_merge_left && can_merge_right) {
		vmg->target = prev;
		vmg->start = prev->vm_start;
		vmg->pgoff = prev->vm_pgoff;
		// A next with close survives: the range stops where asked.
		vmg->end = vma_has_close(next) ? end : next->vm_end;
	} else if (can_merge_right) {
		vmg->target = next;
		vmg->end = next->vm_end;
	} else if (can_merge_left) {
		vmg->target = prev;
		vmg->start = prev->vm_start;
		vmg->pgoff = prev->vm_pgoff;
	} else {
		return nullptr;
	}
	if (vma_expand(vmg))
		return nullptr;
	vmg->state = VMA_MERGE_SUCCESS;
	return vmg->target;
}

// ---- Splitting ----

int __split_vma(vma_iterator *vmi, vm_area_struct *vma, unsigned long addr, int new_below)
{
	vma_change vp;
	int err;

	WARN_ON(vma->vm_start >= addr || vma->vm_end <= addr);
	if (vma->vm_ops && vma->vm_ops->may_split) {
		err = vma->vm_ops->may_split(vma, addr);
		if (err)
			return err;
	}
	vm_area_struct *copy = vm_area_dup(vma);
	if (!copy)
		return -ENOMEM;
	if (new_below) {
		copy->vm_end = addr;
	} else {
		copy->vm_start = addr;
		copy->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
	}
	err = vma_iter_prealloc(vmi, copy);
	if (err)
		goto out_free;
	err = anon_vma_clone(copy, vma);
	if (err)
		goto out_free_mas;
	if (copy->vm_file)
		get_file(copy->vm_file);
	if (copy->vm_ops && copy->vm_ops->open)
		copy->vm_ops->open(copy);

	init_vma_prep(&vp, vma);
	vp.insert = copy;
	vma_prepare(&vp);
	if (new_below) {
		vma->vm_start = addr;
		vma->vm_pgoff += (addr - copy->vm_start) >> PAGE_SHIFT;
	} else {
		vma->vm_end = addr;
	}
	vma_complete(&vp, vmi, vma->vm_mm);
	// The cursor rests on the source area's new place.
	vma_iter_set(vmi, vma->vm_start);
	vma_iter_load(vmi);
	return 0;

out_free_mas:
	vma_iter_free(vmi);
out_free:
	vm_area_free(copy);
	return err;
}

int split_vma(vma_iterator *vmi, vm_area_struct *vma, unsigned long addr, int new_below)
{
	if (vma->vm_mm->map_count >= sysctl_max_map_count)
		return -ENOMEM;
	return __split_vma(vmi, vma, addr, new_below);
}

// ---- Existing ranges ----

vm_area_struct *vma_modify(vma_merge_struct *vmg)
{
	vm_area_struct *middle = vmg->middle;
	vm_area_struct *prev = vmg->prev;
	vm_area_struct *next = nullptr;
	vm_area_struct *anon_dup = nullptr;
	unsigned long start = vmg->start, end = vmg->end;
	bool left_side = middle && start == middle->vm_start;
	bool right_side = middle && end == middle->vm_end;
	bool merge_left, merge_right, merge_both, middle_deleted;
	vm_flags_t sticky = vmg->flags & VM_MAYBE_GUARD;
	int err;

	mmap_assert_write_locked(vmg->mm);
	vmg->state = VMA_MERGE_NOMERGE;
	if (vmg->flags & VM_SPECIAL)
		goto split;

	if (right_side) {
		vma_iter_set(vmg->vmi, end);
		next = vma_next(vmg->vmi);
		vma_iter_set(vmg->vmi, start);
		vma_iter_load(vmg->vmi);
	}
	vmg->next = next;
	merge_left = left_side && prev && prev->vm_end == start && can_vma_merge_after(vmg);
	merge_right = right_side && can_vma_merge_right(vmg, merge_left);
	if (!merge_left && !merge_right)
		goto split;

	middle_deleted = left_side && right_side;
	if (middle_deleted && vma_has_close(middle))
		goto split;
	merge_both = merge_left && merge_right;
	if (merge_both && vma_has_close(next)) {
		merge_right = false;
		merge_both = false;
	}

	vmg->remove_middle = false;
	vmg->remove_next = false;
	vmg->adjust_middle_start = false;
	vmg->adjust_next_start = false;
	if (merge_both) {
		vmg->target = prev;
		vmg->start = prev->vm_start;
		vmg->end = next->vm_end;
		vmg->pgoff = prev->vm_pgoff;
		sticky |= middle->vm_flags | next->vm_flags | prev->vm_flags;
		err = dup_anon_vma(prev, next->anon_vma ? next : middle, &anon_dup);
		vmg->remove_middle = true;
		vmg->remove_next = true;
	} else if (merge_left) {
		vmg->target = prev;
		vmg->start = prev->vm_start;
		vmg->pgoff = prev->vm_pgoff;
		sticky |= prev->vm_flags;
		if (middle_deleted) {
			vmg->remove_middle = true;
			sticky |= middle->vm_flags;
		} else {
			vmg->adjust_middle_start = true;
		}
		err = dup_anon_vma(prev, middle, &anon_dup);
	} else {
		vmg->target = next;
		sticky |= next->vm_flags;
		if (middle_deleted) {
			vmg->remove_middle = true;
			sticky |= middle->vm_flags;
			vmg->start = middle->vm_start;
			vmg->end = next->vm_end;
			vmg->pgoff = next->vm_pgoff - ((next->vm_start - middle->vm_start) >> PAGE_SHIFT);
		} else {
			vmg->adjust_next_start = true;
		}
		err = dup_anon_vma(next, middle, &anon_dup);
	}
	sticky &= VM_MAYBE_GUARD;
	if (!err)
		err = commit_merge(vmg);
	if (!err) {
		vmg->target->vm_flags |= sticky;
		vmg->state = VMA_MERGE_SUCCESS;
		return vmg->target;
	}
	vma_iter_set(vmg->vmi, start);
	vma_iter_load(vmg->vmi);
	vmg_undo_dup(anon_dup);
	vmg->start = start;
	vmg->end = end;
	if (!vmg->give_up_on_oom) {
		vmg->state = VMA_MERGE_ERROR_NOMEM;
		return ERR_PTR<vm_area_struct>(-ENOMEM);
	}

split:
	// Cut the range out of middle instead.
	if (middle->vm_start < start) {
		err = split_vma(vmg->vmi, middle, start, 1);
		if (err)
			return ERR_PTR<vm_area_struct>(err);
	}
	if (middle->vm_end > end) {
		err = split_vma(vmg->vmi, middle, end, 0);
		if (err)
			return ERR_PTR<vm_area_struct>(err);
	}
	return middle;
}

vm_area_struct *vma_modify_flags(vma_iterator *vmi, vm_area_struct *prev, vm_area_struct *vma,
				 unsigned long start, unsigned long end, vm_flags_t *vm_flags)
{
	vma_merge_struct vmg = {};
	vmg.mm = vma->vm_mm;
	vmg.vmi = vmi;
	vmg.prev = prev;
	vmg.middle = vma;
	vmg.start = start;
	vmg.end = end;
	vmg.pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	vmg.flags = *vm_flags;
	vmg.file = vma->vm_file;
	vmg.anon_vma = vma->anon_vma;

	vm_area_struct *ret = vma_modify(&vmg);
	if (IS_ERR(ret))
		return ret;
	if (vmg.state == VMA_MERGE_SUCCESS)
		*vm_flags = ret->vm_flags;
	else
		ret->vm_flags = *vm_flags;
	return ret;
}

vm_area_struct *vma_modify_name(vma_iterator *vmi, vm_area_struct *prev, vm_area_struct *vma,
				unsigned long start, unsigned long end, void *new_name)
{
	vma_merge_struct vmg = {};
	vmg.mm = vma->vm_mm;
	vmg.vmi = vmi;
	vmg.prev = prev;
	vmg.middle = vma;
	vmg.start = start;
	vmg.end = end;
	vmg.pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	vmg.flags = vma->vm_flags;
	vmg.file = vma->vm_file;
	vmg.anon_vma = vma->anon_vma;
	vmg.anon_name = new_name;
	return vma_modify(&vmg);
}

vm_area_struct *vma_merge_extend(vma_iterator *vmi, vm_area_struct *vma, unsigned long delta)
{
	vma_merge_struct vmg = {};
	vmg.mm = vma->vm_mm;
	vmg.vmi = vmi;
	vmg.prev = vma;
	vmg.start = vma->vm_end;
	vmg.end = vma->vm_end + delta;
	vmg.pgoff = vma->vm_pgoff + vma_pages(vma);
	vmg.flags = vma->vm_flags;
	vmg.file = vma->vm_file;
	vmg.anon_vma = vma->anon_vma;
	vma_iter_set(vmi, vmg.end);
	vmg.next = vma_next(vmi);
	vma_iter_set(vmi, vma->vm_start);
	return vma_merge_new_range(&vmg);
}

int vma_shrink(vma_iterator *vmi, vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff)
{
	vma_change vp;

	WARN_ON((vma->vm_start != start) && (vma->vm_end != end));
	if (vma->vm_start < start)
		mas_set_range(&vmi->mas, vma->vm_start, start - 1);
	else
		mas_set_range(&vmi->mas, end, vma->vm_end - 1);
	if (mas_preallocate(&vmi->mas, nullptr, GFP_KERNEL))
		return -ENOMEM;
	init_vma_prep(&vp, vma);
	vma_prepare(&vp);
	mas_store_prealloc(&vmi->mas, nullptr);
	vma_set_range(vma, start, end, pgoff);
	vma_complete(&vp, vmi, vma->vm_mm);
	return 0;
}

// ---- Linking ----

int vma_link(mm_struct *mm, vm_area_struct *vma)
{
	VMA_ITERATOR(vmi, mm, 0);

	if (vma_iter_prealloc(&vmi, vma))
		return -ENOMEM;
	vma_iter_store(&vmi, vma);
	if (vma->vm_file) {
		address_space *mapping = vma->vm_file->f_mapping;

		i_mmap_lock_write(mapping);
		__vma_link_file(vma, mapping);
		i_mmap_unlock_write(mapping);
	}
	mm->map_count++;
	return 0;
}

int insert_vm_struct(mm_struct *mm, vm_area_struct *vma)
{
	unsigned long charged = vma_pages(vma);

	if (find_vma_intersection(mm, vma->vm_start, vma->vm_end))
		return -ENOMEM;
	if ((vma->vm_flags & VM_ACCOUNT) && __vm_enough_memory(mm, charged, capable(CAP_SYS_ADMIN)))
		return -ENOMEM;
	if (vma_is_anonymous(vma)) {
		BUG_ON(vma->anon_vma);
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	}
	if (vma_link(mm, vma)) {
		if (vma->vm_flags & VM_ACCOUNT)
			vm_unacct_memory(charged);
		return -ENOMEM;
	}
	return 0;
}

vm_area_struct *copy_vma(vm_area_struct **vmap, unsigned long addr, unsigned long len, unsigned long pgoff,
			 bool *need_rmap_locks, bool relocate_anon)
{
	vm_area_struct *vma = *vmap;
	unsigned long vma_start = vma->vm_start;
	mm_struct *mm = vma->vm_mm;
	vm_area_struct *new_vma, *prev;
	bool faulted_in_anon_vma = true;
	VMA_ITERATOR(vmi, mm, addr);

	// An unfaulted anonymous area may take the page offset of its new place.
	if (vma_is_anonymous(vma) && !vma->anon_vma) {
		pgoff = addr >> PAGE_SHIFT;
		faulted_in_anon_vma = false;
	}
	new_vma = find_vma_prev(mm, addr, &prev);
	if (new_vma && new_vma->vm_start < addr + len)
		return nullptr;

	vma_merge_struct vmg = {};
	vmg.mm = mm;
	vmg.vmi = &vmi;
	vmg.prev = prev;
	vmg.next = new_vma;
	vmg.start = addr;
	vmg.end = addr + len;
	vmg.pgoff = pgoff;
	vmg.flags = vma->vm_flags;
	vmg.file = vma->vm_file;
	vmg.anon_vma = vma->anon_vma;
	vmg.copied_from = vma;
	if (relocate_anon) {
		// The source goes away after the move: it is nobody's neighbour.
		if (vmg.prev == vma)
			vmg.prev = nullptr;
		if (vmg.next == vma)
			vmg.next = nullptr;
	}
	new_vma = vma_merge_new_range(&vmg);
	if (new_vma) {
		// Moving an area into (part of) itself: only an unfaulted one can,
		// as its offsets follow its addresses.
		if (vma_start >= new_vma->vm_start && vma_start < new_vma->vm_end) {
			WARN_ON_ONCE(faulted_in_anon_vma);
			*vmap = vma = new_vma;
		}
		*need_rmap_locks = new_vma->vm_pgoff <= vma->vm_pgoff;
		return new_vma;
	}
	new_vma = vm_area_dup(vma);
	if (!new_vma)
		return nullptr;
	vma_set_range(new_vma, addr, addr + len, pgoff);
	if (anon_vma_clone(new_vma, vma))
		goto out_free_vma;
	if (new_vma->vm_file)
		get_file(new_vma->vm_file);
	if (new_vma->vm_ops && new_vma->vm_ops->open)
		new_vma->vm_ops->open(new_vma);
	if (vma_link(mm, new_vma))
		goto out_vma_link;
	*need_rmap_locks = false;
	return new_vma;

out_vma_link:
	if (new_vma->vm_ops && new_vma->vm_ops->close) {
		new_vma->vm_ops->close(new_vma);
		new_vma->vm_ops = &vma_dummy_vm_ops;
	}
	if (new_vma->vm_file)
		fput(new_vma->vm_file);
	unlink_anon_vmas(new_vma);
out_free_vma:
	vm_area_free(new_vma);
	return nullptr;
}

// ---- Removal ----

void remove_vma(vm_area_struct *vma)
{
	if (vma->vm_ops && vma->vm_ops->close) {
		vma->vm_ops->close(vma);
		vma->vm_ops = &vma_dummy_vm_ops;
	}
	if (vma->vm_file)
		fput(vma->vm_file);
	vm_area_free(vma);
}

// Clears the page-table entries and frees the tables of the areas gathered
// in mas_detach (indexes 0 ..), inside one TLB gather.
void vms_clear_ptes(vma_munmap_struct *vms, ma_state *mas_detach, bool mm_wr_locked)
{
	mm_struct *mm = vms->vma->vm_mm;
	tlb_gather tlb;

	if (!vms->clear_ptes)
		return;
	mas_set(mas_detach, 1);
	tlb_gather_mmu(&tlb, mm);
	update_hiwater_rss(mm);
	unmap_vmas(&tlb, mas_detach, vms->vma, vms->start, vms->end, static_cast<unsigned long>(vms->vma_count));
	mas_set(mas_detach, 1);
	free_pgtables(&tlb, mas_detach, vms->vma, vms->unmap_start, vms->unmap_end, mm_wr_locked);
	tlb_finish_mmu(&tlb);
	vms->clear_ptes = false;
}

void unmap_region(ma_state *mas, vm_area_struct *vma, vm_area_struct *prev, vm_area_struct *next)
{
	mm_struct *mm = vma->vm_mm;
	tlb_gather tlb;

	tlb_gather_mmu(&tlb, mm);
	update_hiwater_rss(mm);
	unmap_vmas(&tlb, mas, vma, vma->vm_start, vma->vm_end, vma->vm_end);
	mas_set(mas, vma->vm_end);
	free_pgtables(&tlb, mas, vma, prev ? prev->vm_end : 0, next ? next->vm_start : 0, true);
	tlb_finish_mmu(&tlb);
}

static void vms_count(vma_munmap_struct *vms, vm_area_struct *vma)
{
	unsigned long nrpages = vma_pages(vma);

	vms->nr_pages += nrpages;
	if (vma->vm_flags & VM_LOCKED)
		vms->locked_vm += nrpages;
	if (vma->vm_flags & VM_ACCOUNT)
		vms->nr_accounted += nrpages;
	if (is_exec_mapping(vma->vm_flags))
		vms->exec_vm += nrpages;
	else if (is_stack_mapping(vma->vm_flags))
		vms->stack_vm += nrpages;
	else if (is_data_mapping(vma->vm_flags))
		vms->data_vm += nrpages;
}

int vms_gather_munmap_vmas(vma_munmap_struct *vms, ma_state *mas_detach)
{
	vm_area_struct *next = nullptr;
	int error;

	if (vms->start > vms->vma->vm_start) {
		// Two splits would be needed and the space is full.
		if (vms->end < vms->vma->vm_end && vms->vma->vm_mm->map_count >= sysctl_max_map_count)
			return -ENOMEM;
		error = __split_vma(vms->vmi, vms->vma, vms->start, 1);
		if (error)
			return error;
	}
	vms->prev = vma_prev(vms->vmi);
	if (vms->prev)
		vms->unmap_start = vms->prev->vm_end;
	vma_iter_set(vms->vmi, vms->start);

	next = vms->vma;
	do {
		if (next->vm_end > vms->end) {
			error = __split_vma(vms->vmi, next, vms->end, 0);
			if (error)
				goto clear_tree_failed;
		}
		mas_set(mas_detach, vms->vma_count);
		error = mas_store_gfp(mas_detach, next, GFP_KERNEL);
		if (error)
			goto clear_tree_failed;
		vms->vma_count++;
		vms_count(vms, next);
		vma_iter_set(vms->vmi, next->vm_end);
		next = vma_find(vms->vmi, vms->end);
	} while (next);

	vma_iter_set(vms->vmi, vms->end);
	vms->next = vma_next(vms->vmi);
	if (vms->next)
		vms->unmap_end = vms->next->vm_start;
	vma_iter_set(vms->vmi, vms->start);
	vms->clear_ptes = true;
	return 0;

clear_tree_failed:
	__mt_destroy(mas_detach->tree);
	return error;
}

void vms_complete_munmap_vmas(vma_munmap_struct *vms, ma_state *mas_detach)
{
	mm_struct *mm = vms->vma->vm_mm;
	vm_area_struct *vma;

	mm->map_count -= vms->vma_count;
	mm->locked_vm -= vms->locked_vm;
	if (vms->unlock)
		mmap_write_downgrade(mm);
	if (!vms->nr_pages)
		return;

	vms_clear_ptes(vms, mas_detach, !vms->unlock);
	mm->hiwater_vm = max(mm->hiwater_vm, mm->total_vm);
	WRITE_ONCE(mm->total_vm, READ_ONCE(mm->total_vm) - vms->nr_pages);
	mm->exec_vm -= vms->exec_vm;
	mm->stack_vm -= vms->stack_vm;
	mm->data_vm -= vms->data_vm;

	mas_set(mas_detach, 0);
	while ((vma = static_cast<vm_area_struct *>(mas_find(mas_detach, ~0ul))) != nullptr)
		remove_vma(vma);
	vm_unacct_memory(static_cast<long>(vms->nr_accounted));
	if (vms->unlock)
		mmap_read_unlock(mm);
	__mt_destroy(mas_detach->tree);
}

void vms_abort_munmap_vmas(vma_munmap_struct *vms, ma_state *mas_detach)
{
	if (vms->clear_ptes) {
		// Nothing in the space changed: the gathered areas stay where they are.
		__mt_destroy(mas_detach->tree);
		return;
	}
	// Their tables are gone: the range stays empty and the removal completes.
	mas_set_range(&vms->vmi->mas, vms->start, vms->end - 1);
	mas_store_gfp(&vms->vmi->mas, nullptr, GFP_KERNEL | __GFP_NOFAIL);
	vms_complete_munmap_vmas(vms, mas_detach);
}

int do_vmi_align_munmap(vma_iterator *vmi, vm_area_struct *vma, mm_struct *mm, unsigned long start,
			unsigned long end, list_head *uf, bool unlock)
{
	maple_tree mt_detach;
	MA_STATE(mas_detach, &mt_detach, 0, 0);
	vma_munmap_struct vms;
	int error;

	mt_init_flags(&mt_detach, vmi->mas.tree->flags & MAPLE_LOCK_MASK);
	init_vma_munmap(&vms, vmi, vma, start, end, uf, unlock);
	error = vms_gather_munmap_vmas(&vms, &mas_detach);
	if (error)
		goto gather_failed;
	error = vma_iter_clear_gfp(vmi, start, end, GFP_KERNEL);
	if (error)
		goto clear_tree_failed;
	vms_complete_munmap_vmas(&vms, &mas_detach);
	return 0;

clear_tree_failed:
	__mt_destroy(&mt_detach);
gather_failed:
	vma_iter_set(vmi, start);
	return error;
}

int do_vmi_munmap(vma_iterator *vmi, mm_struct *mm, unsigned long start, size_t len, list_head *uf, bool unlock)
{
	unsigned long end;

	if ((start & (PAGE_SIZE - 1)) || start > TASK_SIZE || len > TASK_SIZE - start)
		return -EINVAL;
	end = start + PAGE_ALIGN(len);
	if (end == start)
		return -EINVAL;
	vm_area_struct *vma = vma_find(vmi, end);
	if (!vma) {
		if (unlock)
			mmap_write_unlock(mm);
		return 0;
	}
	return do_vmi_align_munmap(vmi, vma, mm, start, end, uf, unlock);
}

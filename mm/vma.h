// The area code's internals: tree cursors, merges, splits and the two-phase
// removal, shared by the files of mm/ that change areas and by their tests.
#pragma once

#include <vorna/errno.h>
#include <vorna/maple_tree.h>
#include <vorna/fs.h>
#include <vorna/mm.h>

#include "internal.h"

// "max_map_count": the most areas one space may hold.
extern int sysctl_max_map_count;
constexpr int DEFAULT_MAX_MAP_COUNT = 65530;

// ---- Tree cursor helpers ----

// Reserves every node a store of vma over its range can need.
[[nodiscard]] static inline int vma_iter_prealloc(vma_iterator *vmi, vm_area_struct *vma)
{
	mas_set_range(&vmi->mas, vma->vm_start, vma->vm_end - 1);
	return mas_preallocate(&vmi->mas, vma, GFP_KERNEL);
}
// Stores vma over its range with the nodes reserved before, for that same
// range: the cursor keeps the walk the reservation made.
static inline void vma_iter_store(vma_iterator *vmi, vm_area_struct *vma)
{
	WARN_ON_ONCE(vmi->mas.index != vma->vm_start || vmi->mas.last != vma->vm_end - 1);
	mas_store_prealloc(&vmi->mas, vma);
}
// Stores vma, allocating as needed: 0 or -ENOMEM with the range unchanged.
[[nodiscard]] static inline int vma_iter_store_gfp(vma_iterator *vmi, vm_area_struct *vma, gfp_t gfp)
{
	mas_set_range(&vmi->mas, vma->vm_start, vma->vm_end - 1);
	return mas_store_gfp(&vmi->mas, vma, gfp) ? -ENOMEM : 0;
}
// Empties [start, end), allocating as needed.
[[nodiscard]] static inline int vma_iter_clear_gfp(vma_iterator *vmi, unsigned long start, unsigned long end,
						   gfp_t gfp)
{
	mas_set_range(&vmi->mas, start, end - 1);
	return mas_store_gfp(&vmi->mas, nullptr, gfp) ? -ENOMEM : 0;
}
// Releases nodes reserved and not used.
static inline void vma_iter_free(vma_iterator *vmi) { mas_destroy(&vmi->mas); }
static inline void vma_iter_reset(vma_iterator *vmi) { mas_reset(&vmi->mas); }
// The area at the cursor's index.
static inline vm_area_struct *vma_iter_load(vma_iterator *vmi)
{
	return vma_iter_entry(mas_walk(&vmi->mas));
}

// ---- Area records ----

// The record cache's start-up; mmap_init runs it after its sysctls.
void vma_state_init();
[[nodiscard]] vm_area_struct *vm_area_alloc(mm_struct *mm);
[[nodiscard]] vm_area_struct *vm_area_dup(vm_area_struct *orig);
void vm_area_free(vm_area_struct *vma);
// The table a new area starts with and a closed area is left with.
extern const vm_operations vma_dummy_vm_ops;
static inline void vma_set_anonymous(vm_area_struct *vma) { vma->vm_ops = nullptr; }

// ---- Merging ----

enum vma_merge_state : unsigned char {
	VMA_MERGE_START = 0,
	VMA_MERGE_ERROR_NOMEM = 1,
	VMA_MERGE_NOMERGE = 2,
	VMA_MERGE_SUCCESS = 3,
};

// A merge request, built on the caller's stack.
struct vma_merge_struct {
	mm_struct *mm;
	vma_iterator *vmi;
	vm_area_struct *prev;
	vm_area_struct *middle;	// the area holding an existing range; none for a new one
	vm_area_struct *next;
	vm_area_struct *target;	// the area that absorbs the range
	unsigned long start, end;
	unsigned long pgoff;
	vm_flags_t flags;
	file *file;
	anon_vma *anon_vma;
	void *anon_name;
	vma_merge_state state;
	vm_area_struct *copied_from;
	bool just_expand : 1;	// only grow prev
	bool give_up_on_oom : 1;	// out of memory reports no merge
	bool remove_middle : 1;
	bool remove_next : 1;
	bool adjust_middle_start : 1;
	bool adjust_next_start : 1;
};

static inline bool vmg_nomem(const vma_merge_struct *vmg) { return vmg->state == VMA_MERGE_ERROR_NOMEM; }

// The merge rules, exposed for the tests.
bool can_vma_merge_after(vma_merge_struct *vmg);
bool can_vma_merge_right(vma_merge_struct *vmg, bool can_merge_left);

vm_area_struct *vma_merge_new_range(vma_merge_struct *vmg);
[[nodiscard]] int vma_expand(vma_merge_struct *vmg);
// Applies the request's attributes to [start, end) inside middle, merging with
// the neighbours where the rules allow, else splitting middle so that exactly
// the range is one area: that area, or an error pointer.
vm_area_struct *vma_modify(vma_merge_struct *vmg);
// Grows vma by delta bytes at its end (mremap in place), joining the area after
// it when compatible: the grown area, or none (nothing changed).
vm_area_struct *vma_merge_extend(vma_iterator *vmi, vm_area_struct *vma, unsigned long delta);
// The destination of an mremap move: [addr, addr + len) with vma's attributes,
// merged into a neighbour or a new linked area; none on failure. *vmap is
// replaced when the merged area now holds the source's old start;
// *need_rmap_locks says whether moving entries needs the reverse-map locks.
vm_area_struct *copy_vma(vm_area_struct **vmap, unsigned long addr, unsigned long len, unsigned long pgoff,
			 bool *need_rmap_locks, bool relocate_anon);
// Gives [start, end) inside vma the flags *vm_flags, merging or splitting; the
// area now holding exactly the range, or an error pointer.
vm_area_struct *vma_modify_flags(vma_iterator *vmi, vm_area_struct *prev, vm_area_struct *vma,
				 unsigned long start, unsigned long end, vm_flags_t *vm_flags);
// vma_modify with the area's own flags and a new name (carried, not stored).
vm_area_struct *vma_modify_name(vma_iterator *vmi, vm_area_struct *prev, vm_area_struct *vma,
				unsigned long start, unsigned long end, void *new_name);
[[nodiscard]] int vma_shrink(vma_iterator *vmi, vm_area_struct *vma, unsigned long start, unsigned long end,
			     unsigned long pgoff);
[[nodiscard]] int __split_vma(vma_iterator *vmi, vm_area_struct *vma, unsigned long addr, int new_below);
[[nodiscard]] int split_vma(vma_iterator *vmi, vm_area_struct *vma, unsigned long addr, int new_below);
[[nodiscard]] int vma_link(mm_struct *mm, vm_area_struct *vma);
[[nodiscard]] int insert_vm_struct(mm_struct *mm, vm_area_struct *vma);
[[nodiscard]] int dup_anon_vma(vm_area_struct *dst, vm_area_struct *src, vm_area_struct **dup);
anon_vma *find_mergeable_anon_vma(vm_area_struct *vma);

// ---- Removal ----

// A removal in progress: gather, change the tree, complete.
struct vma_munmap_struct {
	vma_iterator *vmi;
	vm_area_struct *vma;	// the first area intersecting the range
	vm_area_struct *prev, *next;
	list_head *uf;
	unsigned long start, end;
	unsigned long unmap_start, unmap_end;	// page-table freeing bounds (0: none)
	int vma_count;
	bool unlock;		// release the lock at completion (downgraded first)
	bool clear_ptes;	// the gathered areas still have page-table entries
	unsigned long nr_pages, locked_vm, nr_accounted, exec_vm, stack_vm, data_vm;
};

static inline void init_vma_munmap(vma_munmap_struct *vms, vma_iterator *vmi, vm_area_struct *vma,
				   unsigned long start, unsigned long end, list_head *uf, bool unlock)
{
	*vms = {};
	vms->vmi = vmi;
	vms->vma = vma;
	vms->uf = uf;
	vms->start = start;
	vms->end = end;
	vms->unlock = unlock;
}

// The side tree the gathered areas go to.
constexpr unsigned int MT_FLAGS_LOCK_EXTERN = MAPLE_LOCK_EXTERN;

[[nodiscard]] int vms_gather_munmap_vmas(vma_munmap_struct *vms, ma_state *mas_detach);
void vms_complete_munmap_vmas(vma_munmap_struct *vms, ma_state *mas_detach);
// The page-table half of completion: clears the gathered areas' entries and
// frees their tables (once).
void vms_clear_ptes(vma_munmap_struct *vms, ma_state *mas_detach, bool mm_wr_locked);
// Puts a failed mapping's gathered areas back out of reach: the range stays
// empty and the removal is completed.
void vms_abort_munmap_vmas(vma_munmap_struct *vms, ma_state *mas_detach);
// A file area's place in its mapping: the interval tree of the file pages it
// covers, and the count of shared mappings that may write. The mapping's
// i_mmap lock is held for writing. (Inline, as the page-table code that
// unlinks areas is built and tested apart from the rest of the area code.)
static inline bool vma_is_shared_maywrite(const vm_area_struct *vma)
{
	return (vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE);
}
static inline void __vma_link_file(vm_area_struct *vma, address_space *mapping)
{
	if (vma_is_shared_maywrite(vma))
		mapping_allow_writable(mapping);
	vma_interval_tree_insert(vma, &mapping->i_mmap);
}
static inline void __remove_shared_vm_struct(vm_area_struct *vma, address_space *mapping)
{
	if (vma_is_shared_maywrite(vma))
		mapping_unmap_writable(mapping);
	vma_interval_tree_remove(vma, &mapping->i_mmap);
}

// Unlinks file areas from their mappings while page tables are freed, one lock
// round per batch of up to 8 areas of one file; areas without a file are passed by.
struct unlink_vma_file_batch {
	int count;
	vm_area_struct *vmas[8];
};
static inline void unlink_file_vma_batch_init(unlink_vma_file_batch *vb) { vb->count = 0; }
static inline void unlink_file_vma_batch_process(unlink_vma_file_batch *vb)
{
	address_space *mapping = vb->vmas[0]->vm_file->f_mapping;

	i_mmap_lock_write(mapping);
	for (int i = 0; i < vb->count; i++)
		__remove_shared_vm_struct(vb->vmas[i], mapping);
	i_mmap_unlock_write(mapping);
	vb->count = 0;
}
static inline void unlink_file_vma_batch_add(unlink_vma_file_batch *vb, vm_area_struct *vma)
{
	if (!vma->vm_file)
		return;
	if ((vb->count > 0 && vb->vmas[0]->vm_file != vma->vm_file) ||
	    vb->count == static_cast<int>(sizeof(vb->vmas) / sizeof(vb->vmas[0])))
		unlink_file_vma_batch_process(vb);
	vb->vmas[vb->count++] = vma;
}
static inline void unlink_file_vma_batch_final(unlink_vma_file_batch *vb)
{
	if (vb->count > 0)
		unlink_file_vma_batch_process(vb);
}
void unmap_region(ma_state *mas, vm_area_struct *vma, vm_area_struct *prev, vm_area_struct *next);
void remove_vma(vm_area_struct *vma);

[[nodiscard]] int do_vmi_munmap(vma_iterator *vmi, mm_struct *mm, unsigned long start, size_t len, list_head *uf,
				bool unlock);
[[nodiscard]] int do_vmi_align_munmap(vma_iterator *vmi, vm_area_struct *vma, mm_struct *mm, unsigned long start,
				      unsigned long end, list_head *uf, bool unlock);

// ---- Accounting and protection ----

// Whether writes to a shared writable area must fault so that its pages are
// tracked dirty (the second without comparing a driver's protection).
bool vma_wants_writenotify(vm_area_struct *vma, pgprot_t vm_page_prot);
bool vma_needs_dirty_tracking(vm_area_struct *vma);

// The two directions of the free-range search.
unsigned long unmapped_area(vm_unmapped_area_info *info);
unsigned long unmapped_area_topdown(vm_unmapped_area_info *info);

bool may_expand_vm(mm_struct *mm, vm_flags_t flags, unsigned long npages);
// The "stack_guard_gap=" option's handler.
int cmdline_parse_stack_guard_gap(char *p);
bool mlock_future_ok(mm_struct *mm, vm_flags_t flags, unsigned long bytes);
// "ignore_rlimit_data": data-limit overruns only warn.
extern bool ignore_rlimit_data;

// An area's anon_vma links leave their trees before its range changes and
// return after (the anon_vma lock held).
void anon_vma_interval_tree_pre_update_vma(vm_area_struct *vma);
void anon_vma_interval_tree_post_update_vma(vm_area_struct *vma);

// Faults in user mappings: the walk to the entry, anonymous memory with the
// shared zero page, file and driver areas through their fault operations,
// copy on write; page tables installed on demand; pages and raw frames that
// drivers insert into areas.
//
// Publishing order: other CPUs' TLB refill handlers and faulting threads read
// directory and table entries without the page-table lock, so a page's zeroing
// or copying, and a new table's zeroing, are ordered with a write barrier
// before the entry that makes them reachable.
#include <arch/cacheflush.h>
#include <arch/pgtable.h>
#include <arch/tlbflush.h>
#include <arch/barrier.h>
#include <vorna/debugfs.h>
#include <vorna/fs.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/hex.h>
#include <vorna/highmem.h>
#include <vorna/init.h>
#include <vorna/kstrtox.h>
#include <vorna/mm.h>
#include <vorna/mmu_gather.h>
#include <vorna/mmzone.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/ratelimit.h>
#include <vorna/rmap.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/seq_buf.h>
#include <vorna/swap.h>
#include <vorna/sysctl.h>
#include <vorna/mmu_gather.h>
#include <vorna/uaccess.h>

#include "internal.h"
#include "pagewalk.h"
#include "swapops.h"

// Address-space randomisation: "kernel/randomize_va_space", "norandmaps" sets 0.
int randomize_va_space = 2;

static int __init disable_randmaps(char *)
{
	randomize_va_space = 0;
	return 1;
}
__setup("norandmaps", disable_randmaps);

static const ctl_table mmu_sysctl_table[] = {
	{"randomize_va_space", &randomize_va_space, sizeof(int), 0644, proc_dointvec, nullptr, nullptr, nullptr},
};

static int __init init_mm_sysctl()
{
	__register_sysctl_init("kernel", mmu_sysctl_table, "mmu_sysctl_table", 1);
	return 0;
}
subsys_initcall(init_mm_sysctl);

unsigned long zero_pfn;

static int __init init_zero_pfn()
{
	zero_pfn = __pa(reinterpret_cast<void *>(empty_zero_page)) >> PAGE_SHIFT;
	return 0;
}
early_initcall(init_zero_pfn);

// Fault-around: pages mapped around a read fault of a file area, a power of
// two; debugfs "fault_around_bytes" shows and sets it in bytes.
static unsigned long fault_around_pages = 16;

int fault_around_bytes_get(seq_buf *m, void *)
{
	seq_buf_printf(m, "%llu\n", static_cast<unsigned long long>(READ_ONCE(fault_around_pages)) << PAGE_SHIFT);
	return 0;
}

ssize_t fault_around_bytes_set(void *, const char *buf, size_t count)
{
	u64 val;
	int err = kstrtoull(buf, 0, &val);

	if (err)
		return err;
	// At most one page table's worth.
	if (val / PAGE_SIZE > PTRS_PER_PTE)
		return -EINVAL;
	if (val < PAGE_SIZE)
		WRITE_ONCE(fault_around_pages, 1ul);
	else
		WRITE_ONCE(fault_around_pages, static_cast<unsigned long>((1ull << (63 - __builtin_clzll(val))) >> PAGE_SHIFT));
	return static_cast<ssize_t>(count);
}

static const debugfs_file_ops fault_around_bytes_fops = { fault_around_bytes_get, fault_around_bytes_set };

static int __init fault_around_debugfs()
{
	debugfs_create_file_full("fault_around_bytes", 0644, nullptr, nullptr, &fault_around_bytes_fops);
	return 0;
}
late_initcall(fault_around_debugfs);

// A private area that may be written: writes copy.
static bool cow_mapping(unsigned long flags) { return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE; }
static bool area_anonymous(const vm_area_struct *vma) { return !vma->vm_ops; }
static pte_t maybe_mkwrite(pte_t pte, const vm_area_struct *vma)
{
	return (vma->vm_flags & VM_WRITE) ? pte_mkwrite(pte) : pte;
}
static pte_t mk_pte(page *p, pgprot_t prot) { return pfn_pte(page_to_pfn(p), prot); }

// ---- Page tables -------------------------------------------------------

page *pte_alloc_one(mm_struct *)
{
	page *table = alloc_page(GFP_KERNEL_ACCOUNT | __GFP_ZERO | __GFP_COMP);

	if (!table)
		return nullptr;
	table->page_type = PGTY_table << 24;
	mod_node_page_state(page_zone(table)->zone_pgdat, NR_PAGETABLE, 1);
	return table;
}

void pte_free(mm_struct *, page *table)
{
	mod_node_page_state(page_zone(table)->zone_pgdat, NR_PAGETABLE, -1);
	table->page_type = 0xffffffffu;
	__free_page(table);
}

void pmd_install(mm_struct *mm, pgd_t *dir_entry, page **spare)
{
	spin_lock(&mm->page_table_lock);
	if (pgd_none(*dir_entry)) {
		atomic_long_add(PAGE_SIZE, &mm->pgtables_bytes);
		// The table's zeroing before the entry that publishes it.
		smp_wmb();
		WRITE_ONCE(dir_entry->pgd, reinterpret_cast<unsigned long>(page_address(*spare)));
		*spare = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
}

int __pte_alloc(mm_struct *mm, pgd_t *dir_entry)
{
	page *table = pte_alloc_one(mm);

	if (!table)
		return -ENOMEM;
	pmd_install(mm, dir_entry, &table);
	if (table)	// another thread installed one first
		pte_free(mm, table);
	return 0;
}

pte_t *__get_locked_pte(mm_struct *mm, unsigned long addr, spinlock_t **lock)
{
	pgd_t *dir = pgd_offset(mm, addr);

	if (pgd_none(*dir) && __pte_alloc(mm, dir))
		return nullptr;
	return __pte_offset_map_lock(mm, dir, addr, lock);
}

void set_ptes(mm_struct *, unsigned long addr, pte_t *ptep, pte_t pte, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++) {
		pte_t old = ptep_get(ptep + i);

		if (!pte_present(old) || pte_pfn(old) != pte_pfn(pte) + i) {
			__update_cache(addr, pte_val(pte));
			break;
		}
	}
	for (;;) {
		set_pte(ptep, pte);
		if (--count == 0)
			break;
		ptep++;
		pte = __pte(pte_val(pte) + (1u << _PFN_SHIFT));
	}
}

void update_mmu_cache(vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	__update_tlb(vma, address, ptep_get(ptep));
}

// ---- Anonymous faults --------------------------------------------------

// Whether the slot changed since the fault looked at it (it was empty when
// no entry was seen).
static bool vmf_pte_changed(const fault_context *ctx)
{
	if (ctx->flags & FAULT_FLAG_ORIG_PTE_VALID)
		return pte_val(ptep_get(ctx->entry)) != ctx->seen_entry;
	return !pte_none(ptep_get(ctx->entry));
}

// An address space being torn down by the out-of-memory reaper.
static bool mm_unstable(const mm_struct *mm) { return mm->flags & MMF_UNSTABLE; }

vm_fault_t __vmf_anon_prepare(fault_context *ctx)
{
	if (likely(ctx->area->anon_vma))
		return 0;
	return __anon_vma_prepare(ctx->area) ? VM_FAULT_OOM : 0;
}

folio *folio_prealloc(mm_struct *mm, vm_area_struct *vma, unsigned long address, bool zero)
{
	(void)mm;
	(void)vma;
	folio *f = folio_alloc(GFP_HIGHUSER_MOVABLE, 0);

	if (!f)
		return nullptr;
	if (zero)
		clear_user_highpage(&f->page_, address);
	// Stand-in for the memory controller's charge: no memory cgroups charge yet.
	return f;
}

static vm_fault_t do_anonymous_page(fault_context *ctx)
{
	vm_area_struct *vma = ctx->area;
	mm_struct *mm = vma->vm_mm;
	vm_fault_t ret = 0;
	folio *f = nullptr;
	pte_t entry;

	if (vma->vm_flags & VM_SHARED)
		return VM_FAULT_SIGBUS;
	if (pgd_none(*ctx->dir_entry) && __pte_alloc(mm, ctx->dir_entry))
		return VM_FAULT_OOM;

	if (!(ctx->flags & FAULT_FLAG_WRITE)) {
		entry = pfn_pte(my_zero_pfn(ctx->address), vma->vm_page_prot);
		ctx->entry = __pte_offset_map_lock(mm, ctx->dir_entry, ctx->address, &ctx->table_lock);
		if (!ctx->entry)
			return 0;
		if (vmf_pte_changed(ctx)) {
			update_mmu_cache(vma, ctx->address, ctx->entry);
			goto unlock;
		}
		if (mm_unstable(mm)) {
			ret = VM_FAULT_SIGBUS;
			goto unlock;
		}
		goto setpte;
	}

	ret = __vmf_anon_prepare(ctx);
	if (ret)
		return ret;
	f = folio_prealloc(mm, vma, ctx->address, true);
	if (!f)
		return VM_FAULT_OOM;
	folio_mark_uptodate(f);
	entry = pte_mkyoung(mk_pte(&f->page_, vma->vm_page_prot));
	if (vma->vm_flags & VM_WRITE)
		entry = pte_mkwrite(pte_mkdirty(entry));

	ctx->entry = __pte_offset_map_lock(mm, ctx->dir_entry, ctx->address, &ctx->table_lock);
	if (!ctx->entry)
		goto release;
	if (vmf_pte_changed(ctx)) {
		update_mmu_cache(vma, ctx->address, ctx->entry);
		goto unlock;
	}
	if (mm_unstable(mm)) {
		ret = VM_FAULT_SIGBUS;
		goto unlock;
	}
	add_mm_counter(mm, MM_ANONPAGES, 1);
	folio_add_new_anon_rmap(f, vma, ctx->address, RMAP_EXCLUSIVE);
	folio_add_lru_vma(f, vma);
	f = nullptr;
setpte:
	// The page's zeroing before the entry that maps it.
	smp_wmb();
	set_ptes(mm, ctx->address, ctx->entry, entry, 1);
	update_mmu_cache(vma, ctx->address, ctx->entry);
unlock:
	pte_unmap_unlock(ctx->entry, ctx->table_lock);
release:
	if (f)
		folio_put(f);
	return ret;
}

// ---- File and driver faults --------------------------------------------

vm_fault_t __do_fault(fault_context *ctx)
{
	vm_area_struct *vma = ctx->area;
	vm_fault_t ret;

	// Allocated before the operation, which may sleep with locks the
	// allocator's reclaim would need.
	if (pgd_none(*ctx->dir_entry) && !ctx->spare_table) {
		ctx->spare_table = pte_alloc_one(vma->vm_mm);
		if (!ctx->spare_table)
			return VM_FAULT_OOM;
	}
	ret = vma->vm_ops->fault(ctx);
	if (unlikely(ret & (VM_FAULT_STOP | VM_FAULT_DONE_COW)))
		return ret;
	if (!(ret & VM_FAULT_LOCKED))
		folio_lock(page_folio(ctx->page));
	return ret;
}

void set_pte_range(fault_context *ctx, folio *f, page *p, unsigned int count, unsigned long address)
{
	vm_area_struct *vma = ctx->area;
	bool write = ctx->flags & FAULT_FLAG_WRITE;
	pte_t entry = pte_mkyoung(mk_pte(p, vma->vm_page_prot));

	if (write)
		entry = maybe_mkwrite(pte_mkdirty(entry), vma);
	else if (pte_write(entry) && folio_test_flag(f, PG_dirty))
		entry = pte_mkdirty(entry);

	if (write && !(vma->vm_flags & VM_SHARED)) {
		folio_add_new_anon_rmap(f, vma, address, RMAP_EXCLUSIVE);
		folio_add_lru_vma(f, vma);
	} else {
		folio_add_file_rmap_ptes(f, p, static_cast<int>(count), vma);
	}
	smp_wmb();
	set_ptes(vma->vm_mm, address, ctx->entry, entry, count);
	for (unsigned int i = 0; i < count; i++)
		update_mmu_cache(vma, address + i * PAGE_SIZE, ctx->entry + i);
}

vm_fault_t finish_fault(fault_context *ctx)
{
	vm_area_struct *vma = ctx->area;
	mm_struct *mm = vma->vm_mm;
	bool is_cow = (ctx->flags & FAULT_FLAG_WRITE) && !(vma->vm_flags & VM_SHARED);
	page *p = is_cow ? ctx->copy_target : ctx->page;
	folio *f = page_folio(p);
	unsigned long addr = ctx->address;
	unsigned int nr = 1;
	bool single = false;

	if (!(vma->vm_flags & VM_SHARED) && mm_unstable(mm))
		return VM_FAULT_SIGBUS;
	if (pgd_none(*ctx->dir_entry)) {
		if (ctx->spare_table)
			pmd_install(mm, ctx->dir_entry, &ctx->spare_table);
		else if (__pte_alloc(mm, ctx->dir_entry))
			return VM_FAULT_OOM;
	}

again:
	if (!folio_test_large(f) || single) {
		ctx->entry = __pte_offset_map_lock(mm, ctx->dir_entry, addr, &ctx->table_lock);
		if (!ctx->entry)
			return VM_FAULT_NOPAGE;
		if (vmf_pte_changed(ctx)) {
			update_mmu_cache(vma, addr, ctx->entry);
			pte_unmap_unlock(ctx->entry, ctx->table_lock);
			return VM_FAULT_NOPAGE;
		}
	} else {
		// The whole folio in one pass when it fits in the area and the table.
		unsigned long idx = static_cast<unsigned long>(p - &f->page_);
		unsigned long n = folio_nr_pages(f);
		unsigned long area_off = ctx->page_index - vma->vm_pgoff;
		unsigned long area_pages = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
		unsigned long slot = pte_index(ctx->address);

		if (area_off < idx || area_off + (n - idx) > area_pages || slot < idx ||
		    slot + (n - idx) > PTRS_PER_PTE) {
			single = true;
			goto again;
		}
		addr = ctx->address - idx * PAGE_SIZE;
		ctx->entry = __pte_offset_map_lock(mm, ctx->dir_entry, addr, &ctx->table_lock);
		if (!ctx->entry)
			return VM_FAULT_NOPAGE;
		for (unsigned long i = 0; i < n; i++) {
			if (!pte_none(ptep_get(ctx->entry + i))) {
				pte_unmap_unlock(ctx->entry, ctx->table_lock);
				addr = ctx->address;
				single = true;
				goto again;
			}
		}
		p = &f->page_;
		nr = static_cast<unsigned int>(n);
	}

	folio_ref_add(f, static_cast<int>(nr) - 1);
	set_pte_range(ctx, f, p, nr, addr);
	if (is_cow)
		add_mm_counter(mm, MM_ANONPAGES, nr);
	else
		add_mm_counter(mm, folio_test_swapbacked(f) ? MM_SHMEMPAGES : MM_FILEPAGES, nr);
	pte_unmap_unlock(ctx->entry, ctx->table_lock);
	return 0;
}

// Maps the cached pages around a read fault: a window of fault_around_pages
// slots aligned to its size, inside the area and the faulting page table.
static vm_fault_t do_fault_around(fault_context *ctx)
{
	vm_area_struct *vma = ctx->area;
	unsigned long slot = pte_index(ctx->address);
	unsigned long n = READ_ONCE(fault_around_pages);
	unsigned long area_off = ctx->page_index - vma->vm_pgoff;
	unsigned long area_pages = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
	unsigned long start = slot & ~(n - 1);
	unsigned long end;

	if (start < slot - min(slot, area_off))
		start = slot - min(slot, area_off);
	end = min(min(start + n, static_cast<unsigned long>(PTRS_PER_PTE)), slot + area_pages - area_off) - 1;

	if (pgd_none(*ctx->dir_entry)) {
		ctx->spare_table = pte_alloc_one(vma->vm_mm);
		if (!ctx->spare_table)
			return VM_FAULT_OOM;
	}
	return vma->vm_ops->map_pages(ctx, ctx->page_index - slot + start, ctx->page_index - slot + end);
}

static vm_fault_t do_read_fault(fault_context *ctx)
{
	vm_fault_t ret;

	if (ctx->area->vm_ops->map_pages && READ_ONCE(fault_around_pages) > 1) {
		ret = do_fault_around(ctx);
		if (ret)
			return ret;
	}
	ret = __do_fault(ctx);
	if (unlikely(ret & VM_FAULT_STOP))
		return ret;
	ret |= finish_fault(ctx);
	folio *f = page_folio(ctx->page);
	folio_unlock(f);
	if (unlikely(ret & VM_FAULT_STOP))
		folio_put(f);
	return ret;
}

static vm_fault_t do_cow_fault(fault_context *ctx)
{
	vm_area_struct *vma = ctx->area;
	vm_fault_t ret = __vmf_anon_prepare(ctx);

	if (ret)
		return ret;
	folio *copy = folio_prealloc(vma->vm_mm, vma, ctx->address, false);
	if (!copy)
		return VM_FAULT_OOM;
	ctx->copy_target = &copy->page_;

	ret = __do_fault(ctx);
	if (unlikely(ret & VM_FAULT_STOP))
		goto drop;
	if (ret & VM_FAULT_DONE_COW)
		return ret;
	copy_user_highpage(ctx->copy_target, ctx->page, ctx->address, vma);
	folio_mark_uptodate(copy);
	ret |= finish_fault(ctx);
	folio_unlock(page_folio(ctx->page));
	put_page(ctx->page);
	if (unlikely(ret & VM_FAULT_STOP))
		goto drop;
	return ret;
drop:
	folio_put(copy);
	return ret;
}

static vm_fault_t do_shared_fault(fault_context *ctx)
{
	vm_area_struct *vma = ctx->area;
	vm_fault_t ret = __do_fault(ctx);

	if (unlikely(ret & VM_FAULT_STOP))
		return ret;
	folio *f = page_folio(ctx->page);
	if (vma->vm_ops->page_mkwrite) {
		folio_unlock(f);
		vm_fault_t tmp = do_page_mkwrite(ctx, f);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			folio_put(f);
			return tmp;
		}
	}
	ret |= finish_fault(ctx);
	if (unlikely(ret & VM_FAULT_STOP)) {
		folio_unlock(f);
		folio_put(f);
		return ret;
	}
	ret |= fault_dirty_shared_page(ctx);
	return ret;
}

static vm_fault_t do_fault(fault_context *ctx)
{
	vm_area_struct *vma = ctx->area;
	mm_struct *mm = vma->vm_mm;
	vm_fault_t ret;

	if (!vma->vm_ops->fault) {
		ctx->entry = __pte_offset_map_lock(mm, ctx->dir_entry, ctx->address, &ctx->table_lock);
		if (!ctx->entry) {
			ret = VM_FAULT_SIGBUS;
		} else {
			// Someone else may have installed the entry meanwhile.
			ret = pte_none(ptep_get(ctx->entry)) ? VM_FAULT_SIGBUS : VM_FAULT_NOPAGE;
			pte_unmap_unlock(ctx->entry, ctx->table_lock);
		}
	} else if (!(ctx->flags & FAULT_FLAG_WRITE)) {
		ret = do_read_fault(ctx);
	} else if (!(vma->vm_flags & VM_SHARED)) {
		ret = do_cow_fault(ctx);
	} else {
		ret = do_shared_fault(ctx);
	}
	if (ctx->spare_table) {
		pte_free(mm, ctx->spare_table);
		ctx->spare_table = nullptr;
	}
	return ret;
}

vm_fault_t fault_dirty_shared_page(fault_context *ctx)
{
	// Stand-in: no page cache or writeback yet, so no shared file area can
	// fault here; the folio is marked dirty and unlocked, nothing is throttled
	// and no file time is updated.
	folio *f = page_folio(ctx->page);

	folio_set_flag(f, PG_dirty);
	folio_unlock(f);
	return 0;
}

// ---- Write-protect faults ----------------------------------------------

vm_fault_t do_page_mkwrite(fault_context *ctx, folio *f)
{
	unsigned int old_flags = ctx->flags;
	vm_fault_t ret;

	// A swap file's blocks belong to the swap code, never to writes through a mapping.
	if (ctx->area->vm_file && (ctx->area->vm_file->f_inode->i_flags & S_SWAPFILE))
		return VM_FAULT_SIGBUS;
	ctx->flags = FAULT_FLAG_WRITE | FAULT_FLAG_MKWRITE;
	ret = ctx->area->vm_ops->page_mkwrite(ctx);
	ctx->flags = old_flags;
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_LOCKED)))
		return ret;
	folio_lock(f);
	if (!f->page_.mapping) {	// truncated meanwhile: the access faults again
		folio_unlock(f);
		return 0;
	}
	return ret | VM_FAULT_LOCKED;
}

// Makes the entry writable in place; releases the table lock.
static void wp_page_reuse(fault_context *ctx, folio *)
{
	vm_area_struct *vma = ctx->area;
	pte_t entry = pte_mkyoung(pte_mkdirty(__pte(ctx->seen_entry)));

	entry = maybe_mkwrite(entry, vma);
	if (pte_val(entry) != pte_val(ptep_get(ctx->entry)))
		set_pte(ctx->entry, entry);
	update_mmu_cache(vma, ctx->address, ctx->entry);
	pte_unmap_unlock(ctx->entry, ctx->table_lock);
	count_vm_event(PGREUSE);
}

vm_fault_t finish_mkwrite_fault(fault_context *ctx, folio *f)
{
	WARN_ON_ONCE(!(ctx->area->vm_flags & VM_SHARED));
	ctx->entry = __pte_offset_map_lock(ctx->area->vm_mm, ctx->dir_entry, ctx->address, &ctx->table_lock);
	if (!ctx->entry)
		return VM_FAULT_NOPAGE;
	if (pte_val(ptep_get(ctx->entry)) != ctx->seen_entry) {
		update_mmu_cache(ctx->area, ctx->address, ctx->entry);
		pte_unmap_unlock(ctx->entry, ctx->table_lock);
		return VM_FAULT_NOPAGE;
	}
	wp_page_reuse(ctx, f);
	return 0;
}

// Fills dst from a raw-frame private mapping at the fault address (no page
// record to copy from). True when the entry changed meanwhile: give up, the
// access faults again.
static bool copy_raw_frame(fault_context *ctx, page *dst)
{
	vm_area_struct *vma = ctx->area;
	mm_struct *mm = vma->vm_mm;
	void *kaddr = kmap_local_page(dst);
	const void __user *uaddr = reinterpret_cast<const void __user *>(ctx->address);
	bool locked = false;
	bool give_up = false;
	unsigned long left;

	// Made young first, so that the copy does not fault on it.
	if (!pte_young(__pte(ctx->seen_entry))) {
		ctx->entry = __pte_offset_map_lock(mm, ctx->dir_entry, ctx->address, &ctx->table_lock);
		if (!ctx->entry)
			goto fail;
		locked = true;
		if (pte_val(ptep_get(ctx->entry)) != ctx->seen_entry) {
			update_mmu_cache(vma, ctx->address, ctx->entry);
			goto fail;
		}
		set_pte(ctx->entry, pte_mkyoung(__pte(ctx->seen_entry)));
		update_mmu_cache(vma, ctx->address, ctx->entry);
	}
	pagefault_disable();
	left = copy_from_user(kaddr, uaddr, PAGE_SIZE);
	pagefault_enable();
	if (left) {
		if (!locked) {
			ctx->entry = __pte_offset_map_lock(mm, ctx->dir_entry, ctx->address, &ctx->table_lock);
			if (!ctx->entry)
				goto fail;
			locked = true;
			if (pte_val(ptep_get(ctx->entry)) != ctx->seen_entry) {
				update_mmu_cache(vma, ctx->address, ctx->entry);
				goto fail;
			}
		}
		pagefault_disable();
		left = copy_from_user(kaddr, uaddr, PAGE_SIZE);
		pagefault_enable();
		if (left) {
			// Unreadable frame: the copy is a zeroed page.
			WARN_ON_ONCE(1);
			clear_page(kaddr);
		}
	}
	goto out;
fail:
	give_up = true;
out:
	if (locked)
		pte_unmap_unlock(ctx->entry, ctx->table_lock);
	kunmap_local(kaddr);
	return give_up;
}

// A private write to a page others may still map (or to the zero page, or a
// raw frame): a new anonymous page with the contents. Entered with the table
// lock released and a reference on the old folio, if any.
static vm_fault_t wp_page_copy(fault_context *ctx)
{
	vm_area_struct *vma = ctx->area;
	mm_struct *mm = vma->vm_mm;
	bool unshare = ctx->flags & FAULT_FLAG_UNSHARE;
	page *old_page = ctx->page;
	folio *old = old_page ? page_folio(old_page) : nullptr;
	vm_fault_t ret = __vmf_anon_prepare(ctx);
	folio *nf;
	pte_t entry;

	if (ret)
		goto out_old;
	nf = folio_prealloc(mm, vma, ctx->address, is_zero_pfn(pte_pfn(__pte(ctx->seen_entry))));
	if (!nf) {
		ret = VM_FAULT_OOM;
		goto out_old;
	}
	if (!is_zero_pfn(pte_pfn(__pte(ctx->seen_entry)))) {
		if (old_page) {
			copy_user_highpage(&nf->page_, old_page, ctx->address, vma);
		} else if (copy_raw_frame(ctx, &nf->page_)) {
			// The entry changed under us: the access faults again.
			folio_put(nf);
			goto out_old;
		}
	}
	folio_mark_uptodate(nf);

	ctx->entry = __pte_offset_map_lock(mm, ctx->dir_entry, ctx->address, &ctx->table_lock);
	if (!ctx->entry || pte_val(ptep_get(ctx->entry)) != ctx->seen_entry) {
		if (ctx->entry) {
			update_mmu_cache(vma, ctx->address, ctx->entry);
			pte_unmap_unlock(ctx->entry, ctx->table_lock);
		}
		folio_put(nf);
		goto out_old;
	}
	if (old && !folio_test_anon(old)) {
		add_mm_counter(mm, folio_test_swapbacked(old) ? MM_SHMEMPAGES : MM_FILEPAGES, -1);
		add_mm_counter(mm, MM_ANONPAGES, 1);
	} else if (!old) {
		add_mm_counter(mm, MM_ANONPAGES, 1);
	}
	entry = pte_mkyoung(mk_pte(&nf->page_, vma->vm_page_prot));
	if (!unshare)
		entry = maybe_mkwrite(pte_mkdirty(entry), vma);
	ptep_clear_flush(vma, ctx->address, ctx->entry);
	folio_add_new_anon_rmap(nf, vma, ctx->address, RMAP_EXCLUSIVE);
	folio_add_lru_vma(nf, vma);
	// The copy before the entry that maps it.
	smp_wmb();
	set_ptes(mm, ctx->address, ctx->entry, entry, 1);
	update_mmu_cache(vma, ctx->address, ctx->entry);
	if (old)
		folio_remove_rmap_ptes(old, old_page, 1, vma);
	pte_unmap_unlock(ctx->entry, ctx->table_lock);
	// The replaced mapping's reference; the one taken for the copy goes below.
	if (old)
		folio_put(old);
out_old:
	if (old)
		folio_put(old);
	return ret;
}

// Whether an anonymous folio not marked exclusive is mapped by this entry
// alone, so the write may take it over.
static bool wp_can_reuse_anon_folio(folio *f, vm_area_struct *vma)
{
	if (folio_ref_count(f) > 3)
		return false;
	if (!folio_test_lru(f))
		lru_add_drain();
	if (folio_ref_count(f) > 1 + (folio_test_swapcache(f) ? 1 : 0))
		return false;
	if (!folio_trylock(f))
		return false;
	if (folio_test_swapcache(f))
		folio_free_swap(f);
	if (folio_ref_count(f) != 1) {
		folio_unlock(f);
		return false;
	}
	folio_move_anon_rmap(f, vma);
	folio_unlock(f);
	return true;
}

static vm_fault_t wp_pfn_shared(fault_context *ctx)
{
	vm_area_struct *vma = ctx->area;

	if (vma->vm_ops && vma->vm_ops->pfn_mkwrite) {
		pte_unmap_unlock(ctx->entry, ctx->table_lock);
		ctx->flags |= FAULT_FLAG_MKWRITE;
		vm_fault_t ret = vma->vm_ops->pfn_mkwrite(ctx);
		if (ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))
			return ret;
		return finish_mkwrite_fault(ctx, nullptr);
	}
	wp_page_reuse(ctx, nullptr);
	return 0;
}

static vm_fault_t wp_page_shared(fault_context *ctx, folio *f)
{
	vm_area_struct *vma = ctx->area;
	vm_fault_t ret = 0;

	folio_get(f);
	if (vma->vm_ops && vma->vm_ops->page_mkwrite) {
		pte_unmap_unlock(ctx->entry, ctx->table_lock);
		vm_fault_t tmp = do_page_mkwrite(ctx, f);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			folio_put(f);
			return tmp;
		}
		tmp = finish_mkwrite_fault(ctx, f);
		if (unlikely(tmp)) {
			folio_unlock(f);
			folio_put(f);
			return tmp;
		}
	} else {
		wp_page_reuse(ctx, f);
		folio_lock(f);
	}
	ret |= fault_dirty_shared_page(ctx);
	folio_put(f);
	return ret;
}

vm_fault_t do_wp_page(fault_context *ctx)
{
	vm_area_struct *vma = ctx->area;
	pte_t seen = __pte(ctx->seen_entry);
	folio *f = nullptr;

	ctx->page = vm_normal_page(vma, ctx->address, seen);
	if (vma->vm_flags & (VM_SHARED | VM_MAYSHARE)) {
		if (!ctx->page)
			return wp_pfn_shared(ctx);
		return wp_page_shared(ctx, page_folio(ctx->page));
	}
	if (ctx->page)
		f = page_folio(ctx->page);

	if (f && folio_test_anon(f) &&
	    (PageAnonExclusive(ctx->page) || wp_can_reuse_anon_folio(f, vma))) {
		if (!PageAnonExclusive(ctx->page))
			SetPageAnonExclusive(ctx->page);
		if (unlikely(ctx->flags & FAULT_FLAG_UNSHARE)) {
			pte_unmap_unlock(ctx->entry, ctx->table_lock);
			return 0;
		}
		wp_page_reuse(ctx, f);
		return 0;
	}
	if (f)
		folio_get(f);
	pte_unmap_unlock(ctx->entry, ctx->table_lock);
	return wp_page_copy(ctx);
}

// Non-present entries: a migration entry waits for the migration to end and
// lets the access fault again; a marker reports its error.
vm_fault_t do_swap_page(fault_context *ctx)
{
	swap_entry entry = pte_to_swp_entry(__pte(ctx->seen_entry));

	if (non_swap_entry(entry)) {
		if (is_migration_entry(entry)) {
			migration_entry_wait(ctx->area->vm_mm, ctx->dir_entry, ctx->address);
			return 0;
		}
		unsigned long marker = pte_marker_get(entry);

		if (!marker) {
			WARN_ON_ONCE(1);
			return VM_FAULT_SIGBUS;
		}
		if (marker & PTE_MARKER_POISONED)
			return VM_FAULT_HWPOISON;
		if (marker & PTE_MARKER_GUARD)
			return VM_FAULT_SIGSEGV;
		return VM_FAULT_SIGBUS;
	}
	// Stand-in: no swap areas yet, so nothing writes swap entries; one found
	// here is a corrupted table.
	WARN_ON_ONCE(1);
	return VM_FAULT_SIGBUS;
}

// ---- The fault entry ---------------------------------------------------

static vm_fault_t handle_pte_fault(fault_context *ctx)
{
	vm_area_struct *vma = ctx->area;
	mm_struct *mm = vma->vm_mm;
	pte_t entry;

	if (pgd_none(*ctx->dir_entry)) {
		ctx->entry = nullptr;
		ctx->flags &= ~FAULT_FLAG_ORIG_PTE_VALID;
	} else {
		pgd_t dir_value;

		ctx->entry = pte_offset_map_rw_nolock(mm, ctx->dir_entry, ctx->address, &dir_value,
						      &ctx->table_lock);
		if (!ctx->entry)
			return 0;
		ctx->seen_entry = pte_val(ptep_get(ctx->entry));
		ctx->flags |= FAULT_FLAG_ORIG_PTE_VALID;
		if (pte_none(__pte(ctx->seen_entry)))
			ctx->entry = nullptr;
	}
	if (!ctx->entry)
		return area_anonymous(vma) ? do_anonymous_page(ctx) : do_fault(ctx);
	if (!pte_present(__pte(ctx->seen_entry)))
		return do_swap_page(ctx);

	spin_lock(ctx->table_lock);
	entry = __pte(ctx->seen_entry);
	if (pte_val(ptep_get(ctx->entry)) != ctx->seen_entry)
		goto update;
	if (ctx->flags & (FAULT_FLAG_WRITE | FAULT_FLAG_UNSHARE)) {
		if (!pte_write(entry))
			return do_wp_page(ctx);
		if (ctx->flags & FAULT_FLAG_WRITE)
			entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	if (pte_val(entry) != ctx->seen_entry)
		set_pte(ctx->entry, entry);
update:
	update_mmu_cache(vma, ctx->address, ctx->entry);
	pte_unmap_unlock(ctx->entry, ctx->table_lock);
	return 0;
}

static vm_fault_t sanitize_fault_flags(vm_area_struct *vma, unsigned int *flags)
{
	if (*flags & FAULT_FLAG_UNSHARE) {
		if (WARN_ON_ONCE(*flags & FAULT_FLAG_WRITE))
			return VM_FAULT_SIGSEGV;
		if (!cow_mapping(vma->vm_flags))
			*flags &= ~FAULT_FLAG_UNSHARE;
	} else if (*flags & FAULT_FLAG_WRITE) {
		// A forced write into a private area without VM_WRITE is accepted.
		if (WARN_ON_ONCE(!(vma->vm_flags & VM_MAYWRITE)))
			return VM_FAULT_SIGSEGV;
		if (WARN_ON_ONCE(!(vma->vm_flags & VM_WRITE) && !cow_mapping(vma->vm_flags)))
			return VM_FAULT_SIGSEGV;
	}
	return 0;
}

// Every fault is counted; one that completed also in the task's minor or
// major count (a retried fault is major: it may have waited).
static void mm_account_fault(unsigned int flags, vm_fault_t ret)
{
	count_vm_event(PGFAULT);
	if (ret & VM_FAULT_ERROR)
		return;
	task_struct *tsk = get_current();
	if ((ret & VM_FAULT_MAJOR) || (flags & FAULT_FLAG_TRIED))
		tsk->maj_flt++;
	else
		tsk->min_flt++;
}

vm_fault_t handle_mm_fault(vm_area_struct *vma, unsigned long address, unsigned int flags,
			   pt_regs *regs)
{
	(void)regs;
	__set_current_state(TS_RUNNING);

	vm_fault_t ret = sanitize_fault_flags(vma, &flags);
	if (ret)
		goto out;
	{
		fault_context ctx{};
		ctx.area = vma;
		ctx.gfp = vma->vm_file ? (GFP_HIGHUSER_MOVABLE | __GFP_FS | __GFP_IO) : GFP_KERNEL;
		ctx.page_index = vma->vm_pgoff + ((address - vma->vm_start) >> PAGE_SHIFT);
		ctx.address = address & ~(PAGE_SIZE - 1);
		ctx.exact_address = address;
		ctx.flags = flags;
		ctx.dir_entry = ctx.upper_entry = pgd_offset(vma->vm_mm, address);
		ret = handle_pte_fault(&ctx);
	}
	// A retried fault is counted when it completes.
	if (ret & VM_FAULT_RETRY)
		return ret;
out:
	mm_account_fault(flags, ret);
	return ret;
}

// ---- Normal pages behind entries ---------------------------------------

static DEFINE_RATELIMIT_STATE(bad_page_map_rs, 60 * 100, 60);

void print_bad_page_map(vm_area_struct *vma, unsigned long address, pte_t pte, page *p)
{
	if (!__ratelimit(&bad_page_map_rs))
		return;
	pgd_t *dir = pgd_offset(vma->vm_mm, address);
	task_struct *tsk = get_current();

	pr_alert("BUG: Bad page map in process %s  %s:%08llx", tsk ? tsk->comm : "", "pte",
		 static_cast<unsigned long long>(pte_val(pte)));
	pr_alert("pgd:%08llx p4d:%08llx pud:%08llx pmd:%08llx\n",
		 static_cast<unsigned long long>(pgd_val(*dir)), static_cast<unsigned long long>(pgd_val(*dir)),
		 static_cast<unsigned long long>(pgd_val(*dir)), static_cast<unsigned long long>(pgd_val(*dir)));
	if (p)
		dump_page(p, "bad page map");
	pr_alert("addr:%px vm_flags:%08lx anon_vma:%px mapping:%px index:%lx\n",
		 reinterpret_cast<void *>(address), vma->vm_flags, static_cast<void *>(vma->anon_vma),
		 vma->vm_file ? static_cast<void *>(vma->vm_file) : nullptr,
		 vma->vm_pgoff + ((address - vma->vm_start) >> PAGE_SHIFT));
	dump_stack();
	add_taint(TAINT_BAD_PAGE, true);
}

page *vm_normal_page(vm_area_struct *vma, unsigned long address, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);

	if (unlikely(vma->vm_flags & VM_MIXEDMAP)) {
		if (pfn >= max_mapnr)
			return nullptr;
	} else if (unlikely(vma->vm_flags & VM_PFNMAP)) {
		unsigned long linear = vma->vm_pgoff + ((address - vma->vm_start) >> PAGE_SHIFT);

		if (pfn == linear || !cow_mapping(vma->vm_flags))
			return nullptr;
	}
	if (is_zero_pfn(pfn))
		return nullptr;
	if (unlikely(pfn >= max_mapnr)) {
		print_bad_page_map(vma, address, pte, nullptr);
		return nullptr;
	}
	return pfn_to_page(pfn);
}

folio *vm_normal_folio(vm_area_struct *vma, unsigned long address, pte_t pte)
{
	page *p = vm_normal_page(vma, address, pte);

	return p ? page_folio(p) : nullptr;
}

// ---- Pages and frames inserted by drivers ------------------------------

// Where the zero page may be mapped: it must never become writable in place.
static bool zero_page_allowed(const vm_area_struct *vma)
{
	if (cow_mapping(vma->vm_flags) || !(vma->vm_flags & (VM_WRITE | VM_MAYWRITE)))
		return true;
	return (vma->vm_flags & VM_IO) && vma->vm_ops && vma->vm_ops->pfn_mkwrite;
}

static int validate_page_before_insert(vm_area_struct *vma, page *p)
{
	folio *f = page_folio(p);

	if (!folio_ref_count(f))
		return -EINVAL;
	if (is_zero_pfn(page_to_pfn(p)))
		return zero_page_allowed(vma) ? 0 : -EINVAL;
	if (folio_test_anon(f) || page_has_type(p))
		return -EINVAL;
	return 0;
}

static int insert_page_into_pte_locked(vm_area_struct *vma, pte_t *pte, unsigned long addr, page *p,
				       pgprot_t prot, bool mkwrite)
{
	folio *f = page_folio(p);
	pte_t old = ptep_get(pte);
	pte_t entry;

	if (!pte_none(old)) {
		if (!mkwrite)
			return -EBUSY;
		if (pte_pfn(old) != page_to_pfn(p)) {
			WARN_ON_ONCE(!is_zero_pfn(pte_pfn(old)));
			return -EFAULT;
		}
		entry = pte_mkyoung(maybe_mkwrite(old, vma));
		if (pte_val(entry) != pte_val(old))
			set_pte(pte, entry);
		update_mmu_cache(vma, addr, pte);
		return 0;
	}
	if (is_zero_pfn(page_to_pfn(p))) {
		set_ptes(vma->vm_mm, addr, pte, mk_pte(p, prot), 1);
		return 0;
	}
	folio_get(f);
	entry = mk_pte(p, prot);
	if (mkwrite)
		entry = pte_mkyoung(maybe_mkwrite(pte_mkdirty(entry), vma));
	add_mm_counter(vma->vm_mm, folio_test_swapbacked(f) ? MM_SHMEMPAGES : MM_FILEPAGES, 1);
	folio_add_file_rmap_ptes(f, p, 1, vma);
	set_ptes(vma->vm_mm, addr, pte, entry, 1);
	return 0;
}

int insert_page(vm_area_struct *vma, unsigned long addr, page *p, pgprot_t prot, bool mkwrite)
{
	spinlock_t *ptl;
	int ret = validate_page_before_insert(vma, p);

	if (ret)
		return ret;
	pte_t *pte = __get_locked_pte(vma->vm_mm, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	ret = insert_page_into_pte_locked(vma, pte, addr, p, prot, mkwrite);
	pte_unmap_unlock(pte, ptl);
	return ret;
}

// The first insertion turns the area into a mixed map; that changes its
// flags, so the map lock must be held for writing.
static void make_mixedmap(vm_area_struct *vma)
{
	if (vma->vm_flags & VM_MIXEDMAP)
		return;
	mmap_assert_write_locked(vma->vm_mm);
	BUG_ON(vma->vm_flags & VM_PFNMAP);
	vma->vm_flags |= VM_MIXEDMAP;
}

int vm_insert_page(vm_area_struct *vma, unsigned long addr, page *p)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	make_mixedmap(vma);
	return insert_page(vma, addr, p, vma->vm_page_prot, false);
}

int vm_insert_pages(vm_area_struct *vma, unsigned long addr, page **pages, unsigned long *num)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long remaining = *num;
	int ret = 0;

	if (addr < vma->vm_start || !remaining || addr + (remaining - 1) * PAGE_SIZE >= vma->vm_end)
		return -EFAULT;
	make_mixedmap(vma);
	while (remaining) {
		pgd_t *dir = pgd_offset(mm, addr);

		if (pgd_none(*dir) && __pte_alloc(mm, dir)) {
			ret = -ENOMEM;
			break;
		}
		unsigned long in_table = min(remaining, static_cast<unsigned long>(PTRS_PER_PTE - pte_index(addr)));
		while (in_table && !ret) {
			// A few slots per lock hold.
			unsigned long batch = min(in_table, 8ul);
			spinlock_t *ptl;
			pte_t *pte = __pte_offset_map_lock(mm, dir, addr, &ptl);

			if (!pte) {
				ret = -EFAULT;
				break;
			}
			for (; batch; batch--, in_table--, remaining--, pte++, pages++, addr += PAGE_SIZE) {
				ret = validate_page_before_insert(vma, *pages);
				if (!ret)
					ret = insert_page_into_pte_locked(vma, pte, addr, *pages,
									  vma->vm_page_prot, false);
				if (ret)
					break;
			}
			spin_unlock(ptl);
		}
		if (ret)
			break;
	}
	*num = remaining;
	return ret;
}

static int __vm_map_pages(vm_area_struct *vma, page **pages, unsigned long num, unsigned long offset)
{
	unsigned long count = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
	unsigned long uaddr = vma->vm_start;

	if (offset >= num || count > num - offset)
		return -ENXIO;
	for (unsigned long i = 0; i < count; i++, uaddr += PAGE_SIZE) {
		int ret = vm_insert_page(vma, uaddr, pages[offset + i]);
		if (ret < 0)
			return ret;
	}
	return 0;
}

int vm_map_pages(vm_area_struct *vma, page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, vma->vm_pgoff);
}

int vm_map_pages_zero(vm_area_struct *vma, page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, 0);
}

static vm_fault_t insert_error(int err)
{
	if (err == -ENOMEM)
		return VM_FAULT_OOM;
	if (err < 0 && err != -EBUSY)
		return VM_FAULT_SIGBUS;
	return VM_FAULT_NOPAGE;
}

vm_fault_t vmf_insert_page_mkwrite(fault_context *ctx, page *p, bool write)
{
	vm_area_struct *vma = ctx->area;

	if (ctx->address < vma->vm_start || ctx->address >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	return insert_error(insert_page(vma, ctx->address, p, vma->vm_page_prot, write));
}

static vm_fault_t insert_pfn(vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t prot,
			     bool mkwrite)
{
	spinlock_t *ptl;
	pte_t *pte = __get_locked_pte(vma->vm_mm, addr, &ptl);
	pte_t old, entry;

	if (!pte)
		return VM_FAULT_OOM;
	old = ptep_get(pte);
	if (!pte_none(old)) {
		if (mkwrite) {
			// Only the frame already there may be made writable.
			if (pte_pfn(old) != pfn) {
				WARN_ON_ONCE(!is_zero_pfn(pte_pfn(old)));
				goto out;
			}
			entry = pte_mkyoung(maybe_mkwrite(pte_mkdirty(old), vma));
			if (pte_val(entry) != pte_val(old))
				set_pte(pte, entry);
			update_mmu_cache(vma, addr, pte);
		}
		goto out;
	}
	entry = pfn_pte(pfn, prot);
	if (mkwrite)
		entry = pte_mkyoung(maybe_mkwrite(pte_mkdirty(entry), vma));
	set_ptes(vma->vm_mm, addr, pte, entry, 1);
	update_mmu_cache(vma, addr, pte);
out:
	pte_unmap_unlock(pte, ptl);
	return VM_FAULT_NOPAGE;
}

vm_fault_t vmf_insert_pfn_prot(vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t prot)
{
	// Driver errors: exactly one of the raw-frame kinds, and no page records
	// in a mixed map through this call.
	BUG_ON(!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)));
	BUG_ON((vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) == (VM_PFNMAP | VM_MIXEDMAP));
	BUG_ON((vma->vm_flags & VM_PFNMAP) && cow_mapping(vma->vm_flags));
	BUG_ON((vma->vm_flags & VM_MIXEDMAP) && pfn_valid(pfn));
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	return insert_pfn(vma, addr, pfn, prot, false);
}

vm_fault_t vmf_insert_pfn(vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	return vmf_insert_pfn_prot(vma, addr, pfn, vma->vm_page_prot);
}

static vm_fault_t __vm_insert_mixed(vm_area_struct *vma, unsigned long addr, unsigned long pfn, bool mkwrite)
{
	if (is_zero_pfn(pfn)) {
		if (mkwrite || !zero_page_allowed(vma))
			return VM_FAULT_SIGBUS;
	} else if (!(vma->vm_flags & VM_MIXEDMAP)) {
		return VM_FAULT_SIGBUS;
	}
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	if (pfn_valid(pfn))
		return insert_error(insert_page(vma, addr, pfn_to_page(pfn), vma->vm_page_prot, mkwrite));
	return insert_pfn(vma, addr, pfn, vma->vm_page_prot, mkwrite);
}

vm_fault_t vmf_insert_mixed(vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	return __vm_insert_mixed(vma, addr, pfn, false);
}

// Fills [addr, end) of one page table with frames from pfn (its slots must be empty).
// *addr advances past every slot filled.
static int remap_pte_range(mm_struct *mm, pgd_t *dir, unsigned long *addr, unsigned long end,
			   unsigned long pfn, pgprot_t prot)
{
	spinlock_t *ptl;
	pte_t *start = __pte_offset_map_lock(mm, dir, *addr, &ptl);
	pte_t *pte = start;
	int ret = 0;

	if (!pte)
		return -ENOMEM;
	for (; *addr != end; *addr += PAGE_SIZE, pte++, pfn++) {
		if (WARN_ON_ONCE(!pte_none(ptep_get(pte)))) {
			ret = -EBUSY;
			break;
		}
		set_ptes(mm, *addr, pte, pfn_pte(pfn, prot), 1);
	}
	pte_unmap_unlock(start, ptl);
	return ret;
}

static int clear_raw_entry(pte_t *pte, unsigned long, void *)
{
	pte_clear(pte);
	return 0;
}

int remap_pfn_range(vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
		    pgprot_t prot)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long start = addr;
	unsigned long end;
	int err = 0;

	size = (size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	if (WARN_ON_ONCE(addr & (PAGE_SIZE - 1)))
		return -EINVAL;
	end = addr + size;
	if (addr >= end)
		return -EINVAL;
	// A private raw mapping must cover its whole area, whose page offset then
	// names the first frame (vm_normal_page relies on it).
	if (cow_mapping(vma->vm_flags)) {
		if (addr != vma->vm_start || end != vma->vm_end)
			return -EINVAL;
		vma->vm_pgoff = pfn;
	}
	vma->vm_flags |= VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP;
	// (The range was unmapped, so no cache line holds its old contents.)

	pfn -= addr >> PAGE_SHIFT;
	while (addr != end) {
		unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		pgd_t *dir = pgd_offset(mm, addr);

		if (next - 1 >= end - 1)
			next = end;
		if (pgd_none(*dir) && __pte_alloc(mm, dir)) {
			err = -ENOMEM;
			break;
		}
		err = remap_pte_range(mm, dir, &addr, next, pfn + (addr >> PAGE_SHIFT), prot);
		if (err)
			break;
	}
	if (err && addr != start) {
		// Raw frames carry no page, map count or counter: emptying the
		// entries this call filled undoes it.
		apply_to_existing_page_range(mm, start, addr - start, clear_raw_entry, nullptr);
		flush_tlb_range(vma, start, addr);
	}
	return err;
}

int vm_iomap_memory(vm_area_struct *vma, phys_addr_t start, unsigned long len)
{
	unsigned long vm_len, pfn, pages;

	if (start + len < start)
		return -EINVAL;
	pfn = start >> PAGE_SHIFT;
	pages = (len + (start & (PAGE_SIZE - 1)) + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (pfn + pages < pfn || vma->vm_pgoff > pages)
		return -EINVAL;
	pfn += vma->vm_pgoff;
	pages -= vma->vm_pgoff;
	vm_len = vma->vm_end - vma->vm_start;
	if ((vm_len >> PAGE_SHIFT) > pages)
		return -EINVAL;
	return remap_pfn_range(vma, vma->vm_start, pfn, vm_len, vma->vm_page_prot);
}

static int __apply_to_page_range(mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
				 void *data, bool create)
{
	unsigned long end = addr + size;
	int err = 0;

	if (WARN_ON(addr >= end))
		return -EINVAL;
	while (addr != end) {
		unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		pgd_t *dir = pgd_offset(mm, addr);

		if (next - 1 >= end - 1)
			next = end;
		if (pgd_bad(*dir)) {
			WARN_ON_ONCE(create);
			pmd_clear_bad(dir);
		}
		if (pgd_none(*dir)) {
			if (!create) {
				addr = next;
				continue;
			}
			if (__pte_alloc(mm, dir))
				return -ENOMEM;
		}
		spinlock_t *ptl;
		pte_t *pte = __pte_offset_map_lock(mm, dir, addr, &ptl);
		if (!pte)
			return -EINVAL;
		for (; addr != next; addr += PAGE_SIZE, pte++) {
			if (!create && pte_none(ptep_get(pte)))
				continue;
			err = fn(pte, addr, data);
			if (err)
				break;
		}
		spin_unlock(ptl);
		if (err)
			return err;
	}
	return 0;
}

int apply_to_page_range(mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data)
{
	return __apply_to_page_range(mm, addr, size, fn, data, true);
}

int apply_to_existing_page_range(mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
				 void *data)
{
	return __apply_to_page_range(mm, addr, size, fn, data, false);
}

int follow_pfnmap_start(pfnmap_args *args)
{
	vm_area_struct *vma = args->area;
	unsigned long addr = args->address;

	if (addr < vma->vm_start || addr >= vma->vm_end || !(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	pgd_t *dir = pgd_offset(vma->vm_mm, addr);
	if (pgd_none(*dir))
		return -EINVAL;
	spinlock_t *ptl;
	pte_t *pte = __pte_offset_map_lock(vma->vm_mm, dir, addr, &ptl);
	if (!pte)
		return -EINVAL;
	pte_t entry = ptep_get(pte);
	if (!pte_present(entry)) {
		pte_unmap_unlock(pte, ptl);
		return -EINVAL;
	}
	args->lock = ptl;
	args->entry = pte;
	args->pfn = pte_pfn(entry);
	args->addr_mask = ~(PAGE_SIZE - 1);
	args->prot = pte_val(entry) & ((1u << _PFN_SHIFT) - 1);
	args->writable = pte_write(entry);
	args->special = false;
	return 0;
}

void follow_pfnmap_end(pfnmap_args *args)
{
	if (args->lock)
		spin_unlock(args->lock);
	args->lock = nullptr;
}

// ---- Reports -----------------------------------------------------------

void __dump_page(page *p)
{
	page_snapshot ps;

	snapshot_page(&ps, p);
	if (!(ps.flags & PAGE_SNAPSHOT_FAITHFUL)) {
		pr_warn("page does not match folio\n");
		return;
	}
	page *pg = &ps.page_snapshot;
	folio *f = reinterpret_cast<folio *>(&ps.folio_snapshot[0]);
	pr_warn("page: refcount:%d mapcount:%d mapping:%p index:%#lx pfn:%#lx\n", page_ref_count(pg),
		page_mapcount_raw(pg) + 1, static_cast<void *>(pg->mapping), pg->index, ps.pfn);
	if (f->page_.memcg_data)
		pr_warn("memcg:%lx\n", f->page_.memcg_data);
	pr_warn("%sflags: %pGp%s\n", folio_test_anon(f) ? "anon " : "", &f->page_.flags, "");
	print_hex_dump(KERN_WARNING, "raw: ", DUMP_PREFIX_NONE, 32, sizeof(unsigned long), pg, sizeof(page),
		       false);
}

void dump_page(page *p, const char *reason)
{
	if (p->flags == ~0ul) {
		pr_warn("page:%p is uninitialized and poisoned\n", static_cast<void *>(p));
		return;
	}
	__dump_page(p);
	if (reason)
		pr_warn("page dumped because: %s\n", reason);
}

void print_vma_addr(const char *prefix, unsigned long ip)
{
	task_struct *tsk = get_current();
	mm_struct *mm = tsk ? tsk->mm : nullptr;

	// Never waits: this runs from fault reports.
	if (!mm || !mmap_read_trylock(mm))
		return;
	vm_area_struct *vma = vma_lookup(mm, ip);
	if (vma && vma->vm_file) {
		printk("%s%pD[%lx,%lx+%lx]", prefix, vma->vm_file,
		       ip - vma->vm_start + (vma->vm_pgoff << PAGE_SHIFT), vma->vm_start,
		       vma->vm_end - vma->vm_start);
	}
	mmap_read_unlock(mm);
}

// The page of addr in another space with a reference, and its area: null
// when there is none (a hole, or a frame without a page).
static page *get_user_page_vma_remote(mm_struct *mm, unsigned long addr, unsigned int gup_flags,
				      vm_area_struct **vmap)
{
	page *p;

	// The caller keeps the lock throughout: a fault must not drop it.
	if (WARN_ON_ONCE(gup_flags & FOLL_NOWAIT))
		return nullptr;
	if (get_user_pages_remote(mm, addr, 1, gup_flags, &p, nullptr) < 1)
		return nullptr;
	vm_area_struct *vma = vma_lookup(mm, addr);
	if (WARN_ON_ONCE(!vma)) {
		put_page(p);
		return nullptr;
	}
	*vmap = vma;
	return p;
}

// Copies len bytes between buf and mm at addr, page by page, growing a stack
// down to addr where one lies above it: the count copied.
static int __access_remote_vm(mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	bool write = gup_flags & FOLL_WRITE;
	char *cur = static_cast<char *>(buf);

	if (mmap_read_lock_killable(mm))
		return 0;
	// expand_stack releases the lock when it fails.
	if (!vma_lookup(mm, addr) && !expand_stack(mm, addr))
		return 0;
	while (len) {
		vm_area_struct *vma = nullptr;
		page *p = get_user_page_vma_remote(mm, addr, gup_flags, &vma);
		int bytes;

		if (!p) {
			vma = vma_lookup(mm, addr);
			if (!vma) {
				vma = expand_stack(mm, addr);
				if (!vma)
					return static_cast<int>(cur - static_cast<char *>(buf));
				continue;
			}
			// Raw-frame areas may offer a way of their own.
			bytes = 0;
			if (vma->vm_ops && vma->vm_ops->access)
				bytes = vma->vm_ops->access(vma, addr, cur, len, write);
			if (bytes <= 0)
				break;
		} else {
			unsigned long offset = addr & (PAGE_SIZE - 1);

			bytes = static_cast<int>(min(static_cast<unsigned long>(len), PAGE_SIZE - offset));
			char *maddr = static_cast<char *>(kmap_local_page(p));
			if (write) {
				copy_to_user_page(vma, p, addr, maddr + offset, cur, static_cast<unsigned long>(bytes));
				folio_mark_dirty_lock(page_folio(p));
			} else {
				copy_from_user_page(vma, p, addr, cur, maddr + offset, static_cast<unsigned long>(bytes));
			}
			kunmap_local(maddr);
			put_page(p);
		}
		len -= bytes;
		cur += bytes;
		addr += static_cast<unsigned long>(bytes);
	}
	mmap_read_unlock(mm);
	return static_cast<int>(cur - static_cast<char *>(buf));
}

int access_remote_vm(mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	return __access_remote_vm(mm, addr, buf, len, gup_flags);
}

int access_process_vm(task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	mm_struct *mm = get_task_mm(tsk);

	if (!mm)
		return 0;
	int ret = __access_remote_vm(mm, addr, buf, len, gup_flags);
	mmput(mm);
	return ret;
}

// Small kernel mappings: requests of up to 32 pages are carved with a bump
// pointer from per-CPU blocks of 4 MiB of the window, so they cost neither a
// tree search nor a TLB flush each. Freed block pages stay dirty (possibly in
// the TLB) until an alias flush or the block's own lazy free covers them.
#include "vmalloc_internal.h"

#include <arch/cacheflush.h>
#include <arch/tlbflush.h>
#include <vorna/bitmap.h>
#include <vorna/cpumask.h>
#include <vorna/kernel.h>
#include <vorna/memblock.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/rcupdate.h>
#include <vorna/slab.h>
#include <vorna/xarray.h>

namespace {

constexpr unsigned int VMAP_BBMAP_BITS = 1024;	// pages per block
constexpr unsigned long VMAP_BLOCK_SIZE = VMAP_BBMAP_BITS * PAGE_SIZE;
constexpr unsigned int VMAP_MAX_ALLOC = 32;
// Below a quarter of free pages a block with nothing mapped counts as fragmented.
constexpr unsigned int VMAP_PURGE_THRESHOLD = VMAP_BBMAP_BITS / 4;

struct vmap_block_queue {
	spinlock_t lock;
	list_head free;
	xarray vmap_blocks;
};

struct vmap_block {
	spinlock_t lock;
	vmap_area *va;
	unsigned long free, dirty;
	DECLARE_BITMAP(used_map, VMAP_BBMAP_BITS);
	unsigned long dirty_min, dirty_max;
	list_head free_list;
	rcu_head rcu_head;
	list_head purge;
	unsigned int cpu;
};

DEFINE_PER_CPU(vmap_block_queue, vmap_block_queues);

unsigned int addr_to_vb_idx(unsigned long addr) { return (addr - VMALLOC_START) / VMAP_BLOCK_SIZE; }

xarray *addr_to_vb_xa(unsigned long addr)
{
	unsigned int index = addr_to_vb_idx(addr) % nr_cpu_ids;

	// Every CPU computes the same index from the address alone.
	if (!cpu_possible(index))
		index = cpumask_next(index, cpu_possible_mask);
	if (index >= nr_cpu_ids)
		index = cpumask_first(cpu_possible_mask);
	return &per_cpu_ptr(&vmap_block_queues, index)->vmap_blocks;
}

unsigned long vmap_block_vaddr(unsigned long va_start, unsigned long pages_off)
{
	unsigned long addr = va_start + (pages_off << PAGE_SHIFT);

	BUG_ON(addr_to_vb_idx(addr) != addr_to_vb_idx(va_start));
	return addr;
}

unsigned int order_of_pages(unsigned int count)
{
	unsigned int order = 0;

	while ((1u << order) < count)
		order++;
	return order;
}

void free_vb_rcu(rcu_head *head) { kfree(container_of(head, &vmap_block::rcu_head)); }

void *new_vmap_block(unsigned int order, gfp_t gfp_mask)
{
	auto *vb = static_cast<vmap_block *>(kmalloc(sizeof(vmap_block), gfp_mask & ~(__GFP_HIGHMEM | __GFP_ZERO)));
	if (!vb)
		return ERR_PTR(-ENOMEM);
	vmap_area *va = alloc_vmap_area(VMAP_BLOCK_SIZE, VMAP_BLOCK_SIZE, VMALLOC_START, VMALLOC_END,
					NUMA_NO_NODE, gfp_mask, VMAP_RAM | VMAP_BLOCK, nullptr);
	if (IS_ERR(va)) {
		kfree(vb);
		return va;
	}
	unsigned long vaddr = vmap_block_vaddr(va->va_start, 0);

	spin_lock_init(&vb->lock);
	vb->va = va;
	BUG_ON(VMAP_BBMAP_BITS <= (1u << order));
	vb->free = VMAP_BBMAP_BITS - (1u << order);
	vb->dirty = 0;
	vb->dirty_min = VMAP_BBMAP_BITS;
	vb->dirty_max = 0;
	bitmap_zero(vb->used_map, VMAP_BBMAP_BITS);
	bitmap_set(vb->used_map, 0, 1u << order);
	INIT_LIST_HEAD(&vb->free_list);
	INIT_LIST_HEAD(&vb->purge);
	vb->cpu = smp_processor_id();

	xarray *xa = addr_to_vb_xa(va->va_start);
	int err = xa_insert(xa, addr_to_vb_idx(va->va_start), vb, gfp_mask);
	if (err) {
		kfree(vb);
		vmap_area *unlinked = find_unlink_vmap_area(va->va_start);
		if (unlinked)
			free_vmap_area_noflush(unlinked);
		return ERR_PTR(err);
	}
	vmap_block_queue *vbq = per_cpu_ptr(&vmap_block_queues, vb->cpu);
	spin_lock(&vbq->lock);
	list_add_tail_rcu(&vb->free_list, &vbq->free);
	spin_unlock(&vbq->lock);
	return reinterpret_cast<void *>(vaddr);
}

void free_vmap_block(vmap_block *vb)
{
	xarray *xa = addr_to_vb_xa(vb->va->va_start);
	vmap_block *tmp = static_cast<vmap_block *>(xa_erase(xa, addr_to_vb_idx(vb->va->va_start)));

	BUG_ON(tmp != vb);
	vmap_node *vn = addr_to_node(vb->va->va_start);
	spin_lock(&vn->busy.lock);
	rb_erase(&vb->va->rb_node, &vn->busy.root);
	list_del_init(&vb->va->list);
	rb_clear_node(&vb->va->rb_node);
	spin_unlock(&vn->busy.lock);
	free_vmap_area_noflush(vb->va);
	call_rcu(&vb->rcu_head, free_vb_rcu);
}

// Called with vb->lock held; true when the block was taken for freeing.
bool purge_fragmented_block(vmap_block *vb, list_head *purge_list, bool force_purge)
{
	vmap_block_queue *vbq = per_cpu_ptr(&vmap_block_queues, vb->cpu);

	if (vb->free + vb->dirty != VMAP_BBMAP_BITS || vb->dirty == VMAP_BBMAP_BITS)
		return false;
	if (!force_purge && vb->free >= VMAP_PURGE_THRESHOLD)
		return false;
	// Nothing can allocate from it now, and it is not taken twice.
	WRITE_ONCE(vb->free, 0ul);
	WRITE_ONCE(vb->dirty, static_cast<unsigned long>(VMAP_BBMAP_BITS));
	vb->dirty_min = 0;
	vb->dirty_max = VMAP_BBMAP_BITS;
	spin_lock(&vbq->lock);
	list_del_rcu(&vb->free_list);
	spin_unlock(&vbq->lock);
	list_add_tail(&vb->purge, purge_list);
	return true;
}

void free_purged_blocks(list_head *purge_list)
{
	for (vmap_block *vb : list_entries<&vmap_block::purge>(purge_list)) {
		list_del(&vb->purge);
		free_vmap_block(vb);
	}
}

void *vb_alloc(unsigned long size, gfp_t gfp_mask)
{
	unsigned int order = order_of_pages(static_cast<unsigned int>(size >> PAGE_SHIFT));
	void *vaddr = nullptr;

	if (WARN_ON(size > VMAP_MAX_ALLOC * PAGE_SIZE))
		return nullptr;

	rcu_read_lock();
	vmap_block_queue *vbq = this_cpu_ptr(&vmap_block_queues);
	for (vmap_block *vb : list_entries_rcu<&vmap_block::free_list>(&vbq->free)) {
		if (READ_ONCE(vb->free) < (1ul << order))
			continue;
		spin_lock(&vb->lock);
		if (vb->free < (1ul << order)) {
			spin_unlock(&vb->lock);
			continue;
		}
		unsigned long pages_off = VMAP_BBMAP_BITS - vb->free;
		vaddr = reinterpret_cast<void *>(vmap_block_vaddr(vb->va->va_start, pages_off));
		WRITE_ONCE(vb->free, vb->free - (1ul << order));
		bitmap_set(vb->used_map, static_cast<unsigned int>(pages_off), 1u << order);
		if (vb->free == 0) {
			spin_lock(&vbq->lock);
			list_del_rcu(&vb->free_list);
			spin_unlock(&vbq->lock);
		}
		spin_unlock(&vb->lock);
		break;
	}
	rcu_read_unlock();

	if (!vaddr)
		vaddr = new_vmap_block(order, gfp_mask);
	return vaddr;
}

void vb_free(unsigned long addr, unsigned long size)
{
	unsigned int order = order_of_pages(static_cast<unsigned int>(size >> PAGE_SHIFT));

	if (__flush_cache_vunmap)
		__flush_cache_vunmap();
	unsigned long offset = (addr & (VMAP_BLOCK_SIZE - 1)) >> PAGE_SHIFT;
	xarray *xa = addr_to_vb_xa(addr);
	auto *vb = static_cast<vmap_block *>(xa_load(xa, addr_to_vb_idx(addr)));

	if (WARN_ON_ONCE(!vb))
		return;
	spin_lock(&vb->lock);
	bitmap_clear(vb->used_map, static_cast<unsigned int>(offset), 1u << order);
	spin_unlock(&vb->lock);

	vunmap_range_noflush(addr, addr + size);

	spin_lock(&vb->lock);
	vb->dirty_min = min(vb->dirty_min, offset);
	vb->dirty_max = max(vb->dirty_max, offset + (1ul << order));
	WRITE_ONCE(vb->dirty, vb->dirty + (1ul << order));
	if (vb->dirty == VMAP_BBMAP_BITS) {
		BUG_ON(vb->free);
		spin_unlock(&vb->lock);
		free_vmap_block(vb);
	} else {
		spin_unlock(&vb->lock);
	}
}

} // namespace

void vmap_block_init()
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		vmap_block_queue *vbq = per_cpu_ptr(&vmap_block_queues, cpu);

		spin_lock_init(&vbq->lock);
		INIT_LIST_HEAD(&vbq->free);
		xa_init(&vbq->vmap_blocks);
	}
}

void purge_fragmented_blocks_allcpus()
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		LIST_HEAD(purge);
		vmap_block_queue *vbq = per_cpu_ptr(&vmap_block_queues, cpu);

		rcu_read_lock();
		for (vmap_block *vb : list_entries_rcu<&vmap_block::free_list>(&vbq->free)) {
			unsigned long free = READ_ONCE(vb->free);
			unsigned long dirty = READ_ONCE(vb->dirty);

			if (free + dirty != VMAP_BBMAP_BITS || dirty == VMAP_BBMAP_BITS)
				continue;
			spin_lock(&vb->lock);
			purge_fragmented_block(vb, &purge, true);
			spin_unlock(&vb->lock);
		}
		rcu_read_unlock();
		free_purged_blocks(&purge);
	}
}

void _vm_unmap_aliases(unsigned long start, unsigned long end, bool flush)
{
	LIST_HEAD(purge_list);
	unsigned int cpu;

	if (!vmap_initialized)
		return;
	mutex_lock(&vmap_purge_lock);
	for_each_possible_cpu(cpu) {
		xarray *xa = &per_cpu_ptr(&vmap_block_queues, cpu)->vmap_blocks;
		u32 idx;
		void *entry;

		rcu_read_lock();
		xa_for_each(xa, idx, entry) {
			auto *vb = static_cast<vmap_block *>(entry);

			spin_lock(&vb->lock);
			if (!purge_fragmented_block(vb, &purge_list, false) && vb->dirty_max &&
			    vb->dirty != VMAP_BBMAP_BITS) {
				unsigned long va_start = vb->va->va_start;

				start = min(start, va_start + (vb->dirty_min << PAGE_SHIFT));
				end = max(end, va_start + (vb->dirty_max << PAGE_SHIFT));
				vb->dirty_min = VMAP_BBMAP_BITS;
				vb->dirty_max = 0;
				flush = true;
			}
			spin_unlock(&vb->lock);
		}
		rcu_read_unlock();
	}
	free_purged_blocks(&purge_list);
	if (!__purge_vmap_area_lazy(start, end, false) && flush)
		flush_tlb_kernel_range(start, end);
	mutex_unlock(&vmap_purge_lock);
}

void vm_unmap_aliases() { _vm_unmap_aliases(~0ul, 0, false); }

void vm_unmap_ram(const void *mem, unsigned int count)
{
	unsigned long size = static_cast<unsigned long>(count) << PAGE_SHIFT;
	unsigned long addr = reinterpret_cast<unsigned long>(mem);

	BUG_ON(!addr);
	BUG_ON(addr < VMALLOC_START);
	BUG_ON(addr > VMALLOC_END);
	BUG_ON(addr & (PAGE_SIZE - 1));

	if (count <= VMAP_MAX_ALLOC) {
		vb_free(addr, size);
		return;
	}
	// Only an area of its own may go: a vmalloc area or a block at this
	// address is somebody else's.
	vmap_area *va = find_unlink_vmap_area_if(addr, [](const vmap_area *v) {
		return !v->vm && (v->flags & (VMAP_RAM | VMAP_BLOCK)) == VMAP_RAM;
	});
	if (WARN_ON_ONCE(!va))
		return;
	if (__flush_cache_vunmap)
		__flush_cache_vunmap();
	vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
}

void *vm_map_ram(page **pages, unsigned int count, int node)
{
	unsigned long size = static_cast<unsigned long>(count) << PAGE_SHIFT;
	unsigned long addr;

	if (count <= VMAP_MAX_ALLOC) {
		if (WARN_ON_ONCE(!size))
			return nullptr;
		void *mem = vb_alloc(size, GFP_KERNEL);
		if (IS_ERR_OR_NULL(mem))
			return nullptr;
		addr = reinterpret_cast<unsigned long>(mem);
	} else {
		vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, node,
						GFP_KERNEL, VMAP_RAM, nullptr);
		if (IS_ERR(va))
			return nullptr;
		addr = va->va_start;
	}
	void *mem = reinterpret_cast<void *>(addr);
	if (vmap_pages_range_noflush(addr, addr + size, pgprot_kernel(), pages, PAGE_SHIFT) < 0) {
		vm_unmap_ram(mem, count);
		return nullptr;
	}
	if (__flush_cache_vmap)
		__flush_cache_vmap();
	return mem;
}

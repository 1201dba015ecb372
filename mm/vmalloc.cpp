// Virtually contiguous kernel memory: vmalloc allocates pages one by one and
// maps them at consecutive addresses of the window, vmap maps pages the caller
// owns, and the freeing paths take the mappings down again.
#include "internal.h"
#include "vmalloc_internal.h"

#include <arch/cacheflush.h>
#include <vorna/atomic.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/highmem.h>
#include <vorna/kernel.h>
#include <vorna/llist.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/workqueue.h>

namespace {

// Areas registered before the layer exists, sorted by address.
vm_struct *vmlist;
atomic_long_t nr_vmalloc_pages;

struct vfree_deferred {
	lockless_list list;
	work_item wq;
};
DEFINE_PER_CPU(vfree_deferred, vfree_deferred_lists);

constexpr unsigned long GUARD_SIZE = PAGE_SIZE;
// Bulk requests stay short so the page allocator never runs long with
// preemption off.
constexpr unsigned int BULK_BATCH = 100;

unsigned long total_ram_pages() { return static_cast<unsigned long>(atomic_long_read(&_totalram_pages)); }

void flush_cache_vmap_hook()
{
	if (__flush_cache_vmap)
		__flush_cache_vmap();
}

void flush_cache_vunmap_hook()
{
	if (__flush_cache_vunmap)
		__flush_cache_vunmap();
}

// Alignment of an I/O area: its size rounded up to a power of two, kept
// between 4 KiB and 512 KiB.
unsigned long ioremap_align(unsigned long size)
{
	unsigned int order = 12;

	while (order < 19 && (1ul << order) < size)
		order++;
	return 1ul << order;
}

void delayed_vfree_work(work_item *w)
{
	vfree_deferred *p = container_of(w, &vfree_deferred::wq);
	lockless_list_node *t = llist_del_all(&p->list);

	// Entries went on at the front: restore the order they were freed in.
	t = llist_reverse_order(t);
	while (t) {
		lockless_list_node *next = t->next;
		vfree(t);
		t = next;
	}
}

void vm_reset_perms(vm_struct *area)
{
	unsigned long start = ~0ul, end = 0;

	for (unsigned int i = 0; i < area->nr_pages; i++) {
		void *addr = page_address(area->pages[i]);

		if (addr) {
			unsigned long a = reinterpret_cast<unsigned long>(addr);
			start = min(a, start);
			end = max(a + PAGE_SIZE, end);
		}
	}
	_vm_unmap_aliases(start, end, true);
}

// Fills pages[0..nr_pages) with order-0 pages; returns how many it got.
unsigned int vm_area_alloc_pages(gfp_t gfp, int nid, unsigned int nr_pages, page **pages)
{
	unsigned int nr_allocated = 0;

	// Bulk first, while each batch comes back full.
	while (nr_allocated < nr_pages) {
		unsigned int request = min(nr_pages - nr_allocated, BULK_BATCH);
		unsigned int got = static_cast<unsigned int>(
			alloc_pages_bulk_noprof(gfp, 0, nullptr, static_cast<int>(request), pages + nr_allocated));

		nr_allocated += got;
		cond_resched();
		if (got != request)
			break;
	}
	while (nr_allocated < nr_pages) {
		if (!(gfp & __GFP_NOFAIL) && fatal_signal_pending(get_current()))
			break;
		if ((gfp & __GFP_THISNODE) && nid > 0) {
			pr_warn("%pGg allocation from offline node %d\n", &gfp, nid);
			dump_stack();
		}
		page *p = __alloc_pages_noprof(gfp, 0, 0, nullptr);
		if (!p)
			break;
		pages[nr_allocated++] = p;
		cond_resched();
	}
	return nr_allocated;
}

void *__vmalloc_area_node(vm_struct *area, gfp_t gfp_mask, u32 prot, unsigned int page_shift, int node)
{
	const gfp_t nested_gfp = (gfp_mask & GFP_RECLAIM_MASK) | __GFP_ZERO;
	unsigned long addr = reinterpret_cast<unsigned long>(area->addr);
	unsigned long size = get_vm_area_size(area);
	unsigned int nr_small_pages = static_cast<unsigned int>(size >> PAGE_SHIFT);
	unsigned long array_size = static_cast<unsigned long>(nr_small_pages) * sizeof(page *);
	gfp_t page_gfp = gfp_mask;

	if (!(gfp_mask & (__GFP_DMA | __GFP_DMA32)))
		page_gfp |= __GFP_HIGHMEM;

	if (array_size > PAGE_SIZE)
		area->pages = static_cast<page **>(__vmalloc_node_range_noprof(
			array_size, 1, VMALLOC_START, VMALLOC_END, nested_gfp, pgprot_kernel(), 0, node,
			area->caller));
	else
		area->pages = static_cast<page **>(kzalloc(array_size, nested_gfp));
	if (!area->pages) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to allocated page array size %lu",
			   static_cast<unsigned long>(nr_small_pages) * PAGE_SIZE, array_size);
		free_vm_area(area);
		return nullptr;
	}

	area->nr_pages = vm_area_alloc_pages(page_gfp | __GFP_NOWARN, node, nr_small_pages, area->pages);
	atomic_long_add(area->nr_pages, &nr_vmalloc_pages);

	if (area->nr_pages != nr_small_pages) {
		if (!fatal_signal_pending(get_current()))
			warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to allocate pages",
				   static_cast<unsigned long>(area->nr_pages) * PAGE_SIZE);
		goto fail;
	}

	// Page tables come from GFP_KERNEL; callers that forbid file-system or I/O
	// reclaim are not expected here until reclaim scopes exist.
	for (;;) {
		int ret = vmap_pages_range_noflush(addr, addr + size, prot, area->pages, page_shift);
		if (!ret)
			break;
		if (!(gfp_mask & __GFP_NOFAIL)) {
			warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to map pages",
				   static_cast<unsigned long>(area->nr_pages) * PAGE_SIZE);
			goto fail;
		}
		// Clear what the failed attempt wrote before trying again.
		vunmap_range_noflush(addr, addr + size);
		schedule_timeout(1);
	}
	flush_cache_vmap_hook();
	return area->addr;

fail:
	vfree(area->addr);
	return nullptr;
}

bool is_vmalloc_pages_array(const vm_struct *v)
{
	return is_vmalloc_addr(v->pages);
}

} // namespace

vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift,
			      unsigned long flags, unsigned long start, unsigned long end, int node,
			      gfp_t gfp_mask, const void *caller)
{
	unsigned long requested_size = size;

	BUG_ON(!in_task());
	size = ALIGN(size, 1ul << shift);
	if (!size)
		return nullptr;
	if (flags & VM_IOREMAP)
		align = ioremap_align(size);

	auto *area = static_cast<vm_struct *>(kzalloc(sizeof(vm_struct), gfp_mask & GFP_RECLAIM_MASK));
	if (!area)
		return nullptr;
	if (!(flags & VM_NO_GUARD))
		size += GUARD_SIZE;
	area->flags = flags;
	area->caller = caller;
	area->requested_size = requested_size;

	vmap_area *va = alloc_vmap_area(size, align, start, end, node, gfp_mask, 0, area);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}
	return area;
}

vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, VMALLOC_START, VMALLOC_END,
				  NUMA_NO_NODE, GFP_KERNEL, __builtin_return_address(0));
}

vm_struct *find_vm_area(const void *addr)
{
	vmap_area *va = find_vmap_area(reinterpret_cast<unsigned long>(addr));
	return va ? va->vm : nullptr;
}

vm_struct *remove_vm_area(const void *addr)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);

	if (WARN(a & (PAGE_SIZE - 1), "Trying to vfree() bad address (%p)\n", addr))
		return nullptr;
	// Areas without a record (vm_map_ram's) stay where they are: taking one
	// out here would lose it, or a whole block, for good.
	vmap_area *va = find_unlink_vmap_area_if(a, [](const vmap_area *v) { return v->vm != nullptr; });
	if (!va)
		return nullptr;
	vm_struct *vm = va->vm;

	flush_cache_vunmap_hook();
	vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
	return vm;
}

void free_vm_area(vm_struct *area)
{
	vm_struct *ret = remove_vm_area(area->addr);

	BUG_ON(ret != area);
	kfree(area);
}

void vfree_atomic(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	vfree_deferred *p = this_cpu_ptr(&vfree_deferred_lists);
	// The freed memory's first word becomes the list link.
	if (llist_add(static_cast<lockless_list_node *>(const_cast<void *>(addr)), &p->list))
		queue_work_on(static_cast<int>(smp_processor_id()), system_percpu_wq, &p->wq);
}

void vfree(const void *addr)
{
	if (!in_task() && !in_nmi()) {
		vfree_atomic(addr);
		return;
	}
	BUG_ON(in_nmi());
	if (!addr)
		return;
	vm_struct *vm = remove_vm_area(addr);
	if (!vm) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}
	if (vm->flags & VM_FLUSH_RESET_PERMS)
		vm_reset_perms(vm);
	for (unsigned int i = 0; i < vm->nr_pages; i++) {
		page *p = vm->pages[i];

		BUG_ON(!p);
		__free_page(p);
		cond_resched();
	}
	if (!(vm->flags & VM_MAP_PUT_PAGES))
		atomic_long_sub(vm->nr_pages, &nr_vmalloc_pages);
	kvfree(vm->pages);
	kfree(vm);
}

void vunmap(const void *addr)
{
	BUG_ON(!in_task());
	if (!addr)
		return;
	vm_struct *vm = remove_vm_area(addr);
	if (!vm) {
		WARN(1, KERN_ERR "Trying to vunmap() nonexistent vm area (%p)\n", addr);
		return;
	}
	kfree(vm);
}

void *vmap(page **pages, unsigned int count, unsigned long flags, u32 prot)
{
	if (WARN_ON_ONCE(flags & VM_FLUSH_RESET_PERMS))
		return nullptr;
	if (WARN_ON_ONCE(flags & VM_NO_GUARD))
		flags &= ~VM_NO_GUARD;
	if (count > total_ram_pages())
		return nullptr;

	unsigned long size = static_cast<unsigned long>(count) << PAGE_SHIFT;
	vm_struct *area = __get_vm_area_node(size, 1, PAGE_SHIFT, flags, VMALLOC_START,
					     VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
					     __builtin_return_address(0));
	if (!area)
		return nullptr;
	unsigned long addr = reinterpret_cast<unsigned long>(area->addr);
	if (vmap_pages_range_noflush(addr, addr + size, prot, pages, PAGE_SHIFT) < 0) {
		vunmap(area->addr);
		return nullptr;
	}
	flush_cache_vmap_hook();
	if (flags & VM_MAP_PUT_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return area->addr;
}

void *__vmalloc_node_range_noprof(unsigned long size, unsigned long align, unsigned long start,
				  unsigned long end, gfp_t gfp_mask, u32 prot,
				  unsigned long vm_flags, int node, const void *caller)
{
	unsigned long real_size = size;

	if (WARN_ON_ONCE(!size))
		return nullptr;
	if ((size >> PAGE_SHIFT) > total_ram_pages()) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, exceeds total pages", real_size);
		return nullptr;
	}
	for (;;) {
		vm_struct *area = __get_vm_area_node(real_size, align, PAGE_SHIFT,
						     VM_ALLOC | VM_UNINITIALIZED | vm_flags, start, end,
						     node, gfp_mask, caller);
		if (area) {
			void *ret = __vmalloc_area_node(area, gfp_mask, prot, PAGE_SHIFT, node);
			if (!ret)
				return nullptr;
			// Only now does the area show in the vmallocinfo view.
			__atomic_and_fetch(&area->flags, ~VM_UNINITIALIZED, __ATOMIC_RELEASE);
			return ret;
		}
		bool nofail = gfp_mask & __GFP_NOFAIL;
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, vm_struct allocation failed%s",
			   real_size, nofail ? ". Retrying." : "");
		if (!nofail)
			return nullptr;
		schedule_timeout(1);
	}
}

void *__vmalloc_node_noprof(unsigned long size, unsigned long align, gfp_t gfp_mask, int node,
			    const void *caller)
{
	return __vmalloc_node_range_noprof(size, align, VMALLOC_START, VMALLOC_END, gfp_mask,
					   pgprot_kernel(), 0, node, caller);
}

void *vmalloc_noprof(unsigned long size)
{
	return __vmalloc_node_noprof(size, 1, GFP_KERNEL, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vzalloc_noprof(unsigned long size)
{
	return __vmalloc_node_noprof(size, 1, GFP_KERNEL | __GFP_ZERO, NUMA_NO_NODE,
				     __builtin_return_address(0));
}

void *vmalloc_user_noprof(unsigned long size)
{
	return __vmalloc_node_range_noprof(size, 0x40000, VMALLOC_START, VMALLOC_END,
					   GFP_KERNEL | __GFP_ZERO, pgprot_kernel(), VM_USERMAP,
					   NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_32_noprof(unsigned long size)
{
	return __vmalloc_node_noprof(size, 1, GFP_KERNEL | GFP_DMA32, NUMA_NO_NODE,
				     __builtin_return_address(0));
}

void *vmalloc_32_user_noprof(unsigned long size)
{
	return __vmalloc_node_range_noprof(size, 0x40000, VMALLOC_START, VMALLOC_END,
					   GFP_KERNEL | GFP_DMA32 | __GFP_ZERO, pgprot_kernel(),
					   VM_USERMAP, NUMA_NO_NODE, __builtin_return_address(0));
}

void *__vmalloc_noprof(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node_noprof(size, 1, gfp_mask, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_node_noprof(unsigned long size, int node)
{
	return __vmalloc_node_noprof(size, 1, GFP_KERNEL, node, __builtin_return_address(0));
}

void *vzalloc_node_noprof(unsigned long size, int node)
{
	return __vmalloc_node_noprof(size, 1, GFP_KERNEL | __GFP_ZERO, node,
				     __builtin_return_address(0));
}

void *vmalloc_huge_node_noprof(unsigned long size, gfp_t gfp_mask, int node)
{
	return __vmalloc_node_range_noprof(size, 1, VMALLOC_START, VMALLOC_END, gfp_mask,
					   pgprot_kernel(), VM_ALLOW_HUGE_VMAP, node,
					   __builtin_return_address(0));
}

void *vrealloc_node_align_noprof(const void *p, size_t size, unsigned long align, gfp_t flags,
				 int nid)
{
	vm_struct *vm = nullptr;
	size_t alloced_size = 0, old_size = 0;

	if (!size) {
		vfree(p);
		return nullptr;
	}
	if (p) {
		vm = find_vm_area(p);
		if (!vm) {
			WARN(1, "Trying to vrealloc() nonexistent vm area (%p)\n", p);
			return nullptr;
		}
		alloced_size = get_vm_area_size(vm);
		old_size = vm->requested_size;
		if (WARN(alloced_size < old_size, "vrealloc() has mismatched area vs requested sizes (%p)\n", p))
			return nullptr;
		if (WARN(reinterpret_cast<unsigned long>(p) & (align - 1),
			 "will not reallocate with a bigger alignment (0x%lx)\n", align))
			return nullptr;
		// Every page lives on node 0.
		if (!((flags & __GFP_THISNODE) && nid != NUMA_NO_NODE && nid != 0)) {
			if (size <= old_size) {
				if ((flags & __GFP_ZERO) || init_on_free || init_on_alloc)
					memset(const_cast<char *>(static_cast<const char *>(p)) + size, 0,
					       old_size - size);
				vm->requested_size = size;
				return const_cast<void *>(p);
			}
			if (size <= alloced_size) {
				vm->requested_size = size;
				return const_cast<void *>(p);
			}
		}
	}
	void *n = __vmalloc_node_noprof(size, align, flags, nid, __builtin_return_address(0));
	if (!n)
		return nullptr;
	if (p) {
		memcpy(n, p, min(old_size, size));
		vfree(p);
	}
	return n;
}

unsigned long vmalloc_nr_pages() { return static_cast<unsigned long>(atomic_long_read(&nr_vmalloc_pages)); }

bool vmalloc_dump_obj(void *object)
{
	unsigned long addr = ALIGN(reinterpret_cast<unsigned long>(object), PAGE_SIZE);
	vmap_node *vn = addr_to_node(addr);

	if (!spin_trylock(&vn->busy.lock))
		return false;
	vmap_area *va = nullptr;
	for (rb_node *n = vn->busy.root.node; n;) {
		vmap_area *t = container_of(n, &vmap_area::rb_node);

		if (addr < t->va_start) {
			n = n->left;
		} else if (addr >= t->va_end) {
			n = n->right;
		} else {
			va = t;
			break;
		}
	}
	if (!va || !va->vm) {
		spin_unlock(&vn->busy.lock);
		return false;
	}
	vm_struct *vm = va->vm;
	unsigned int nr_pages = vm->nr_pages;
	unsigned long start = reinterpret_cast<unsigned long>(vm->addr);
	const void *caller = vm->caller;
	spin_unlock(&vn->busy.lock);
	pr_cont(" %u-page vmalloc region starting at %#lx allocated at %pS\n", nr_pages, start, caller);
	return true;
}

namespace {

struct info_buf {
	char *buf;
	size_t size;
	size_t len;
};

__printf(2, 3) void info_printf(info_buf *b, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	size_t room = b->len < b->size ? b->size - b->len : 0;
	int n = vsnprintf(room ? b->buf + b->len : nullptr, room, fmt, args);
	va_end(args);
	b->len += static_cast<size_t>(n);
}

void show_vmalloc_area(info_buf *b, const vmap_area *va)
{
	const vm_struct *v = va->vm;

	if (!v) {
		if (va->flags & VMAP_RAM)
			info_printf(b, "0x%pK-0x%pK %7ld vm_map_ram\n", reinterpret_cast<void *>(va->va_start),
				    reinterpret_cast<void *>(va->va_end), static_cast<long>(va_size(va)));
		return;
	}
	if (__atomic_load_n(&v->flags, __ATOMIC_ACQUIRE) & VM_UNINITIALIZED)
		return;
	info_printf(b, "0x%pK-0x%pK %7ld", v->addr,
		    reinterpret_cast<void *>(reinterpret_cast<unsigned long>(v->addr) + v->size),
		    static_cast<long>(v->size));
	if (v->caller)
		info_printf(b, " %pS", v->caller);
	if (v->nr_pages)
		info_printf(b, " pages=%d", static_cast<int>(v->nr_pages));
	if (v->phys_addr)
		info_printf(b, " phys=%pa", &v->phys_addr);
	if (v->flags & VM_IOREMAP)
		info_printf(b, " ioremap");
	if (v->flags & VM_SPARSE)
		info_printf(b, " sparse");
	if (v->flags & VM_ALLOC)
		info_printf(b, " vmalloc");
	if (v->flags & VM_MAP)
		info_printf(b, " vmap");
	if (v->flags & VM_USERMAP)
		info_printf(b, " user");
	if (v->flags & VM_DMA_COHERENT)
		info_printf(b, " dma-coherent");
	if (is_vmalloc_pages_array(v))
		info_printf(b, " vpages");
	info_printf(b, "\n");
}

} // namespace

size_t vmalloc_info_format(char *buf, size_t size)
{
	info_buf b = { buf, size, 0 };

	if (size)
		buf[0] = '\0';
	for (unsigned int i = 0; i < nr_vmap_nodes; i++) {
		vmap_node *vn = &vmap_nodes[i];

		spin_lock(&vn->busy.lock);
		for (vmap_area *va : list_entries<&vmap_area::list>(&vn->busy.head))
			show_vmalloc_area(&b, va);
		spin_unlock(&vn->busy.lock);
	}
	for (unsigned int i = 0; i < nr_vmap_nodes; i++) {
		vmap_node *vn = &vmap_nodes[i];

		spin_lock(&vn->lazy.lock);
		for (vmap_area *va : list_entries<&vmap_area::list>(&vn->lazy.head))
			info_printf(&b, "0x%pK-0x%pK %7ld unpurged vm_area\n",
				    reinterpret_cast<void *>(va->va_start),
				    reinterpret_cast<void *>(va->va_end), static_cast<long>(va_size(va)));
		spin_unlock(&vn->lazy.lock);
	}
	return b.len;
}

void vm_area_add_early(vm_struct *vm)
{
	vm_struct *tmp, **p;

	BUG_ON(vmap_initialized);
	for (p = &vmlist; (tmp = *p) != nullptr; p = &tmp->next) {
		unsigned long a = reinterpret_cast<unsigned long>(vm->addr);
		unsigned long t = reinterpret_cast<unsigned long>(tmp->addr);

		if (t >= a) {
			BUG_ON(t < a + vm->size);
			break;
		}
		BUG_ON(t + tmp->size > a);
	}
	vm->next = *p;
	*p = vm;
}

void vm_area_register_early(vm_struct *vm, size_t align)
{
	unsigned long addr = ALIGN(VMALLOC_START, static_cast<unsigned long>(align));
	vm_struct *cur, **p;

	BUG_ON(vmap_initialized);
	for (p = &vmlist; (cur = *p) != nullptr; p = &cur->next) {
		unsigned long c = reinterpret_cast<unsigned long>(cur->addr);

		// An area below the candidate only pushes it up (the difference
		// would wrap and pass for a huge gap).
		if (c >= addr && c - addr >= vm->size)
			break;
		addr = max(addr, ALIGN(c + cur->size, static_cast<unsigned long>(align)));
	}
	BUG_ON(addr > VMALLOC_END - vm->size);
	vm->addr = reinterpret_cast<void *>(addr);
	vm->next = *p;
	*p = vm;
}

void vmalloc_init()
{
	vmap_area_cachep = kmem_cache_create("vmap_area", sizeof(vmap_area), alignof(vmap_area),
					     SLAB_PANIC, nullptr);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		vfree_deferred *p = per_cpu_ptr(&vfree_deferred_lists, cpu);

		init_llist_head(&p->list);
		INIT_WORK(&p->wq, delayed_vfree_work);
	}
	vmap_block_init();
	vmap_nodes_init();
	vmap_init_free_space(vmlist);
	vmap_initialized = true;
	vmap_node_shrinker_init();
}

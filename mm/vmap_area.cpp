// Kernel virtual areas: ranges of the address space handed out for mappings.
// Free ranges live in an address-ordered tree whose nodes also know the largest
// free range below them, so the lowest fit is one walk down the tree. Released
// ranges wait in a lazy tree with their stale translations until enough pages
// have piled up; then one TLB flush covers them all.
#include "internal.h"
#include "vmalloc_internal.h"

#include <arch/tlbflush.h>
#include <vorna/atomic.h>
#include <vorna/bitops.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/printk.h>
#include <vorna/ratelimit.h>
#include <vorna/rbtree_augmented.h>
#include <vorna/sched.h>
#include <vorna/shrinker.h>
#include <vorna/slab.h>
#include <vorna/workqueue.h>

vmap_node vmap_nodes[1];
unsigned int nr_vmap_nodes = 1;
bool vmap_initialized;
kmem_cache *vmap_area_cachep;
DEFINE_MUTEX(vmap_purge_lock);

namespace {

DEFINE_SPINLOCK(free_vmap_area_lock);
rb_root free_vmap_area_root = RB_ROOT;
list_head free_vmap_area_list = LIST_HEAD_INIT(free_vmap_area_list);

// Pages of all lazy trees.
atomic_long_t vmap_lazy_nr;
// One spare record per CPU, so a split under the free-space lock rarely allocates.
DEFINE_PER_CPU(vmap_area *, ne_fit_preload_node);
BLOCKING_NOTIFIER_HEAD(vmap_notify_list);
shrinker *vmap_node_shrinker;

void drain_vmap_area_work(work_item *work);
work_item drain_vmap_work = { WORK_DATA_INIT, LIST_HEAD_INIT(drain_vmap_work.entry), drain_vmap_area_work };

vmap_area *rb_va(rb_node *n) { return n ? container_of(n, &vmap_area::rb_node) : nullptr; }

unsigned long get_subtree_max_size(rb_node *n) { return n ? rb_va(n)->subtree_max_size : 0; }

unsigned long compute_subtree_max_size(vmap_area *va)
{
	return max(va_size(va), max(get_subtree_max_size(va->rb_node.left),
				    get_subtree_max_size(va->rb_node.right)));
}

void free_va_propagate(rb_node *node, rb_node *stop)
{
	while (node != stop) {
		vmap_area *va = rb_va(node);
		unsigned long v = compute_subtree_max_size(va);

		if (va->subtree_max_size == v)
			break;
		va->subtree_max_size = v;
		node = rb_parent(node);
	}
}

void free_va_copy(rb_node *old_node, rb_node *new_node)
{
	rb_va(new_node)->subtree_max_size = rb_va(old_node)->subtree_max_size;
}

void free_vmap_area_rb_augment_cb_rotate(rb_node *old_node, rb_node *new_node)
{
	rb_va(new_node)->subtree_max_size = rb_va(old_node)->subtree_max_size;
	rb_va(old_node)->subtree_max_size = compute_subtree_max_size(rb_va(old_node));
}

const rb_augment_callbacks free_vmap_area_rb_augment_cb = {
	free_va_propagate, free_va_copy, free_vmap_area_rb_augment_cb_rotate,
};

// Brings largest_free up to date from va towards the root, stopping once a
// value no longer changes.
void augment_tree_propagate_from(vmap_area *va) { free_va_propagate(&va->rb_node, nullptr); }

// Where va goes in root; null (after a warning) when it overlaps a range there.
rb_node **find_va_links(vmap_area *va, rb_root *root, rb_node **parent)
{
	rb_node **link = &root->node;

	*parent = nullptr;
	while (*link) {
		vmap_area *tmp = rb_va(*link);

		*parent = *link;
		if (va->va_end <= tmp->va_start) {
			link = &(*link)->left;
		} else if (va->va_start >= tmp->va_end) {
			link = &(*link)->right;
		} else {
			WARN(1, "vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->va_start,
			     va->va_end, tmp->va_start, tmp->va_end);
			return nullptr;
		}
	}
	return link;
}

// The list entry va's link goes after: its in-order predecessor, or the head.
list_head *va_list_prev(rb_node *parent, rb_node **link, list_head *head)
{
	if (!parent)
		return head;
	vmap_area *p = rb_va(parent);
	return link == &parent->right ? &p->list : p->list.prev;
}

void link_va(vmap_area *va, rb_root *root, rb_node *parent, rb_node **link, list_head *head,
	     bool augment)
{
	list_head *prev = va_list_prev(parent, link, head);

	rb_link_node(&va->rb_node, parent, link);
	if (augment) {
		va->subtree_max_size = va_size(va);
		if (parent)
			free_va_propagate(parent, nullptr);
		rb_insert_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	} else {
		rb_insert_color(&va->rb_node, root);
	}
	list_add(&va->list, prev);
}

void unlink_va(vmap_area *va, rb_root *root, bool augment)
{
	if (WARN_ON(rb_node_is_empty(&va->rb_node)))
		return;
	if (augment)
		rb_erase_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	else
		rb_erase(&va->rb_node, root);
	list_del_init(&va->list);
	rb_clear_node(&va->rb_node);
}

void insert_vmap_area_augment(vmap_area *va, rb_root *root, list_head *head)
{
	rb_node *parent;
	rb_node **link = find_va_links(va, root, &parent);

	if (link)
		link_va(va, root, parent, link, head, true);
}

// Adds va to the free space, merged with the ranges it touches. Returns the
// range that holds it, or null when it overlapped (the record is then freed).
vmap_area *merge_or_add_vmap_area_augment(vmap_area *va, rb_root *root, list_head *head)
{
	rb_node *parent;
	rb_node **link = find_va_links(va, root, &parent);

	if (!link) {
		kmem_cache_free(vmap_area_cachep, va);
		return nullptr;
	}
	list_head *prev_link = va_list_prev(parent, link, head);
	list_head *next_link = prev_link->next;
	bool merged = false;

	if (next_link != head) {
		vmap_area *next = list_entry(next_link, vmap_area, list);

		if (next->va_start == va->va_end) {
			next->va_start = va->va_start;
			kmem_cache_free(vmap_area_cachep, va);
			va = next;
			merged = true;
		}
	}
	if (prev_link != head) {
		vmap_area *prev = list_entry(prev_link, vmap_area, list);

		if (prev->va_end == va->va_start) {
			// Two records become one: the one that goes leaves the tree first,
			// so the subtree values stay exact.
			if (merged)
				unlink_va(va, root, true);
			prev->va_end = va->va_end;
			if (!merged)
				INIT_LIST_HEAD(&va->list);
			kmem_cache_free(vmap_area_cachep, va);
			va = prev;
			merged = true;
		}
	}
	if (merged)
		augment_tree_propagate_from(va);
	else
		link_va(va, root, parent, link, head, true);
	return va;
}

bool is_within_this_va(vmap_area *va, unsigned long size, unsigned long align, unsigned long vstart)
{
	unsigned long nva_start_addr = va->va_start > vstart ? ALIGN(va->va_start, align)
							     : ALIGN(vstart, align);

	if (nva_start_addr + size < nva_start_addr || nva_start_addr < vstart)
		return false;
	return nva_start_addr + size <= va->va_end;
}

// The free range that yields the lowest suitable address.
vmap_area *find_vmap_lowest_match(rb_root *root, unsigned long size, unsigned long align,
				  unsigned long vstart, bool adjust_search_size)
{
	unsigned long length = adjust_search_size ? size + align - 1 : size;
	rb_node *node = root->node;

	while (node) {
		vmap_area *va = rb_va(node);

		if (get_subtree_max_size(node->left) >= length && vstart < va->va_start) {
			node = node->left;
			continue;
		}
		if (is_within_this_va(va, size, align, vstart))
			return va;
		if (get_subtree_max_size(node->right) >= length) {
			node = node->right;
			continue;
		}
		// Climb; the left sides already searched are fenced off by vstart.
		while ((node = rb_parent(node))) {
			va = rb_va(node);
			if (is_within_this_va(va, size, align, vstart))
				return va;
			if (get_subtree_max_size(node->right) >= length && vstart <= va->va_start) {
				vstart = va->va_start + 1;
				node = node->right;
				break;
			}
		}
	}
	return nullptr;
}

vmap_area *take_spare_record()
{
	vmap_area **slot = this_cpu_ptr(&ne_fit_preload_node);
	return __atomic_exchange_n(slot, static_cast<vmap_area *>(nullptr), __ATOMIC_RELAXED);
}

// Cuts [nva_start_addr, + size) out of the free range va; 0 or a negative error.
int va_clip(rb_root *root, list_head *head, vmap_area *va, unsigned long nva_start_addr,
	    unsigned long size)
{
	vmap_area *lva = nullptr;

	if (nva_start_addr < va->va_start || nva_start_addr + size > va->va_end) {
		WARN_ON_ONCE(1);
		return -EINVAL;
	}
	if (va->va_start == nva_start_addr && va->va_end == nva_start_addr + size) {
		unlink_va(va, root, true);
		kmem_cache_free(vmap_area_cachep, va);
		return 0;
	}
	if (va->va_start == nva_start_addr) {
		va->va_start += size;
	} else if (va->va_end == nva_start_addr + size) {
		va->va_end = nva_start_addr;
	} else {
		lva = take_spare_record();
		if (!lva)
			lva = static_cast<vmap_area *>(kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT));
		if (!lva) {
			WARN_ON_ONCE(1);
			return -ENOMEM;
		}
		lva->va_start = va->va_start;
		lva->va_end = nva_start_addr;
		lva->flags = 0;
		va->va_start = nva_start_addr + size;
	}
	augment_tree_propagate_from(va);
	if (lva)
		insert_vmap_area_augment(lva, root, head);
	return 0;
}

unsigned long va_alloc(vmap_area *va, rb_root *root, list_head *head, unsigned long size,
		       unsigned long align, unsigned long vstart, unsigned long vend)
{
	unsigned long nva_start_addr = va->va_start > vstart ? ALIGN(va->va_start, align)
							     : ALIGN(vstart, align);

	if (nva_start_addr + size > vend)
		return static_cast<unsigned long>(-ERANGE);
	int ret = va_clip(root, head, va, nva_start_addr, size);
	if (ret)
		return static_cast<unsigned long>(ret);
	return nva_start_addr;
}

unsigned long __alloc_vmap_area(rb_root *root, list_head *head, unsigned long size,
				unsigned long align, unsigned long vstart, unsigned long vend)
{
	// Page alignment costs nothing, and an exact window cannot afford slack.
	bool adjust_search_size = align > PAGE_SIZE && vend - vstart != size;
	vmap_area *va = find_vmap_lowest_match(root, size, align, vstart, adjust_search_size);

	if (!va)
		return static_cast<unsigned long>(-ENOENT);
	return va_alloc(va, root, head, size, align, vstart, vend);
}

// Takes lock, with this CPU's spare record filled when it can be.
void preload_this_cpu_lock(spinlock_t *lock, gfp_t gfp_mask)
{
	vmap_area *va = nullptr;

	if (!*this_cpu_ptr(&ne_fit_preload_node))
		va = static_cast<vmap_area *>(kmem_cache_alloc(vmap_area_cachep, gfp_mask));
	spin_lock(lock);
	if (va) {
		vmap_area *expected = nullptr;

		if (!__atomic_compare_exchange_n(this_cpu_ptr(&ne_fit_preload_node), &expected, va,
						 false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
			kmem_cache_free(vmap_area_cachep, va);
	}
}

vmap_area *__find_vmap_area(unsigned long addr, rb_root *root)
{
	rb_node *n = root->node;

	while (n) {
		vmap_area *va = rb_va(n);

		if (addr < va->va_start)
			n = n->left;
		else if (addr >= va->va_end)
			n = n->right;
		else
			return va;
	}
	return nullptr;
}

void purge_vmap_node(vmap_node *vn)
{
	unsigned long nr_purged_areas = 0, nr_purged_pages = 0;
	LIST_HEAD(local_list);

	vn->nr_purged = 0;
	for (vmap_area *va : list_entries<&vmap_area::list>(&vn->purge_list)) {
		list_del_init(&va->list);
		nr_purged_pages += va_size(va) >> PAGE_SHIFT;
		nr_purged_areas++;
		list_add_tail(&va->list, &local_list);
	}
	atomic_long_sub(static_cast<long>(nr_purged_pages), &vmap_lazy_nr);
	reclaim_list_global(&local_list);
	vn->nr_purged = nr_purged_areas;
}

bool purge_lock_held_by_me()
{
	unsigned long owner = static_cast<unsigned long>(atomic_long_read(&vmap_purge_lock.owner));

	return (owner & ~MUTEX_FLAGS) == reinterpret_cast<unsigned long>(get_current());
}

void drain_vmap_area_work(work_item *)
{
	// A drain can be started by a free made under the purge mutex (a block
	// freed by an alias flush or a reclaim). The holder purges before it lets
	// the mutex go, so there is nothing left to do, and waiting would never end.
	if (purge_lock_held_by_me())
		return;
	mutex_lock(&vmap_purge_lock);
	__purge_vmap_area_lazy(VMAP_SPACE_END, 0, false);
	mutex_unlock(&vmap_purge_lock);
}

// The free range holding addr, or the nearest one below it.
vmap_area *pvm_find_va_enclose_addr(unsigned long addr)
{
	rb_node *n = free_vmap_area_root.node;
	vmap_area *va = nullptr;

	while (n) {
		vmap_area *tmp = rb_va(n);

		if (tmp->va_start <= addr) {
			va = tmp;
			if (tmp->va_end >= addr)
				break;
			n = n->right;
		} else {
			n = n->left;
		}
	}
	return va;
}

// The highest aligned end usable at or below *va, walking down the free list;
// *va becomes the range that offers it (null and 0 when none is left).
unsigned long pvm_determine_end_from_reverse(vmap_area **va, unsigned long align)
{
	unsigned long vmalloc_end = VMALLOC_END & ~(align - 1);

	for (list_head *pos = *va ? &(*va)->list : &free_vmap_area_list;
	     pos != &free_vmap_area_list; pos = pos->prev) {
		*va = list_entry(pos, vmap_area, list);
		unsigned long addr = min((*va)->va_end & ~(align - 1), vmalloc_end);
		if ((*va)->va_start < addr)
			return addr;
	}
	*va = nullptr;
	return 0;
}

} // namespace

vmap_node *addr_to_node(unsigned long addr)
{
	// The zone size is 1: the node is the address modulo the node count.
	return &vmap_nodes[addr % nr_vmap_nodes];
}

unsigned long lazy_max_pages()
{
	unsigned int cpus = num_online_cpus();
	unsigned int bits = cpus ? __fls(cpus) + 1 : 0;

	return bits * ((32ul << 20) >> PAGE_SHIFT);
}

unsigned long vmap_lazy_pages() { return static_cast<unsigned long>(atomic_long_read(&vmap_lazy_nr)); }

void insert_vmap_area(vmap_area *va, rb_root *root, list_head *head)
{
	rb_node *parent;
	rb_node **link = find_va_links(va, root, &parent);

	if (link)
		link_va(va, root, parent, link, head, false);
}

void reclaim_list_global(list_head *head)
{
	if (list_empty(head))
		return;
	spin_lock(&free_vmap_area_lock);
	for (vmap_area *va : list_entries<&vmap_area::list>(head)) {
		list_del_init(&va->list);
		merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list);
	}
	spin_unlock(&free_vmap_area_lock);
}

void setup_vmalloc_vm(vm_struct *vm, vmap_area *va, unsigned long flags, const void *caller)
{
	vm->flags = flags;
	vm->addr = reinterpret_cast<void *>(va->va_start);
	vm->size = va_size(va);
	vm->requested_size = va_size(va);
	vm->caller = caller;
	va->vm = vm;
}

vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
			   unsigned long vend, int node, gfp_t gfp_mask, unsigned long va_flags,
			   vm_struct *vm)
{
	bool purged = false;
	unsigned long addr;

	if (!size || (size & (PAGE_SIZE - 1)) || !align || (align & (align - 1)))
		return ERR_PTR<vmap_area>(-EINVAL);
	if (!vmap_initialized)
		return ERR_PTR<vmap_area>(-EBUSY);

	gfp_mask &= GFP_RECLAIM_MASK;
	auto *va = static_cast<vmap_area *>(kmem_cache_alloc(vmap_area_cachep, gfp_mask));
	if (!va)
		return ERR_PTR<vmap_area>(-ENOMEM);
	INIT_LIST_HEAD(&va->list);
	rb_clear_node(&va->rb_node);

retry:
	preload_this_cpu_lock(&free_vmap_area_lock, gfp_mask);
	addr = __alloc_vmap_area(&free_vmap_area_root, &free_vmap_area_list, size, align, vstart, vend);
	spin_unlock(&free_vmap_area_lock);
	cond_resched();

	if (IS_ERR_VALUE(addr)) {
		if (!purged) {
			reclaim_and_purge_vmap_areas();
			purged = true;
			goto retry;
		}
		unsigned long freed = 0;
		blocking_notifier_call_chain(&vmap_notify_list, 0, &freed);
		if (freed > 0) {
			purged = false;
			goto retry;
		}
		static DEFINE_RATELIMIT_STATE(alloc_rs, 5 * HZ, 10);
		if (!(gfp_mask & __GFP_NOWARN) && __ratelimit(&alloc_rs))
			pr_warn("vmalloc_node_range for size %lu failed: Address range restricted to %#lx - %#lx\n",
				size, vstart, vend);
		kmem_cache_free(vmap_area_cachep, va);
		return ERR_PTR<vmap_area>(-EBUSY);
	}

	va->va_start = addr;
	va->va_end = addr + size;
	va->vm = nullptr;
	va->flags = va_flags;
	if (vm) {
		vm->addr = reinterpret_cast<void *>(addr);
		vm->size = size;
		va->vm = vm;
	}
	vmap_node *vn = addr_to_node(va->va_start);
	spin_lock(&vn->busy.lock);
	insert_vmap_area(va, &vn->busy.root, &vn->busy.head);
	spin_unlock(&vn->busy.lock);

	BUG_ON(va->va_start & (align - 1));
	BUG_ON(va->va_start < vstart);
	BUG_ON(va->va_end > vend);
	return va;
}

vmap_area *find_vmap_area(unsigned long addr)
{
	if (!vmap_initialized)
		return nullptr;
	// Start at the address's node, then try the others going down.
	unsigned int i = static_cast<unsigned int>(addr_to_node(addr) - vmap_nodes), j = i;
	do {
		vmap_node *vn = &vmap_nodes[i];

		spin_lock(&vn->busy.lock);
		vmap_area *va = __find_vmap_area(addr, &vn->busy.root);
		spin_unlock(&vn->busy.lock);
		if (va)
			return va;
		i = (i + nr_vmap_nodes - 1) % nr_vmap_nodes;
	} while (i != j);
	return nullptr;
}

vmap_area *find_unlink_vmap_area_if(unsigned long addr, bool (*owned)(const vmap_area *))
{
	if (!vmap_initialized)
		return nullptr;
	unsigned int i = static_cast<unsigned int>(addr_to_node(addr) - vmap_nodes), j = i;
	do {
		vmap_node *vn = &vmap_nodes[i];

		spin_lock(&vn->busy.lock);
		vmap_area *va = __find_vmap_area(addr, &vn->busy.root);
		bool take = va && (!owned || owned(va));
		if (take)
			unlink_va(va, &vn->busy.root, false);
		spin_unlock(&vn->busy.lock);
		if (va)
			return take ? va : nullptr;
		i = (i + nr_vmap_nodes - 1) % nr_vmap_nodes;
	} while (i != j);
	return nullptr;
}

vmap_area *find_unlink_vmap_area(unsigned long addr)
{
	return find_unlink_vmap_area_if(addr, nullptr);
}

void free_vmap_area_noflush(vmap_area *va)
{
	if (WARN_ON_ONCE(!list_empty(&va->list)))
		return;
	unsigned long va_start = va->va_start;
	unsigned long nr_lazy = static_cast<unsigned long>(
		atomic_long_add_return(static_cast<long>(va_size(va) >> PAGE_SHIFT), &vmap_lazy_nr));
	vmap_node *vn = addr_to_node(va_start);

	spin_lock(&vn->lazy.lock);
	insert_vmap_area(va, &vn->lazy.root, &vn->lazy.head);
	spin_unlock(&vn->lazy.lock);

	// Never purge here: the drain runs later, in a worker.
	if (nr_lazy > lazy_max_pages())
		queue_work_on(WORK_CPU_UNBOUND, system_percpu_wq, &drain_vmap_work);
}

bool __purge_vmap_area_lazy(unsigned long start, unsigned long end, bool full_pool_decay)
{
	unsigned long nr_purged_areas = 0;
	bool any = false;

	for (unsigned int i = 0; i < nr_vmap_nodes; i++) {
		vmap_node *vn = &vmap_nodes[i];

		INIT_LIST_HEAD(&vn->purge_list);
		if (rb_root_is_empty(&vn->lazy.root))
			continue;
		spin_lock(&vn->lazy.lock);
		WRITE_ONCE(vn->lazy.root.node, nullptr);
		list_replace_init(&vn->lazy.head, &vn->purge_list);
		spin_unlock(&vn->lazy.lock);

		start = min(start, list_first_entry(&vn->purge_list, vmap_area, list)->va_start);
		end = max(end, list_last_entry(&vn->purge_list, vmap_area, list)->va_end);
		any = true;
	}
	if (!any)
		return false;

	// One flush for every stale translation of every purged area.
	flush_tlb_kernel_range(start, end);

	// With a single node the purge runs here; a worker would only add a wait.
	for (unsigned int i = 0; i < nr_vmap_nodes; i++) {
		vmap_node *vn = &vmap_nodes[i];

		if (list_empty(&vn->purge_list))
			continue;
		purge_vmap_node(vn);
		nr_purged_areas += vn->nr_purged;
	}
	return nr_purged_areas > 0;
}

void reclaim_and_purge_vmap_areas()
{
	mutex_lock(&vmap_purge_lock);
	purge_fragmented_blocks_allcpus();
	__purge_vmap_area_lazy(VMAP_SPACE_END, 0, true);
	mutex_unlock(&vmap_purge_lock);
}

int register_vmap_purge_notifier(notifier_entry *nb)
{
	return blocking_notifier_chain_register(&vmap_notify_list, nb);
}

int unregister_vmap_purge_notifier(notifier_entry *nb)
{
	return blocking_notifier_chain_unregister(&vmap_notify_list, nb);
}

// The size pools only ever fill when there is more than one node; with the one
// node here they stay empty, so the shrinker finds nothing to give back.
unsigned long vmap_node_shrink_count(shrinker *, shrink_request *)
{
	return SHRINK_EMPTY;
}

unsigned long vmap_node_shrink_scan(shrinker *, shrink_request *)
{
	// Decaying the (empty) pools is serialised with the purges.
	mutex_lock(&vmap_purge_lock);
	mutex_unlock(&vmap_purge_lock);
	return SHRINK_STOP;
}

void vmap_node_shrinker_init()
{
	vmap_node_shrinker = shrinker_alloc(0, "vmap-node");
	if (!vmap_node_shrinker) {
		pr_err("Failed to allocate vmap-node shrinker!\n");
		return;
	}
	vmap_node_shrinker->count = vmap_node_shrink_count;
	vmap_node_shrinker->scan = vmap_node_shrink_scan;
	shrinker_register(vmap_node_shrinker);
}

void vmap_nodes_init()
{
	for (unsigned int i = 0; i < nr_vmap_nodes; i++) {
		vmap_node *vn = &vmap_nodes[i];

		vn->busy.root = RB_ROOT;
		INIT_LIST_HEAD(&vn->busy.head);
		spin_lock_init(&vn->busy.lock);
		vn->lazy.root = RB_ROOT;
		INIT_LIST_HEAD(&vn->lazy.head);
		spin_lock_init(&vn->lazy.lock);
		INIT_LIST_HEAD(&vn->purge_list);
		vn->nr_purged = 0;
	}
}

void vmap_init_free_space(vm_struct *early)
{
	unsigned long vmap_start = 1;

	for (vm_struct *busy = early; busy; busy = busy->next) {
		unsigned long busy_start = reinterpret_cast<unsigned long>(busy->addr);
		auto *va = static_cast<vmap_area *>(kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT));

		if (WARN_ON_ONCE(!va))
			continue;
		va->va_start = busy_start;
		va->va_end = busy_start + busy->size;
		INIT_LIST_HEAD(&va->list);
		va->vm = busy;
		vmap_node *vn = addr_to_node(va->va_start);
		insert_vmap_area(va, &vn->busy.root, &vn->busy.head);
	}
	for (vm_struct *busy = early; busy; busy = busy->next) {
		unsigned long busy_start = reinterpret_cast<unsigned long>(busy->addr);

		if (busy_start - vmap_start > 0) {
			auto *free = static_cast<vmap_area *>(kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT));
			if (!WARN_ON_ONCE(!free)) {
				free->va_start = vmap_start;
				free->va_end = busy_start;
				INIT_LIST_HEAD(&free->list);
				insert_vmap_area_augment(free, &free_vmap_area_root, &free_vmap_area_list);
			}
		}
		vmap_start = busy_start + busy->size;
	}
	if (VMAP_SPACE_END - vmap_start > 0) {
		auto *free = static_cast<vmap_area *>(kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT));
		if (!WARN_ON_ONCE(!free)) {
			free->va_start = vmap_start;
			free->va_end = VMAP_SPACE_END;
			INIT_LIST_HEAD(&free->list);
			insert_vmap_area_augment(free, &free_vmap_area_root, &free_vmap_area_list);
		}
	}
}

vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms,
			      size_t align)
{
	const unsigned long vmalloc_start = ALIGN(VMALLOC_START, static_cast<unsigned long>(align));
	const unsigned long vmalloc_end = VMALLOC_END & ~(align - 1);
	int area, last_area = 0, term_area;
	unsigned long base, start, end, last_end;
	bool purged = false;
	vmap_area **vas;
	vm_struct **vms;
	vmap_area *va;

	BUG_ON(!align || (align & (PAGE_SIZE - 1)) || (align & (align - 1)));
	for (area = 0; area < nr_vms; area++) {
		start = offsets[area];
		end = start + sizes[area];
		BUG_ON(offsets[area] & (align - 1));
		BUG_ON(sizes[area] & (align - 1));
		if (start > offsets[last_area])
			last_area = area;
		for (int area2 = area + 1; area2 < nr_vms; area2++) {
			unsigned long start2 = offsets[area2];
			unsigned long end2 = start2 + sizes[area2];

			BUG_ON(start2 < end && start < end2);
		}
	}
	last_end = offsets[last_area] + sizes[last_area];
	if (vmalloc_end - vmalloc_start < last_end) {
		WARN_ON(true);
		return nullptr;
	}

	vms = static_cast<vm_struct **>(kcalloc(nr_vms, sizeof(vms[0]), GFP_KERNEL));
	vas = static_cast<vmap_area **>(kcalloc(nr_vms, sizeof(vas[0]), GFP_KERNEL));
	if (!vas || !vms)
		goto err_free2;
	for (area = 0; area < nr_vms; area++) {
		vas[area] = static_cast<vmap_area *>(kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL));
		vms[area] = static_cast<vm_struct *>(kzalloc(sizeof(vm_struct), GFP_KERNEL));
		if (!vas[area] || !vms[area])
			goto err_free;
	}
retry:
	spin_lock(&free_vmap_area_lock);
	// Scan downwards from the top, the last area first.
	area = term_area = last_area;
	start = offsets[area];
	end = start + sizes[area];
	va = pvm_find_va_enclose_addr(vmalloc_end);
	base = pvm_determine_end_from_reverse(&va, align) - end;

	while (true) {
		if (base + last_end < vmalloc_start + last_end || !va)
			goto overflow;
		// This area's end lies above the range: move the base down.
		if (base + end > va->va_end) {
			base = pvm_determine_end_from_reverse(&va, align) - end;
			term_area = area;
			continue;
		}
		// This area's start lies below the range: try the range below.
		if (base + start < va->va_start) {
			va = rb_va(rb_prev(&va->rb_node));
			base = pvm_determine_end_from_reverse(&va, align) - end;
			term_area = area;
			continue;
		}
		area = (area + nr_vms - 1) % nr_vms;
		if (area == term_area)
			break;
		start = offsets[area];
		end = start + sizes[area];
		va = pvm_find_va_enclose_addr(base + end);
	}

	for (area = 0; area < nr_vms; area++) {
		start = base + offsets[area];
		unsigned long size = sizes[area];

		va = pvm_find_va_enclose_addr(start);
		if (WARN_ON_ONCE(!va))
			goto recovery;
		if (WARN_ON_ONCE(va_clip(&free_vmap_area_root, &free_vmap_area_list, va, start, size)))
			goto recovery;
		va = vas[area];
		va->va_start = start;
		va->va_end = start + size;
	}
	spin_unlock(&free_vmap_area_lock);

	for (area = 0; area < nr_vms; area++) {
		vmap_node *vn = addr_to_node(vas[area]->va_start);

		INIT_LIST_HEAD(&vas[area]->list);
		spin_lock(&vn->busy.lock);
		insert_vmap_area(vas[area], &vn->busy.root, &vn->busy.head);
		setup_vmalloc_vm(vms[area], vas[area], VM_ALLOC,
				 reinterpret_cast<const void *>(&pcpu_get_vm_areas));
		spin_unlock(&vn->busy.lock);
	}
	kfree(vas);
	return vms;

recovery:
	// Give back what was clipped; the records go with it.
	while (area--) {
		INIT_LIST_HEAD(&vas[area]->list);
		merge_or_add_vmap_area_augment(vas[area], &free_vmap_area_root, &free_vmap_area_list);
		vas[area] = nullptr;
	}
overflow:
	spin_unlock(&free_vmap_area_lock);
	if (!purged) {
		reclaim_and_purge_vmap_areas();
		purged = true;
		for (area = 0; area < nr_vms; area++) {
			if (vas[area])
				continue;
			vas[area] = static_cast<vmap_area *>(kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL));
			if (!vas[area])
				goto err_free;
		}
		goto retry;
	}
err_free:
	for (area = 0; area < nr_vms; area++) {
		if (vas[area])
			kmem_cache_free(vmap_area_cachep, vas[area]);
		kfree(vms[area]);
	}
err_free2:
	kfree(vas);
	kfree(vms);
	return nullptr;
}

void pcpu_free_vm_areas(vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}

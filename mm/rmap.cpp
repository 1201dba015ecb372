// The reverse map: anon_vma records and their chains, the two interval trees,
// and the map counts of folios.
#include "internal.h"
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rbtree_augmented.h>
#include <vorna/rcupdate.h>
#include <vorna/rmap.h>
#include <vorna/slab.h>
#include <vorna/spinlock.h>
#include <vorna/swap.h>

// Interval trees: a red-black tree ordered by interval start (equal starts in
// insertion order) whose nodes also keep the largest interval end of their
// subtree, so that a query can skip every subtree that ends before it.
template <typename T, typename Node> struct interval_tree {
	static T *entry(rb_node *n) { return n ? Node::entry(n) : nullptr; }
	static rb_node *rb(T *node) { return Node::rb(node); }

	static unsigned long compute_subtree_last(T *node)
	{
		unsigned long max = Node::last(node);
		rb_node *n = rb(node);

		if (n->left && Node::subtree_last(entry(n->left)) > max)
			max = Node::subtree_last(entry(n->left));
		if (n->right && Node::subtree_last(entry(n->right)) > max)
			max = Node::subtree_last(entry(n->right));
		return max;
	}

	static void augment_propagate(rb_node *rb, rb_node *stop)
	{
		while (rb != stop) {
			T *node = entry(rb);
			unsigned long augmented = compute_subtree_last(node);

			if (Node::subtree_last(node) == augmented)
				break;
			Node::subtree_last(node) = augmented;
			rb = rb_parent(rb);
		}
	}

	static void augment_copy(rb_node *rb_old, rb_node *rb_new)
	{
		Node::subtree_last(entry(rb_new)) = Node::subtree_last(entry(rb_old));
	}

	static void augment_rotate(rb_node *rb_old, rb_node *rb_new)
	{
		T *old_node = entry(rb_old);
		T *new_node = entry(rb_new);

		Node::subtree_last(new_node) = Node::subtree_last(old_node);
		Node::subtree_last(old_node) = compute_subtree_last(old_node);
	}

	static constexpr rb_augment_callbacks augment = { augment_propagate, augment_copy, augment_rotate };

	static void insert(T *node, rb_root_cached *root)
	{
		rb_node **link = &root->root.node, *rb_parent_node = nullptr;
		unsigned long start = Node::start(node), last = Node::last(node);
		bool leftmost = true;

		while (*link) {
			rb_parent_node = *link;
			T *parent = entry(rb_parent_node);

			if (Node::subtree_last(parent) < last)
				Node::subtree_last(parent) = last;
			if (start < Node::start(parent)) {
				link = &rb_parent_node->left;
			} else {
				link = &rb_parent_node->right;
				leftmost = false;
			}
		}
		Node::subtree_last(node) = last;
		rb_link_node(rb(node), rb_parent_node, link);
		if (leftmost)
			root->leftmost = rb(node);
		rb_insert_augmented(rb(node), &root->root, &augment);
	}

	static void remove(T *node, rb_root_cached *root)
	{
		if (root->leftmost == rb(node))
			root->leftmost = rb_next(rb(node));
		rb_erase_augmented(rb(node), &root->root, &augment);
	}

	// The leftmost node of node's subtree that overlaps [start, last]; the
	// subtree must reach start.
	static T *subtree_search(T *node, unsigned long start, unsigned long last)
	{
		while (true) {
			rb_node *left = rb(node)->left;

			if (left) {
				T *l = entry(left);

				if (start <= Node::subtree_last(l)) {
					node = l;
					continue;
				}
			}
			if (Node::start(node) <= last) {
				if (start <= Node::last(node))
					return node;
				rb_node *right = rb(node)->right;
				if (right) {
					node = entry(right);
					if (start <= Node::subtree_last(node))
						continue;
				}
			}
			return nullptr;
		}
	}

	static T *iter_first(rb_root_cached *root, unsigned long start, unsigned long last)
	{
		if (!root->root.node)
			return nullptr;
		T *node = entry(root->root.node);
		if (Node::subtree_last(node) < start)
			return nullptr;
		T *leftmost = entry(root->leftmost);
		if (Node::start(leftmost) > last)
			return nullptr;
		return subtree_search(node, start, last);
	}

	static T *iter_next(T *node, unsigned long start, unsigned long last)
	{
		rb_node *cur = rb(node)->right, *prev;

		while (true) {
			// Down the right subtree when it can hold an overlap, else up to
			// the first ancestor of which this was the left subtree.
			if (cur) {
				T *right = entry(cur);

				if (start <= Node::subtree_last(right))
					return subtree_search(right, start, last);
			}
			do {
				cur = rb_parent(rb(node));
				if (!cur)
					return nullptr;
				prev = rb(node);
				node = entry(cur);
				cur = rb(node)->right;
			} while (prev == cur);
			if (last < Node::start(node))
				return nullptr;
			if (start <= Node::last(node))
				return node;
		}
	}
};

// File areas by the file pages they map.
static unsigned long vma_start_pgoff(const vm_area_struct *v) { return v->vm_pgoff; }
static unsigned long vma_last_pgoff(const vm_area_struct *v)
{
	return v->vm_pgoff + ((v->vm_end - v->vm_start) >> PAGE_SHIFT) - 1;
}
struct vma_node {
	static rb_node *rb(vm_area_struct *v) { return &v->shared.rb; }
	static vm_area_struct *entry(rb_node *n)
	{
		return reinterpret_cast<vm_area_struct *>(reinterpret_cast<char *>(n) -
							  offsetof(vm_area_struct, shared.rb));
	}
	static unsigned long &subtree_last(vm_area_struct *v) { return v->shared.rb_subtree_last; }
	static unsigned long start(const vm_area_struct *v) { return vma_start_pgoff(v); }
	static unsigned long last(const vm_area_struct *v) { return vma_last_pgoff(v); }
};
using vma_itree = interval_tree<vm_area_struct, vma_node>;

void vma_interval_tree_insert(vm_area_struct *node, rb_root_cached *root)
{
	vma_itree::insert(node, root);
}

// Fork: the child's area goes just after its parent's, so that a walk that
// already passed the parent also passes the child.
void vma_interval_tree_insert_after(vm_area_struct *node, vm_area_struct *prev, rb_root_cached *root)
{
	rb_node **link, *parent;
	unsigned long last = vma_last_pgoff(node);

	if (!prev->shared.rb.right) {
		parent = &prev->shared.rb;
		link = &parent->right;
	} else {
		parent = prev->shared.rb.right;
		if (vma_itree::entry(parent)->shared.rb_subtree_last < last)
			vma_itree::entry(parent)->shared.rb_subtree_last = last;
		while (parent->left) {
			parent = parent->left;
			if (vma_itree::entry(parent)->shared.rb_subtree_last < last)
				vma_itree::entry(parent)->shared.rb_subtree_last = last;
		}
		link = &parent->left;
	}
	node->shared.rb_subtree_last = last;
	rb_link_node(&node->shared.rb, parent, link);
	rb_insert_augmented(&node->shared.rb, &root->root, &vma_itree::augment);
}

void vma_interval_tree_remove(vm_area_struct *node, rb_root_cached *root)
{
	vma_itree::remove(node, root);
}

vm_area_struct *vma_interval_tree_iter_first(rb_root_cached *root, unsigned long first, unsigned long last)
{
	return vma_itree::iter_first(root, first, last);
}

vm_area_struct *vma_interval_tree_iter_next(vm_area_struct *node, unsigned long first, unsigned long last)
{
	return vma_itree::iter_next(node, first, last);
}

// Chain links by the anonymous page range of their area.
static unsigned long avc_start_pgoff(const anon_vma_chain *avc) { return vma_start_pgoff(avc->vma); }
static unsigned long avc_last_pgoff(const anon_vma_chain *avc) { return vma_last_pgoff(avc->vma); }
struct avc_node {
	static rb_node *rb(anon_vma_chain *avc) { return &avc->rb; }
	static anon_vma_chain *entry(rb_node *n) { return container_of(n, &anon_vma_chain::rb); }
	static unsigned long &subtree_last(anon_vma_chain *avc) { return avc->rb_subtree_last; }
	static unsigned long start(const anon_vma_chain *avc) { return avc_start_pgoff(avc); }
	static unsigned long last(const anon_vma_chain *avc) { return avc_last_pgoff(avc); }
};
using avc_itree = interval_tree<anon_vma_chain, avc_node>;

void anon_vma_interval_tree_insert(anon_vma_chain *node, rb_root_cached *root)
{
	avc_itree::insert(node, root);
}

void anon_vma_interval_tree_remove(anon_vma_chain *node, rb_root_cached *root)
{
	avc_itree::remove(node, root);
}

anon_vma_chain *anon_vma_interval_tree_iter_first(rb_root_cached *root, unsigned long first,
						  unsigned long last)
{
	return avc_itree::iter_first(root, first, last);
}

anon_vma_chain *anon_vma_interval_tree_iter_next(anon_vma_chain *node, unsigned long first,
						 unsigned long last)
{
	return avc_itree::iter_next(node, first, last);
}

// anon_vma records.
static kmem_cache *anon_vma_cachep;
static kmem_cache *anon_vma_chain_cachep;

static void anon_vma_ctor(void *data)
{
	anon_vma *av = static_cast<anon_vma *>(data);

	init_rwsem(&av->rwsem);
	atomic_set(&av->refcount, 0);
	av->rb_root = RB_ROOT_CACHED;
}

void anon_vma_init()
{
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(anon_vma), 0,
					    SLAB_TYPESAFE_BY_RCU | SLAB_PANIC | SLAB_ACCOUNT, anon_vma_ctor);
	anon_vma_chain_cachep = kmem_cache_create("anon_vma_chain", sizeof(anon_vma_chain), 0,
						  SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

static anon_vma *anon_vma_alloc()
{
	anon_vma *av = static_cast<anon_vma *>(kmem_cache_alloc(anon_vma_cachep, GFP_KERNEL));

	if (av) {
		atomic_set(&av->refcount, 1);
		av->num_children = 0;
		av->num_active_vmas = 0;
		av->parent = av;
		av->root = av;
	}
	return av;
}

static void anon_vma_free(anon_vma *av)
{
	// A reverse-map walker that found av through a folio under RCU may still
	// hold the root lock it took before it saw the count drop: wait for it to
	// release that lock before the record can be reused.
	if (rwsem_is_locked(&av->root->rwsem)) {
		anon_vma_lock_write(av);
		anon_vma_unlock_write(av);
	}
	kmem_cache_free(anon_vma_cachep, av);
}

static anon_vma_chain *anon_vma_chain_alloc(gfp_t gfp)
{
	return static_cast<anon_vma_chain *>(kmem_cache_alloc(anon_vma_chain_cachep, gfp));
}

static void anon_vma_chain_free(anon_vma_chain *avc)
{
	kmem_cache_free(anon_vma_chain_cachep, avc);
}

static void anon_vma_chain_link(vm_area_struct *vma, anon_vma_chain *avc, anon_vma *av)
{
	avc->vma = vma;
	avc->anon_vma = av;
	list_add(&avc->same_vma, &vma->anon_vma_chain);
	anon_vma_interval_tree_insert(avc, &av->rb_root);
}

int __anon_vma_prepare(vm_area_struct *vma)
{
	mm_struct *mm = vma->vm_mm;
	anon_vma *av, *allocated;
	anon_vma_chain *avc;

	mmap_assert_locked(mm);
	avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		return -ENOMEM;
	av = find_mergeable_anon_vma(vma);
	allocated = nullptr;
	if (!av) {
		av = anon_vma_alloc();
		if (unlikely(!av)) {
			anon_vma_chain_free(avc);
			return -ENOMEM;
		}
		av->num_children++;	// the root's link to itself
		allocated = av;
	}

	anon_vma_lock_write(av);
	spin_lock(&mm->page_table_lock);
	if (likely(!vma->anon_vma)) {
		vma->anon_vma = av;
		anon_vma_chain_link(vma, avc, av);
		av->num_active_vmas++;
		allocated = nullptr;
		avc = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	anon_vma_unlock_write(av);

	// Another thread gave the area its anon_vma first.
	if (unlikely(allocated))
		put_anon_vma(allocated);
	if (unlikely(avc))
		anon_vma_chain_free(avc);
	return 0;
}

// Switches the held root lock to av's root (one family per area is the rule;
// a different root is reported once).
static anon_vma *lock_anon_vma_root(anon_vma *root, anon_vma *av)
{
	anon_vma *new_root = av->root;

	if (new_root != root) {
		if (WARN_ON_ONCE(root))
			up_write(&root->rwsem);
		root = new_root;
		down_write(&root->rwsem);
	}
	return root;
}

static void unlock_anon_vma_root(anon_vma *root)
{
	if (root)
		up_write(&root->rwsem);
}

int anon_vma_clone(vm_area_struct *dst, vm_area_struct *src)
{
	anon_vma *root = nullptr;

	// Oldest first: the family root is linked before its descendants.
	for (anon_vma_chain *pavc : list_entries_reverse<&anon_vma_chain::same_vma>(&src->anon_vma_chain)) {
		anon_vma_chain *avc = anon_vma_chain_alloc(GFP_NOWAIT);

		if (unlikely(!avc)) {
			unlock_anon_vma_root(root);
			root = nullptr;
			avc = anon_vma_chain_alloc(GFP_KERNEL);
			if (!avc)
				goto enomem_failure;
		}
		anon_vma *av = pavc->anon_vma;
		root = lock_anon_vma_root(root, av);
		anon_vma_chain_link(dst, avc, av);

		// Reuse an anon_vma that no area owns any more and that has at
		// most one child: its folios can only be mapped by dst's family.
		if (!dst->anon_vma && src->anon_vma && av->num_children < 2 && av->num_active_vmas == 0)
			dst->anon_vma = av;
	}
	if (dst->anon_vma)
		dst->anon_vma->num_active_vmas++;
	unlock_anon_vma_root(root);
	return 0;

enomem_failure:
	// dst's own anon_vma pointer came with the copy of src: it is not linked
	// by a chain of dst's yet, so unlink_anon_vmas must not count it.
	dst->anon_vma = nullptr;
	unlink_anon_vmas(dst);
	return -ENOMEM;
}

int anon_vma_fork(vm_area_struct *vma, vm_area_struct *pvma)
{
	anon_vma_chain *avc;
	anon_vma *av;
	int error;

	if (!pvma->anon_vma)
		return 0;

	// The copy inherited the parent's pointer; it gets its own below.
	vma->anon_vma = nullptr;
	error = anon_vma_clone(vma, pvma);
	if (error)
		return error;
	if (vma->anon_vma)
		return 0;	// reused

	av = anon_vma_alloc();
	if (!av)
		goto out_error;
	av->num_active_vmas++;
	avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		goto out_error_free_anon_vma;

	av->root = pvma->anon_vma->root;
	av->parent = pvma->anon_vma;
	// The root lives as long as any anon_vma of its family.
	get_anon_vma(av->root);
	vma->anon_vma = av;
	anon_vma_lock_write(av);
	anon_vma_chain_link(vma, avc, av);
	av->parent->num_children++;
	anon_vma_unlock_write(av);
	return 0;

out_error_free_anon_vma:
	put_anon_vma(av);
out_error:
	unlink_anon_vmas(vma);
	return -ENOMEM;
}

void unlink_anon_vmas(vm_area_struct *vma)
{
	anon_vma *root = nullptr;

	if (list_empty(&vma->anon_vma_chain)) {
		if (vma->anon_vma) {
			vma->anon_vma->num_active_vmas--;
			vma->anon_vma = nullptr;
		}
		return;
	}

	// Unlink each chain from its tree; an anon_vma whose tree became empty is
	// released below, outside the lock, so its chain stays on the list.
	for (anon_vma_chain *avc : list_entries<&anon_vma_chain::same_vma>(&vma->anon_vma_chain)) {
		anon_vma *av = avc->anon_vma;

		root = lock_anon_vma_root(root, av);
		anon_vma_interval_tree_remove(avc, &av->rb_root);
		if (rb_root_is_empty(&av->rb_root.root)) {
			av->parent->num_children--;
			continue;
		}
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
	if (vma->anon_vma) {
		vma->anon_vma->num_active_vmas--;
		vma->anon_vma = nullptr;
	}
	unlock_anon_vma_root(root);

	// Newest first: a family's root goes after every anon_vma forked from it.
	for (anon_vma_chain *avc : list_entries<&anon_vma_chain::same_vma>(&vma->anon_vma_chain)) {
		anon_vma *av = avc->anon_vma;

		WARN_ON(av->num_children);
		WARN_ON(av->num_active_vmas);
		put_anon_vma(av);
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
}

void __put_anon_vma(anon_vma *av)
{
	anon_vma *root = av->root;

	anon_vma_free(av);
	if (root != av && atomic_dec_and_test(&root->refcount))
		anon_vma_free(root);
}

anon_vma *folio_get_anon_vma(folio *f)
{
	anon_vma *av = nullptr;
	unsigned long mapping;

	rcu_read_lock();
	mapping = reinterpret_cast<unsigned long>(READ_ONCE(f->page_.mapping));
	if ((mapping & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		goto out;
	if (!folio_mapped(f))
		goto out;
	av = reinterpret_cast<anon_vma *>(mapping - PAGE_MAPPING_ANON);
	if (!atomic_inc_not_zero(&av->refcount)) {
		av = nullptr;
		goto out;
	}
	// The folio may have been unmapped meanwhile and av freed and reused
	// (the cache keeps it an anon_vma): then the reference is not wanted.
	if (!folio_mapped(f)) {
		rcu_read_unlock();
		put_anon_vma(av);
		return nullptr;
	}
out:
	rcu_read_unlock();
	return av;
}

// Map counts.

// The mapped-pages count of a large folio holding this flag would mean a
// mapping of the whole folio at once, which page tables never make here; the
// statistics only move below it.
constexpr int ENTIRELY_MAPPED = 0x800000;

static bool folio_needs_cow_for_dma(mm_struct *mm, folio *f)
{
	return (mm->flags & MMF_HAS_PINNED) && folio_maybe_dma_pinned(f);
}

static void folio_anon_stat_mod(folio *f, bool anon, long nr)
{
	mod_node_page_state(&contig_page_data, anon ? NR_ANON_MAPPED : NR_FILE_MAPPED, nr);
	(void)f;
}

// Raises the counts of nr_pages pages from p; returns how many became mapped.
static int __folio_add_rmap(folio *f, page *p, int nr_pages)
{
	int nr = 0;

	if (!folio_test_large(f)) {
		return atomic_inc_and_test(&p->_mapcount) ? 1 : 0;
	}
	for (int i = 0; i < nr_pages; i++)
		if (atomic_inc_and_test(&p[i]._mapcount))
			nr++;
	atomic_add(nr_pages, folio_large_mapcount_ptr(f));
	int mapped = atomic_add_return(nr, folio_nr_pages_mapped_ptr(f));
	// Statistics move only below the entire-mapping flag value.
	if (mapped >= ENTIRELY_MAPPED)
		nr = 0;
	return nr;
}

void folio_add_anon_rmap_ptes(folio *f, page *p, int nr_pages, vm_area_struct *vma,
			      unsigned long address, int flags)
{
	(void)address;
	int nr = __folio_add_rmap(f, p, nr_pages);

	if (flags & RMAP_EXCLUSIVE)
		for (int i = 0; i < nr_pages; i++)
			SetPageAnonExclusive(p + i);
	if (nr)
		folio_anon_stat_mod(f, true, nr);
	(void)vma;
}

void folio_add_file_rmap_ptes(folio *f, page *p, int nr_pages, vm_area_struct *vma)
{
	int nr = __folio_add_rmap(f, p, nr_pages);

	if (nr)
		folio_anon_stat_mod(f, false, nr);
	(void)vma;
}

void folio_add_new_anon_rmap(folio *f, vm_area_struct *vma, unsigned long address, int flags)
{
	bool exclusive = flags & RMAP_EXCLUSIVE;
	unsigned long nr = folio_nr_pages(f);
	anon_vma *av = vma->anon_vma;

	BUG_ON(!av);
	SetPageFlag(&f->page_, PG_swapbacked);
	// A folio only this area maps points at its own anon_vma; a shared one at
	// the family root, which every area of the family is linked to.
	if (!exclusive)
		av = av->root;
	WRITE_ONCE(f->page_.mapping, reinterpret_cast<address_space *>(reinterpret_cast<unsigned long>(av) +
								      PAGE_MAPPING_ANON));
	f->page_.index = vma->vm_pgoff + ((address - vma->vm_start) >> PAGE_SHIFT);

	if (!folio_test_large(f)) {
		atomic_set(&f->page_._mapcount, 0);
		if (exclusive)
			SetPageAnonExclusive(&f->page_);
	} else {
		for (unsigned long i = 0; i < nr; i++) {
			atomic_set(&folio_page(f, i)->_mapcount, 0);
			if (exclusive)
				SetPageAnonExclusive(folio_page(f, i));
		}
		atomic_set(folio_large_mapcount_ptr(f), static_cast<int>(nr) - 1);
		atomic_set(folio_nr_pages_mapped_ptr(f), static_cast<int>(nr));
	}
	folio_anon_stat_mod(f, true, static_cast<long>(nr));
}

void folio_remove_rmap_ptes(folio *f, page *p, int nr_pages, vm_area_struct *vma)
{
	bool anon = folio_test_anon(f);
	int nr = 0;

	if (!folio_test_large(f)) {
		nr = atomic_add_negative(-1, &p->_mapcount) ? 1 : 0;
	} else {
		for (int i = 0; i < nr_pages; i++)
			if (atomic_add_negative(-1, &p[i]._mapcount))
				nr++;
		atomic_sub(nr_pages, folio_large_mapcount_ptr(f));
		int mapped = atomic_sub_return(nr, folio_nr_pages_mapped_ptr(f));
		if (mapped + nr >= ENTIRELY_MAPPED)
			nr = 0;
	}
	if (nr)
		folio_anon_stat_mod(f, anon, -nr);
	(void)vma;
}

void folio_move_anon_rmap(folio *f, vm_area_struct *vma)
{
	anon_vma *av = vma->anon_vma;

	// Only for a locked folio this area alone maps.
	WRITE_ONCE(f->page_.mapping, reinterpret_cast<address_space *>(reinterpret_cast<unsigned long>(av) +
								      PAGE_MAPPING_ANON));
}

void folio_dup_file_rmap_ptes(folio *f, page *p, int nr_pages)
{
	if (!folio_test_large(f)) {
		atomic_inc(&p->_mapcount);
		return;
	}
	for (int i = 0; i < nr_pages; i++)
		atomic_inc(&p[i]._mapcount);
	atomic_add(nr_pages, folio_large_mapcount_ptr(f));
}

int folio_try_dup_anon_rmap_ptes(folio *f, page *p, int nr_pages, mm_struct *src_mm)
{
	// An exclusive page that may be pinned for DMA must not become shared:
	// the pinner would keep writing the parent's copy only.
	for (int i = 0; i < nr_pages; i++)
		if (PageAnonExclusive(p + i) && unlikely(folio_needs_cow_for_dma(src_mm, f)))
			return -EBUSY;
	for (int i = 0; i < nr_pages; i++)
		ClearPageAnonExclusive(p + i);
	folio_dup_file_rmap_ptes(f, p, nr_pages);
	return 0;
}

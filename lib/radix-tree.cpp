// The radix tree over the XArray's nodes: the node cache and its per-CPU
// reserves, insertion, lookup, deletion, tags, chunk iteration, and the free-slot
// search of the IDR.
#include <vorna/cpuhotplug.h>
#include <vorna/errno.h>
#include <vorna/idr.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/list.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/radix_tree.h>
#include <vorna/rcupdate.h>
#include <vorna/slab.h>
#include <vorna/string.h>

#include "xa_node.h"

kmem_cache *radix_tree_node_cachep;

DEFINE_PER_CPU(radix_tree_reserve, radix_tree_preloads);

// The allocation flags of the root, without the zone bits (which hold the IDR marker).
static inline gfp_t root_gfp_mask(const radix_tree_root *root)
{
	return root->flags & ((1u << ROOT_TAG_SHIFT) - 1) & ~static_cast<gfp_t>(0x0f);
}

static inline bool is_idr(const radix_tree_root *root) { return root->flags & ROOT_IS_IDR; }

static inline bool root_tag_get(const radix_tree_root *root, unsigned int tag)
{
	return READ_ONCE(root->flags) & (1u << (tag + ROOT_TAG_SHIFT));
}
static inline void root_tag_set(radix_tree_root *root, unsigned int tag)
{
	WRITE_ONCE(root->flags, root->flags | (1u << (tag + ROOT_TAG_SHIFT)));
}
static inline void root_tag_clear(radix_tree_root *root, unsigned int tag)
{
	WRITE_ONCE(root->flags, root->flags & ~(1u << (tag + ROOT_TAG_SHIFT)));
}
static inline void root_tag_clear_all(radix_tree_root *root)
{
	WRITE_ONCE(root->flags, root->flags & ((1u << ROOT_TAG_SHIFT) - 1));
}
static inline bool root_tags_any(const radix_tree_root *root)
{
	return root->flags >> ROOT_TAG_SHIFT;
}

static inline bool node_tag_get(const radix_tree_root *root, const radix_tree_node *node, unsigned int tag,
				unsigned int offset)
{
	if (node)
		return node_get_mark(node, offset, tag);
	return root_tag_get(root, tag);
}

static inline unsigned int get_slot_offset(const radix_tree_node *parent, void **slot)
{
	return parent ? static_cast<unsigned int>(slot - parent->slots) : 0;
}

static inline unsigned int radix_tree_descend(const radix_tree_node *parent, void **nodep, u32 index)
{
	unsigned int offset = node_offset(parent, index);

	*nodep = rcu_dereference(parent->slots[offset]);
	return offset;
}

// The top shift of the tree (its top node's shift + 6, or 0 without a node) and
// the largest index it holds.
static unsigned int radix_tree_load_root(const radix_tree_root *root, void **nodep, u32 *maxindex)
{
	void *head = rcu_dereference(root->head);

	*nodep = head;
	if (xa_is_node(head)) {
		radix_tree_node *node = xa_to_node(head);
		*maxindex = node_maxindex(node);
		return node->shift + RADIX_TREE_MAP_SHIFT;
	}
	*maxindex = 0;
	return 0;
}

void radix_tree_node_ctor(void *arg)
{
	auto *node = static_cast<radix_tree_node *>(arg);

	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}

// After the grace period: back to the constructed state the cache hands out.
void radix_tree_node_rcu_free(rcu_head *head)
{
	radix_tree_node *node = container_of(head, &radix_tree_node::rcu);

	memset(node->slots, 0, sizeof(node->slots));
	memset(node->marks, 0, sizeof(node->marks));
	INIT_LIST_HEAD(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

static void radix_tree_node_free(radix_tree_node *node)
{
	call_rcu(&node->rcu, radix_tree_node_rcu_free);
}

// A node for the tree. A caller that cannot sleep falls back on this CPU's
// reserve, except in interrupt context, where the reserve belongs to the task
// that was interrupted between its preload and its insertion.
static radix_tree_node *radix_tree_node_alloc(gfp_t gfp_mask, radix_tree_node *parent, radix_tree_root *root,
					      unsigned int shift, unsigned int offset, unsigned int count,
					      unsigned int nr_values)
{
	radix_tree_node *ret = nullptr;

	if (!gfpflags_allow_blocking(gfp_mask) && in_task()) {
		ret = static_cast<radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp_mask | __GFP_NOWARN));
		if (!ret) {
			radix_tree_reserve *rtp = this_cpu_ptr(&radix_tree_preloads);
			if (rtp->nr) {
				ret = rtp->nodes;
				rtp->nodes = ret->parent;
				rtp->nr--;
			}
		}
	} else {
		ret = static_cast<radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp_mask));
	}
	BUG_ON(radix_tree_is_internal_node(ret));
	if (ret) {
		ret->shift = shift;
		ret->offset = offset;
		ret->count = count;
		ret->nr_values = nr_values;
		ret->parent = parent;
		ret->array = root;
	}
	return ret;
}

// Fill this CPU's reserve up to nr nodes. On failure the reserve keeps what it got.
static int __radix_tree_preload(gfp_t gfp_mask, unsigned int nr)
{
	// Reserved nodes may go to any tree, so they are charged to nobody.
	gfp_mask &= ~__GFP_ACCOUNT;

	while (this_cpu_ptr(&radix_tree_preloads)->nr < nr) {
		auto *node = static_cast<radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp_mask));
		if (!node)
			return -ENOMEM;
		// The allocation may have slept and moved us to another CPU.
		radix_tree_reserve *rtp = this_cpu_ptr(&radix_tree_preloads);
		if (rtp->nr < nr) {
			node->parent = rtp->nodes;
			rtp->nodes = node;
			rtp->nr++;
		} else {
			kmem_cache_free(radix_tree_node_cachep, node);
		}
	}
	return 0;
}

int radix_tree_preload(gfp_t gfp_mask)
{
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp_mask));
	return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

int radix_tree_maybe_preload(gfp_t gfp_mask)
{
	if (gfpflags_allow_blocking(gfp_mask))
		return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
	return 0;
}

void idr_preload(gfp_t gfp_mask)
{
	// A failure is fine: the allocation can still find memory or report -ENOMEM.
	__radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

int radix_tree_cpu_dead(unsigned int cpu)
{
	radix_tree_reserve *rtp = per_cpu_ptr(&radix_tree_preloads, cpu);

	while (rtp->nr) {
		radix_tree_node *node = rtp->nodes;
		rtp->nodes = node->parent;
		kmem_cache_free(radix_tree_node_cachep, node);
		rtp->nr--;
	}
	return 0;
}

// Add levels on top until the tree covers index. `shift` is the current top
// shift; returns the new one, or -ENOMEM.
static int radix_tree_extend(radix_tree_root *root, gfp_t gfp, u32 index, unsigned int shift)
{
	unsigned int maxshift = shift;

	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	void *entry = rcu_dereference(root->head);
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		return maxshift + RADIX_TREE_MAP_SHIFT;

	do {
		radix_tree_node *node = radix_tree_node_alloc(gfp, nullptr, root, shift, 0, 1, 0);
		if (!node)
			return -ENOMEM;

		if (is_idr(root)) {
			node_mark_all(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				node_clear_mark(node, 0, IDR_FREE);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++) {
				if (root_tag_get(root, tag))
					node_set_mark(node, 0, tag);
			}
		}

		BUG_ON(shift > 32);
		node->slots[0] = entry;
		if (xa_is_node(entry))
			rcu_assign_pointer(xa_to_node(entry)->parent, node);
		else if (xa_is_value(entry))
			node->nr_values = 1;
		entry = xa_mk_node(node);
		rcu_assign_pointer(root->head, entry);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);

	return maxshift + RADIX_TREE_MAP_SHIFT;
}

// Shrink the top while it holds only slot 0. Returns whether a node was freed.
static bool radix_tree_shrink(radix_tree_root *root)
{
	bool shrunk = false;

	for (;;) {
		void *head = root->head;
		if (!xa_is_node(head))
			break;
		radix_tree_node *node = xa_to_node(head);
		if (node->count != 1)
			break;
		void *child = node->slots[0];
		if (!child)
			break;
		// An IDR never keeps an entry in the root word, where a pointer with
		// the internal bit pattern would be taken for a node.
		if (!node->shift && is_idr(root))
			break;

		if (xa_is_node(child))
			RCU_INIT_POINTER(xa_to_node(child)->parent, nullptr);
		rcu_assign_pointer(root->head, child);
		if (is_idr(root) && !node_get_mark(node, 0, IDR_FREE))
			root_tag_clear(root, IDR_FREE);

		// A reader still inside the old top restarts from the root.
		node->count = 0;
		if (!xa_is_node(child))
			rcu_assign_pointer(node->slots[0], RADIX_TREE_RETRY);

		WARN_ON_ONCE(!list_empty(&node->private_list));
		radix_tree_node_free(node);
		shrunk = true;
	}
	return shrunk;
}

// Free the emptied nodes from node upward; shrink the top. Returns whether
// anything was freed.
static bool delete_node(radix_tree_root *root, radix_tree_node *node)
{
	bool deleted = false;

	do {
		if (node->count) {
			if (xa_mk_node(node) == root->head)
				deleted |= radix_tree_shrink(root);
			return deleted;
		}

		radix_tree_node *parent = node->parent;
		if (parent) {
			RCU_INIT_POINTER(parent->slots[node->offset], nullptr);
			parent->count--;
		} else {
			// An IDR keeps its free summary: everything is free now.
			if (!is_idr(root))
				root_tag_clear_all(root);
			RCU_INIT_POINTER(root->head, nullptr);
		}

		WARN_ON_ONCE(!list_empty(&node->private_list));
		radix_tree_node_free(node);
		deleted = true;
		node = parent;
	} while (node);

	return deleted;
}

// Build the path down to index. Gives the leaf (null for the root word) and the slot.
static int __radix_tree_create(radix_tree_root *root, u32 index, radix_tree_node **nodep, void ***slotp)
{
	radix_tree_node *node = nullptr;
	void **slot = &root->head;
	gfp_t gfp = root_gfp_mask(root);
	unsigned int offset = 0;
	void *child;
	u32 maxindex;

	unsigned int shift = radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex) {
		int error = radix_tree_extend(root, gfp, index, shift);
		if (error < 0)
			return error;
		shift = error;
		child = root->head;
	}

	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			radix_tree_node *fresh = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!fresh)
				return -ENOMEM;
			child = xa_mk_node(fresh);
			rcu_assign_pointer(*slot, child);
			if (node)
				node->count++;
		} else if (!xa_is_node(child)) {
			break;
		}
		node = xa_to_node(child);
		offset = radix_tree_descend(node, &child, index);
		slot = &node->slots[offset];
	}

	*nodep = node;
	*slotp = slot;
	return 0;
}

int radix_tree_insert(radix_tree_root *root, u32 index, void *item)
{
	radix_tree_node *node;
	void **slot;

	BUG_ON(radix_tree_is_internal_node(item));

	int error = __radix_tree_create(root, index, &node, &slot);
	if (error)
		return error;
	if (*slot)
		return -EEXIST;
	rcu_assign_pointer(*slot, item);

	if (node) {
		unsigned int offset = get_slot_offset(node, slot);
		node->count++;
		if (xa_is_value(item))
			node->nr_values++;
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			BUG_ON(node_get_mark(node, offset, tag));
	} else {
		BUG_ON(root_tags_any(root));
	}
	return 0;
}

void *__radix_tree_lookup(const radix_tree_root *root, u32 index, radix_tree_node **nodep, void ***slotp)
{
	radix_tree_node *parent;
	void **slot;
	void *node;
	u32 maxindex;

restart:
	parent = nullptr;
	slot = const_cast<void **>(&root->head);
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (radix_tree_is_internal_node(node)) {
		// Only a node detached by shrinking holds a retry entry.
		if (node == RADIX_TREE_RETRY)
			goto restart;
		if (parent && parent->shift == 0)
			break;
		parent = xa_to_node(node);
		unsigned int offset = radix_tree_descend(parent, &node, index);
		slot = &parent->slots[offset];
	}

	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

void **radix_tree_lookup_slot(const radix_tree_root *root, u32 index)
{
	void **slot;

	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

void *radix_tree_lookup(const radix_tree_root *root, u32 index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

static void replace_slot(void **slot, void *item, radix_tree_node *node, int count, int values)
{
	if (node && (count || values)) {
		node->count += count;
		node->nr_values += values;
	}
	rcu_assign_pointer(*slot, item);
}

// How a replacement changes the node's count. In an IDR a slot is occupied when
// it is not tagged free, whatever it holds.
static int calculate_count(const radix_tree_root *root, const radix_tree_node *node, void **slot, void *item,
			   void *old)
{
	if (is_idr(root)) {
		unsigned int offset = get_slot_offset(node, slot);
		if (!node_tag_get(root, node, IDR_FREE, offset))
			return 0;
		if (!old)
			return 1;
	}
	return (item != nullptr) - (old != nullptr);
}

void __radix_tree_replace(radix_tree_root *root, radix_tree_node *node, void **slot, void *item)
{
	void *old = rcu_dereference(*slot);
	int values = xa_is_value(item) - xa_is_value(old);
	int count = calculate_count(root, node, slot, item, old);

	// Without a node only the root word's presence can be accounted for.
	WARN_ON_ONCE(!node && slot != &root->head && (count || values));
	replace_slot(slot, item, node, count, values);

	if (node)
		delete_node(root, node);
}

void radix_tree_replace_slot(radix_tree_root *root, void **slot, void *item)
{
	__radix_tree_replace(root, nullptr, slot, item);
}

void radix_tree_iter_replace(radix_tree_root *root, const radix_tree_iter *iter, void **slot, void *item)
{
	__radix_tree_replace(root, iter->node, slot, item);
}

static void node_tag_set(radix_tree_root *root, radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	while (node) {
		if (node_set_mark(node, offset, tag))
			return;
		offset = node->offset;
		node = node->parent;
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

static void node_tag_clear(radix_tree_root *root, radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	while (node) {
		if (!node_clear_mark(node, offset, tag))
			return;
		if (node_any_mark(node, tag))
			return;
		offset = node->offset;
		node = node->parent;
	}
	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

void *radix_tree_tag_set(radix_tree_root *root, u32 index, unsigned int tag)
{
	void *node;
	u32 maxindex;

	radix_tree_load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);

	while (radix_tree_is_internal_node(node)) {
		radix_tree_node *parent = xa_to_node(node);
		unsigned int offset = radix_tree_descend(parent, &node, index);

		BUG_ON(!node);
		node_set_mark(parent, offset, tag);
		if (parent->shift == 0)
			break;
	}

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
	return node;
}

void *radix_tree_tag_clear(radix_tree_root *root, u32 index, unsigned int tag)
{
	radix_tree_node *parent = nullptr;
	unsigned int offset = 0;
	void *node;
	u32 maxindex;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (radix_tree_is_internal_node(node)) {
		parent = xa_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		if (parent->shift == 0)
			break;
	}

	if (node)
		node_tag_clear(root, parent, tag, offset);
	return node;
}

void radix_tree_iter_tag_clear(radix_tree_root *root, const radix_tree_iter *iter, unsigned int tag)
{
	node_tag_clear(root, iter->node, tag, iter->index & RADIX_TREE_MAP_MASK);
}

int radix_tree_tag_get(const radix_tree_root *root, u32 index, unsigned int tag)
{
	void *node;
	u32 maxindex;

	if (!root_tag_get(root, tag))
		return 0;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;

	while (radix_tree_is_internal_node(node)) {
		radix_tree_node *parent = xa_to_node(node);
		unsigned int offset = radix_tree_descend(parent, &node, index);

		if (!node_get_mark(parent, offset, tag))
			return 0;
		if (node == RADIX_TREE_RETRY || parent->shift == 0)
			break;
	}
	return 1;
}

int radix_tree_tagged(const radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

static bool __radix_tree_delete(radix_tree_root *root, radix_tree_node *node, void **slot)
{
	void *old = *slot;
	int values = xa_is_value(old) ? -1 : 0;
	unsigned int offset = get_slot_offset(node, slot);

	if (is_idr(root)) {
		node_tag_set(root, node, IDR_FREE, offset);
	} else {
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);
	}

	replace_slot(slot, nullptr, node, -1, values);
	return node && delete_node(root, node);
}

void radix_tree_iter_delete(radix_tree_root *root, radix_tree_iter *iter, void **slot)
{
	if (__radix_tree_delete(root, iter->node, slot))
		iter->index = iter->next_index;
}

void *radix_tree_delete_item(radix_tree_root *root, u32 index, void *item)
{
	radix_tree_node *node = nullptr;
	void **slot = nullptr;
	void *entry = __radix_tree_lookup(root, index, &node, &slot);

	if (!slot)
		return nullptr;
	// A null slot is absent, except an IDR slot that is allocated with null in it.
	if (!entry && (!is_idr(root) || node_tag_get(root, node, IDR_FREE, get_slot_offset(node, slot))))
		return nullptr;
	if (item && entry != item)
		return nullptr;

	__radix_tree_delete(root, node, slot);
	return entry;
}

void *radix_tree_delete(radix_tree_root *root, u32 index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

// The tags of the chunk starting at offset; a chunk starting in the first tag
// word ends with it.
static void set_iter_tags(radix_tree_iter *iter, const radix_tree_node *node, unsigned int offset,
			  unsigned int tag)
{
	unsigned int word = offset / 32;
	unsigned int bit = offset % 32;

	if (!node) {
		iter->tags = 1;
		return;
	}
	iter->tags = READ_ONCE(node->marks[tag][word]) >> bit;
	if (word < XA_MARK_LONGS - 1) {
		if (bit)
			iter->tags |= READ_ONCE(node->marks[tag][word + 1]) << (32 - bit);
		iter->next_index = iter->index + 32;
	}
}

void **radix_tree_iter_resume(void **slot, radix_tree_iter *iter)
{
	iter->next_index = iter->index + 1;
	iter->tags = 0;
	return nullptr;
}

void **radix_tree_next_chunk(const radix_tree_root *root, radix_tree_iter *iter, unsigned int flags)
{
	unsigned int tag = flags & RADIX_TREE_ITER_TAG_MASK;
	radix_tree_node *node;
	unsigned int offset;
	void *child;
	u32 index, maxindex;

	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;

	// next_index 0 after a chunk: the walk went past the top of the index space.
	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex || !child)
		return nullptr;

	if (!radix_tree_is_internal_node(child)) {
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->node = nullptr;
		return const_cast<void **>(&root->head);
	}

	do {
		node = xa_to_node(child);
		offset = radix_tree_descend(node, &child, index);

		if ((flags & RADIX_TREE_ITER_TAGGED) ? !node_get_mark(node, offset, tag) : !child) {
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;
			if (flags & RADIX_TREE_ITER_TAGGED) {
				offset = node_next_mark(node, tag, offset + 1);
			} else {
				while (++offset < RADIX_TREE_MAP_SIZE) {
					if (rcu_dereference(node->slots[offset]))
						break;
				}
			}
			u64 next = node_slot_base(node, index, offset);
			if (next > 0xffffffffu)
				return nullptr;
			index = static_cast<u32>(next);
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = rcu_dereference(node->slots[offset]);
		}

		if (!child)
			goto restart;
		if (child == RADIX_TREE_RETRY)
			break;
	} while (node->shift && radix_tree_is_internal_node(child));

	iter->index = (index & ~node_maxindex(node)) | offset;
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->node = node;
	if (flags & RADIX_TREE_ITER_TAGGED)
		set_iter_tags(iter, node, offset, tag);
	return &node->slots[offset];
}

unsigned int radix_tree_gang_lookup(const radix_tree_root *root, void **results, u32 first_index,
				    unsigned int max_items)
{
	radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (!max_items)
		return 0;
	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = rcu_dereference(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

unsigned int radix_tree_gang_lookup_tag(const radix_tree_root *root, void **results, u32 first_index,
					unsigned int max_items, unsigned int tag)
{
	radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (!max_items)
		return 0;
	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = rcu_dereference(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

unsigned int radix_tree_gang_lookup_tag_slot(const radix_tree_root *root, void ***results, u32 first_index,
					     unsigned int max_items, unsigned int tag)
{
	radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (!max_items)
		return 0;
	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}
	return ret;
}

// The lowest free IDR slot at or after iter->next_index up to max, creating the
// path to it; the iterator is left on it. An error pointer for -ENOSPC or -ENOMEM.
void **idr_get_free(radix_tree_root *root, radix_tree_iter *iter, gfp_t gfp, u32 limit)
{
	radix_tree_node *node = nullptr;
	void **slot = &root->head;
	u64 start = iter->next_index;
	unsigned int shift, offset = 0;
	void *child;
	u32 maxindex;

grow:
	slot = &root->head;
	offset = 0;
	shift = radix_tree_load_root(root, &child, &maxindex);
	// Nothing free inside the tree: look above it.
	if (!root_tag_get(root, IDR_FREE))
		start = max(start, static_cast<u64>(maxindex) + 1);
	if (start > limit)
		return ERR_PTR<void *>(-ENOSPC);

	if (start > maxindex) {
		int error = radix_tree_extend(root, gfp, static_cast<u32>(start), shift);
		if (error < 0)
			return ERR_PTR<void *>(error);
		shift = error;
		child = root->head;
	}
	// The IDR keeps even index 0 in a node.
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			radix_tree_node *fresh = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!fresh)
				return ERR_PTR<void *>(-ENOMEM);
			node_mark_all(fresh, IDR_FREE);
			child = xa_mk_node(fresh);
			rcu_assign_pointer(*slot, child);
			if (node)
				node->count++;
		} else if (!xa_is_node(child)) {
			break;
		}

		node = xa_to_node(child);
		offset = radix_tree_descend(node, &child, static_cast<u32>(start));
		if (!node_get_mark(node, offset, IDR_FREE)) {
			offset = node_next_mark(node, IDR_FREE, offset + 1);
			start = node_slot_base(node, static_cast<u32>(start), offset);
			if (start > limit)
				return ERR_PTR<void *>(-ENOSPC);
			while (offset == RADIX_TREE_MAP_SIZE) {
				offset = node->offset + 1;
				node = node->parent;
				if (!node)
					goto grow;
				shift = node->shift;
			}
			child = rcu_dereference(node->slots[offset]);
		}
		slot = &node->slots[offset];
	}

	iter->index = static_cast<u32>(start);
	if (node)
		iter->next_index = 1 + min(limit, static_cast<u32>(start) | node_maxindex(node));
	else
		iter->next_index = 1;
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE);
	return slot;
}

// Free every node under head, children before parents.
static void radix_tree_free_nodes(radix_tree_node *top)
{
	radix_tree_node *node = top;
	unsigned int offset = 0;

	for (;;) {
		void *entry = node->slots[offset];

		if (node->shift && xa_is_node(entry)) {
			node = xa_to_node(entry);
			offset = 0;
			continue;
		}
		offset++;
		while (offset == RADIX_TREE_MAP_SIZE) {
			radix_tree_node *old = node;

			offset = node->offset + 1;
			node = node->parent;
			WARN_ON_ONCE(!list_empty(&old->private_list));
			radix_tree_node_free(old);
			if (old == top)
				return;
		}
	}
}

// The pointers stored are the caller's; only the nodes go.
void idr_destroy(idr *idr)
{
	radix_tree_root *root = &idr->tree;
	void *head = root->head;

	if (xa_is_node(head))
		radix_tree_free_nodes(xa_to_node(head));
	RCU_INIT_POINTER(root->head, nullptr);
	root_tag_set(root, IDR_FREE);
}

void __init radix_tree_init()
{
	static_assert(ROOT_TAG_SHIFT + RADIX_TREE_MAX_TAGS <= 32);

	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
	int ret = cpuhp_setup_state_nocalls(CPUHP_RADIX_DEAD, "lib/radix:dead", nullptr, radix_tree_cpu_dead);
	WARN_ON(ret < 0);
}

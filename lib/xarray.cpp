// The XArray: cursor walks, node creation and freeing, stores, marks, searches and
// the normal interface.
#include <vorna/errno.h>
#include <vorna/panic.h>
#include <vorna/radix_tree.h>
#include <vorna/rcupdate.h>
#include <vorna/slab.h>
#include <vorna/spinlock.h>
#include <vorna/xarray.h>

#include "xa_node.h"

static inline unsigned int xa_lock_type(const xarray *xa)
{
	return xa->flags & (XA_FLAGS_LOCK_IRQ | XA_FLAGS_LOCK_BH);
}

static inline void xas_lock_type(xa_state *xas, unsigned int lock_type)
{
	if (lock_type == XA_FLAGS_LOCK_IRQ)
		xas_lock_irq(xas);
	else if (lock_type == XA_FLAGS_LOCK_BH)
		xas_lock_bh(xas);
	else
		xas_lock(xas);
}

static inline void xas_unlock_type(xa_state *xas, unsigned int lock_type)
{
	if (lock_type == XA_FLAGS_LOCK_IRQ)
		xas_unlock_irq(xas);
	else if (lock_type == XA_FLAGS_LOCK_BH)
		xas_unlock_bh(xas);
	else
		xas_unlock(xas);
}

static inline bool xa_track_free(const xarray *xa) { return xa->flags & XA_FLAGS_TRACK_FREE; }
static inline bool xa_zero_busy(const xarray *xa) { return xa->flags & XA_FLAGS_ZERO_BUSY; }

static inline void xa_mark_set(xarray *xa, xa_mark_t mark)
{
	if (!(xa->flags & XA_FLAGS_MARK(mark)))
		WRITE_ONCE(xa->flags, xa->flags | XA_FLAGS_MARK(mark));
}

static inline void xa_mark_clear(xarray *xa, xa_mark_t mark)
{
	if (xa->flags & XA_FLAGS_MARK(mark))
		WRITE_ONCE(xa->flags, xa->flags & ~XA_FLAGS_MARK(mark));
}

static inline void *xa_head(const xarray *xa) { return rcu_dereference(xa->head); }
static inline void *xa_entry(const radix_tree_node *node, unsigned int offset)
{
	return rcu_dereference(node->slots[offset]);
}
static inline radix_tree_node *xa_parent(const radix_tree_node *node) { return rcu_dereference(node->parent); }

// The largest index the tree under this head holds: 0 without a node.
static inline u32 xa_max_index(const void *head)
{
	return xa_is_node(head) ? node_maxindex(xa_to_node(head)) : 0;
}

static inline void xas_update(xa_state *xas, radix_tree_node *node)
{
	if (xas->update && node)
		xas->update(node);
}

static inline void *set_bounds(xa_state *xas)
{
	xas->node = XAS_BOUNDS;
	return nullptr;
}

static inline void xas_set_offset(xa_state *xas)
{
	xas->offset = node_offset(xas->node, xas->index);
}

// Move to the next slot of the node, the index to the first index of that slot's
// range; past slot 63 the index carries into the parent's slot. False when that
// leaves the index space.
static inline bool xas_next_offset(xa_state *xas)
{
	unsigned int offset = xas->offset + 1;
	u64 index = node_slot_base(xas->node, xas->index, offset);

	xas->offset = offset;
	if (index > 0xffffffffu)
		return false;
	xas->index = static_cast<u32>(index);
	return true;
}

// The last index the cursor's store covers.
static u32 xas_max(const xa_state *xas)
{
	u64 last = xas->index;

	if (xas->shift || xas->sibs)
		last |= (static_cast<u64>(xas->sibs + 1) << xas->shift) - 1;
	return last > 0xffffffffu ? 0xffffffffu : static_cast<u32>(last);
}

// Nodes go back to the cache only after the readers that may be inside them are done.
static void xa_node_free(radix_tree_node *node)
{
	node->array = XA_RCU_FREE;
	call_rcu(&node->rcu, radix_tree_node_rcu_free);
}

void xas_destroy(xa_state *xas)
{
	radix_tree_node *node = xas->alloc;

	if (!node)
		return;
	xas->alloc = nullptr;
	kmem_cache_free(radix_tree_node_cachep, node);
}

static radix_tree_node *xa_node_cache_alloc(xa_state *xas, gfp_t gfp)
{
	if (xas->xa->flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	return static_cast<radix_tree_node *>(kmem_cache_alloc_lru(radix_tree_node_cachep, xas->lru, gfp));
}

// After an operation failed for want of a node: allocate one with the caller's
// flags (the caller does not hold the lock) and ask for the operation again.
bool xas_nomem(xa_state *xas, gfp_t gfp)
{
	if (xas->node != static_cast<radix_tree_node *>(XA_ERROR(-ENOMEM))) {
		xas_destroy(xas);
		return false;
	}
	xas->alloc = xa_node_cache_alloc(xas, gfp);
	if (!xas->alloc)
		return false;
	xas->alloc->parent = nullptr;
	xas->node = XAS_RESTART;
	return true;
}

// The same for the normal interface, which holds the lock: a sleeping allocation
// drops it, in the flavour the array is used with, and takes it again.
static bool __xas_nomem(xa_state *xas, gfp_t gfp)
{
	unsigned int lock_type = xa_lock_type(xas->xa);

	if (xas->node != static_cast<radix_tree_node *>(XA_ERROR(-ENOMEM))) {
		xas_destroy(xas);
		return false;
	}
	if (gfpflags_allow_blocking(gfp)) {
		xas_unlock_type(xas, lock_type);
		xas->alloc = xa_node_cache_alloc(xas, gfp);
		xas_lock_type(xas, lock_type);
	} else {
		xas->alloc = xa_node_cache_alloc(xas, gfp);
	}
	if (!xas->alloc)
		return false;
	xas->alloc->parent = nullptr;
	xas->node = XAS_RESTART;
	return true;
}

// A node for the cursor's current slot (or a new top node when the cursor is at
// the head). Under the lock, so it never sleeps: a failure leaves -ENOMEM in the
// cursor for the allocation-retry loop.
static radix_tree_node *xas_alloc(xa_state *xas, unsigned int shift)
{
	radix_tree_node *parent = xas->node;
	radix_tree_node *node = xas->alloc;

	if (xas_error(xas))
		return nullptr;
	if (node) {
		xas->alloc = nullptr;
	} else {
		node = xa_node_cache_alloc(xas, GFP_NOWAIT | __GFP_NOWARN);
		if (!node) {
			xas_set_err(xas, -ENOMEM);
			return nullptr;
		}
	}
	if (parent) {
		node->offset = xas->offset;
		parent->count++;
		xas_update(xas, parent);
	} else {
		node->offset = 0;
	}
	node->shift = shift;
	node->count = 0;
	node->nr_values = 0;
	node->parent = parent;
	node->array = xas->xa;
	return node;
}

// Reload the entry at the cursor's position without walking.
static void *xas_reload(const xa_state *xas)
{
	if (!xas->node)
		return xa_head(xas->xa);
	return xa_entry(xas->node, xas->offset);
}

static void *xas_start(xa_state *xas)
{
	if (xas_valid(xas))
		return xas_reload(xas);
	if (xas_error(xas))
		return nullptr;

	void *entry = xa_head(xas->xa);
	if (!xa_is_node(entry)) {
		if (xas->index)
			return set_bounds(xas);
	} else if ((xas->index >> xa_to_node(entry)->shift) > XA_CHUNK_MASK) {
		return set_bounds(xas);
	}
	xas->node = nullptr;
	return entry;
}

static void *xas_descend(xa_state *xas, radix_tree_node *node)
{
	unsigned int offset = node_offset(node, xas->index);

	xas->node = node;
	xas->offset = offset;
	return xa_entry(node, offset);
}

void *xas_load(xa_state *xas)
{
	void *entry = xas_start(xas);

	while (xa_is_node(entry)) {
		radix_tree_node *node = xa_to_node(entry);

		if (xas->shift > node->shift)
			break;
		entry = xas_descend(xas, node);
		if (node->shift == 0)
			break;
	}
	return entry;
}

// Free a detached subtree, depth first. Readers still inside it find retry
// entries where the entries were and start again from the top.
static void xas_free_nodes(xa_state *xas, radix_tree_node *top)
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
		if (entry)
			rcu_assign_pointer(node->slots[offset], XA_RETRY_ENTRY);
		offset++;
		while (offset == XA_CHUNK_SIZE) {
			radix_tree_node *parent = node->parent;

			offset = node->offset + 1;
			node->count = 0;
			node->nr_values = 0;
			xas_update(xas, node);
			xa_node_free(node);
			if (node == top)
				return;
			node = parent;
		}
	}
}

// Add levels on top until the tree covers the cursor's range. Returns the top
// shift to descend from (the top node's shift + 6, 0 for the head alone), or
// -ENOMEM.
static int xas_expand(xa_state *xas, void *head)
{
	xarray *xa = xas->xa;
	u32 max = xas_max(xas);
	unsigned int shift = 0;
	radix_tree_node *node = nullptr;

	if (!head) {
		if (max == 0)
			return 0;
		while ((max >> shift) >= XA_CHUNK_SIZE)
			shift += XA_CHUNK_SHIFT;
		return shift + XA_CHUNK_SHIFT;
	}
	if (xa_is_node(head)) {
		node = xa_to_node(head);
		shift = node->shift + XA_CHUNK_SHIFT;
	}
	xas->node = nullptr;

	while (max > xa_max_index(head)) {
		node = xas_alloc(xas, shift);
		if (!node)
			return -ENOMEM;
		node->count = 1;
		if (xa_is_value(head))
			node->nr_values = 1;
		node->slots[0] = head;

		// The old top's summary now belongs to slot 0 of the new one.
		for (xa_mark_t mark = 0; mark < XA_MAX_MARKS; mark++) {
			if (xa_track_free(xa) && mark == XA_FREE_MARK) {
				node_mark_all(node, XA_FREE_MARK);
				if (!xa_marked(xa, XA_FREE_MARK)) {
					node_clear_mark(node, 0, XA_FREE_MARK);
					xa_mark_set(xa, XA_FREE_MARK);
				}
			} else if (xa_marked(xa, mark)) {
				node_set_mark(node, 0, mark);
			}
		}

		if (xa_is_node(head)) {
			radix_tree_node *old = xa_to_node(head);
			old->offset = 0;
			rcu_assign_pointer(old->parent, node);
		}
		head = xa_mk_node(node);
		rcu_assign_pointer(xa->head, head);
		xas_update(xas, node);
		shift += XA_CHUNK_SHIFT;
	}
	xas->node = node;
	return shift;
}

// Create the path to the cursor's index down to the cursor's level and return
// the entry found there; null with an error in the cursor on failure.
// allow_root: whether the entry may live in the head itself.
static void *xas_create(xa_state *xas, bool allow_root)
{
	xarray *xa = xas->xa;
	radix_tree_node *node = xas->node;
	unsigned int order = xas->shift;
	void **slot;
	void *entry;
	int shift;

	if (xas_top(node)) {
		entry = xa->head;
		xas->node = nullptr;
		if (!entry && xa_zero_busy(xa))
			entry = XA_ZERO_ENTRY;
		shift = xas_expand(xas, entry);
		if (shift < 0)
			return nullptr;
		if (!shift && !allow_root)
			shift = XA_CHUNK_SHIFT;
		entry = xa->head;
		slot = &xa->head;
	} else if (xas_error(xas)) {
		return nullptr;
	} else {
		shift = node->shift;
		entry = node->slots[xas->offset];
		slot = &node->slots[xas->offset];
	}

	while (shift > static_cast<int>(order)) {
		shift -= XA_CHUNK_SHIFT;
		if (!entry) {
			node = xas_alloc(xas, shift);
			if (!node)
				break;
			if (xa_track_free(xa))
				node_mark_all(node, XA_FREE_MARK);
			rcu_assign_pointer(*slot, xa_mk_node(node));
		} else if (xa_is_node(entry)) {
			node = xa_to_node(entry);
		} else {
			break;
		}
		entry = xas_descend(xas, node);
		slot = &node->slots[xas->offset];
	}
	return entry;
}

void xas_create_range(xa_state *xas)
{
	u32 index = xas->index;
	u8 shift = xas->shift;
	u8 sibs = xas->sibs;

	xas->index = xas_max(xas);
	if (xas_is_node(xas) && xas->node->shift == xas->shift)
		xas->offset |= sibs;
	xas->shift = 0;
	xas->sibs = 0;

	for (;;) {
		xas_create(xas, true);
		if (xas_error(xas))
			break;
		if (xas->index <= (index | XA_CHUNK_MASK)) {
			xas->index = index;
			if (xas->node)
				xas_set_offset(xas);
			return;
		}
		// The leaf before this one; climb out of the subtrees it starts.
		xas->index -= XA_CHUNK_SIZE;
		for (;;) {
			radix_tree_node *node = xas->node;

			if (node->shift >= shift)
				break;
			xas->node = node->parent;
			xas->offset = node->offset - 1;
			if (node->offset != 0)
				break;
		}
	}
	xas->shift = shift;
	xas->sibs = sibs;
	xas->index = index;
}

// While the top node holds only slot 0, make that entry the head.
static void xas_shrink(xa_state *xas)
{
	xarray *xa = xas->xa;
	radix_tree_node *node = xas->node;

	for (;;) {
		if (node->count != 1)
			break;
		void *entry = node->slots[0];
		if (!entry)
			break;
		if (!xa_is_node(entry) && node->shift)
			break;
		if (xa_is_zero(entry) && xa_zero_busy(xa))
			entry = nullptr;
		xas->node = XAS_BOUNDS;

		rcu_assign_pointer(xa->head, entry);
		if (xa_track_free(xa) && !node_get_mark(node, 0, XA_FREE_MARK))
			xa_mark_clear(xa, XA_FREE_MARK);

		node->count = 0;
		node->nr_values = 0;
		if (!xa_is_node(entry))
			rcu_assign_pointer(node->slots[0], XA_RETRY_ENTRY);
		xas_update(xas, node);
		xa_node_free(node);
		if (!xa_is_node(entry))
			break;
		node = xa_to_node(entry);
		RCU_INIT_POINTER(node->parent, nullptr);
	}
}

// Free the emptied nodes from the cursor's node upward, then shrink the top.
static void xas_delete_node(xa_state *xas)
{
	radix_tree_node *node = xas->node;

	for (;;) {
		if (node->count)
			break;
		radix_tree_node *parent = node->parent;

		xas->node = parent;
		xas->offset = node->offset;
		xa_node_free(node);
		if (!parent) {
			RCU_INIT_POINTER(xas->xa->head, nullptr);
			xas->node = XAS_BOUNDS;
			return;
		}
		RCU_INIT_POINTER(parent->slots[xas->offset], nullptr);
		parent->count--;
		xas_update(xas, parent);
		node = parent;
	}
	if (!node->parent)
		xas_shrink(xas);
}

static void update_node(xa_state *xas, radix_tree_node *node, int count, int values)
{
	if (!node || (!count && !values))
		return;
	node->count += count;
	node->nr_values += values;
	xas_update(xas, node);
	if (count < 0)
		xas_delete_node(xas);
}

// Before a multi-slot store: the marks of the covered slots gather on the first.
static void xas_squash_marks(const xa_state *xas)
{
	radix_tree_node *node = xas->node;
	unsigned int first = xas->offset;
	u64 rest = ((static_cast<u64>(1) << xas->sibs) - 1) << (first + 1);

	for (xa_mark_t mark = 0; mark < XA_MAX_MARKS; mark++) {
		u64 bits = node_marks(node, mark);

		if (!(bits & rest))
			continue;
		bits = (bits & ~rest) | (static_cast<u64>(1) << first);
		WRITE_ONCE(node->marks[mark][0], static_cast<u32>(bits));
		WRITE_ONCE(node->marks[mark][1], static_cast<u32>(bits >> 32));
	}
}

void *xas_store(xa_state *xas, void *entry)
{
	void *first;

	if (entry)
		first = xas_create(xas, !xa_is_node(entry) && !xa_is_zero(entry));
	else
		first = xas_load(xas);

	if (xas_invalid(xas))
		return first;
	radix_tree_node *node = xas->node;
	if (node && xas->shift < node->shift)
		xas->sibs = 0;
	if (first == entry && !xas->sibs)
		return first;

	if (node && xas->sibs)
		xas_squash_marks(xas);
	// A marked search must never find an emptied slot that still looks marked.
	if (!entry)
		xas_init_marks(xas);

	if (!node) {
		rcu_assign_pointer(xas->xa->head, entry);
		if (xa_is_node(first))
			xas_free_nodes(xas, xa_to_node(first));
		return first;
	}

	int count = 0, values = 0;
	unsigned int last = xas->offset + xas->sibs;
	for (unsigned int offset = xas->offset; offset <= last; offset++) {
		void *old = node->slots[offset];
		void *now = entry;

		if (entry && offset != xas->offset)
			now = xa_mk_sibling(xas->offset);
		rcu_assign_pointer(node->slots[offset], now);
		if (xa_is_node(old) && node->shift)
			xas_free_nodes(xas, xa_to_node(old));
		count += (now != nullptr) - (old != nullptr);
		values += xa_is_value(now) - xa_is_value(old);
	}
	update_node(xas, node, count, values);
	return first;
}

bool xas_get_mark(const xa_state *xas, xa_mark_t mark)
{
	if (xas_invalid(xas))
		return false;
	if (!xas->node)
		return xa_marked(xas->xa, mark);
	return node_get_mark(xas->node, xas->offset, mark);
}

void xas_set_mark(const xa_state *xas, xa_mark_t mark)
{
	radix_tree_node *node = xas->node;
	unsigned int offset = xas->offset;

	if (xas_invalid(xas))
		return;
	while (node) {
		if (node_set_mark(node, offset, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}
	xa_mark_set(xas->xa, mark);
}

void xas_clear_mark(const xa_state *xas, xa_mark_t mark)
{
	radix_tree_node *node = xas->node;
	unsigned int offset = xas->offset;

	if (xas_invalid(xas))
		return;
	while (node) {
		if (!node_clear_mark(node, offset, mark))
			return;
		if (node_any_mark(node, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}
	xa_mark_clear(xas->xa, mark);
}

void xas_init_marks(const xa_state *xas)
{
	for (xa_mark_t mark = 0; mark < XA_MAX_MARKS; mark++) {
		if (xa_track_free(xas->xa) && mark == XA_FREE_MARK)
			xas_set_mark(xas, mark);
		else
			xas_clear_mark(xas, mark);
	}
}

void xas_pause(xa_state *xas)
{
	radix_tree_node *node = xas->node;

	if (xas_invalid(xas))
		return;
	xas->node = XAS_RESTART;
	if (node) {
		// The first index of the next slot's range.
		u64 next = (static_cast<u64>(xas->index) & ~((static_cast<u64>(1) << node->shift) - 1)) +
			   (static_cast<u64>(1) << node->shift);
		xas->index = static_cast<u32>(next);
		if (next > 0xffffffffu)
			xas->node = XAS_BOUNDS;
	} else {
		xas->index++;
	}
}

void *__xas_prev(xa_state *xas)
{
	if (!xas_error(xas) && xas->node != XAS_RESTART)
		xas->index--;
	if (!xas->node)
		return set_bounds(xas);
	if (xas_not_node(xas->node))
		return xas_load(xas);

	if (xas->offset != node_offset(xas->node, xas->index))
		xas->offset--;
	// Off slot 0 the offset wraps to 255: climb until a node has the slot.
	while (xas->offset == 255) {
		xas->offset = xas->node->offset - 1;
		xas->node = xa_parent(xas->node);
		if (!xas->node)
			return set_bounds(xas);
	}

	for (;;) {
		void *entry = xa_entry(xas->node, xas->offset);

		if (!xa_is_node(entry))
			return entry;
		xas->node = xa_to_node(entry);
		xas_set_offset(xas);
	}
}

void *__xas_next(xa_state *xas)
{
	if (!xas_error(xas) && xas->node != XAS_RESTART)
		xas->index++;
	if (!xas->node)
		return set_bounds(xas);
	if (xas_not_node(xas->node))
		return xas_load(xas);

	if (xas->offset != node_offset(xas->node, xas->index))
		xas->offset++;
	while (xas->offset == XA_CHUNK_SIZE) {
		xas->offset = xas->node->offset + 1;
		xas->node = xa_parent(xas->node);
		if (!xas->node)
			return set_bounds(xas);
	}

	for (;;) {
		void *entry = xa_entry(xas->node, xas->offset);

		if (!xa_is_node(entry))
			return entry;
		xas->node = xa_to_node(entry);
		xas_set_offset(xas);
	}
}

void *xas_find(xa_state *xas, u32 max)
{
	void *entry;

	if (xas_error(xas) || xas->node == XAS_BOUNDS)
		return nullptr;
	if (xas->index > max)
		return set_bounds(xas);

	if (!xas->node) {
		// The head entry, index 0, was the last one seen.
		xas->index = 1;
		return set_bounds(xas);
	}
	if (xas->node != XAS_RESTART && !xas->node->shift &&
	    xas->offset != (xas->index & XA_CHUNK_MASK)) {
		// The caller moved the index: everything up to it was seen. The
		// index may have left this leaf, so walk again from the top.
		if (xas->index >= max)
			return set_bounds(xas);
		xas->index++;
		xas->node = XAS_RESTART;
	}
	if (xas->node == XAS_RESTART) {
		entry = xas_load(xas);
		if (entry || xas_not_node(xas->node))
			return entry;
	}

	if (!xas_next_offset(xas))
		return set_bounds(xas);
	while (xas->node && xas->index <= max) {
		if (xas->offset >= XA_CHUNK_SIZE) {
			xas->offset = xas->node->offset + 1;
			xas->node = xa_parent(xas->node);
			continue;
		}
		entry = xa_entry(xas->node, xas->offset);
		if (xa_is_node(entry)) {
			xas->node = xa_to_node(entry);
			xas->offset = 0;
			continue;
		}
		if (entry && !xa_is_sibling(entry))
			return entry;
		if (!xas_next_offset(xas))
			return set_bounds(xas);
	}

	if (!xas->node)
		xas->node = XAS_BOUNDS;
	return nullptr;
}

void *xas_find_marked(xa_state *xas, u32 max, xa_mark_t mark)
{
	bool advance = true;
	void *entry;

	if (xas_error(xas))
		return nullptr;
	if (xas->index > max) {
		xas->node = XAS_RESTART;
		return nullptr;
	}

	if (!xas->node) {
		xas->index = 1;
		goto out;
	}
	if (xas_top(xas->node)) {
		entry = xa_head(xas->xa);
		xas->node = nullptr;
		if (xas->index > xa_max_index(entry))
			goto out;
		if (!xa_is_node(entry)) {
			if (xa_marked(xas->xa, mark))
				return entry;
			xas->index = 1;
			goto out;
		}
		xas->node = xa_to_node(entry);
		xas_set_offset(xas);
		advance = false;
	}

	for (;;) {
		radix_tree_node *node = xas->node;
		unsigned int from = xas->offset + (advance ? 1 : 0);
		unsigned int offset = node_next_mark(node, mark, from);

		advance = true;
		if (offset == XA_CHUNK_SIZE) {
			// Nothing left here: go on after this node in its parent. The
			// index stays inside the node until a slot is chosen above it.
			xas->offset = node->offset;
			xas->node = xa_parent(node);
			if (xas->node)
				continue;
			u64 index = node_slot_base(node, xas->index, offset);
			xas->index = index > 0xffffffffu ? 0xffffffffu : static_cast<u32>(index);
			if (index > max) {
				xas->node = XAS_RESTART;
				return nullptr;
			}
			break;
		}
		if (offset != xas->offset) {
			u64 index = node_slot_base(node, xas->index, offset);

			if (index > max) {
				xas->index = index > 0xffffffffu ? 0xffffffffu : static_cast<u32>(index);
				xas->node = XAS_RESTART;
				return nullptr;
			}
			xas->index = static_cast<u32>(index);
			xas->offset = offset;
		}

		entry = xa_entry(node, offset);
		if (!entry) {
			// In an allocating array a free slot is the answer.
			if (mark == XA_FREE_MARK && xa_track_free(xas->xa))
				return nullptr;
			continue;
		}
		if (xa_is_sibling(entry))
			continue;
		if (!xa_is_node(entry))
			return entry;
		xas->node = xa_to_node(entry);
		xas_set_offset(xas);
		advance = false;
	}
out:
	if (xas->index > max) {
		xas->node = XAS_RESTART;
		return nullptr;
	}
	return set_bounds(xas);
}

void *xas_find_conflict(xa_state *xas)
{
	void *curr;

	if (xas_error(xas) || !xas->node)
		return nullptr;

	if (xas_top(xas->node)) {
		curr = xas_start(xas);
		if (!curr)
			return nullptr;
		while (xa_is_node(curr))
			curr = xas_descend(xas, xa_to_node(curr));
		if (curr)
			return curr;
	}

	if (xas->node->shift > xas->shift)
		return nullptr;

	// The range's slots sit in the node at the cursor's level, from its first
	// slot to `sibs` slots after; scan them and everything below them.
	unsigned int last = ((xas->index >> xas->shift) & XA_CHUNK_MASK) + xas->sibs;
	for (;;) {
		radix_tree_node *node = xas->node;

		if (node->shift == xas->shift) {
			if (xas->offset >= last)
				break;
		} else if (xas->offset == XA_CHUNK_MASK) {
			xas->offset = node->offset;
			xas->node = node->parent;
			if (!xas->node)
				break;
			continue;
		}
		curr = node->slots[++xas->offset];
		if (xa_is_sibling(curr))
			continue;
		while (xa_is_node(curr)) {
			xas->node = xa_to_node(curr);
			xas->offset = 0;
			curr = xas->node->slots[0];
		}
		if (curr)
			return curr;
	}
	xas->offset -= xas->sibs;
	return nullptr;
}

void *xa_load(xarray *xa, u32 index)
{
	XA_STATE(xas, xa, index);
	void *entry;

	rcu_read_lock();
	do {
		entry = xas_load(&xas);
		if (xa_is_zero(entry))
			entry = nullptr;
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();
	return entry;
}

static void *xas_result(const xa_state *xas, void *curr)
{
	if (xas_error(xas))
		return xas->node;
	return curr;
}

static inline void *xa_zero_to_null(void *entry) { return xa_is_zero(entry) ? nullptr : entry; }

void *__xa_erase(xarray *xa, u32 index)
{
	XA_STATE(xas, xa, index);

	return xas_result(&xas, xa_zero_to_null(xas_store(&xas, nullptr)));
}

void *xa_erase(xarray *xa, u32 index)
{
	xa_lock(xa);
	void *entry = __xa_erase(xa, index);
	xa_unlock(xa);
	return entry;
}

void *__xa_store(xarray *xa, u32 index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);
	// Storing null in an allocating array keeps the index allocated.
	if (xa_track_free(xa) && !entry)
		entry = XA_ZERO_ENTRY;

	do {
		curr = xas_store(&xas, entry);
		if (xa_track_free(xa))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	return xas_result(&xas, xa_zero_to_null(curr));
}

void *xa_store(xarray *xa, u32 index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_store(xa, index, entry, gfp);
	xa_unlock(xa);
	return curr;
}

// Compare-and-exchange returning the entry found as it is (zero entries included).
static void *xa_cmpxchg_entry(xarray *xa, u32 index, void *old, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	do {
		curr = xas_load(&xas);
		if (curr == old) {
			xas_store(&xas, entry);
			if (xa_track_free(xa) && entry && !curr)
				xas_clear_mark(&xas, XA_FREE_MARK);
		}
	} while (__xas_nomem(&xas, gfp));

	return xas_result(&xas, curr);
}

void *__xa_cmpxchg(xarray *xa, u32 index, void *old, void *entry, gfp_t gfp)
{
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);
	return xa_zero_to_null(xa_cmpxchg_entry(xa, index, old, entry, gfp));
}

int __xa_insert(xarray *xa, u32 index, void *entry, gfp_t gfp)
{
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;

	void *curr = xa_cmpxchg_entry(xa, index, nullptr, entry, gfp);
	if (!curr)
		return 0;
	if (xa_is_err(curr))
		return xa_err(curr);
	return -EBUSY;
}

int __xa_alloc(xarray *xa, u32 *id, void *entry, xa_limit limit, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (WARN_ON_ONCE(!xa_track_free(xa)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;

	do {
		xas.index = limit.min;
		xas_find_marked(&xas, limit.max, XA_FREE_MARK);
		// Restart: nothing free in range. Bounds: the index just past the
		// tree, which is free.
		if (xas.node == XAS_RESTART)
			xas_set_err(&xas, -EBUSY);
		else
			*id = xas.index;
		xas_store(&xas, entry);
		xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	return xas_error(&xas);
}

int __xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_limit limit, u32 *next, gfp_t gfp)
{
	u32 min = limit.min;
	int ret;

	limit.min = max(min, *next);
	ret = __xa_alloc(xa, id, entry, limit, gfp);
	if ((xa->flags & XA_FLAGS_ALLOC_WRAPPED) && ret == 0) {
		xa->flags &= ~XA_FLAGS_ALLOC_WRAPPED;
		ret = 1;
	}
	// Only a full upper range wraps the search; running out of memory does not.
	if (ret == -EBUSY && limit.min > min) {
		limit.min = min;
		ret = __xa_alloc(xa, id, entry, limit, gfp);
		if (ret == 0)
			ret = 1;
	}
	if (ret >= 0) {
		*next = *id + 1;
		if (*next == 0)
			xa->flags |= XA_FLAGS_ALLOC_WRAPPED;
	}
	return ret;
}

void __xa_set_mark(xarray *xa, u32 index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);

	if (xas_load(&xas))
		xas_set_mark(&xas, mark);
}

void __xa_clear_mark(xarray *xa, u32 index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);

	if (xas_load(&xas))
		xas_clear_mark(&xas, mark);
}

void xa_set_mark(xarray *xa, u32 index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_set_mark(xa, index, mark);
	xa_unlock(xa);
}

void xa_clear_mark(xarray *xa, u32 index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_clear_mark(xa, index, mark);
	xa_unlock(xa);
}

bool xa_get_mark(xarray *xa, u32 index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	bool marked = false;

	rcu_read_lock();
	void *entry = xas_start(&xas);
	while (xas_get_mark(&xas, mark)) {
		if (!xa_is_node(entry)) {
			marked = true;
			break;
		}
		entry = xas_descend(&xas, xa_to_node(entry));
	}
	rcu_read_unlock();
	return marked;
}

static void *xas_find_filtered(xa_state *xas, u32 max, xa_mark_t filter)
{
	if (filter <= XA_MARK_MAX)
		return xas_find_marked(xas, max, filter);
	return xas_find(xas, max);
}

void *xa_find(xarray *xa, u32 *indexp, u32 max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp);
	void *entry;

	rcu_read_lock();
	do {
		entry = xas_find_filtered(&xas, max, filter);
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();

	if (entry)
		*indexp = xas.index;
	return entry;
}

void *xa_find_after(xarray *xa, u32 *indexp, u32 max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp + 1);
	void *entry;

	if (xas.index == 0)
		return nullptr;

	rcu_read_lock();
	for (;;) {
		entry = xas_find_filtered(&xas, max, filter);
		if (xas_invalid(&xas))
			break;
		if (!xas_retry(&xas, entry))
			break;
	}
	rcu_read_unlock();

	if (entry)
		*indexp = xas.index;
	return entry;
}

unsigned int xa_extract(xarray *xa, void **dst, u32 start, u32 max, unsigned int n, xa_mark_t filter)
{
	XA_STATE(xas, xa, start);
	unsigned int i = 0;

	if (!n)
		return 0;

	rcu_read_lock();
	for (;;) {
		void *entry = xas_find_filtered(&xas, max, filter);

		if (!entry)
			break;
		if (xas_retry(&xas, entry))
			continue;
		dst[i++] = entry;
		if (i == n)
			break;
	}
	rcu_read_unlock();
	return i;
}

void xa_delete_node(radix_tree_node *node, xa_update_node_t update)
{
	xa_state xas = __XA_STATE(node->array,
				  static_cast<u32>(static_cast<u64>(node->offset) << (node->shift + XA_CHUNK_SHIFT)),
				  static_cast<u8>(node->shift + XA_CHUNK_SHIFT), 0);

	xas.offset = node->offset;
	xas.node = node->parent;
	xas.update = update;
	xas_store(&xas, nullptr);
}

void xa_destroy(xarray *xa)
{
	XA_STATE(xas, xa, 0);
	unsigned long flags;

	xas.node = nullptr;
	xas_lock_irqsave(&xas, flags);
	void *entry = xa->head;
	RCU_INIT_POINTER(xa->head, nullptr);
	xas_init_marks(&xas);
	if (xa_zero_busy(xa))
		xa_mark_clear(xa, XA_FREE_MARK);
	// Entries are the users'; only the nodes go.
	if (xa_is_node(entry))
		xas_free_nodes(&xas, xa_to_node(entry));
	xas_unlock_irqrestore(&xas, flags);
}

// The maple tree: a B-tree of ranges keyed by their last index. Writers hold the
// tree's lock and never fail halfway (every node a store needs is reserved before
// it starts); in RCU mode they replace nodes that readers may be walking and mark
// the old ones dead, and readers restart when they meet a dead node.
#include <arch/barrier.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/maple_tree.h>
#include <vorna/panic.h>
#include <vorna/slab.h>
#include <vorna/string.h>

using ul = unsigned long;

kmem_cache *maple_node_cache;

const unsigned char mt_slots[4] = { MAPLE_DENSE_SLOTS, MAPLE_RANGE_SLOTS, MAPLE_RANGE_SLOTS, MAPLE_ARANGE_SLOTS };
const unsigned char mt_pivots[4] = { 0, MAPLE_RANGE_PIVOTS, MAPLE_RANGE_PIVOTS, MAPLE_ARANGE_PIVOTS };
const unsigned char mt_min_slots[4] = { 31, 14, 14, 9 };

namespace {

constexpr unsigned char MAPLE_NO_NODE_OFFSET = 63;
constexpr ul MAPLE_RESERVED_LIMIT = 4096;

// The staging node holds up to two full nodes plus the pieces a write creates.
constexpr unsigned int MAPLE_BIG_NODE_SLOTS = 72;

struct maple_big_node {
	ul pivot[MAPLE_BIG_NODE_SLOTS];
	void *slot[MAPLE_BIG_NODE_SLOTS];
	ul gap[MAPLE_BIG_NODE_SLOTS];
	unsigned char b_end;		// number of staged entries
	maple_type type;
};

struct ma_write_state {
	ma_state *mas;
	maple_node *node;
	ul r_min;
	ul r_max;
	maple_type type;
	unsigned char offset_end;
	ul *pivots;
	void **slots;
	ul end_piv;
	void *entry;
	void *content;
	unsigned char vacant_height;
	unsigned char sufficient_height;
};

// Node references, parent words and the root word.

inline maple_node *mte_to_node(const maple_enode *e) { return reinterpret_cast<maple_node *>(reinterpret_cast<ul>(e) & ~0xfful); }
inline maple_type mte_node_type(const maple_enode *e) { return static_cast<maple_type>((reinterpret_cast<ul>(e) >> 3) & 0xf); }
inline maple_enode *mt_mk_node(const maple_node *n, maple_type t)
{
	return reinterpret_cast<maple_enode *>(reinterpret_cast<ul>(n) | (ul(t) << 3) | 0x4);
}
inline bool ma_is_leaf(maple_type t) { return t < maple_range; }
inline bool mte_is_leaf(const maple_enode *e) { return ma_is_leaf(mte_node_type(e)); }
inline void *mte_mk_root(const maple_enode *e) { return reinterpret_cast<void *>(reinterpret_cast<ul>(e) | 0x2); }
inline maple_enode *mte_safe_root(const void *root) { return reinterpret_cast<maple_enode *>(reinterpret_cast<ul>(root) & ~0x2ul); }

inline bool mt_is_internal(const void *entry) { return (reinterpret_cast<ul>(entry) & 3) == 2; }
inline bool xa_is_node(const void *entry) { return mt_is_internal(entry) && reinterpret_cast<ul>(entry) > MAPLE_RESERVED_LIMIT; }
inline bool mt_is_reserved(const void *entry) { return mt_is_internal(entry) && reinterpret_cast<ul>(entry) < MAPLE_RESERVED_LIMIT; }
inline void *mt_err_value(int err) { return mt_mk_internal(err); }

inline bool ma_is_root(const maple_node *node) { return READ_ONCE(node->parent) & 1; }
inline bool mte_is_root(const maple_enode *e) { return ma_is_root(mte_to_node(e)); }

inline bool ma_dead_node(const maple_node *node)
{
	smp_rmb();
	return READ_ONCE(node->parent) == reinterpret_cast<ul>(node);
}
inline bool mte_dead_node(const maple_enode *e) { return ma_dead_node(mte_to_node(e)); }

inline void mte_set_node_dead(maple_node *node)
{
	WRITE_ONCE(node->parent, reinterpret_cast<ul>(node));
	smp_wmb();
}

inline maple_node *mte_parent(const maple_node *node) { return reinterpret_cast<maple_node *>(node->parent & ~0xfful); }

inline unsigned int mt_parent_word_slot(ul p)
{
	return (p & 2) ? (p & 0xf8) >> 3 : (p & 0xfc) >> 2;
}

inline maple_type mt_parent_word_type(const maple_tree *mt, ul p)
{
	if ((p & 7) == 6)
		return mt_is_alloc(mt) ? maple_alloc_range : maple_range;
	return maple_dense;
}

inline unsigned int mte_parent_slot(const maple_node *node)
{
	ul p = READ_ONCE(node->parent);

	if (WARN_ON_ONCE(p & 1))
		return 0;
	if (p & 2)
		return (p & 0xf8) >> 3;
	return (p & 0xfc) >> 2;
}

inline maple_type mas_parent_type(const maple_tree *mt, const maple_node *node)
{
	if ((node->parent & 7) == 6)
		return mt_is_alloc(mt) ? maple_alloc_range : maple_range;
	return maple_dense;
}

inline void mas_set_parent(const maple_tree *mt, maple_node *child, const maple_node *parent,
			   maple_type ptype, unsigned int slot)
{
	BUG_ON(ma_is_leaf(ptype));
	child->parent = reinterpret_cast<ul>(parent) | (ul(slot) << 3) | 6;
}

inline ul mt_root_parent(const maple_tree *mt) { return reinterpret_cast<ul>(mt) | 1; }

inline void mt_set_height(maple_tree *mt, unsigned int height)
{
	mt->flags = (mt->flags & ~MAPLE_HEIGHT_MASK) | (height << MAPLE_HEIGHT_OFFSET);
}

// Node arrays by kind.

inline ul *ma_pivots(maple_node *node, maple_type type)
{
	switch (type) {
	case maple_alloc_range:
		return node->ma.pivot;
	case maple_range:
	case maple_leaf:
		return node->mr.pivot;
	default:
		return nullptr;
	}
}

inline void **ma_slots(maple_node *node, maple_type type)
{
	switch (type) {
	case maple_alloc_range:
		return node->ma.slot;
	case maple_range:
	case maple_leaf:
		return node->mr.slot;
	default:
		return node->slot;
	}
}

inline ul *ma_gaps(maple_node *node, maple_type type)
{
	return type == maple_alloc_range ? node->ma.gap : nullptr;
}

inline unsigned char *ma_meta(maple_node *node, maple_type type)
{
	if (type == maple_alloc_range)
		return reinterpret_cast<unsigned char *>(&node->ma.meta);
	return reinterpret_cast<unsigned char *>(&node->mr.slot[MAPLE_RANGE_SLOTS - 1]);
}

inline unsigned char ma_meta_end(maple_node *node, maple_type type) { return ma_meta(node, type)[0]; }
inline unsigned char ma_meta_gap(maple_node *node, maple_type type) { return ma_meta(node, type)[1]; }

inline void ma_set_meta(maple_node *node, maple_type type, unsigned char end, unsigned char gap)
{
	unsigned char bytes[sizeof(ul)] = {};
	ul word;

	bytes[0] = end;
	bytes[1] = gap;
	__builtin_memcpy(&word, bytes, sizeof(word));
	if (type == maple_alloc_range)
		WRITE_ONCE(node->ma.meta, word);
	else
		WRITE_ONCE(node->mr.slot[MAPLE_RANGE_SLOTS - 1], reinterpret_cast<void *>(word));
}

inline void ma_set_meta_gap(maple_node *node, maple_type type, unsigned char gap)
{
	ma_set_meta(node, type, ma_meta_end(node, type), gap);
}

inline unsigned char ma_data_end(maple_node *node, maple_type type, ul *pivots, ul max)
{
	if (type == maple_alloc_range)
		return ma_meta_end(node, type);
	if (type == maple_dense)
		return 0;
	ul last = READ_ONCE(pivots[MAPLE_RANGE_PIVOTS - 1]);
	if (!last)
		return ma_meta_end(node, type);
	if (last == max)
		return MAPLE_RANGE_PIVOTS - 1;
	return MAPLE_RANGE_PIVOTS;
}

inline unsigned char mas_data_end(ma_state *mas)
{
	maple_node *node = mte_to_node(mas->node);
	maple_type type = mte_node_type(mas->node);

	return ma_data_end(node, type, ma_pivots(node, type), mas->max);
}

// The last index of the range at offset in a node of data end `end` and bounds max.
inline ul mas_safe_pivot(ul *pivots, unsigned char offset, unsigned char end, ul max)
{
	return offset < end ? pivots[offset] : max;
}

inline ul mas_safe_min(ul *pivots, unsigned char offset, ul min)
{
	return offset ? pivots[offset - 1] + 1 : min;
}

inline bool mas_is_start(const ma_state *mas) { return mas->status == MAS_START; }

inline void mas_set_err(ma_state *mas, int err)
{
	mas->node = static_cast<maple_enode *>(mt_err_value(err));
	mas->status = MAS_ERROR;
}

inline void *mas_root(const ma_state *mas) { return rcu_dereference(mas->tree->root); }

// Freeing.

void mt_free_one(maple_node *node) { kmem_cache_free(maple_node_cache, node); }

void mt_free_rcu(rcu_head *head)
{
	maple_node *node = reinterpret_cast<maple_node *>(reinterpret_cast<char *>(head) - offsetof(maple_free_overlay, rcu));
	mt_free_one(node);
}

void ma_free_rcu(maple_node *node)
{
	WARN_ON(!ma_dead_node(node));
	call_rcu(&node->mf.rcu, mt_free_rcu);
}

}

void mas_pause(ma_state *mas)
{
	mas->status = MAS_PAUSE;
	mas->node = nullptr;
}

// ---------------------------------------------------------------------------
// Walks, lookups and iteration.

namespace {

// The start step: position at the root, or report what the root word holds.
void *mas_start(ma_state *mas)
{
	if (mas_is_start(mas)) {
		mas->min = 0;
		mas->max = MAPLE_INDEX_MAX;
		mas->depth = 0;
retry:
		void *root = mas_root(mas);
		if (xa_is_node(root)) {
			mas->node = mte_safe_root(root);
			mas->status = MAS_ACTIVE;
			mas->offset = 0;
			if (mte_dead_node(mas->node))
				goto retry;
			return nullptr;
		}
		mas->node = nullptr;
		mas->offset = MAPLE_NO_NODE_OFFSET;
		if (!root) {
			mas->status = MAS_NONE;
			return nullptr;
		}
		mas->status = MAS_ROOT;
		return mas->index ? nullptr : root;
	}
	return nullptr;
}

// Moves to the child at offset; true when the node it was read from turned out
// dead, so that what was read cannot be trusted.
bool mas_descend(ma_state *mas)
{
	maple_node *node = mte_to_node(mas->node);
	maple_type type = mte_node_type(mas->node);
	ul *pivots = ma_pivots(node, type);
	void **slots = ma_slots(node, type);

	if (mas->offset)
		mas->min = pivots[mas->offset - 1] + 1;
	if (mas->offset < mt_pivots[type])
		mas->max = pivots[mas->offset];
	mas->node = static_cast<maple_enode *>(rcu_dereference(slots[mas->offset]));
	mas->depth++;
	return ma_dead_node(node);
}

// Moves to the parent: 1 when a dead node was met. Each parent word is read
// once: a writer may re-parent the node meanwhile, and the parent and the slot
// must come from the same word.
int mas_ascend(ma_state *mas)
{
	maple_node *a_node = mte_to_node(mas->node);
	ul pw = READ_ONCE(a_node->parent);

	if (pw & 1) {
		mas->offset = 0;
		return 0;
	}
	if (pw == reinterpret_cast<ul>(a_node))
		return 1;

	maple_node *p_node = reinterpret_cast<maple_node *>(pw & ~0xfful);
	maple_type p_type = mt_parent_word_type(mas->tree, pw);
	unsigned int offset = mt_parent_word_slot(pw);
	ul min = 0, max = MAPLE_INDEX_MAX;
	bool set_min = false, set_max = false;

	if (!offset) {
		min = mas->min;
		set_min = true;
	}
	if (mas->max == MAPLE_INDEX_MAX)
		set_max = true;

	maple_node *a = p_node;
	while (!(set_min && set_max)) {
		ul aw = READ_ONCE(a->parent);
		if (aw == reinterpret_cast<ul>(a))
			return 1;
		if (aw & 1)
			break;
		maple_node *g = reinterpret_cast<maple_node *>(aw & ~0xfful);
		maple_type g_type = mt_parent_word_type(mas->tree, aw);
		unsigned int slot = mt_parent_word_slot(aw);
		ul *gp = ma_pivots(g, g_type);

		if (!set_min && slot) {
			min = READ_ONCE(gp[slot - 1]) + 1;
			set_min = true;
		}
		if (!set_max && slot < mt_pivots[g_type]) {
			max = READ_ONCE(gp[slot]);
			set_max = true;
		}
		if (ma_dead_node(g))
			return 1;
		a = g;
	}
	if (ma_dead_node(p_node))
		return 1;
	mas->offset = offset;
	mas->node = mt_mk_node(p_node, p_type);
	mas->min = min;
	mas->max = max;
	mas->depth--;
	return 0;
}

// The range walk from an active cursor down to the leaf holding index.
void *mtree_range_walk(ma_state *mas)
{
	maple_enode *next = mas->node;
	ul min = mas->min, max = mas->max;
	ul prev_min, prev_max;
	void *entry;

	for (;;) {
		maple_node *node = mte_to_node(next);
		maple_type type = mte_node_type(next);
		ul *pivots = ma_pivots(node, type);
		void **slots = ma_slots(node, type);
		unsigned char end = ma_data_end(node, type, pivots, max);
		unsigned char offset = 0;

		prev_min = min;
		prev_max = max;
		if (pivots[0] >= mas->index) {
			max = pivots[0];
		} else {
			offset = 1;
			while (offset < end && pivots[offset] < mas->index)
				offset++;
			min = pivots[offset - 1] + 1;
			if (offset < end)
				max = pivots[offset];
		}
		entry = rcu_dereference(slots[offset]);
		if (ma_dead_node(node)) {
			mas_reset(mas);
			return nullptr;
		}
		if (ma_is_leaf(type)) {
			mas->offset = offset;
			mas->index = min;
			mas->last = max;
			mas->min = prev_min;
			mas->max = prev_max;
			mas->node = next;
			mas->end = end;
			return entry;
		}
		next = static_cast<maple_enode *>(entry);
		mas->depth++;
	}
}

void *mas_state_walk(ma_state *mas)
{
	void *entry = mas_start(mas);

	if (mas->status != MAS_ACTIVE)
		return entry;
	return mtree_range_walk(mas);
}

// Start step and range walk until a stable state, without the post-processing of
// mas_walk.
void *mas_walk_raw(ma_state *mas)
{
	void *entry;

	if (mas->status == MAS_ACTIVE && (mas->index < mas->min || mas->index > mas->max))
		mas_reset(mas);
	else if (mas->status != MAS_ACTIVE && mas->status != MAS_START)
		mas_reset(mas);
	do {
		entry = mas_state_walk(mas);
	} while (mas_is_start(mas));
	return entry;
}

void mas_rewalk(ma_state *mas, ul index)
{
	mas->index = mas->last = index;
	mas_reset(mas);
	mas_walk_raw(mas);
}

// Moves to the leaf after the current one: 0, 1 on overflow, -1 on a dead node.
int mas_next_node(ma_state *mas, ul max)
{
	if (mas->max >= max)
		return 1;
	ul min = mas->max + 1;
	int level = 0;
	unsigned char end;

	do {
		if (mte_is_root(mas->node))
			return 1;
		if (mas_ascend(mas))
			return -1;
		level++;
		end = mas_data_end(mas);
	} while (mas->offset >= end);

	mas->offset++;
	if (mas_descend(mas))
		return -1;
	level--;
	while (level-- > 0) {
		mas->offset = 0;
		if (mas_descend(mas))
			return -1;
	}
	mas->min = min;
	mas->offset = 0;
	mas->end = mas_data_end(mas);
	return 0;
}

// Moves to the leaf before the current one.
int mas_prev_node(ma_state *mas, ul min)
{
	if (!mas->min || mas->min <= min)
		return 1;
	ul max = mas->min - 1;
	int level = 0;

	do {
		if (mte_is_root(mas->node))
			return 1;
		if (mas_ascend(mas))
			return -1;
		level++;
	} while (!mas->offset);

	mas->offset--;
	if (mas_descend(mas))
		return -1;
	level--;
	while (level-- > 0) {
		mas->offset = mas_data_end(mas);
		if (mas_descend(mas))
			return -1;
	}
	mas->max = max;
	mas->end = mas_data_end(mas);
	mas->offset = mas->end;
	return 0;
}

void *mas_next_slot(ma_state *mas, ul max, bool empty)
{
	for (;;) {
		ul save_point = mas->last;
		maple_node *node = mte_to_node(mas->node);
		maple_type type = mte_node_type(mas->node);
		ul *pivots = ma_pivots(node, type);
		unsigned char end = ma_data_end(node, type, pivots, mas->max);
		void *entry;

		if (ma_dead_node(node)) {
			mas_rewalk(mas, save_point);
			continue;
		}
		if (mas->max >= max &&
		    mas_safe_pivot(pivots, mas->offset, end, mas->max) >= max) {
			mas->status = MAS_OVERFLOW;
			return nullptr;
		}
		bool moved = false;
		for (;;) {
			if (!moved && mas->offset < end) {
				mas->index = pivots[mas->offset] + 1;
				mas->offset++;
				mas->last = mas_safe_pivot(pivots, mas->offset, end, mas->max);
			} else if (moved && mas->offset < end) {
				mas->index = mas->last + 1;
				mas->offset++;
				mas->last = mas_safe_pivot(pivots, mas->offset, end, mas->max);
			} else {
				if (mas->last >= max) {
					mas->status = MAS_OVERFLOW;
					return nullptr;
				}
				int ret = mas_next_node(mas, max);
				if (ret > 0) {
					mas->status = MAS_OVERFLOW;
					return nullptr;
				}
				if (ret < 0)
					goto restart;
				node = mte_to_node(mas->node);
				type = mte_node_type(mas->node);
				pivots = ma_pivots(node, type);
				end = mas->end;
				mas->index = mas->min;
				mas->last = mas_safe_pivot(pivots, 0, end, mas->max);
			}
			entry = rcu_dereference(ma_slots(node, type)[mas->offset]);
			if (ma_dead_node(node))
				goto restart;
			if (entry || empty)
				return entry;
			if (mas->last >= max) {
				mas->status = MAS_OVERFLOW;
				return nullptr;
			}
			moved = true;
		}
restart:
		mas_rewalk(mas, save_point);
	}
}

void *mas_prev_slot(ma_state *mas, ul min, bool empty)
{
	for (;;) {
		ul save_point = mas->index;
		maple_node *node = mte_to_node(mas->node);
		maple_type type = mte_node_type(mas->node);
		ul *pivots = ma_pivots(node, type);
		void *entry;

		if (ma_dead_node(node)) {
			mas_rewalk(mas, save_point);
			continue;
		}
		if (mas->min <= min && mas_safe_min(pivots, mas->offset, mas->min) <= min) {
			mas->status = MAS_UNDERFLOW;
			return nullptr;
		}
		for (;;) {
			if (mas->offset > 0) {
				mas->offset--;
				mas->last = mas->index - 1;
				mas->index = mas_safe_min(pivots, mas->offset, mas->min);
			} else {
				if (mas->index <= min) {
					mas->status = MAS_UNDERFLOW;
					return nullptr;
				}
				int ret = mas_prev_node(mas, min);
				if (ret > 0) {
					mas->status = MAS_UNDERFLOW;
					return nullptr;
				}
				if (ret < 0)
					goto restart;
				node = mte_to_node(mas->node);
				type = mte_node_type(mas->node);
				pivots = ma_pivots(node, type);
				mas->last = mas->max;
				mas->index = mas_safe_min(pivots, mas->offset, mas->min);
			}
			entry = rcu_dereference(ma_slots(node, type)[mas->offset]);
			if (ma_dead_node(node))
				goto restart;
			if (entry || empty)
				return entry;
			if (mas->index <= min) {
				mas->status = MAS_UNDERFLOW;
				return nullptr;
			}
		}
restart:
		mas_rewalk(mas, save_point);
	}
}

// "Resume": keep the node when index still lies in it.
void mas_resume(ma_state *mas)
{
	if (mas->node && mas->min <= mas->index && mas->index <= mas->max)
		mas->status = MAS_ACTIVE;
	else
		mas_reset(mas);
}

}

void *mas_walk(ma_state *mas)
{
	void *entry = mas_walk_raw(mas);

	if (mas->status == MAS_NONE) {
		mas->index = 0;
		mas->last = MAPLE_INDEX_MAX;
	} else if (mas->status == MAS_ROOT) {
		if (!mas->index) {
			mas->last = 0;
			return entry;
		}
		mas->index = 1;
		mas->last = MAPLE_INDEX_MAX;
		mas->status = MAS_NONE;
		return nullptr;
	}
	return entry;
}

void *mtree_load(maple_tree *mt, unsigned long index)
{
	void *entry;

	rcu_read_lock();
retry:
	void *root = rcu_dereference(mt->root);
	if (!xa_is_node(root)) {
		entry = index ? nullptr : root;
		goto done;
	}
	{
		maple_enode *next = mte_safe_root(root);
		if (mte_dead_node(next))
			goto retry;
		for (;;) {
			maple_node *node = mte_to_node(next);
			maple_type type = mte_node_type(next);
			ul *pivots = ma_pivots(node, type);
			unsigned char count = mt_pivots[type];
			unsigned char offset = 0;

			while (offset < count && READ_ONCE(pivots[offset]) < index)
				offset++;
			entry = rcu_dereference(ma_slots(node, type)[offset]);
			if (ma_dead_node(node))
				goto retry;
			if (ma_is_leaf(type))
				break;
			next = static_cast<maple_enode *>(entry);
		}
	}
done:
	rcu_read_unlock();
	if (entry == MAPLE_ZERO_ENTRY)
		entry = nullptr;
	return entry;
}

void *mt_find(maple_tree *mt, unsigned long *index, unsigned long max)
{
	MA_STATE(mas, mt, *index, *index);
	void *entry;

	if (*index > max)
		return nullptr;
	rcu_read_lock();
	entry = mas_walk_raw(&mas);
	if (mas.status == MAS_ROOT) {
		if (!*index && entry && entry != MAPLE_ZERO_ENTRY) {
			mas.last = 0;
			goto found;
		}
		entry = nullptr;
		goto out;
	}
	if (mas.status != MAS_ACTIVE) {
		entry = nullptr;
		goto out;
	}
	while (mas.status == MAS_ACTIVE && (!entry || entry == MAPLE_ZERO_ENTRY) && mas.last < max)
		entry = mas_next_slot(&mas, max, false);
	if (mas.status != MAS_ACTIVE || !entry || entry == MAPLE_ZERO_ENTRY) {
		entry = nullptr;
		goto out;
	}
found:
	*index = mas.last + 1;
out:
	rcu_read_unlock();
	return entry;
}

void *mt_find_after(maple_tree *mt, unsigned long *index, unsigned long max)
{
	if (!*index)
		return nullptr;
	return mt_find(mt, index, max);
}

void *mt_next(maple_tree *mt, unsigned long index, unsigned long max)
{
	MA_STATE(mas, mt, index, index);

	rcu_read_lock();
	void *entry = mas_next(&mas, max);
	rcu_read_unlock();
	return entry;
}

void *mt_prev(maple_tree *mt, unsigned long index, unsigned long min)
{
	MA_STATE(mas, mt, index, index);

	rcu_read_lock();
	void *entry = mas_prev(&mas, min);
	rcu_read_unlock();
	return entry;
}

namespace {

// Set-up of mas_next and mas_next_range: true when the answer is already known.
bool mas_next_setup(ma_state *mas, ul max, void **entry)
{
	bool was_none = mas->status == MAS_NONE;

	*entry = nullptr;
	if (mas->last >= max) {
		mas->status = MAS_OVERFLOW;
		return true;
	}
	switch (mas->status) {
	case MAS_ACTIVE:
		return false;
	case MAS_START:
		break;
	case MAS_NONE:
	case MAS_PAUSE:
		mas->status = MAS_START;
		break;
	case MAS_OVERFLOW:
		mas_resume(mas);
		if (mas->status == MAS_ACTIVE)
			return false;
		break;
	case MAS_UNDERFLOW:
		mas_resume(mas);
		*entry = mas_walk(mas);
		if (*entry)
			return true;
		goto after_walk;
	case MAS_ROOT:
		mas->index = 1;
		mas->last = MAPLE_INDEX_MAX;
		mas->status = MAS_NONE;
		return true;
	case MAS_ERROR:
		return true;
	}
	*entry = mas_walk(mas);
after_walk:
	*entry = nullptr;
	switch (mas->status) {
	case MAS_ACTIVE:
		return false;
	case MAS_ROOT:
		if (was_none && !mas->index) {
			mas->last = 0;
		} else {
			mas->index = 1;
			mas->last = MAPLE_INDEX_MAX;
			mas->status = MAS_NONE;
		}
		return true;
	default:
		return true;
	}
}

bool mas_prev_setup(ma_state *mas, ul min, void **entry)
{
	*entry = nullptr;
	if (mas->index <= min) {
		mas->status = MAS_UNDERFLOW;
		return true;
	}
	switch (mas->status) {
	case MAS_ACTIVE:
		return false;
	case MAS_START:
		break;
	case MAS_NONE:
	case MAS_PAUSE:
		mas->status = MAS_START;
		break;
	case MAS_UNDERFLOW:
		mas_resume(mas);
		if (mas->status == MAS_ACTIVE)
			return false;
		break;
	case MAS_OVERFLOW:
		mas_resume(mas);
		*entry = mas_walk(mas);
		if (*entry)
			return true;
		goto after_walk;
	case MAS_ROOT:
		mas->index = mas->last = 0;
		*entry = mas_root(mas);
		return true;
	case MAS_ERROR:
		return true;
	}
	*entry = mas_walk(mas);
after_walk:
	*entry = nullptr;
	switch (mas->status) {
	case MAS_ACTIVE:
		return false;
	case MAS_ROOT:
		if (mas->index) {
			mas->index = mas->last = 0;
			*entry = mas_root(mas);
		} else {
			mas->status = MAS_NONE;
		}
		return true;
	case MAS_NONE:
		if (mas->index) {
			mas->index = mas->last = 0;
			mas->status = MAS_ROOT;
			*entry = mas_root(mas);
		}
		return true;
	default:
		return true;
	}
}

void *mas_find_common(ma_state *mas, ul max, bool empty)
{
	void *entry;

	switch (mas->status) {
	case MAS_ACTIVE:
		if (mas->last >= max)
			return nullptr;
		goto step;
	case MAS_START:
		if (mas->index > max)
			return nullptr;
		break;
	case MAS_PAUSE:
		if (mas->last >= max)
			return nullptr;
		mas->index = mas->last = mas->last + 1;
		mas->status = MAS_START;
		break;
	case MAS_NONE:
		if (mas->last >= max)
			return nullptr;
		mas->index = mas->last;
		mas->status = MAS_START;
		break;
	case MAS_OVERFLOW:
		if (mas->last >= max)
			return nullptr;
		mas_resume(mas);
		break;
	case MAS_UNDERFLOW:
		if (mas->index >= max) {
			mas->status = MAS_OVERFLOW;
			return nullptr;
		}
		mas_resume(mas);
		break;
	case MAS_ROOT:
		mas->status = MAS_NONE;
		mas->index = 1;
		mas->last = MAPLE_INDEX_MAX;
		return nullptr;
	case MAS_ERROR:
		return nullptr;
	}
	entry = mas_walk(mas);
	if (entry)
		return entry;
	if (mas->status == MAS_ROOT) {
		mas->status = MAS_NONE;
		mas->index = 1;
		mas->last = MAPLE_INDEX_MAX;
		return nullptr;
	}
	if (mas->status == MAS_NONE)
		return nullptr;
	// The range holding index counts, even when it is empty.
	if (empty || mas->index == max)
		return nullptr;
step:
	entry = mas_next_slot(mas, max, empty);
	mas->status = MAS_ACTIVE;
	return entry;
}

void *mas_find_rev_common(ma_state *mas, ul min, bool empty)
{
	void *entry;

	switch (mas->status) {
	case MAS_ACTIVE:
		if (mas->index < min)
			return nullptr;
		goto step;
	case MAS_START:
		if (mas->index < min)
			return nullptr;
		break;
	case MAS_PAUSE:
		if (mas->index <= min) {
			mas->status = MAS_UNDERFLOW;
			return nullptr;
		}
		mas->index = mas->last = mas->index - 1;
		mas->status = MAS_START;
		break;
	case MAS_NONE:
		if (mas->index <= min)
			return nullptr;
		mas->last = mas->index;
		mas->status = MAS_START;
		break;
	case MAS_OVERFLOW:
		if (mas->index <= min) {
			mas->status = MAS_UNDERFLOW;
			return nullptr;
		}
		mas_resume(mas);
		if (mas->status == MAS_ACTIVE)
			goto step;
		break;
	case MAS_UNDERFLOW:
		if (mas->index <= min)
			return nullptr;
		mas_resume(mas);
		if (mas->status == MAS_ACTIVE)
			goto step;
		break;
	case MAS_ROOT:
		mas->status = MAS_NONE;
		return nullptr;
	case MAS_ERROR:
		return nullptr;
	}
	entry = mas_walk(mas);
	if (entry)
		return entry;
	if (mas->status == MAS_ROOT) {
		mas->status = MAS_NONE;
		return nullptr;
	}
	if (mas->status == MAS_NONE) {
		mas->index = mas->last = 0;
		mas->status = MAS_ROOT;
		return mas_root(mas);
	}
	if (empty || mas->index < min)
		return nullptr;
step:
	return mas_prev_slot(mas, min, empty);
}

}

void *mas_find(ma_state *mas, unsigned long max) { return mas_find_common(mas, max, false); }
void *mas_find_range(ma_state *mas, unsigned long max) { return mas_find_common(mas, max, true); }
void *mas_find_rev(ma_state *mas, unsigned long min) { return mas_find_rev_common(mas, min, false); }
void *mas_find_range_rev(ma_state *mas, unsigned long min) { return mas_find_rev_common(mas, min, true); }

void *mas_next(ma_state *mas, unsigned long max)
{
	void *entry;

	if (mas_next_setup(mas, max, &entry))
		return entry;
	return mas_next_slot(mas, max, false);
}

void *mas_next_range(ma_state *mas, unsigned long max)
{
	void *entry;

	if (mas_next_setup(mas, max, &entry))
		return entry;
	return mas_next_slot(mas, max, true);
}

void *mas_prev(ma_state *mas, unsigned long min)
{
	void *entry;

	if (mas_prev_setup(mas, min, &entry))
		return entry;
	return mas_prev_slot(mas, min, false);
}

void *mas_prev_range(ma_state *mas, unsigned long min)
{
	void *entry;

	if (mas_prev_setup(mas, min, &entry))
		return entry;
	return mas_prev_slot(mas, min, true);
}

// ---------------------------------------------------------------------------
// Node allocation, reservation and freeing.

void __init maple_tree_init()
{
	kmem_cache_args args = {};

	args.align = sizeof(maple_node);
	args.sheaf_capacity = 32;
	maple_node_cache = __kmem_cache_create_args("maple_node", sizeof(maple_node), &args, SLAB_PANIC);
}

namespace {

// Takes a zeroed node from the cursor's reserve.
maple_node *mas_pop_node(ma_state *mas)
{
	maple_node *node = nullptr;

	if (mas->alloc) {
		node = mas->alloc;
		mas->alloc = nullptr;
	} else if (mas->sheaf) {
		node = static_cast<maple_node *>(kmem_cache_alloc_from_sheaf(maple_node_cache, GFP_NOWAIT, mas->sheaf));
	}
	if (WARN_ON_ONCE(!node)) {
		// The reserve was sized too small: a caller changed the tree or the
		// range after reserving. Try once more rather than corrupt the tree.
		node = static_cast<maple_node *>(kmem_cache_alloc(maple_node_cache, GFP_NOWAIT));
		BUG_ON(!node);
	}
	memset(node, 0, sizeof(*node));
	return node;
}

// Reserves node_request nodes with gfp.
void mas_alloc_nodes(ma_state *mas, gfp_t gfp)
{
	unsigned long n = mas->node_request;

	if (!n)
		return;
	if (n == 1 && !mas->sheaf) {
		if (!mas->alloc) {
			mas->alloc = static_cast<maple_node *>(kmem_cache_alloc(maple_node_cache, gfp));
			if (!mas->alloc)
				goto nomem;
		}
	} else {
		if (mas->alloc) {
			mt_free_one(mas->alloc);
			mas->alloc = nullptr;
		}
		if (!mas->sheaf) {
			mas->sheaf = kmem_cache_prefill_sheaf(maple_node_cache, gfp, n);
			if (!mas->sheaf)
				goto nomem;
		} else if (kmem_cache_sheaf_size(mas->sheaf) < n) {
			if (kmem_cache_refill_sheaf(maple_node_cache, gfp, &mas->sheaf, n))
				goto nomem;
		}
	}
	mas->node_request = 0;
	return;
nomem:
	mas_set_err(mas, -ENOMEM);
}

}

void mas_destroy(ma_state *mas)
{
	mas->flags &= ~MA_STATE_PREALLOC;
	mas->node_request = 0;
	if (mas->sheaf) {
		kmem_cache_return_sheaf(maple_node_cache, GFP_NOWAIT, mas->sheaf);
		mas->sheaf = nullptr;
	}
	if (mas->alloc) {
		mt_free_one(mas->alloc);
		mas->alloc = nullptr;
	}
}

bool mas_nomem(ma_state *mas, gfp_t gfp)
{
	if (mas->node != mt_err_value(-ENOMEM))
		return false;
	if (gfpflags_allow_blocking(gfp) && !mt_external_lock(mas->tree)) {
		spin_unlock(&mas->tree->lock);
		mas_alloc_nodes(mas, gfp);
		spin_lock(&mas->tree->lock);
	} else {
		mas_alloc_nodes(mas, gfp);
	}
	// Retry only when the whole request is now held: a partial reserve would
	// send the store round again with nothing gained.
	if (mas->node_request || (!mas->sheaf && !mas->alloc))
		return false;
	mas_reset(mas);
	return true;
}

// ---------------------------------------------------------------------------
// Teardown of whole subtrees.

namespace {

inline bool mt_slot_is_ref(const void *v)
{
	ul w = reinterpret_cast<ul>(v);
	return w >= 256 && ((w >> 3) & 0xf);
}

// Marks a node dead and records what the free walk needs.
void mt_mark_node(maple_node *node, maple_type type, maple_node *from, unsigned int slot)
{
	mte_set_node_dead(node);
	node->mf.type = type;
	node->mf.piv_parent = reinterpret_cast<ul>(from);
	node->mf.parent_slot = slot;
	node->mf.slot_len = 0;
}

// From an internal node, descends along first children while they are internal.
maple_node *mt_mark_descend(maple_node *node)
{
	for (;;) {
		void **slots = ma_slots(node, static_cast<maple_type>(node->mf.type));
		void *v = slots[0];
		if (!mt_slot_is_ref(v) || mte_is_leaf(static_cast<maple_enode *>(v)))
			return node;
		maple_node *child = mte_to_node(static_cast<maple_enode *>(v));
		mt_mark_node(child, mte_node_type(static_cast<maple_enode *>(v)), node, 0);
		node = child;
	}
}

// Marks every node of the subtree dead, rewrites child slots to plain node
// addresses and records the path back up in the dead nodes themselves.
void mt_mark_walk(maple_enode *top)
{
	maple_node *t = mte_to_node(top);
	maple_node *node;

	mt_mark_node(t, mte_node_type(top), t, 0);
	if (mte_is_leaf(top))
		return;
	node = mt_mark_descend(t);
	for (;;) {
		maple_type type = static_cast<maple_type>(node->mf.type);
		void **slots = ma_slots(node, type);
		unsigned int count = 0;

		for (unsigned int i = 0; i < mt_slots[type]; i++) {
			void *v = slots[i];
			if (!mt_slot_is_ref(v))
				break;
			maple_node *child = mte_to_node(static_cast<maple_enode *>(v));
			if (mte_is_leaf(static_cast<maple_enode *>(v)))
				mt_mark_node(child, mte_node_type(static_cast<maple_enode *>(v)), node, i);
			WRITE_ONCE(slots[i], static_cast<void *>(child));
			count++;
		}
		node->mf.slot_len = count;
		if (node == t)
			break;
		maple_node *parent = reinterpret_cast<maple_node *>(node->mf.piv_parent);
		maple_type ptype = static_cast<maple_type>(parent->mf.type);
		unsigned int next = (node->mf.parent_slot & 0xff) + 1;
		void **pslots = ma_slots(parent, ptype);
		if (next < mt_slots[ptype] && mt_slot_is_ref(pslots[next])) {
			maple_enode *e = static_cast<maple_enode *>(pslots[next]);
			maple_node *child = mte_to_node(e);
			mt_mark_node(child, mte_node_type(e), parent, next);
			node = mt_mark_descend(child);
		} else {
			node = parent;
		}
	}
}

maple_node *mt_free_descend(maple_node *node)
{
	while (node->mf.slot_len) {
		maple_node *child = static_cast<maple_node *>(ma_slots(node, static_cast<maple_type>(node->mf.type))[0]);
		if (ma_is_leaf(static_cast<maple_type>(child->mf.type)))
			break;
		node = child;
	}
	return node;
}

// Frees a subtree prepared by mt_mark_walk: children of each node in one bulk free.
void mt_free_marked(maple_node *t)
{
	if (ma_is_leaf(static_cast<maple_type>(t->mf.type))) {
		mt_free_one(t);
		return;
	}
	maple_node *node = mt_free_descend(t);
	for (;;) {
		kmem_cache_free_bulk(maple_node_cache, node->mf.slot_len & 0xff,
				     ma_slots(node, static_cast<maple_type>(node->mf.type)));
		if (node == t)
			break;
		maple_node *parent = reinterpret_cast<maple_node *>(node->mf.piv_parent);
		unsigned int next = (node->mf.parent_slot & 0xff) + 1;
		if (next < (parent->mf.slot_len & 0xff))
			node = mt_free_descend(static_cast<maple_node *>(ma_slots(parent, static_cast<maple_type>(parent->mf.type))[next]));
		else
			node = parent;
	}
	mt_free_one(t);
}

void mt_free_walk(rcu_head *head)
{
	maple_node *node = reinterpret_cast<maple_node *>(reinterpret_cast<char *>(head) - offsetof(maple_free_overlay, rcu));
	mt_free_marked(node);
}

// Tears a whole subtree down: at once, or after a grace period in RCU mode.
void mt_destroy_walk(maple_enode *top, maple_tree *mt, bool free)
{
	maple_node *node = mte_to_node(top);
	maple_type type = mte_node_type(top);

	mt_mark_walk(top);
	if (free) {
		mt_free_marked(node);
		return;
	}
	if (!ma_is_leaf(type)) {
		if (type == maple_alloc_range)
			node->ma.meta = 0;
		else if (!node->mr.pivot[MAPLE_RANGE_PIVOTS - 1] || !mt_slot_is_ref(node->mr.slot[MAPLE_RANGE_SLOTS - 1]))
			node->mr.slot[MAPLE_RANGE_SLOTS - 1] = nullptr;
	}
	call_rcu(&node->mf.rcu, mt_free_walk);
}

void mte_destroy_subtree(maple_enode *top, maple_tree *mt)
{
	mt_destroy_walk(top, mt, !mt_in_rcu(mt));
}

}

void __mt_destroy(maple_tree *mt)
{
	void *root = mt->root;

	rcu_assign_pointer(mt->root, nullptr);
	if (xa_is_node(root))
		mte_destroy_subtree(mte_safe_root(root), mt);
	mt_set_height(mt, 0);
}

void mtree_destroy(maple_tree *mt)
{
	spin_lock(&mt->lock);
	__mt_destroy(mt);
	spin_unlock(&mt->lock);
}

// ---------------------------------------------------------------------------
// Gap tracking.

namespace {

// The largest run of empty indices in a leaf.
ul mas_leaf_max_gap(ma_state *mas)
{
	maple_node *node = mte_to_node(mas->node);
	maple_type type = mte_node_type(mas->node);
	ul *pivots = ma_pivots(node, type);
	void **slots = ma_slots(node, type);
	unsigned char end = ma_data_end(node, type, pivots, mas->max);
	ul max_gap = 0, gap;
	unsigned int i;

	if (!end)
		return slots[0] ? 0 : mas->max - mas->min + 1;
	if (!slots[0]) {
		max_gap = pivots[0] - mas->min + 1;
		i = 2;
	} else {
		i = 1;
	}
	unsigned int p = end - 1;
	if (mas->max == MAPLE_INDEX_MAX && !slots[end]) {
		gap = MAPLE_INDEX_MAX - pivots[p];
		if (gap > max_gap)
			max_gap = gap;
		if (max_gap > pivots[p] - mas->min)
			return max_gap;
	}
	for (; i <= p; i++) {
		if (!slots[i]) {
			gap = pivots[i] - pivots[i - 1];
			if (gap > max_gap)
				max_gap = gap;
			i++;
		}
	}
	return max_gap;
}

// The largest gap of a kind-3 node, scanning down so that the highest offset wins ties.
ul ma_max_gap(maple_node *node, unsigned char *off)
{
	unsigned char end = ma_meta_end(node, maple_alloc_range);
	ul max_gap = 0;

	*off = end;
	for (int i = end; i >= 0; i--) {
		if (node->ma.gap[i] > max_gap) {
			max_gap = node->ma.gap[i];
			*off = i;
		}
	}
	return max_gap;
}

ul mas_max_gap(ma_state *mas)
{
	maple_type type = mte_node_type(mas->node);
	maple_node *node = mte_to_node(mas->node);

	if (ma_is_leaf(type))
		return mas_leaf_max_gap(mas);
	BUG_ON(type != maple_alloc_range);
	return node->ma.gap[ma_meta_gap(node, type)];
}

void mas_parent_gap_node(maple_tree *mt, maple_node *child, unsigned int offset, ul new_gap)
{
	maple_node *pnode = mte_parent(child);

	for (;;) {
		BUG_ON(mas_parent_type(mt, child) != maple_alloc_range);
		unsigned char meta_gap = ma_meta_gap(pnode, maple_alloc_range);
		ul old_max = pnode->ma.gap[meta_gap];

		pnode->ma.gap[offset] = new_gap;
		if (old_max == new_gap)
			return;
		if (offset != meta_gap) {
			if (new_gap < old_max)
				return;
			ma_set_meta_gap(pnode, maple_alloc_range, offset);
		} else if (new_gap < old_max) {
			unsigned char off;
			new_gap = ma_max_gap(pnode, &off);
			ma_set_meta_gap(pnode, maple_alloc_range, off);
		}
		if (ma_is_root(pnode))
			return;
		offset = mte_parent_slot(pnode);
		child = pnode;
		pnode = mte_parent(pnode);
	}
}

}

void mas_parent_gap(ma_state *mas, unsigned char offset, unsigned long new_gap)
{
	mas_parent_gap_node(mas->tree, mte_to_node(mas->node), offset, new_gap);
}

namespace {

// Recomputes the largest gap of the cursor's node and carries it upwards.
void mas_update_gap(ma_state *mas)
{
	if (!mt_is_alloc(mas->tree))
		return;
	maple_node *node = mte_to_node(mas->node);
	if (ma_is_root(node))
		return;
	ul max_gap = mas_max_gap(mas);
	unsigned int pslot = mte_parent_slot(node);
	maple_node *pnode = mte_parent(node);
	if (pnode->ma.gap[pslot] != max_gap)
		mas_parent_gap_node(mas->tree, node, pslot, max_gap);
}

// ---------------------------------------------------------------------------
// Stores within one node.

void mas_wr_init(ma_write_state *wr, ma_state *mas, void *entry)
{
	memset(wr, 0, sizeof(*wr));
	wr->mas = mas;
	wr->entry = entry;
}

void mas_wr_node_info(ma_write_state *wr)
{
	ma_state *mas = wr->mas;

	wr->node = mte_to_node(mas->node);
	wr->type = mte_node_type(mas->node);
	wr->pivots = ma_pivots(wr->node, wr->type);
	wr->slots = ma_slots(wr->node, wr->type);
}

// The node walk: the range of the current node holding index.
void mas_wr_node_walk(ma_write_state *wr)
{
	ma_state *mas = wr->mas;
	unsigned char offset = mas->offset;

	mas_wr_node_info(wr);
	mas->end = ma_data_end(wr->node, wr->type, wr->pivots, mas->max);
	while (offset < mas->end && mas->index > wr->pivots[offset])
		offset++;
	mas->offset = offset;
	wr->r_max = mas_safe_pivot(wr->pivots, offset, mas->end, mas->max);
	wr->r_min = mas_safe_min(wr->pivots, offset, mas->min);
	wr->offset_end = offset;
}

// One level of the write walk: false when the write spans beyond this node's range.
bool mas_wr_walk(ma_write_state *wr)
{
	ma_state *mas = wr->mas;

	for (;;) {
		mas_wr_node_walk(wr);
		bool leaf = ma_is_leaf(wr->type);
		ul limit = leaf ? mas->max : wr->r_max;
		if (!(mas->last < wr->r_max || (leaf && mas->last < mas->max) ||
		      (mas->last == limit && (wr->entry || mas->last == MAPLE_INDEX_MAX))))
			return false;
		wr->content = rcu_dereference(wr->slots[mas->offset]);
		if (leaf)
			return true;
		if (mas->end < mt_slots[wr->type] - 1)
			wr->vacant_height = mas->depth + 1;
		if (ma_is_root(wr->node)) {
			if (mas->end > 2)
				wr->sufficient_height = 1;
		} else if (mas->end > mt_min_slots[wr->type] + 1) {
			wr->sufficient_height = mas->depth + 1;
		}
		mas->max = wr->r_max;
		mas->min = wr->r_min;
		mas->node = static_cast<maple_enode *>(wr->content);
		mas->offset = 0;
		mas->depth++;
	}
}

void mas_wr_end_piv(ma_write_state *wr)
{
	ma_state *mas = wr->mas;

	while (wr->offset_end < mas->end && mas->last > wr->pivots[wr->offset_end])
		wr->offset_end++;
	wr->end_piv = mas_safe_pivot(wr->pivots, wr->offset_end, mas->end, mas->max);
}

// A null write absorbs the null ranges beside it.
void mas_wr_extend_null(ma_write_state *wr)
{
	ma_state *mas = wr->mas;

	if (!wr->slots[wr->offset_end]) {
		mas->last = wr->end_piv;
	} else if (mas->last == wr->end_piv && wr->offset_end < mas->end && !wr->slots[wr->offset_end + 1]) {
		wr->offset_end++;
		wr->end_piv = mas->last = mas_safe_pivot(wr->pivots, wr->offset_end, mas->end, mas->max);
	}
	if (!wr->content) {
		mas->index = wr->r_min;
	} else if (mas->index == wr->r_min && mas->offset && !wr->slots[mas->offset - 1]) {
		mas->offset--;
		wr->r_min = mas->index = mas_safe_min(wr->pivots, mas->offset, mas->min);
		wr->r_max = wr->pivots[mas->offset];
	}
}

unsigned char mas_wr_new_end(ma_write_state *wr)
{
	ma_state *mas = wr->mas;
	int new_end = mas->end + 2 - (wr->offset_end - mas->offset);

	if (wr->r_min == mas->index)
		new_end--;
	if (wr->end_piv == mas->last)
		new_end--;
	return new_end;
}

// Whether an earlier walk's position can be reused, then the start step.
void mas_wr_prepare(ma_write_state *wr)
{
	ma_state *mas = wr->mas;

	switch (mas->status) {
	case MAS_START:
		break;
	case MAS_ACTIVE:
	case MAS_ROOT:
		if (mas->last > mas->max || mas->index < mas->min ||
		    (!wr->entry && mas->status == MAS_ACTIVE && mte_is_leaf(mas->node) && mas->last == mas->max) ||
		    (mas->status == MAS_ACTIVE && mte_dead_node(mas->node)))
			mas_reset(mas);
		else
			mas->offset = 0;
		break;
	default:
		mas_reset(mas);
		break;
	}
	if (mas_is_start(mas))
		mas_start(mas);
}

store_type mas_wr_store_type(ma_write_state *wr)
{
	ma_state *mas = wr->mas;

	if (mas->status == MAS_ROOT || mas->status == MAS_NONE)
		return STORE_ROOT;
	if (!mas_wr_walk(wr))
		return STORE_SPANNING;
	mas_wr_end_piv(wr);
	if (!wr->entry)
		mas_wr_extend_null(wr);
	if (wr->r_min == mas->index && wr->r_max == mas->last)
		return STORE_EXACT_FIT;
	if (!mas->index && mas->last == MAPLE_INDEX_MAX)
		return STORE_NEW_ROOT;

	unsigned char new_end = mas_wr_new_end(wr);
	if (new_end < mt_min_slots[wr->type]) {
		if (!ma_is_root(wr->node))
			return STORE_REBALANCE;
		return STORE_NODE;
	}
	if (new_end >= mt_slots[wr->type])
		return STORE_SPLIT;
	if (!mt_in_rcu(mas->tree) && mas->offset == mas->end)
		return STORE_APPEND;
	if (new_end == mas->end && (!mt_in_rcu(mas->tree) || wr->offset_end - mas->offset == 1))
		return STORE_SLOT;
	return STORE_NODE;
}

unsigned long mas_prealloc_calc(ma_write_state *wr)
{
	ma_state *mas = wr->mas;
	unsigned int h = mt_height(mas->tree);
	unsigned int v = wr->vacant_height, s = wr->sufficient_height;
	unsigned int d = h - v;

	switch (mas->store_type) {
	case STORE_INVALID:
		WARN_ON_ONCE(1);
		return 3 * h + 1;
	case STORE_NEW_ROOT:
		return 1;
	case STORE_ROOT:
		if (!mas->index && !mas->last && !mt_is_internal(wr->entry))
			return 0;
		return 1;
	case STORE_EXACT_FIT:
	case STORE_APPEND:
	case STORE_SLOT:
		return 0;
	case STORE_SPANNING:
		return s < v ? 3 * (h - s) + 1 : 3 * d + 1;
	case STORE_SPLIT:
		return 2 * d + 1;
	case STORE_REBALANCE:
		return s < v ? 2 * (h - s) + 1 : 2 * d + 1;
	case STORE_NODE:
		return mt_in_rcu(mas->tree) ? 1 : 0;
	}
	return 0;
}

// Preparation and classification shared by every store entry point.
void mas_wr_preflight(ma_write_state *wr)
{
	ma_state *mas = wr->mas;

	mas_wr_prepare(wr);
	mas->store_type = mas_wr_store_type(wr);
	mas->node_request = mas_prealloc_calc(wr);
}

void mas_root_expand(ma_state *mas, void *entry)
{
	void *contents = mas_root(mas);
	maple_node *node = mas_pop_node(mas);
	ul *pivots = node->mr.pivot;
	void **slots = node->mr.slot;
	unsigned char slot = 0;

	node->parent = mt_root_parent(mas->tree);
	mas->node = mt_mk_node(node, maple_leaf);
	mas->status = MAS_ACTIVE;
	mas->min = 0;
	mas->max = MAPLE_INDEX_MAX;
	if (mas->index) {
		if (contents) {
			slots[slot] = contents;
			pivots[slot] = 0;
			slot++;
			if (mas->index > 1) {
				pivots[slot] = mas->index - 1;
				slot++;
			}
		} else {
			pivots[slot] = mas->index - 1;
			slot++;
		}
	}
	slots[slot] = entry;
	pivots[slot] = mas->last;
	mas->offset = slot;
	if (mas->last != MAPLE_INDEX_MAX) {
		slot++;
		pivots[slot] = MAPLE_INDEX_MAX;
	}
	mas->end = slot;
	mt_set_height(mas->tree, 1);
	ma_set_meta(node, maple_leaf, slot, 0);
	rcu_assign_pointer(mas->tree->root, mte_mk_root(mas->node));
}

void mas_store_root(ma_state *mas, void *entry)
{
	if (!entry) {
		if (!mas->index)
			rcu_assign_pointer(mas->tree->root, nullptr);
		mas_reset(mas);
	} else if (mas->index || mas->last || mt_is_internal(entry)) {
		mas_root_expand(mas, entry);
	} else {
		rcu_assign_pointer(mas->tree->root, entry);
		mas_reset(mas);
	}
}

void mas_new_root(ma_state *mas, void *entry)
{
	void *root = mas_root(mas);

	WARN_ON_ONCE(mas->index || mas->last != MAPLE_INDEX_MAX);
	if (!entry) {
		mt_set_height(mas->tree, 0);
		rcu_assign_pointer(mas->tree->root, nullptr);
		mas_reset(mas);
	} else {
		maple_node *node = mas_pop_node(mas);

		node->parent = mt_root_parent(mas->tree);
		node->mr.slot[0] = entry;
		node->mr.pivot[0] = MAPLE_INDEX_MAX;
		ma_set_meta(node, maple_leaf, 0, 0);
		mas->node = mt_mk_node(node, maple_leaf);
		mas->status = MAS_ACTIVE;
		mas->min = 0;
		mas->max = MAPLE_INDEX_MAX;
		mas->offset = 0;
		mas->end = 0;
		mt_set_height(mas->tree, 1);
		rcu_assign_pointer(mas->tree->root, mte_mk_root(mas->node));
	}
	if (xa_is_node(root))
		mte_destroy_subtree(mte_safe_root(root), mas->tree);
}

void mas_wr_append(ma_write_state *wr, unsigned char new_end)
{
	ma_state *mas = wr->mas;
	unsigned char end = mas->end;
	ul *pivots = wr->pivots;
	void **slots = wr->slots;

	if (new_end < mt_pivots[wr->type]) {
		pivots[new_end] = pivots[end];
		ma_set_meta(wr->node, wr->type, new_end, 0);
	}
	if (new_end == end + 1) {
		if (mas->last == wr->r_max) {
			rcu_assign_pointer(slots[new_end], wr->entry);
			WRITE_ONCE(pivots[end], mas->index - 1);
			mas->offset = new_end;
		} else {
			rcu_assign_pointer(slots[new_end], wr->content);
			WRITE_ONCE(pivots[end], mas->last);
			rcu_assign_pointer(slots[end], wr->entry);
		}
	} else {
		rcu_assign_pointer(slots[new_end], wr->content);
		pivots[end + 1] = mas->last;
		rcu_assign_pointer(slots[end + 1], wr->entry);
		WRITE_ONCE(pivots[end], mas->index - 1);
		mas->offset = end + 1;
	}
	mas->end = new_end;
	if (!wr->content || !wr->entry)
		mas_update_gap(mas);
}

void mas_wr_slot_store(ma_write_state *wr)
{
	ma_state *mas = wr->mas;
	unsigned char offset = mas->offset;
	void **slots = wr->slots;
	bool gap = !slots[offset] || !slots[offset + 1];

	if (wr->offset_end - offset == 1) {
		if (mas->index == wr->r_min) {
			rcu_assign_pointer(slots[offset], wr->entry);
			WRITE_ONCE(wr->pivots[offset], mas->last);
		} else {
			rcu_assign_pointer(slots[offset + 1], wr->entry);
			WRITE_ONCE(wr->pivots[offset], mas->index - 1);
			mas->offset++;
		}
	} else {
		WARN_ON_ONCE(mt_in_rcu(mas->tree));
		gap |= !slots[offset + 2];
		rcu_assign_pointer(slots[offset + 1], wr->entry);
		WRITE_ONCE(wr->pivots[offset], mas->index - 1);
		WRITE_ONCE(wr->pivots[offset + 1], mas->last);
		mas->offset++;
	}
	if (!wr->entry || gap)
		mas_update_gap(mas);
}

void mas_wr_node_store(ma_write_state *wr, unsigned char new_end)
{
	ma_state *mas = wr->mas;
	maple_node reuse, *newnode;
	bool rcu = mt_in_rcu(mas->tree);
	unsigned char end = mas->end;
	unsigned char offset = mas->offset;
	unsigned char pcount = mt_pivots[wr->type];

	if (rcu) {
		newnode = mas_pop_node(mas);
	} else {
		memset(&reuse, 0, sizeof(reuse));
		newnode = &reuse;
	}
	newnode->parent = wr->node->parent;
	ul *dst_pivots = ma_pivots(newnode, wr->type);
	void **dst_slots = ma_slots(newnode, wr->type);

	memcpy(dst_pivots, wr->pivots, sizeof(ul) * offset);
	memcpy(dst_slots, wr->slots, sizeof(void *) * offset);
	if (wr->r_min < mas->index) {
		dst_slots[offset] = wr->content;
		dst_pivots[offset] = mas->index - 1;
		offset++;
	}
	if (offset < pcount)
		dst_pivots[offset] = mas->last;
	dst_slots[offset] = wr->entry;
	unsigned char copy_start = mas->last == wr->end_piv ? wr->offset_end + 1 : wr->offset_end;
	if (copy_start <= end) {
		unsigned char count = end - copy_start + 1;
		memcpy(dst_slots + offset + 1, wr->slots + copy_start, sizeof(void *) * count);
		for (unsigned char i = 0; i + 1 < count; i++) {
			if (offset + 1 + i < pcount)
				dst_pivots[offset + 1 + i] = wr->pivots[copy_start + i];
		}
	}
	if (new_end < pcount)
		dst_pivots[new_end] = mas->max;
	if (new_end < mt_slots[wr->type] - 1)
		ma_set_meta(newnode, wr->type, new_end, 0);
	mas->offset = offset;
	if (rcu) {
		maple_node *old = wr->node;
		mas->node = mt_mk_node(newnode, wr->type);
		if (ma_is_root(old)) {
			newnode->parent = mt_root_parent(mas->tree);
			rcu_assign_pointer(mas->tree->root, mte_mk_root(mas->node));
			mt_set_height(mas->tree, mt_height(mas->tree));
		} else {
			maple_node *parent = mte_parent(old);
			maple_type ptype = mas_parent_type(mas->tree, old);
			rcu_assign_pointer(ma_slots(parent, ptype)[mte_parent_slot(old)], static_cast<void *>(mas->node));
		}
		mte_set_node_dead(old);
		ma_free_rcu(old);
		mas_wr_node_info(wr);
	} else {
		memcpy(wr->node, newnode, sizeof(*newnode));
	}
	mas->end = new_end;
	mas_update_gap(mas);
}

}

// ---------------------------------------------------------------------------
// Splitting, rebalancing and spanning stores: the data of the affected nodes is
// staged with the write applied, rebuilt bottom up into new nodes until the
// change fits into one node, and that subtree replaces the old one in one store.

namespace {

constexpr unsigned int MAPLE_ADOPT_MAX = 128;
constexpr unsigned int MAPLE_DISCARD_MAX = 16;

// Stages one range; null ranges meeting in a leaf become one.
void mab_push(maple_big_node *bn, ul pivot, void *slot, ul gap)
{
	if (ma_is_leaf(bn->type) && !slot && bn->b_end && !bn->slot[bn->b_end - 1]) {
		bn->pivot[bn->b_end - 1] = pivot;
		return;
	}
	if (WARN_ON_ONCE(bn->b_end >= MAPLE_BIG_NODE_SLOTS))
		return;
	bn->pivot[bn->b_end] = pivot;
	bn->slot[bn->b_end] = slot;
	bn->gap[bn->b_end] = gap;
	bn->b_end++;
}

// Stages the node's ranges first..last.
void mas_mab_cp(ma_state *mas, int first, int last, maple_big_node *bn)
{
	maple_node *node = mte_to_node(mas->node);
	maple_type type = mte_node_type(mas->node);
	ul *pivots = ma_pivots(node, type);
	void **slots = ma_slots(node, type);
	ul *gaps = ma_gaps(node, type);
	unsigned char end = ma_data_end(node, type, pivots, mas->max);

	for (int i = first; i <= last && i <= end; i++)
		mab_push(bn, mas_safe_pivot(pivots, i, end, mas->max), slots[i], gaps ? gaps[i] : 0);
}

// Stages a whole node in front of what is staged.
void mab_prepend_node(ma_state *mas, maple_big_node *bn)
{
	maple_big_node tmp;

	tmp.b_end = 0;
	tmp.type = bn->type;
	mas_mab_cp(mas, 0, mas_data_end(mas), &tmp);
	for (unsigned char i = 0; i < bn->b_end; i++)
		mab_push(&tmp, bn->pivot[i], bn->slot[i], bn->gap[i]);
	memcpy(bn, &tmp, sizeof(tmp));
}

// Moves a split point off a null slot so that a node does not end in one.
unsigned char mab_adjust(maple_big_node *bn, unsigned char x)
{
	unsigned char s = mt_slots[bn->type];
	unsigned char e = bn->b_end - 1;

	if (bn->slot[x])
		return x;
	if (x < s - 1 && e - x > mt_min_slots[bn->type])
		return x + 1;
	return x - 1;
}

// Where to split the staged ranges: after the returned offset, and after *mid
// too for a three-way split.
unsigned char mab_calc_split(maple_big_node *bn, unsigned char *mid)
{
	unsigned char s = mt_slots[bn->type];
	unsigned int e = bn->b_end - 1;

	*mid = 0;
	if (e < 2u * s && bn->slot[e / 2])
		return e / 2;
	if (e < 2u * s - 1)
		return mab_adjust(bn, e / 2);
	*mid = mab_adjust(bn, 2 * (e / 3));
	return mab_adjust(bn, e / 3);
}

struct mt_piece {
	maple_enode *enode;
	ul min;
	ul max;
	ul gap;
};

// A new node of the staged kind holding staged ranges first..last.
maple_enode *mas_new_ma_node(ma_state *mas, maple_big_node *bn)
{
	return mt_mk_node(mas_pop_node(mas), bn->type);
}

void mab_mas_cp(maple_big_node *bn, unsigned char first, unsigned char last, maple_enode *enode)
{
	maple_node *node = mte_to_node(enode);
	maple_type type = mte_node_type(enode);
	ul *pivots = ma_pivots(node, type);
	void **slots = ma_slots(node, type);
	ul *gaps = ma_gaps(node, type);
	unsigned char end = last - first;

	WARN_ON_ONCE(end >= mt_slots[type]);
	for (unsigned char j = 0; j <= end; j++) {
		if (j < mt_pivots[type])
			pivots[j] = bn->pivot[first + j];
		slots[j] = bn->slot[first + j];
		if (gaps)
			gaps[j] = bn->gap[first + j];
	}
	if (gaps) {
		unsigned char off;
		ma_set_meta(node, type, end, 0);
		ma_max_gap(node, &off);
		ma_set_meta(node, type, end, off);
	} else if (end < mt_slots[type] - 1) {
		ma_set_meta(node, type, end, 0);
	}
}

ul mt_piece_gap(ma_state *mas, mt_piece *p)
{
	if (!mt_is_alloc(mas->tree))
		return 0;
	ma_state tmp = *mas;
	tmp.node = p->enode;
	tmp.min = p->min;
	tmp.max = p->max;
	return mas_max_gap(&tmp);
}

// Pulls in the nearest node of the same level beside the edges.
bool mast_spanning_rebalance(ma_state *l_mas, ma_state *r_mas, maple_big_node *bn)
{
	ma_state lp = *l_mas, rp = *r_mas;
	int depth = 0;

	while (!mte_is_root(rp.node) && !mte_is_root(lp.node)) {
		if (mas_ascend(&rp) || mas_ascend(&lp))
			return false;
		depth++;
		if (rp.offset < mas_data_end(&rp)) {
			rp.offset++;
			mas_descend(&rp);
			for (int d = depth - 1; d > 0; d--) {
				rp.offset = 0;
				mas_descend(&rp);
			}
			mas_mab_cp(&rp, 0, mas_data_end(&rp), bn);
			*r_mas = rp;
			return true;
		}
		if (lp.offset > 0) {
			lp.offset--;
			mas_descend(&lp);
			for (int d = depth - 1; d > 0; d--) {
				lp.offset = mas_data_end(&lp);
				mas_descend(&lp);
			}
			mab_prepend_node(&lp, bn);
			*l_mas = lp;
			return true;
		}
	}
	return false;
}

// An over-full node moves ranges into a sibling with room instead of splitting:
// returns the split point, or -1 when neither sibling has room.
int mas_push_data(ma_state *l_mas, ma_state *r_mas, maple_big_node *bn)
{
	ma_state p = *l_mas;
	unsigned char s = mt_slots[bn->type];
	int space = 2 * (s - 1) - (ma_is_leaf(bn->type) ? 1 : 0) - (l_mas->max == MAPLE_INDEX_MAX ? 1 : 0);

	if (mas_ascend(&p))
		return -1;
	unsigned char pslot = p.offset;
	unsigned char pend = mas_data_end(&p);

	if (pslot > 0) {
		ma_state sib = p;
		sib.offset = pslot - 1;
		mas_descend(&sib);
		unsigned char e = mas_data_end(&sib);
		if (bn->b_end - 1 + e < space) {
			mab_prepend_node(&sib, bn);
			*l_mas = sib;
			return mab_adjust(bn, s - 2);
		}
	}
	if (pslot < pend) {
		ma_state sib = p;
		sib.offset = pslot + 1;
		mas_descend(&sib);
		unsigned char e = mas_data_end(&sib);
		if (bn->b_end - 1 + e < space) {
			mas_mab_cp(&sib, 0, e, bn);
			*r_mas = sib;
			return mab_adjust(bn, bn->b_end - s);
		}
	}
	return -1;
}

// Walks the cursor down from the node it is on to the leaf holding index.
void mas_wr_descend_index(ma_state *mas)
{
	for (;;) {
		maple_node *node = mte_to_node(mas->node);
		maple_type type = mte_node_type(mas->node);
		ul *pivots = ma_pivots(node, type);
		unsigned char end = ma_data_end(node, type, pivots, mas->max);
		unsigned char offset = 0;

		while (offset < end && pivots[offset] < mas->index)
			offset++;
		mas->offset = offset;
		mas->end = end;
		if (ma_is_leaf(type))
			return;
		mas_descend(mas);
	}
}

// Discards the old subtree below old_top: nodes that were not adopted by the new
// subtree are marked dead and freed after a grace period; whole subtrees inside
// the written range are torn down.
void mas_discard_old(ma_state *mas, maple_enode *old_top, ul min, ul max)
{
	struct item {
		maple_enode *enode;
		ul min, max;
	} cur[MAPLE_DISCARD_MAX], next[MAPLE_DISCARD_MAX];
	unsigned int ncur = 1, nnext;

	cur[0] = { old_top, min, max };
	while (ncur) {
		nnext = 0;
		for (unsigned int k = 0; k < ncur; k++) {
			maple_node *node = mte_to_node(cur[k].enode);
			maple_type type = mte_node_type(cur[k].enode);

			if (!ma_is_leaf(type)) {
				ul *pivots = ma_pivots(node, type);
				void **slots = ma_slots(node, type);
				unsigned char end = ma_data_end(node, type, pivots, cur[k].max);

				for (unsigned char i = 0; i <= end; i++) {
					maple_enode *child = static_cast<maple_enode *>(slots[i]);
					maple_node *cn = mte_to_node(child);
					ul cmin = mas_safe_min(pivots, i, cur[k].min);
					ul cmax = mas_safe_pivot(pivots, i, end, cur[k].max);

					if (mte_parent(cn) != node)
						continue;	// adopted by a new node
					if (cmin >= mas->index && cmax <= mas->last) {
						mte_destroy_subtree(child, mas->tree);
					} else if (!WARN_ON_ONCE(nnext >= MAPLE_DISCARD_MAX)) {
						next[nnext++] = { child, cmin, cmax };
					}
				}
			}
			mte_set_node_dead(node);
			ma_free_rcu(node);
		}
		memcpy(cur, next, sizeof(next[0]) * nnext);
		ncur = nnext;
	}
}

// Installs new_top in place of old_top, re-parents the children of the new
// internal nodes and discards what the new subtree no longer uses.
void mas_topiary_replace(ma_state *mas, maple_enode *new_top, maple_enode *old_top, bool root,
			 unsigned int height, maple_node **adopt, unsigned int nadopt, ul old_min, ul old_max)
{
	maple_tree *mt = mas->tree;
	maple_node *new_node = mte_to_node(new_top);
	maple_node *old_node = mte_to_node(old_top);
	maple_type itype = mt_is_alloc(mt) ? maple_alloc_range : maple_range;

	// Lock-free iterations climb through parent words: new nodes get theirs
	// before anything can reach them; reused children are re-parented after.
	for (unsigned int i = 0; i < nadopt; i++) {
		void **slots = ma_slots(adopt[i], itype);
		for (unsigned int j = 0; j < mt_slots[itype] && mt_slot_is_ref(slots[j]); j++) {
			maple_node *child = mte_to_node(static_cast<maple_enode *>(slots[j]));
			if (!child->parent)
				mas_set_parent(mt, child, adopt[i], itype, j);
		}
	}
	if (root) {
		new_node->parent = mt_root_parent(mt);
		rcu_assign_pointer(mt->root, mte_mk_root(new_top));
		mt_set_height(mt, height);
	} else {
		maple_node *parent = mte_parent(old_node);
		maple_type ptype = mas_parent_type(mt, old_node);
		new_node->parent = old_node->parent;
		rcu_assign_pointer(ma_slots(parent, ptype)[mte_parent_slot(old_node)], static_cast<void *>(new_top));
	}
	smp_wmb();
	for (unsigned int i = 0; i < nadopt; i++) {
		void **slots = ma_slots(adopt[i], itype);
		for (unsigned int j = 0; j < mt_slots[itype] && mt_slot_is_ref(slots[j]); j++)
			mas_set_parent(mt, mte_to_node(static_cast<maple_enode *>(slots[j])), adopt[i], itype, j);
	}
	mte_set_node_dead(old_node);
	mas_discard_old(mas, old_top, old_min, old_max);
}

// The bottom-up rebuild shared by split, rebalance and spanning store. l_mas and
// r_mas are the left and right edge of the old nodes at the current level; bn
// holds what replaces them.
void mas_spanning_rebalance(ma_state *mas, ma_state *l_mas, ma_state *r_mas, maple_big_node *bn, bool split)
{
	maple_tree *mt = mas->tree;
	maple_node *adopt[MAPLE_ADOPT_MAX];
	unsigned int nadopt = 0;
	unsigned int level = 1;
	mt_piece pieces[3];
	unsigned int k;
	maple_enode *new_top, *old_top;
	ul old_min, old_max, top_min, top_max;
	bool root;
	unsigned int height = mt_height(mt);

	for (;;) {
		maple_type type = bn->type;
		unsigned char s = mt_slots[type];
		bool all = !l_mas->min && r_mas->max == MAPLE_INDEX_MAX;
		int split_at = -1;
		unsigned char mid = 0;

		if (!split && !all && bn->b_end <= mt_min_slots[type])
			mast_spanning_rebalance(l_mas, r_mas, bn);
		else if (split && bn->b_end > s && l_mas->node == r_mas->node && !mte_is_root(l_mas->node))
			split_at = mas_push_data(l_mas, r_mas, bn);

		all = !l_mas->min && r_mas->max == MAPLE_INDEX_MAX;
		if (bn->b_end <= s)
			k = 1;
		else if (split_at >= 0)
			k = 2;
		else {
			split_at = mab_calc_split(bn, &mid);
			k = mid ? 3 : 2;
		}
		unsigned char bounds[4];
		bounds[0] = 0;
		if (k == 1) {
			bounds[1] = bn->b_end;
		} else {
			bounds[1] = split_at + 1;
			if (k == 3) {
				bounds[2] = mid + 1;
				bounds[3] = bn->b_end;
			} else {
				bounds[2] = bn->b_end;
			}
		}
		WARN_ON_ONCE(bn->pivot[bn->b_end - 1] != r_mas->max);
		for (unsigned int j = 0; j < k; j++) {
			mt_piece *p = &pieces[j];
			p->enode = mas_new_ma_node(mas, bn);
			mab_mas_cp(bn, bounds[j], bounds[j + 1] - 1, p->enode);
			p->min = j ? pieces[j - 1].max + 1 : l_mas->min;
			p->max = bn->pivot[bounds[j + 1] - 1];
			p->gap = mt_piece_gap(mas, p);
			if (!ma_is_leaf(type) && !WARN_ON_ONCE(nadopt >= MAPLE_ADOPT_MAX))
				adopt[nadopt++] = mte_to_node(p->enode);
		}

		if (k == 1 && all) {
			new_top = pieces[0].enode;
			root = true;
			height = level;
			old_top = mte_safe_root(mt->root);
			old_min = 0;
			old_max = MAPLE_INDEX_MAX;
			break;
		}
		if (k == 1 && l_mas->node == r_mas->node) {
			new_top = pieces[0].enode;
			root = false;
			old_top = l_mas->node;
			old_min = l_mas->min;
			old_max = l_mas->max;
			break;
		}
		if (mte_is_root(l_mas->node)) {
			// A new root one level higher.
			maple_type rtype = mt_is_alloc(mt) ? maple_alloc_range : maple_range;
			bn->b_end = 0;
			bn->type = rtype;
			for (unsigned int j = 0; j < k; j++)
				mab_push(bn, pieces[j].max, pieces[j].enode, pieces[j].gap);
			new_top = mas_new_ma_node(mas, bn);
			mab_mas_cp(bn, 0, bn->b_end - 1, new_top);
			adopt[nadopt++] = mte_to_node(new_top);
			root = true;
			height = level + 1;
			old_top = l_mas->node;
			old_min = 0;
			old_max = MAPLE_INDEX_MAX;
			break;
		}

		// Climb: the parents' ranges outside the edges, then the new nodes.
		bool same = l_mas->node == r_mas->node;
		mas_ascend(l_mas);
		if (same)
			*r_mas = *l_mas;
		else
			mas_ascend(r_mas);
		bn->b_end = 0;
		bn->type = mte_node_type(l_mas->node);
		if (l_mas->offset)
			mas_mab_cp(l_mas, 0, l_mas->offset - 1, bn);
		for (unsigned int j = 0; j < k; j++)
			mab_push(bn, pieces[j].max, pieces[j].enode, pieces[j].gap);
		mas_mab_cp(r_mas, r_mas->offset + 1, mas_data_end(r_mas), bn);
		level++;
	}

	mas_topiary_replace(mas, new_top, old_top, root, height, adopt, nadopt, old_min, old_max);
	if (root) {
		top_min = 0;
		top_max = MAPLE_INDEX_MAX;
	} else {
		top_min = l_mas->min;
		top_max = r_mas->max;
	}
	mas->node = new_top;
	mas->min = top_min;
	mas->max = top_max;
	mas->status = MAS_ACTIVE;
	if (!root)
		mas_update_gap(mas);
	mas_wr_descend_index(mas);
}

// Stages a leaf with the write applied.
void mas_store_b_node(ma_write_state *wr, maple_big_node *bn)
{
	ma_state *mas = wr->mas;

	bn->b_end = 0;
	bn->type = wr->type;
	if (mas->offset)
		mas_mab_cp(mas, 0, mas->offset - 1, bn);
	if (wr->r_min < mas->index)
		mab_push(bn, mas->index - 1, wr->content, 0);
	mab_push(bn, mas->last, wr->entry, 0);
	if (wr->end_piv > mas->last)
		mab_push(bn, wr->end_piv, wr->slots[wr->offset_end], 0);
	mas_mab_cp(mas, wr->offset_end + 1, mas->end, bn);
}

void mas_wr_bnode(ma_write_state *wr)
{
	ma_state *mas = wr->mas;
	maple_big_node bn;

	if (WARN_ON_ONCE(mas->store_type != STORE_SPLIT && mas->store_type != STORE_REBALANCE))
		mas->store_type = STORE_SPLIT;
	mas_store_b_node(wr, &bn);
	ma_state l = *mas, r = *mas;
	mas_spanning_rebalance(mas, &l, &r, &bn, mas->store_type == STORE_SPLIT);
}

void mas_wr_spanning_store(ma_write_state *wr)
{
	ma_state *mas = wr->mas;
	maple_big_node bn;

	if (!mas->index && mas->last == MAPLE_INDEX_MAX) {
		mas_new_root(mas, wr->entry);
		return;
	}
	ul index = mas->index, last = mas->last;
	ma_state l = *mas, r = *mas;

	r.index = r.last = last == MAPLE_INDEX_MAX ? last : last + 1;
	mas_reset(&r);
	mas_walk_raw(&r);
	ul r_rmax = r.last;
	l.index = l.last = index;
	mas_reset(&l);
	mas_walk_raw(&l);
	ul l_rmin = l.index;

	maple_node *lnode = mte_to_node(l.node);
	maple_type ltype = mte_node_type(l.node);
	ul *lpivots = ma_pivots(lnode, ltype);
	void **lslots = ma_slots(lnode, ltype);
	void **rslots = ma_slots(mte_to_node(r.node), mte_node_type(r.node));

	if (!wr->entry) {
		if (!lslots[l.offset])
			index = l_rmin;
		if (index == mas_safe_min(lpivots, l.offset, l.min) && l.offset && !lslots[l.offset - 1]) {
			l.offset--;
			index = mas_safe_min(lpivots, l.offset, l.min);
		}
		if (last != MAPLE_INDEX_MAX && !rslots[r.offset]) {
			last = r_rmax;
			r.offset++;
		}
	}
	mas->index = index;
	mas->last = last;
	if (!index && last == MAPLE_INDEX_MAX) {
		mas_new_root(mas, wr->entry);
		return;
	}
	bn.b_end = 0;
	bn.type = ltype;
	if (l.offset)
		mas_mab_cp(&l, 0, l.offset - 1, &bn);
	if (mas_safe_min(lpivots, l.offset, l.min) < index)
		mab_push(&bn, index - 1, lslots[l.offset], 0);
	mab_push(&bn, last, wr->entry, 0);
	if (last != MAPLE_INDEX_MAX)
		mas_mab_cp(&r, r.offset, mas_data_end(&r), &bn);
	l.index = index;
	l.last = last;
	mas_spanning_rebalance(mas, &l, &r, &bn, false);
}

void mas_wr_store_entry(ma_write_state *wr)
{
	ma_state *mas = wr->mas;
	unsigned char new_end = 0;

	if (mas->store_type >= STORE_EXACT_FIT && mas->store_type != STORE_SPANNING)
		new_end = mas_wr_new_end(wr);
	switch (mas->store_type) {
	case STORE_INVALID:
		BUG();
	case STORE_NEW_ROOT:
		mas_new_root(mas, wr->entry);
		break;
	case STORE_ROOT:
		mas_store_root(mas, wr->entry);
		break;
	case STORE_EXACT_FIT:
		rcu_assign_pointer(wr->slots[mas->offset], wr->entry);
		if (!!wr->entry ^ !!wr->content)
			mas_update_gap(mas);
		break;
	case STORE_SPANNING:
		mas_wr_spanning_store(wr);
		break;
	case STORE_SPLIT:
	case STORE_REBALANCE:
		mas_wr_bnode(wr);
		break;
	case STORE_APPEND:
		mas_wr_append(wr, new_end);
		break;
	case STORE_NODE:
		mas_wr_node_store(wr, new_end);
		break;
	case STORE_SLOT:
		mas_wr_slot_store(wr);
		break;
	}
}

}

// ---------------------------------------------------------------------------
// Store, insert and erase entry points.

void *mas_store(ma_state *mas, void *entry)
{
	ma_write_state wr;

	mas_wr_init(&wr, mas, entry);
	mas_wr_preflight(&wr);
	if (mas->flags & MA_STATE_PREALLOC) {
		mas_wr_store_entry(&wr);
		return wr.content;
	}
	mas_alloc_nodes(mas, GFP_NOWAIT);
	if (mas_is_err(mas)) {
		mas_destroy(mas);
		return nullptr;
	}
	mas_wr_store_entry(&wr);
	mas_destroy(mas);
	return wr.content;
}

int mas_store_gfp(ma_state *mas, void *entry, gfp_t gfp)
{
	ul index = mas->index, last = mas->last;
	ma_write_state wr;
	int ret = 0;

retry:
	mas_wr_init(&wr, mas, entry);
	mas_wr_preflight(&wr);
	mas_alloc_nodes(mas, GFP_NOWAIT);
	if (mas_nomem(mas, gfp)) {
		if (!entry) {
			mas->index = index;
			mas->last = last;
		}
		goto retry;
	}
	if (mas_is_err(mas))
		ret = mas_error(mas);
	else
		mas_wr_store_entry(&wr);
	mas_destroy(mas);
	return ret;
}

void mas_store_prealloc(ma_state *mas, void *entry)
{
	ma_write_state wr;

	mas_wr_init(&wr, mas, entry);
	if (mas->store_type == STORE_ROOT) {
		mas_wr_prepare(&wr);
		mas->store_type = mas_wr_store_type(&wr);
	} else {
		mas->offset = 0;
		mas_wr_node_walk(&wr);
		if (mas->store_type != STORE_SPANNING) {
			wr.content = wr.slots[mas->offset];
			mas_wr_end_piv(&wr);
		}
	}
	mas_wr_store_entry(&wr);
	mas_destroy(mas);
}

int mas_preallocate(ma_state *mas, void *entry, gfp_t gfp)
{
	ma_write_state wr;

	mas_wr_init(&wr, mas, entry);
	mas_wr_preflight(&wr);
	if (!mas->node_request) {
		mas->flags |= MA_STATE_PREALLOC;
		return 0;
	}
	mas->flags &= ~MA_STATE_PREALLOC;
	mas_alloc_nodes(mas, gfp);
	if (!mas_is_err(mas)) {
		mas->flags |= MA_STATE_PREALLOC;
		return 0;
	}
	int ret = mas_error(mas);
	mas_destroy(mas);
	mas_reset(mas);
	return ret;
}

void *mas_erase(ma_state *mas)
{
	ul index = mas->index;
	ma_write_state wr;
	void *entry;

	mas_reset(mas);
	entry = mas_walk(mas);
	if (!entry)
		return nullptr;
write_retry:
	mas_reset(mas);
	mas_wr_init(&wr, mas, nullptr);
	mas_wr_preflight(&wr);
	mas_alloc_nodes(mas, GFP_NOWAIT);
	if (mas_nomem(mas, GFP_KERNEL)) {
		mas->index = mas->last = index;
		mas_reset(mas);
		mas_walk(mas);
		goto write_retry;
	}
	if (!mas_is_err(mas))
		mas_wr_store_entry(&wr);
	mas_destroy(mas);
	return entry;
}

namespace {

// Stores entry only where the whole range is empty.
void mas_insert(ma_state *mas, void *entry)
{
	ma_write_state wr;

	mas_wr_init(&wr, mas, entry);
	if (mas_is_start(mas) && mas_start(mas))
		goto exists;
	mas_wr_preflight(&wr);
	mas_alloc_nodes(mas, GFP_NOWAIT);
	if (mas_is_err(mas))
		return;
	if (mas->store_type == STORE_SPANNING)
		goto exists;
	if (mas->store_type != STORE_ROOT) {
		// A store over the whole space is an insert only into an empty tree,
		// which never classifies as a new root.
		wr.offset_end = mas->offset;
		wr.end_piv = wr.r_max;
		if (wr.content || mas->last > wr.r_max)
			goto exists;
	}
	mas_wr_store_entry(&wr);
	return;
exists:
	mas_set_err(mas, -EEXIST);
}

bool mt_entry_refused(void *entry)
{
	return WARN_ON_ONCE(mt_is_internal(entry) && reinterpret_cast<ul>(entry) <= 0x402);
}

}

int mtree_store_range(maple_tree *mt, unsigned long first, unsigned long last, void *entry, gfp_t gfp)
{
	MA_STATE(mas, mt, first, last);
	int ret;

	if (mt_entry_refused(entry) || first > last)
		return -EINVAL;
	spin_lock(&mt->lock);
	ret = mas_store_gfp(&mas, entry, gfp);
	spin_unlock(&mt->lock);
	return ret;
}

int mtree_store(maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_store_range(mt, index, index, entry, gfp);
}

int mtree_insert_range(maple_tree *mt, unsigned long first, unsigned long last, void *entry, gfp_t gfp)
{
	MA_STATE(mas, mt, first, last);
	int ret;

	if (mt_entry_refused(entry) || first > last)
		return -EINVAL;
	spin_lock(&mt->lock);
retry:
	mas_insert(&mas, entry);
	if (mas_nomem(&mas, gfp))
		goto retry;
	ret = mas_error(&mas);
	spin_unlock(&mt->lock);
	mas_destroy(&mas);
	return ret;
}

int mtree_insert(maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_insert_range(mt, index, index, entry, gfp);
}

void *mtree_erase(maple_tree *mt, unsigned long index)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	spin_lock(&mt->lock);
	entry = mas_erase(&mas);
	spin_unlock(&mt->lock);
	return entry;
}

// ---------------------------------------------------------------------------
// Free-range search and allocation.

namespace {

enum awalk_result { AWALK_FOUND, AWALK_DESCENDED, AWALK_EXHAUSTED, AWALK_BUSY };

// The gap usable in a slot: the recorded gap of a kind-3 child, everything for
// a child without recorded gaps, the null range itself in a leaf.
ul mas_slot_gap(maple_type type, void **slots, ul *gaps, unsigned char offset, ul s, ul p)
{
	if (type == maple_alloc_range)
		return gaps[offset];
	if (!ma_is_leaf(type) || !slots[offset])
		return p - s + 1 ? p - s + 1 : MAPLE_INDEX_MAX;
	return 0;
}

awalk_result mas_anode_descend(ma_state *mas, ul size)
{
	maple_node *node = mte_to_node(mas->node);
	maple_type type = mte_node_type(mas->node);
	ul *pivots = ma_pivots(node, type);
	void **slots = ma_slots(node, type);
	ul *gaps = ma_gaps(node, type);
	unsigned char end = ma_data_end(node, type, pivots, mas->max);
	unsigned char offset = mas->offset;
	ul min = mas_safe_min(pivots, offset, mas->min);

	for (; offset <= end; offset++) {
		ul pivot = mas_safe_pivot(pivots, offset, end, mas->max);

		if (pivot < mas->index) {
			min = pivot + 1;
			continue;
		}
		if (min > mas->last)
			break;
		ul gap;
		if (ma_is_leaf(type)) {
			gap = 0;
			if (!slots[offset]) {
				ul lo = min > mas->index ? min : mas->index;
				ul hi = pivot < mas->last ? pivot : mas->last;
				gap = hi - lo + 1;
			}
		} else {
			gap = mas_slot_gap(type, slots, gaps, offset, min, pivot);
		}
		if (gap >= size) {
			if (ma_is_leaf(type)) {
				mas->offset = offset;
				if (min > mas->index)
					mas->index = min;
				mas->last = mas->index + size - 1;
				mas->end = end;
				return AWALK_FOUND;
			}
			mas->offset = offset;
			mas_descend(mas);
			mas->offset = 0;
			return AWALK_DESCENDED;
		}
		if (pivot >= mas->last)
			break;
		min = pivot + 1;
	}
	if (offset <= end) {
		mas_set_err(mas, -EBUSY);
		return AWALK_BUSY;
	}
	mas->offset = end;
	return AWALK_EXHAUSTED;
}

// Climbs to the next slot to the right at the lowest level that has one.
bool mas_skip_node(ma_state *mas)
{
	if (mas_is_err(mas))
		return false;
	do {
		if (mte_is_root(mas->node)) {
			mas_set_err(mas, -EBUSY);
			return false;
		}
		mas_ascend(mas);
	} while (mas->offset >= mas_data_end(mas));
	mas->offset++;
	return true;
}

// Climbs to the next slot to the left at the lowest level that has one.
bool mas_rewind_node(ma_state *mas)
{
	do {
		if (mte_is_root(mas->node)) {
			mas_set_err(mas, -EBUSY);
			return false;
		}
		mas_ascend(mas);
	} while (!mas->offset);
	mas->offset--;
	return true;
}

awalk_result mas_rev_awalk(ma_state *mas, ul size)
{
	maple_node *node = mte_to_node(mas->node);
	maple_type type = mte_node_type(mas->node);
	ul *pivots = ma_pivots(node, type);
	void **slots = ma_slots(node, type);
	ul *gaps = ma_gaps(node, type);
	unsigned char end = ma_data_end(node, type, pivots, mas->max);
	int offset = mas->offset > end ? end : mas->offset;

	for (; offset >= 0; offset--) {
		ul s = mas_safe_min(pivots, offset, mas->min);
		ul p = mas_safe_pivot(pivots, offset, end, mas->max);

		if (s > mas->last)
			continue;
		if (p < mas->index)
			break;
		ul lo = s > mas->index ? s : mas->index;
		ul hi = p < mas->last ? p : mas->last;
		if (ma_is_leaf(type)) {
			if (!slots[offset] && hi - lo + 1 >= size) {
				mas->offset = offset;
				mas->last = hi;
				mas->index = hi - size + 1;
				mas->end = end;
				return AWALK_FOUND;
			}
		} else if (mas_slot_gap(type, slots, gaps, offset, s, p) >= size && hi - lo + 1 >= size) {
			mas->offset = offset;
			mas_descend(mas);
			mas->offset = mas_data_end(mas);
			return AWALK_DESCENDED;
		}
		if (s <= mas->index)
			break;
	}
	if (offset >= 0) {
		mas_set_err(mas, -EBUSY);
		return AWALK_BUSY;
	}
	mas->offset = 0;
	return AWALK_EXHAUSTED;
}

}

int mas_empty_area(ma_state *mas, unsigned long min, unsigned long max, unsigned long size)
{
	if (min > max || !size || max - min < size - 1)
		return -EINVAL;
	if (mas_is_err(mas))
		return -EBUSY;
	if (mas_is_start(mas)) {
		mas_start(mas);
	} else if (mas->offset >= 2) {
		mas->offset -= 2;
	} else if (!mas_skip_node(mas)) {
		return -EBUSY;
	}
	if (mas->status == MAS_NONE) {
		mas->index = min;
		mas->last = min + size - 1;
		return 0;
	}
	if (mas->status == MAS_ROOT) {
		ul start = min ? min : 1;
		if (!min && (!max || max < size))
			return -EBUSY;
		mas->index = start;
		mas->last = start + size - 1;
		return 0;
	}
	mas->index = min;
	mas->last = max;
	for (;;) {
		awalk_result r = mas_anode_descend(mas, size);
		if (r == AWALK_FOUND)
			return 0;
		if (r == AWALK_BUSY)
			return -EBUSY;
		if (r == AWALK_EXHAUSTED && !mas_skip_node(mas))
			return -EBUSY;
	}
}

int mas_empty_area_rev(ma_state *mas, unsigned long min, unsigned long max, unsigned long size)
{
	if (min > max || !size || max - min < size - 1)
		return -EINVAL;
	if (mas_is_err(mas))
		return -EBUSY;
	if (mas_is_start(mas)) {
		mas_start(mas);
		if (mas->status == MAS_ACTIVE)
			mas->offset = mas_data_end(mas);
	} else if (mas->offset >= 2) {
		mas->offset -= 2;
	} else if (!mas_rewind_node(mas)) {
		return -EBUSY;
	}
	if (mas->status == MAS_NONE) {
		mas->index = max - size + 1;
		mas->last = max;
		return 0;
	}
	if (mas->status == MAS_ROOT) {
		if (!min && (!max || max < size))
			return -EBUSY;
		mas->index = max - size + 1;
		mas->last = max;
		return 0;
	}
	mas->index = min;
	mas->last = max;
	for (;;) {
		awalk_result r = mas_rev_awalk(mas, size);
		if (r == AWALK_FOUND)
			return 0;
		if (r == AWALK_BUSY)
			return -EBUSY;
		if (r == AWALK_EXHAUSTED && !mas_rewind_node(mas))
			return -EBUSY;
	}
}

namespace {

int mtree_alloc_common(maple_tree *mt, ul *startp, void *entry, ul size, ul min, ul max, gfp_t gfp, bool rev)
{
	MA_STATE(mas, mt, 0, 0);
	int ret;

	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_is_reserved(entry)))
		return -EINVAL;
	spin_lock(&mt->lock);
retry:
	ret = rev ? mas_empty_area_rev(&mas, min, max, size) : mas_empty_area(&mas, min, max, size);
	if (ret)
		goto unlock;
	mas_insert(&mas, entry);
	if (mas_nomem(&mas, gfp))
		goto retry;
	ret = mas_error(&mas);
	if (!ret)
		*startp = mas.index;
unlock:
	spin_unlock(&mt->lock);
	mas_destroy(&mas);
	return ret;
}

}

int mtree_alloc_range(maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		      unsigned long min, unsigned long max, gfp_t gfp)
{
	return mtree_alloc_common(mt, startp, entry, size, min, max, gfp, false);
}

int mtree_alloc_rrange(maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		       unsigned long min, unsigned long max, gfp_t gfp)
{
	return mtree_alloc_common(mt, startp, entry, size, min, max, gfp, true);
}

int mas_alloc_cyclic(ma_state *mas, unsigned long *startp, void *entry, unsigned long range_lo,
		     unsigned long range_hi, unsigned long *next, gfp_t gfp)
{
	ul min = *next > range_lo ? *next : range_lo;
	bool wrapped;
	int ret;

retry:
	wrapped = false;
	mas_reset(mas);
	ret = mas_empty_area(mas, min, range_hi, 1);
	if (ret < 0 && *next > range_lo) {
		mas_reset(mas);
		ret = mas_empty_area(mas, range_lo, range_hi, 1);
		wrapped = !ret;
	}
	if (ret < 0)
		goto out;
	mas_insert(mas, entry);
	if (mas_nomem(mas, gfp))
		goto retry;
	if (mas_is_err(mas)) {
		ret = mas_error(mas);
		goto out;
	}
	ret = wrapped ? 1 : 0;
	if (mas->tree->flags & MAPLE_ALLOC_WRAPPED) {
		ret = 1;
		if (!wrapped)
			mas->tree->flags &= ~MAPLE_ALLOC_WRAPPED;
	}
	*startp = mas->index;
	*next = *startp + 1;
	if (!*next)
		mas->tree->flags |= MAPLE_ALLOC_WRAPPED;
out:
	mas_destroy(mas);
	return ret;
}

int mtree_alloc_cyclic(maple_tree *mt, unsigned long *startp, void *entry, unsigned long range_lo,
		       unsigned long range_hi, unsigned long *next, gfp_t gfp)
{
	MA_STATE(mas, mt, 0, 0);
	int ret;

	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_is_reserved(entry)))
		return -EINVAL;
	spin_lock(&mt->lock);
	ret = mas_alloc_cyclic(&mas, startp, entry, range_lo, range_hi, next, gfp);
	spin_unlock(&mt->lock);
	return ret;
}

// ---------------------------------------------------------------------------
// Duplication.

int __mt_dup(maple_tree *mt, maple_tree *new_mt, gfp_t gfp)
{
	MA_STATE(mas, mt, 0, 0);
	void *root = mt->root;

	if ((mt->flags ^ new_mt->flags) & ~MAPLE_HEIGHT_MASK)
		return -EINVAL;
	if (new_mt->root)
		return -EINVAL;
	if (!xa_is_node(root)) {
		new_mt->flags = mt->flags;
		rcu_assign_pointer(new_mt->root, root);
		return 0;
	}

	maple_enode *src_root = mte_safe_root(root);
	maple_node *dst_root = static_cast<maple_node *>(kmem_cache_alloc(maple_node_cache, gfp));
	if (!dst_root)
		return -ENOMEM;
	memcpy(dst_root, mte_to_node(src_root), sizeof(*dst_root));
	dst_root->parent = mt_root_parent(new_mt);

	// Walk both trees in step; the copy's parent words lead back up.
	maple_node *s = mte_to_node(src_root), *d = dst_root;
	maple_type type = mte_node_type(src_root);
	int ret = 0;

	for (;;) {
		if (!ma_is_leaf(type)) {
			void **sslots = ma_slots(s, type);
			void **dslots = ma_slots(d, type);
			unsigned int count = 0;

			while (count < mt_slots[type] && mt_slot_is_ref(sslots[count]))
				count++;
			// Until the children exist, the copy's slots end here.
			for (unsigned int i = 0; i < count; i++)
				dslots[i] = nullptr;
			mas.node_request = count;
			mas_alloc_nodes(&mas, gfp);
			if (mas_is_err(&mas)) {
				ret = -ENOMEM;
				break;
			}
			for (unsigned int i = 0; i < count; i++) {
				maple_node *child = mas_pop_node(&mas);
				child->parent = reinterpret_cast<ul>(d) | (mte_to_node(static_cast<maple_enode *>(sslots[i]))->parent & 0xff);
				dslots[i] = reinterpret_cast<void *>(reinterpret_cast<ul>(child) | (reinterpret_cast<ul>(sslots[i]) & 0xff));
			}
			// Descend into the first child.
			maple_enode *sc = static_cast<maple_enode *>(sslots[0]);
			maple_node *dc = mte_to_node(static_cast<maple_enode *>(dslots[0]));
			ul parent = dc->parent;
			s = mte_to_node(sc);
			type = mte_node_type(sc);
			memcpy(dc, s, sizeof(*dc));
			dc->parent = parent;
			d = dc;
			continue;
		}
		// A leaf is complete: move to the next child of the nearest ancestor that has one.
		bool done = true;
		while (!ma_is_root(s)) {
			unsigned int slot = mte_parent_slot(s);
			maple_node *sp = mte_parent(s), *dp = mte_parent(d);
			maple_type ptype = mas_parent_type(mt, s);
			void **sps = ma_slots(sp, ptype), **dps = ma_slots(dp, ptype);
			if (slot + 1 < mt_slots[ptype] && mt_slot_is_ref(sps[slot + 1])) {
				maple_enode *sc = static_cast<maple_enode *>(sps[slot + 1]);
				maple_node *dc = mte_to_node(static_cast<maple_enode *>(dps[slot + 1]));
				ul parent = dc->parent;
				s = mte_to_node(sc);
				type = mte_node_type(sc);
				memcpy(dc, s, sizeof(*dc));
				dc->parent = parent;
				d = dc;
				done = false;
				break;
			}
			s = sp;
			d = dp;
		}
		if (done)
			break;
	}
	mas_destroy(&mas);
	maple_enode *new_root = mt_mk_node(dst_root, mte_node_type(src_root));
	if (ret) {
		// Children not yet copied are empty; the teardown frees what exists.
		mt_destroy_walk(new_root, new_mt, true);
		return ret;
	}
	new_mt->flags = mt->flags;
	rcu_assign_pointer(new_mt->root, mte_mk_root(new_root));
	return 0;
}

int mtree_dup(maple_tree *mt, maple_tree *new_mt, gfp_t gfp)
{
	int ret;

	spin_lock(&new_mt->lock);
	spin_lock(&mt->lock);
	ret = __mt_dup(mt, new_mt, gfp);
	spin_unlock(&mt->lock);
	spin_unlock(&new_mt->lock);
	return ret;
}

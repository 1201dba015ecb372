// The XArray: a sparse array of pointers indexed by an unsigned 32-bit index.
// Readers walk it under RCU without a lock; writers hold the lock embedded in the
// array. Nodes of 64 slots are shared with the radix tree (radix_tree.h).
#pragma once

#include <vorna/compiler.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/kernel.h>
#include <vorna/list.h>
#include <vorna/rcupdate.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

// Entry words. Low bits 00: a pointer of the user; x1: a value entry; 10: an
// internal entry (sibling, retry, zero, node or error).

// A value entry carries an integer of 0 to 2^31 - 1 in place of a pointer.
static inline void *xa_mk_value(unsigned long v)
{
	return reinterpret_cast<void *>((v << 1) | 1);
}
static inline unsigned long xa_to_value(const void *entry)
{
	return reinterpret_cast<unsigned long>(entry) >> 1;
}
static inline bool xa_is_value(const void *entry)
{
	return reinterpret_cast<unsigned long>(entry) & 1;
}

static inline void *xa_mk_internal(unsigned long v)
{
	return reinterpret_cast<void *>((v << 2) | 2);
}
static inline unsigned long xa_to_internal(const void *entry)
{
	return reinterpret_cast<unsigned long>(entry) >> 2;
}
static inline bool xa_is_internal(const void *entry)
{
	return (reinterpret_cast<unsigned long>(entry) & 3) == 2;
}

// A reader meeting a retry entry restarts its walk from the top.
#define XA_RETRY_ENTRY xa_mk_internal(256)
// A reserved slot: occupied for stores and allocation, null for the normal interface.
#define XA_ZERO_ENTRY xa_mk_internal(257)

static inline bool xa_is_retry(const void *entry) { return entry == XA_RETRY_ENTRY; }
static inline bool xa_is_zero(const void *entry) { return entry == XA_ZERO_ENTRY; }

// Error entries carry -errno; they appear in cursors and results, never in slots.
static inline void *XA_ERROR(long err)
{
	return xa_mk_internal(static_cast<unsigned long>(err));
}
static inline bool xa_is_err(const void *entry)
{
	return xa_is_internal(entry) &&
	       reinterpret_cast<unsigned long>(entry) >= reinterpret_cast<unsigned long>(XA_ERROR(-MAX_ERRNO));
}
static inline int xa_err(const void *entry)
{
	if (xa_is_err(entry))
		return static_cast<int>(reinterpret_cast<long>(entry) >> 2);
	return 0;
}

// Internal entries at or below the retry entry may only be stored through a cursor.
static inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) &&
	       reinterpret_cast<unsigned long>(entry) <= reinterpret_cast<unsigned long>(XA_RETRY_ENTRY);
}

constexpr unsigned int XA_CHUNK_SHIFT = 6;
constexpr unsigned int XA_CHUNK_SIZE = 1u << XA_CHUNK_SHIFT;
constexpr unsigned int XA_CHUNK_MASK = XA_CHUNK_SIZE - 1;
constexpr unsigned int XA_MAX_MARKS = 3;
constexpr unsigned int XA_MARK_LONGS = XA_CHUNK_SIZE / 32;	// 32-bit words per mark bitmap

// A sibling entry names the slot of the same node that holds the entry itself.
static inline void *xa_mk_sibling(unsigned int offset) { return xa_mk_internal(offset); }
static inline unsigned long xa_to_sibling(const void *entry) { return xa_to_internal(entry); }
static inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) &&
	       reinterpret_cast<unsigned long>(entry) < reinterpret_cast<unsigned long>(xa_mk_sibling(XA_CHUNK_SIZE - 1));
}

using xa_mark_t = unsigned int;
constexpr xa_mark_t XA_MARK_0 = 0;
constexpr xa_mark_t XA_MARK_1 = 1;
constexpr xa_mark_t XA_MARK_2 = 2;
constexpr xa_mark_t XA_PRESENT = 8;	// search filter: any present entry
constexpr xa_mark_t XA_MARK_MAX = XA_MARK_2;
constexpr xa_mark_t XA_FREE_MARK = XA_MARK_0;	// in an allocating array: the index is free

// Flag word of an array.
constexpr gfp_t XA_FLAGS_LOCK_IRQ = 0x1;
constexpr gfp_t XA_FLAGS_LOCK_BH = 0x2;
constexpr gfp_t XA_FLAGS_TRACK_FREE = 0x4;
constexpr gfp_t XA_FLAGS_ZERO_BUSY = 0x8;
constexpr gfp_t XA_FLAGS_ALLOC_WRAPPED = 0x10;
constexpr gfp_t XA_FLAGS_ACCOUNT = 0x20;
constexpr unsigned int XA_FLAGS_MARK_SHIFT = __GFP_BITS_SHIFT;
static constexpr gfp_t XA_FLAGS_MARK(xa_mark_t mark) { return 1u << (XA_FLAGS_MARK_SHIFT + mark); }
constexpr gfp_t XA_FLAGS_MARK_MASK = XA_FLAGS_MARK(XA_MARK_0) | XA_FLAGS_MARK(XA_MARK_1) | XA_FLAGS_MARK(XA_MARK_2);
// An allocating array counting from 0: every index starts out free.
constexpr gfp_t XA_FLAGS_ALLOC = XA_FLAGS_TRACK_FREE | XA_FLAGS_MARK(XA_FREE_MARK);
// One counting from 1: index 0 is never offered.
constexpr gfp_t XA_FLAGS_ALLOC1 = XA_FLAGS_TRACK_FREE | XA_FLAGS_ZERO_BUSY;

struct xarray {
	spinlock_t lock;
	gfp_t flags;
	void *head;
};

struct radix_tree_node {
	u8 shift;		// index bits below this node: 0 for a leaf
	u8 offset;		// slot number in the parent
	u8 count;		// non-empty slots
	u8 nr_values;		// slots holding value entries
	radix_tree_node *parent;
	xarray *array;		// the owner; XA_RCU_FREE once handed to RCU
	union {
		list_head private_list;	// for the user of the tree
		rcu_head rcu;		// used while the node waits for a grace period
	};
	void *slots[XA_CHUNK_SIZE];
	u32 marks[XA_MAX_MARKS][XA_MARK_LONGS];	// slot b is bit b % 32 of word b / 32
};

#define XA_RCU_FREE (reinterpret_cast<xarray *>(1))

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(xarray) == 12);
static_assert(offsetof(xarray, flags) == 4 && offsetof(xarray, head) == 8);
static_assert(offsetof(radix_tree_node, parent) == 4);
static_assert(offsetof(radix_tree_node, array) == 8);
static_assert(offsetof(radix_tree_node, private_list) == 12);
static_assert(offsetof(radix_tree_node, slots) == 20);
static_assert(offsetof(radix_tree_node, marks) == 276);
static_assert(sizeof(radix_tree_node) == 300);
#endif

static inline bool xa_is_node(const void *entry)
{
	return xa_is_internal(entry) && reinterpret_cast<unsigned long>(entry) > 4096;
}
static inline radix_tree_node *xa_to_node(const void *entry)
{
	return reinterpret_cast<radix_tree_node *>(reinterpret_cast<unsigned long>(entry) - 2);
}
static inline void *xa_mk_node(const radix_tree_node *node)
{
	return reinterpret_cast<void *>(reinterpret_cast<unsigned long>(node) | 2);
}

#define XARRAY_INIT(name, fl) { { __RAW_SPIN_LOCK_UNLOCKED }, (fl), nullptr }
#define DEFINE_XARRAY_FLAGS(name, fl) xarray name = XARRAY_INIT(name, fl)
#define DEFINE_XARRAY(name) DEFINE_XARRAY_FLAGS(name, 0)
#define DEFINE_XARRAY_ALLOC(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC)
#define DEFINE_XARRAY_ALLOC1(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC1)

static inline void xa_init_flags(xarray *xa, gfp_t flags)
{
	spin_lock_init(&xa->lock);
	xa->flags = flags;
	xa->head = nullptr;
}
static inline void xa_init(xarray *xa) { xa_init_flags(xa, 0); }

static inline bool xa_empty(const xarray *xa) { return READ_ONCE(xa->head) == nullptr; }
static inline bool xa_marked(const xarray *xa, xa_mark_t mark)
{
	return READ_ONCE(xa->flags) & XA_FLAGS_MARK(mark);
}

// The range an allocation may pick from.
struct xa_limit {
	u32 max;
	u32 min;
};
#define XA_LIMIT(lo, hi) (xa_limit{ (hi), (lo) })
constexpr xa_limit xa_limit_32b = { 0xffffffffu, 0 };
constexpr xa_limit xa_limit_31b = { 0x7fffffffu, 0 };

// The array's lock in its three flavours.
static inline void xa_lock(xarray *xa) __acquires(&xa->lock) { spin_lock(&xa->lock); }
static inline void xa_unlock(xarray *xa) __releases(&xa->lock) { spin_unlock(&xa->lock); }
static inline void xa_lock_bh(xarray *xa) __acquires(&xa->lock) { spin_lock_bh(&xa->lock); }
static inline void xa_unlock_bh(xarray *xa) __releases(&xa->lock) { spin_unlock_bh(&xa->lock); }
static inline void xa_lock_irq(xarray *xa) __acquires(&xa->lock) { spin_lock_irq(&xa->lock); }
static inline void xa_unlock_irq(xarray *xa) __releases(&xa->lock) { spin_unlock_irq(&xa->lock); }
#define xa_lock_irqsave(xa, flags) spin_lock_irqsave(&(xa)->lock, flags)
#define xa_unlock_irqrestore(xa, flags) spin_unlock_irqrestore(&(xa)->lock, flags)

// The normal interface.
void *xa_load(xarray *xa, u32 index);
void *xa_store(xarray *xa, u32 index, void *entry, gfp_t gfp);
void *__xa_store(xarray *xa, u32 index, void *entry, gfp_t gfp);
void *xa_erase(xarray *xa, u32 index);
void *__xa_erase(xarray *xa, u32 index);
int __xa_insert(xarray *xa, u32 index, void *entry, gfp_t gfp);
void *__xa_cmpxchg(xarray *xa, u32 index, void *old, void *entry, gfp_t gfp);
[[nodiscard]] int __xa_alloc(xarray *xa, u32 *id, void *entry, xa_limit limit, gfp_t gfp);
[[nodiscard]] int __xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_limit limit, u32 *next, gfp_t gfp);
void *xa_find(xarray *xa, u32 *indexp, u32 max, xa_mark_t filter);
void *xa_find_after(xarray *xa, u32 *indexp, u32 max, xa_mark_t filter);
unsigned int xa_extract(xarray *xa, void **dst, u32 start, u32 max, unsigned int n, xa_mark_t filter);
bool xa_get_mark(xarray *xa, u32 index, xa_mark_t mark);
void xa_set_mark(xarray *xa, u32 index, xa_mark_t mark);
void xa_clear_mark(xarray *xa, u32 index, xa_mark_t mark);
void __xa_set_mark(xarray *xa, u32 index, xa_mark_t mark);
void __xa_clear_mark(xarray *xa, u32 index, xa_mark_t mark);
void xa_destroy(xarray *xa);

// The double-underscore operations with the plain lock taken around them.
static inline int xa_insert(xarray *xa, u32 index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return err;
}
static inline void *xa_cmpxchg(xarray *xa, u32 index, void *old, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}
[[nodiscard]] static inline int xa_alloc(xarray *xa, u32 *id, void *entry, xa_limit limit, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return err;
}
[[nodiscard]] static inline int xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_limit limit, u32 *next, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return err;
}
// Reserve an index: it reads as null but is occupied for inserts and allocation.
static inline int xa_reserve(xarray *xa, u32 index, gfp_t gfp)
{
	return xa_err(xa_cmpxchg(xa, index, nullptr, XA_ZERO_ENTRY, gfp));
}
static inline void xa_release(xarray *xa, u32 index)
{
	xa_cmpxchg(xa, index, XA_ZERO_ENTRY, nullptr, 0);
}

// Every present entry from start on, in index order:
//   xa_for_each(xa, index, entry) { ... }
#define xa_for_each_range(xa, index, entry, start, last)                        \
	for (index = (start), entry = xa_find(xa, &index, last, XA_PRESENT); entry; \
	     entry = xa_find_after(xa, &index, last, XA_PRESENT))
#define xa_for_each_start(xa, index, entry, start) xa_for_each_range(xa, index, entry, start, 0xffffffffu)
#define xa_for_each(xa, index, entry) xa_for_each_start(xa, index, entry, 0)
#define xa_for_each_marked(xa, index, entry, filter)                               \
	for (index = 0, entry = xa_find(xa, &index, 0xffffffffu, filter); entry; \
	     entry = xa_find_after(xa, &index, 0xffffffffu, filter))

// The cursor. `node` is a node, null for the head, or one of the markers below
// or an error entry.
struct list_lru;
using xa_update_node_t = void (*)(radix_tree_node *node);

struct xa_state {
	xarray *xa;
	u32 index;
	u8 shift;		// stop creating nodes at this level
	u8 sibs;		// sibling slots a store fills after the first
	u8 offset;
	u8 pad;
	radix_tree_node *node;
	radix_tree_node *alloc;	// preallocated for the next node creation
	xa_update_node_t update;
	list_lru *lru;
};

#define XAS_BOUNDS (reinterpret_cast<radix_tree_node *>(1))	// outside the tree, or the walk ended
#define XAS_RESTART (reinterpret_cast<radix_tree_node *>(3))	// the next operation starts from the top

#define __XA_STATE(array, idx, sh, sb) \
	{ (array), (idx), (sh), (sb), 0, 0, XAS_RESTART, nullptr, nullptr, nullptr }
#define XA_STATE(name, array, idx) xa_state name = __XA_STATE(array, idx, 0, 0)
// A cursor for the 2^order indices starting at idx rounded down to that alignment.
#define XA_STATE_ORDER(name, array, idx, order)                                            \
	xa_state name = __XA_STATE(array, (idx) & ~((1u << (order)) - 1),                   \
				   (order) - ((order) % XA_CHUNK_SHIFT),                      \
				   (1u << ((order) % XA_CHUNK_SHIFT)) - 1)

#define xas_lock(xas) xa_lock((xas)->xa)
#define xas_unlock(xas) xa_unlock((xas)->xa)
#define xas_lock_bh(xas) xa_lock_bh((xas)->xa)
#define xas_unlock_bh(xas) xa_unlock_bh((xas)->xa)
#define xas_lock_irq(xas) xa_lock_irq((xas)->xa)
#define xas_unlock_irq(xas) xa_unlock_irq((xas)->xa)
#define xas_lock_irqsave(xas, flags) xa_lock_irqsave((xas)->xa, flags)
#define xas_unlock_irqrestore(xas, flags) xa_unlock_irqrestore((xas)->xa, flags)

static inline int xas_error(const xa_state *xas) { return xa_err(xas->node); }
static inline void xas_set_err(xa_state *xas, long err)
{
	xas->node = static_cast<radix_tree_node *>(XA_ERROR(err));
}
// Bounds, restart or an error: the cursor is not positioned.
static inline bool xas_invalid(const xa_state *xas)
{
	return reinterpret_cast<unsigned long>(xas->node) & 3;
}
static inline bool xas_valid(const xa_state *xas) { return !xas_invalid(xas); }
static inline bool xas_is_node(const xa_state *xas) { return xas_valid(xas) && xas->node; }
static inline bool xas_not_node(const radix_tree_node *node)
{
	return (reinterpret_cast<unsigned long>(node) & 3) || !node;
}
// The head, bounds or restart.
static inline bool xas_top(const radix_tree_node *node)
{
	return reinterpret_cast<unsigned long>(node) <= reinterpret_cast<unsigned long>(XAS_RESTART);
}
static inline void xas_reset(xa_state *xas) { xas->node = XAS_RESTART; }
static inline void xas_set(xa_state *xas, u32 index)
{
	xas->index = index;
	xas->node = XAS_RESTART;
}
static inline void xas_set_update(xa_state *xas, xa_update_node_t update) { xas->update = update; }
static inline void xas_set_lru(xa_state *xas, list_lru *lru) { xas->lru = lru; }

// Whether a walk should try again: zero entries are skipped, retry entries
// restart the walk at the same index.
static inline bool xas_retry(xa_state *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}

void *xas_load(xa_state *xas);
void *xas_store(xa_state *xas, void *entry);
bool xas_get_mark(const xa_state *xas, xa_mark_t mark);
void xas_set_mark(const xa_state *xas, xa_mark_t mark);
void xas_clear_mark(const xa_state *xas, xa_mark_t mark);
void xas_init_marks(const xa_state *xas);
bool xas_nomem(xa_state *xas, gfp_t gfp);
void xas_destroy(xa_state *xas);
void *xas_find(xa_state *xas, u32 max);
void *xas_find_marked(xa_state *xas, u32 max, xa_mark_t mark);
void *xas_find_conflict(xa_state *xas);
void xas_pause(xa_state *xas);
void *__xas_next(xa_state *xas);
void *__xas_prev(xa_state *xas);
void xas_create_range(xa_state *xas);
void xa_delete_node(radix_tree_node *node, xa_update_node_t update);

// Step to the next or previous index; only crossing a leaf's edge takes the slow path.
static inline void *xas_next(xa_state *xas)
{
	radix_tree_node *node = xas->node;

	if (unlikely(xas_not_node(node) || node->shift || xas->offset == XA_CHUNK_MASK))
		return __xas_next(xas);
	xas->index++;
	xas->offset++;
	return rcu_dereference(node->slots[xas->offset]);
}

static inline void *xas_prev(xa_state *xas)
{
	radix_tree_node *node = xas->node;

	if (unlikely(xas_not_node(node) || node->shift || xas->offset == 0))
		return __xas_prev(xas);
	xas->index--;
	xas->offset--;
	return rcu_dereference(node->slots[xas->offset]);
}

// Every entry from the cursor's index up to max, with the lock or RCU held.
#define xas_for_each(xas, entry, max) \
	for (entry = xas_find(xas, max); entry; entry = xas_find(xas, max))
#define xas_for_each_marked(xas, entry, max, mark) \
	for (entry = xas_find_marked(xas, max, mark); entry; entry = xas_find_marked(xas, max, mark))

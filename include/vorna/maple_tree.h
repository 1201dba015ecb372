// The maple tree: a range-keyed B-tree mapping every index of the word-sized index
// space to one entry (or null), readable under RCU while one writer at a time
// holds the tree's lock.
#pragma once

#include <vorna/gfp.h>
#include <vorna/rcupdate.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct sheaf;

// A node is 64 machine words: 256 bytes on the 32-bit kernel, 512 bytes in 64-bit
// host builds, so both build the same shapes (the same slot and pivot counts).
constexpr unsigned int MAPLE_NODE_WORDS = 64;
constexpr unsigned long MAPLE_INDEX_MAX = ~0ul;

constexpr unsigned int MAPLE_ALLOC_RANGE = 0x1;
constexpr unsigned int MAPLE_USE_RCU = 0x2;
constexpr unsigned int MAPLE_HEIGHT_OFFSET = 2;
constexpr unsigned int MAPLE_HEIGHT_MASK = 0x7c;
constexpr unsigned int MAPLE_LOCK_MASK = 0x300;
constexpr unsigned int MAPLE_LOCK_EXTERN = 0x300;
constexpr unsigned int MAPLE_ALLOC_WRAPPED = 0x800;

struct maple_tree {
	spinlock_t lock;
	unsigned int flags;
	void *root;
};

static inline void mt_init_flags(maple_tree *mt, unsigned int flags)
{
	spin_lock_init(&mt->lock);
	mt->flags = flags;
	mt->root = nullptr;
}

static inline void mt_init(maple_tree *mt) { mt_init_flags(mt, 0); }

static inline unsigned int mt_height(const maple_tree *mt)
{
	return (mt->flags & MAPLE_HEIGHT_MASK) >> MAPLE_HEIGHT_OFFSET;
}

static inline bool mt_in_rcu(const maple_tree *mt) { return mt->flags & MAPLE_USE_RCU; }
static inline bool mt_is_alloc(const maple_tree *mt) { return mt->flags & MAPLE_ALLOC_RANGE; }
static inline bool mt_external_lock(const maple_tree *mt)
{
	return (mt->flags & MAPLE_LOCK_MASK) == MAPLE_LOCK_EXTERN;
}
static inline bool mtree_empty(const maple_tree *mt) { return !READ_ONCE(mt->root); }

// Node kinds; the kind lives in every reference to a node, not in the node.
enum maple_type : unsigned char {
	maple_dense = 0,
	maple_leaf = 1,
	maple_range = 2,
	maple_alloc_range = 3,
};

constexpr unsigned int MAPLE_DENSE_SLOTS = 63;
constexpr unsigned int MAPLE_RANGE_SLOTS = 32;
constexpr unsigned int MAPLE_RANGE_PIVOTS = 31;
constexpr unsigned int MAPLE_ARANGE_SLOTS = 21;
constexpr unsigned int MAPLE_ARANGE_PIVOTS = 20;

extern const unsigned char mt_slots[4];
extern const unsigned char mt_pivots[4];
extern const unsigned char mt_min_slots[4];

struct maple_range_node {
	unsigned long parent;
	unsigned long pivot[MAPLE_RANGE_PIVOTS];
	void *slot[MAPLE_RANGE_SLOTS];	// slot 31 holds the metadata while unused
};

struct maple_arange_node {
	unsigned long parent;
	unsigned long pivot[MAPLE_ARANGE_PIVOTS];
	void *slot[MAPLE_ARANGE_SLOTS];
	unsigned long gap[MAPLE_ARANGE_SLOTS];
	unsigned long meta;		// bytes: meta_end, meta_gap
};

// What a dead node carries while it waits to be freed.
struct maple_free_overlay {
	unsigned long parent;
	rcu_head rcu;
	unsigned long piv_parent;	// reference of the node it was reached from
	unsigned long parent_slot;	// first byte: its slot there
	unsigned long type;
	unsigned long slot_len;		// first byte: children freed together
};

struct maple_node {
	union {
		struct {
			unsigned long parent;
			void *slot[MAPLE_DENSE_SLOTS];
		};
		maple_range_node mr;
		maple_arange_node ma;
		maple_free_overlay mf;
	};
};
static_assert(sizeof(maple_node) == MAPLE_NODE_WORDS * sizeof(long));
static_assert(sizeof(maple_range_node) == sizeof(maple_node));
static_assert(sizeof(maple_arange_node) == sizeof(maple_node));

// A node reference: node address | kind << 3 | 0x4.
struct maple_enode;
struct maple_pnode;

enum maple_status : unsigned long {
	MAS_ACTIVE = 0,
	MAS_START = 1,
	MAS_ROOT = 2,
	MAS_NONE = 3,
	MAS_PAUSE = 4,
	MAS_OVERFLOW = 5,
	MAS_UNDERFLOW = 6,
	MAS_ERROR = 7,
};

enum store_type : unsigned long {
	STORE_INVALID = 0,
	STORE_NEW_ROOT = 1,
	STORE_ROOT = 2,
	STORE_EXACT_FIT = 3,
	STORE_SPANNING = 4,
	STORE_SPLIT = 5,
	STORE_REBALANCE = 6,
	STORE_APPEND = 7,
	STORE_NODE = 8,
	STORE_SLOT = 9,
};

constexpr unsigned char MA_STATE_PREALLOC = 0x1;

struct ma_state {
	maple_tree *tree;
	unsigned long index;
	unsigned long last;
	maple_enode *node;
	unsigned long min;
	unsigned long max;
	struct sheaf *sheaf;
	maple_node *alloc;
	unsigned long node_request;
	maple_status status;
	unsigned char depth;
	unsigned char offset;
	unsigned char flags;
	unsigned char end;
	enum store_type store_type;
};

#define MA_STATE(name, mt, first, end_)                                             \
	ma_state name = { (mt), (first), (end_), nullptr, 0, MAPLE_INDEX_MAX, nullptr, \
			  nullptr, 0, MAS_START, 0, 0, 0, 0, STORE_INVALID }

static inline void mas_reset(ma_state *mas)
{
	mas->status = MAS_START;
	mas->node = nullptr;
}

static inline void mas_set_range(ma_state *mas, unsigned long start, unsigned long last)
{
	mas->index = start;
	mas->last = last;
	mas_reset(mas);
}

static inline void mas_set(ma_state *mas, unsigned long index) { mas_set_range(mas, index, index); }
static inline bool mas_is_err(const ma_state *mas) { return mas->status == MAS_ERROR; }

// Entries and internal values.
static inline bool xa_is_internal_word(const void *entry)
{
	return (reinterpret_cast<unsigned long>(entry) & 3) == 2;
}
static inline void *mt_mk_internal(long v) { return reinterpret_cast<void *>((v << 2) | 2); }
#define MAPLE_ZERO_ENTRY mt_mk_internal(257)
static inline bool mt_is_error(const void *entry)
{
	return xa_is_internal_word(entry) &&
	       reinterpret_cast<unsigned long>(entry) >= reinterpret_cast<unsigned long>(mt_mk_internal(-4095));
}
static inline int mt_error(const void *entry)
{
	return static_cast<int>(reinterpret_cast<long>(entry) >> 2);
}
// The error number a failed cursor carries, or 0.
static inline int mas_error(const ma_state *mas)
{
	return mt_is_error(mas->node) ? mt_error(mas->node) : 0;
}

void maple_tree_init();

// Reads.
void *mtree_load(maple_tree *mt, unsigned long index);
void *mt_find(maple_tree *mt, unsigned long *index, unsigned long max);
void *mt_find_after(maple_tree *mt, unsigned long *index, unsigned long max);
void *mt_next(maple_tree *mt, unsigned long index, unsigned long max);
void *mt_prev(maple_tree *mt, unsigned long index, unsigned long min);
void *mas_walk(ma_state *mas);
void *mas_find(ma_state *mas, unsigned long max);
void *mas_find_range(ma_state *mas, unsigned long max);
void *mas_find_rev(ma_state *mas, unsigned long min);
void *mas_find_range_rev(ma_state *mas, unsigned long min);
void *mas_next(ma_state *mas, unsigned long max);
void *mas_next_range(ma_state *mas, unsigned long max);
void *mas_prev(ma_state *mas, unsigned long min);
void *mas_prev_range(ma_state *mas, unsigned long min);
void mas_pause(ma_state *mas);

// Writes.
void *mas_store(ma_state *mas, void *entry);
int mas_store_gfp(ma_state *mas, void *entry, gfp_t gfp);
void mas_store_prealloc(ma_state *mas, void *entry);
void *mas_erase(ma_state *mas);
int mas_preallocate(ma_state *mas, void *entry, gfp_t gfp);
bool mas_nomem(ma_state *mas, gfp_t gfp);
void mas_destroy(ma_state *mas);

int mtree_store_range(maple_tree *mt, unsigned long first, unsigned long last, void *entry, gfp_t gfp);
int mtree_store(maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);
int mtree_insert_range(maple_tree *mt, unsigned long first, unsigned long last, void *entry, gfp_t gfp);
int mtree_insert(maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);
void *mtree_erase(maple_tree *mt, unsigned long index);

// Gaps and free ranges.
void mas_parent_gap(ma_state *mas, unsigned char offset, unsigned long new_gap);
int mas_empty_area(ma_state *mas, unsigned long min, unsigned long max, unsigned long size);
int mas_empty_area_rev(ma_state *mas, unsigned long min, unsigned long max, unsigned long size);
[[nodiscard]] int mtree_alloc_range(maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		      unsigned long min, unsigned long max, gfp_t gfp);
[[nodiscard]] int mtree_alloc_rrange(maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		       unsigned long min, unsigned long max, gfp_t gfp);
int mas_alloc_cyclic(ma_state *mas, unsigned long *startp, void *entry, unsigned long range_lo,
		     unsigned long range_hi, unsigned long *next, gfp_t gfp);
[[nodiscard]] int mtree_alloc_cyclic(maple_tree *mt, unsigned long *startp, void *entry, unsigned long range_lo,
		       unsigned long range_hi, unsigned long *next, gfp_t gfp);

// Whole trees.
void __mt_destroy(maple_tree *mt);
void mtree_destroy(maple_tree *mt);
int __mt_dup(maple_tree *mt, maple_tree *new_mt, gfp_t gfp);
int mtree_dup(maple_tree *mt, maple_tree *new_mt, gfp_t gfp);

// The node cache (for tests that count nodes).
struct kmem_cache;
extern kmem_cache *maple_node_cache;

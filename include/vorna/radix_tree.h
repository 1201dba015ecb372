// The radix tree: the index-to-pointer interface over the XArray's nodes, with
// three tags per slot, a per-CPU reserve of nodes for insertions under locks that
// forbid sleeping, and a chunk iterator. It has no lock of its own; its users
// serialise modifications, and lookups may run under RCU.
#pragma once

#include <vorna/gfp.h>
#include <vorna/types.h>
#include <vorna/xarray.h>

struct kmem_cache;

// The root is an xarray: the flag word below bit 25 holds the allocation flags
// for nodes, bits 25-27 the root tag summary.
using radix_tree_root = xarray;

constexpr unsigned int RADIX_TREE_MAX_TAGS = XA_MAX_MARKS;
constexpr unsigned int RADIX_TREE_MAP_SHIFT = XA_CHUNK_SHIFT;
constexpr unsigned int RADIX_TREE_MAP_SIZE = XA_CHUNK_SIZE;
constexpr unsigned int RADIX_TREE_MAP_MASK = XA_CHUNK_MASK;
constexpr unsigned int ROOT_TAG_SHIFT = __GFP_BITS_SHIFT;
// Bit 2 of the flags marks the root of an IDR, whose tag 0 means "free".
constexpr gfp_t ROOT_IS_IDR = 0x4;
constexpr unsigned int IDR_FREE = 0;
constexpr gfp_t IDR_RT_MARKER = ROOT_IS_IDR | (1u << ROOT_TAG_SHIFT);
// Two full paths of six levels sharing their top: what one insertion can need, twice.
constexpr unsigned int RADIX_TREE_PRELOAD_SIZE = 11;

#define RADIX_TREE_RETRY XA_RETRY_ENTRY

#define RADIX_TREE_INIT(name, mask) XARRAY_INIT(name, mask)
#define RADIX_TREE(name, mask) radix_tree_root name = RADIX_TREE_INIT(name, mask)
static inline void INIT_RADIX_TREE(radix_tree_root *root, gfp_t mask) { xa_init_flags(root, mask); }

static inline bool radix_tree_empty(const radix_tree_root *root) { return READ_ONCE(root->head) == nullptr; }

// Internal entries (nodes, retry) have the low bits 10; items never do.
static inline bool radix_tree_is_internal_node(const void *ptr) { return xa_is_internal(ptr); }

// The node cache, shared with the XArray.
extern kmem_cache *radix_tree_node_cachep;

// A CPU's reserve of nodes, chained through their parent fields.
struct radix_tree_reserve {
	unsigned int nr;
	radix_tree_node *nodes;
};

struct radix_tree_iter {
	u32 index;		// index of the current slot
	u32 next_index;		// one past the chunk; 0 after the top of the index space
	u32 tags;		// tagged iteration: bit 0 is the current slot
	radix_tree_node *node;	// holds the chunk; null for the root word
};

// Iteration flags: the tag number, tagged iteration, stop at the first hole.
constexpr unsigned int RADIX_TREE_ITER_TAG_MASK = 0x0f;
constexpr unsigned int RADIX_TREE_ITER_TAGGED = 0x10;
constexpr unsigned int RADIX_TREE_ITER_CONTIG = 0x20;

void radix_tree_init();
int radix_tree_preload(gfp_t gfp_mask);
int radix_tree_maybe_preload(gfp_t gfp_mask);
// The reserve needs no release: kernel code is not preempted between the preload and its use.
static inline void radix_tree_preload_end() {}

int radix_tree_insert(radix_tree_root *root, u32 index, void *item);
void *__radix_tree_lookup(const radix_tree_root *root, u32 index, radix_tree_node **nodep, void ***slotp);
void *radix_tree_lookup(const radix_tree_root *root, u32 index);
void **radix_tree_lookup_slot(const radix_tree_root *root, u32 index);
void __radix_tree_replace(radix_tree_root *root, radix_tree_node *node, void **slot, void *item);
void radix_tree_replace_slot(radix_tree_root *root, void **slot, void *item);
void radix_tree_iter_replace(radix_tree_root *root, const radix_tree_iter *iter, void **slot, void *item);
void *radix_tree_delete_item(radix_tree_root *root, u32 index, void *item);
void *radix_tree_delete(radix_tree_root *root, u32 index);
void radix_tree_iter_delete(radix_tree_root *root, radix_tree_iter *iter, void **slot);
void *radix_tree_tag_set(radix_tree_root *root, u32 index, unsigned int tag);
void *radix_tree_tag_clear(radix_tree_root *root, u32 index, unsigned int tag);
void radix_tree_iter_tag_clear(radix_tree_root *root, const radix_tree_iter *iter, unsigned int tag);
int radix_tree_tag_get(const radix_tree_root *root, u32 index, unsigned int tag);
int radix_tree_tagged(const radix_tree_root *root, unsigned int tag);
unsigned int radix_tree_gang_lookup(const radix_tree_root *root, void **results, u32 first_index,
				    unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(const radix_tree_root *root, void **results, u32 first_index,
					unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(const radix_tree_root *root, void ***results, u32 first_index,
					     unsigned int max_items, unsigned int tag);
void **radix_tree_next_chunk(const radix_tree_root *root, radix_tree_iter *iter, unsigned int flags);
void **radix_tree_iter_resume(void **slot, radix_tree_iter *iter);

// Shared with the XArray and the IDR.
void radix_tree_node_rcu_free(rcu_head *head);
int radix_tree_cpu_dead(unsigned int cpu);
void **idr_get_free(radix_tree_root *root, radix_tree_iter *iter, gfp_t gfp, u32 max);

static inline void *radix_tree_deref_slot(void **slot) { return rcu_dereference(*slot); }
// An internal entry seen by a lockless reader: retry that index.
static inline bool radix_tree_deref_retry(const void *arg) { return unlikely(radix_tree_is_internal_node(arg)); }

static inline void **radix_tree_iter_init(radix_tree_iter *iter, u32 start)
{
	iter->index = start;
	iter->next_index = start;
	iter->tags = 0;
	iter->node = nullptr;
	return nullptr;
}

// Look at the current index again (after it held an internal entry).
static inline void **radix_tree_iter_retry(radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

// The next slot of the current chunk, or null when the chunk is used up.
static __always_inline void **radix_tree_next_slot(void **slot, radix_tree_iter *iter, unsigned int flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tags >>= 1;
		if (!iter->tags)
			return nullptr;
		unsigned int skip = 1;
		if (!(iter->tags & 1)) {
			if (flags & RADIX_TREE_ITER_CONTIG) {
				// A hole ends the whole walk, not just this chunk.
				iter->index++;
				iter->next_index = 0;
				return nullptr;
			}
			skip += __builtin_ctz(iter->tags);
			iter->tags >>= skip - 1;
		}
		iter->index += skip;
		return slot + skip;
	}
	// Unsigned arithmetic: a chunk that ends at the top has next_index 0.
	for (u32 left = iter->next_index - iter->index; left > 1; left--) {
		slot++;
		iter->index++;
		if (READ_ONCE(*slot))
			return slot;
		if (flags & RADIX_TREE_ITER_CONTIG) {
			iter->next_index = 0;
			break;
		}
	}
	return nullptr;
}

#define radix_tree_for_each_slot(slot, root, iter, start)                      \
	for (slot = radix_tree_iter_init(iter, start);                         \
	     slot || (slot = radix_tree_next_chunk(root, iter, 0));            \
	     slot = radix_tree_next_slot(slot, iter, 0))

#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                              \
	for (slot = radix_tree_iter_init(iter, start);                                        \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag))); \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED | (tag)))

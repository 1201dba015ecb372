// Node helpers shared by the XArray, the radix tree and the IDR: the per-slot mark
// bitmaps (two 32-bit words per mark) and the index span of a node.
#pragma once

#include <vorna/xarray.h>

// Marks are changed under the writers' lock and read by lockless readers, which
// only take them as hints and validate by reading the entry.
static inline u64 node_marks(const radix_tree_node *node, xa_mark_t mark)
{
	return READ_ONCE(node->marks[mark][0]) | static_cast<u64>(READ_ONCE(node->marks[mark][1])) << 32;
}

static inline bool node_get_mark(const radix_tree_node *node, unsigned int offset, xa_mark_t mark)
{
	return (READ_ONCE(node->marks[mark][offset / 32]) >> (offset % 32)) & 1;
}

// Returns whether the mark was already set.
static inline bool node_set_mark(radix_tree_node *node, unsigned int offset, xa_mark_t mark)
{
	u32 *word = &node->marks[mark][offset / 32];
	u32 bit = 1u << (offset % 32);

	if (*word & bit)
		return true;
	WRITE_ONCE(*word, *word | bit);
	return false;
}

// Returns whether the mark was set.
static inline bool node_clear_mark(radix_tree_node *node, unsigned int offset, xa_mark_t mark)
{
	u32 *word = &node->marks[mark][offset / 32];
	u32 bit = 1u << (offset % 32);

	if (!(*word & bit))
		return false;
	WRITE_ONCE(*word, *word & ~bit);
	return true;
}

static inline bool node_any_mark(const radix_tree_node *node, xa_mark_t mark)
{
	return node_marks(node, mark) != 0;
}

static inline void node_mark_all(radix_tree_node *node, xa_mark_t mark)
{
	WRITE_ONCE(node->marks[mark][0], ~0u);
	WRITE_ONCE(node->marks[mark][1], ~0u);
}

// The first slot at or after `from` carrying the mark; XA_CHUNK_SIZE for none.
static inline unsigned int node_next_mark(const radix_tree_node *node, xa_mark_t mark, unsigned int from)
{
	if (from >= XA_CHUNK_SIZE)
		return XA_CHUNK_SIZE;
	u64 bits = node_marks(node, mark) >> from;
	if (!bits)
		return XA_CHUNK_SIZE;
	return from + __builtin_ctzll(bits);
}

// The slot of an index in a node.
static inline unsigned int node_offset(const radix_tree_node *node, u32 index)
{
	return (index >> node->shift) & XA_CHUNK_MASK;
}

// The index bits a node of this shift spans, (64 << shift) - 1: every index at
// the top level, where the shift is 30.
static inline u32 shift_maxindex(unsigned int shift)
{
	if (shift + XA_CHUNK_SHIFT >= 32)
		return 0xffffffffu;
	return (XA_CHUNK_SIZE << shift) - 1;
}

static inline u32 node_maxindex(const radix_tree_node *node)
{
	return shift_maxindex(node->shift);
}

// The first index of slot `offset` of the node that holds index, as a 64-bit sum
// so that moving past the last slot of the top level shows as a value above
// 0xffffffff instead of wrapping to 0.
static inline u64 node_slot_base(const radix_tree_node *node, u32 index, unsigned int offset)
{
	u64 base = index & ~static_cast<u64>(shift_maxindex(node->shift));
	return base + (static_cast<u64>(offset) << node->shift);
}

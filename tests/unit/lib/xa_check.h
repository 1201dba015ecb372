// Structural checks of a tree of 64-slot nodes, shared by the XArray, radix tree
// and ID allocator tests: counts, links, levels and mark summaries.
#pragma once

#include <vorna/xarray.h>

struct xa_check_result {
	const char *fault;	// null when the tree is sound
	unsigned int nodes;	// nodes reached from the head
};

static inline bool xa_check_any_mark(const radix_tree_node *node, unsigned int mark)
{
	return node->marks[mark][0] | node->marks[mark][1];
}

static inline bool xa_check_mark(const radix_tree_node *node, unsigned int slot, unsigned int mark)
{
	return (node->marks[mark][slot / 32] >> (slot % 32)) & 1;
}

// How mark 0 and the counts are read.
enum xa_check_mode {
	XA_CHECK_PLAIN,		// marks are set on entries
	XA_CHECK_FREE,		// mark 0 means "free below" (allocating XArray)
	XA_CHECK_IDR,		// the same, and an allocated leaf slot may hold null
};

// Checks every node reachable from node.
static inline const char *xa_check_node(const radix_tree_node *node, const radix_tree_node *parent,
					 unsigned int offset, const xarray *xa, xa_check_mode mode, unsigned int *nodes)
{
	bool free_mark0 = mode != XA_CHECK_PLAIN;

	unsigned int count = 0, values = 0;

	++*nodes;
	if (node->parent != parent)
		return "parent link";
	if (parent && node->offset != offset)
		return "offset in parent";
	if (parent && node->shift + XA_CHUNK_SHIFT != parent->shift)
		return "level";
	if (node->array != xa)
		return "owner";
	for (unsigned int i = 0; i < XA_CHUNK_SIZE; i++) {
		void *entry = node->slots[i];

		if (entry)
			count++;
		if (xa_is_value(entry))
			values++;
		if (node->shift && xa_is_node(entry)) {
			const radix_tree_node *child = xa_to_node(entry);
			const char *fault = xa_check_node(child, node, i, xa, mode, nodes);
			if (fault)
				return fault;
			for (unsigned int mark = 0; mark < XA_MAX_MARKS; mark++) {
				if (xa_check_mark(node, i, mark) != xa_check_any_mark(child, mark))
					return "mark summary";
			}
		} else if (node->shift && !entry) {
			if (xa_check_mark(node, i, 0) != free_mark0)
				return "mark 0 of an empty inner slot";
			if (xa_check_mark(node, i, 1) || xa_check_mark(node, i, 2))
				return "mark on an empty inner slot";
		} else if (!entry && mode != XA_CHECK_IDR) {
			if (xa_check_mark(node, i, 0) != free_mark0)
				return "mark 0 of an empty slot";
			if (xa_check_mark(node, i, 1) || xa_check_mark(node, i, 2))
				return "mark on an empty slot";
		}
	}
	if (node->shift == 0 && mode == XA_CHECK_IDR) {
		// Allocated slots are those not marked free, null or not.
		count = 0;
		for (unsigned int i = 0; i < XA_CHUNK_SIZE; i++)
			count += !xa_check_mark(node, i, 0);
	}
	if (count != node->count)
		return "count";
	if (values != node->nr_values)
		return "value count";
	if (!count)
		return "empty node left in the tree";
	return nullptr;
}

static inline xa_check_result xa_check(const xarray *xa, xa_check_mode mode)
{
	xa_check_result r = { nullptr, 0 };
	void *head = xa->head;

	if (!xa_is_node(head))
		return r;
	const radix_tree_node *top = xa_to_node(head);
	r.fault = xa_check_node(top, nullptr, 0, xa, mode, &r.nodes);
	if (r.fault)
		return r;
	for (unsigned int mark = 0; mark < XA_MAX_MARKS; mark++) {
		bool root = xa->flags & XA_FLAGS_MARK(mark);
		if (root != xa_check_any_mark(top, mark))
			r.fault = "root mark summary";
	}
	return r;
}

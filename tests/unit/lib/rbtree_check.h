// Structural check of a red-black tree: parent links, colour rules, equal black
// heights, key order and size. Portable (host and target tiers).
#pragma once

#include <vorna/rbtree.h>
#include <vorna/rbtree_augmented.h>

struct rb_check_result {
	const char *error;	// "ok", or the first rule found broken
	long count;		// nodes
	int black_height;	// black nodes on every path, counting the null leaves
	int depth;		// nodes on the longest path
};

namespace rb_check_detail {

struct walk_state {
	rb_check_result *r;
	s64 (*key)(const rb_node *);
	bool have_last;
	s64 last;
	int guard;	// nodes still allowed, so that a cycle cannot hang the walk
};

inline int walk(const rb_node *n, const rb_node *parent, int depth, walk_state *s)
{
	if (!n) {
		if (depth > s->r->depth)
			s->r->depth = depth;
		return 1;
	}
	if (--s->guard < 0) {
		s->r->error = "more nodes than inserted (cycle?)";
		return 0;
	}
	if (rb_parent(n) != parent)
		s->r->error = "wrong parent link";
	if (n->parent_color & 2)
		s->r->error = "bit 1 of parent_color set";
	if (parent && rb_is_red(n) && rb_is_red(parent))
		s->r->error = "red node with a red child";

	int lh = walk(n->left, n, depth + 1, s);
	s64 k = s->key(n);

	if (s->have_last && k < s->last)
		s->r->error = "keys out of order";
	s->have_last = true;
	s->last = k;
	s->r->count++;

	int rh = walk(n->right, n, depth + 1, s);

	if (lh != rh)
		s->r->error = "unequal black heights";
	return lh + (rb_is_black(n) ? 1 : 0);
}

}

// Checks the tree below root; max_nodes bounds the walk.
inline rb_check_result rb_check(const rb_root *root, s64 (*key)(const rb_node *), int max_nodes)
{
	rb_check_result r = { "ok", 0, 0, 0 };
	rb_check_detail::walk_state s = { &r, key, false, 0, max_nodes };

	r.black_height = rb_check_detail::walk(root->node, nullptr, 0, &s);
	if (root->node && !rb_is_black(root->node))
		r.error = "red root";
	return r;
}

// Augmented red-black trees: every record carries a value computed from its whole
// subtree (say, the largest end address below it). The tree keeps it right across
// insertions, erasures and rotations by calling three callbacks of its owner.
#pragma once

#include <vorna/rbtree.h>

struct rb_augment_callbacks {
	// Recompute node's value from its children and go on with its parents,
	// stopping before stop (null: up to the root). May stop early once a value
	// did not change.
	void (*propagate)(rb_node *node, rb_node *stop);
	// new_node takes over old_node's value.
	void (*copy)(rb_node *old_node, rb_node *new_node);
	// new_node took old_node's place in a rotation: it takes old_node's value,
	// and old_node's is recomputed from its new children.
	void (*rotate)(rb_node *old_node, rb_node *new_node);
};

void __rb_insert_augmented(rb_node *node, rb_root *root,
			   void (*augment_rotate)(rb_node *old_node, rb_node *new_node));
// The rebalancing half of an erase, from the parent of the removed black position.
void __rb_erase_color(rb_node *parent, rb_root *root,
		      void (*augment_rotate)(rb_node *old_node, rb_node *new_node));

// The values along the new node's path must already be right when this runs:
// the fix-up only reports its rotations.
static inline void rb_insert_augmented(rb_node *node, rb_root *root, const rb_augment_callbacks *augment)
{
	__rb_insert_augmented(node, root, augment->rotate);
}

static inline bool rb_is_red(const rb_node *node)
{
	return !(node->parent_color & RB_BLACK);
}

static inline bool rb_is_black(const rb_node *node)
{
	return node->parent_color & RB_BLACK;
}

static inline void rb_set_parent(rb_node *node, rb_node *parent)
{
	node->parent_color = (node->parent_color & RB_BLACK) | reinterpret_cast<unsigned long>(parent);
}

static inline void rb_set_parent_color(rb_node *node, rb_node *parent, unsigned long color)
{
	node->parent_color = reinterpret_cast<unsigned long>(parent) | color;
}

// Point the child field that held old_node (or the root) at new_node.
static inline void __rb_change_child(rb_node *old_node, rb_node *new_node, rb_node *parent, rb_root *root)
{
	if (!parent)
		WRITE_ONCE(root->node, new_node);
	else if (parent->left == old_node)
		WRITE_ONCE(parent->left, new_node);
	else
		WRITE_ONCE(parent->right, new_node);
}

// Unlink node and bring the augmented values up to date. Returns the parent of
// the black position that went missing, where the colour fix-up must start, or
// null when the colour rules still hold.
static __always_inline rb_node *__rb_erase_augmented(rb_node *node, rb_root *root,
						     const rb_augment_callbacks *augment)
{
	rb_node *left = node->left, *right = node->right;
	unsigned long pc = node->parent_color;
	rb_node *parent = reinterpret_cast<rb_node *>(pc & ~3ul);
	rb_node *restart, *rebalance = nullptr;

	if (!left) {
		// The right child, if any, moves up in the node's colour.
		__rb_change_child(node, right, parent, root);
		if (right)
			right->parent_color = pc;
		else if (pc & RB_BLACK)
			rebalance = parent;
		restart = parent;
	} else if (!right) {
		left->parent_color = pc;
		__rb_change_child(node, left, parent, root);
		restart = parent;
	} else {
		// Two children: the successor takes the node's place and colour; the
		// hole it leaves is below hole_parent.
		rb_node *succ = right, *hole_parent, *succ_right;

		if (!right->left) {
			hole_parent = succ;
			succ_right = succ->right;
			augment->copy(node, succ);
		} else {
			do {
				hole_parent = succ;
				succ = succ->left;
			} while (succ->left);
			succ_right = succ->right;
			WRITE_ONCE(hole_parent->left, succ_right);
			WRITE_ONCE(succ->right, right);
			rb_set_parent(right, succ);
			augment->copy(node, succ);
			augment->propagate(hole_parent, succ);
		}

		bool succ_was_black = rb_is_black(succ);

		WRITE_ONCE(succ->left, left);
		rb_set_parent(left, succ);
		__rb_change_child(node, succ, parent, root);
		succ->parent_color = pc;
		if (succ_right)
			rb_set_parent_color(succ_right, hole_parent, RB_BLACK);
		else if (succ_was_black)
			rebalance = hole_parent;
		restart = succ;
	}
	augment->propagate(restart, nullptr);
	return rebalance;
}

static __always_inline void rb_erase_augmented(rb_node *node, rb_root *root, const rb_augment_callbacks *augment)
{
	rb_node *rebalance = __rb_erase_augmented(node, root, augment);

	if (rebalance)
		__rb_erase_color(rebalance, root, augment->rotate);
}

// Red-black tree rebalancing, iteration and replacement. The rules: a red node
// has no red child, every path down to a null child passes the same number of
// black nodes, and the root is black; so no path is longer than twice another.
#include <vorna/rbtree.h>
#include <vorna/rbtree_augmented.h>
#include <vorna/rcupdate.h>

namespace {

void no_rotate(rb_node *, rb_node *) {}
void no_propagate(rb_node *, rb_node *) {}
void no_copy(rb_node *, rb_node *) {}

constexpr rb_augment_callbacks no_augment = { no_propagate, no_copy, no_rotate };

// After a rotation that brought new_node up into old_node's place: new_node
// takes old_node's parent link and colour, old_node becomes its child in the
// given colour, and the field above now names new_node.
__always_inline void rotate_set_parents(rb_node *old_node, rb_node *new_node, rb_root *root,
					 unsigned long color)
{
	rb_node *parent = rb_parent(old_node);

	new_node->parent_color = old_node->parent_color;
	rb_set_parent_color(old_node, new_node, color);
	__rb_change_child(old_node, new_node, parent, root);
}

// The insertion fix-up; node is a red leaf just linked in. The rotate callback
// is a template parameter so that the plain tree pays nothing for it.
template <typename Rotate>
__always_inline void insert_fixup(rb_node *node, rb_root *root, Rotate rotate)
{
	for (;;) {
		rb_node *parent = rb_parent(node);

		if (!parent) {
			// The root is black.
			rb_set_parent_color(node, nullptr, RB_BLACK);
			return;
		}
		if (rb_is_black(parent))
			return;

		// The parent is red, so it is not the root: the grandparent exists
		// and is black.
		rb_node *gparent = rb_parent(parent);
		rb_node *tmp;

		if (parent == gparent->left) {
			rb_node *uncle = gparent->right;

			if (uncle && rb_is_red(uncle)) {
				// Case 1: push the grandparent's blackness down a level
				// and go on from the grandparent.
				rb_set_parent_color(uncle, gparent, RB_BLACK);
				rb_set_parent_color(parent, gparent, RB_BLACK);
				rb_set_parent_color(gparent, rb_parent(gparent), RB_RED);
				node = gparent;
				continue;
			}
			if (node == parent->right) {
				// Case 2: rotate left at the parent so that the red
				// pair lines up on the outside.
				tmp = node->left;
				WRITE_ONCE(parent->right, tmp);
				WRITE_ONCE(node->left, parent);
				if (tmp)
					rb_set_parent_color(tmp, parent, RB_BLACK);
				rb_set_parent_color(parent, node, RB_RED);
				rotate(parent, node);
				parent = node;
			}
			// Case 3: rotate right at the grandparent.
			tmp = parent->right;
			WRITE_ONCE(gparent->left, tmp);
			WRITE_ONCE(parent->right, gparent);
			if (tmp)
				rb_set_parent_color(tmp, gparent, RB_BLACK);
			rotate_set_parents(gparent, parent, root, RB_RED);
			rotate(gparent, parent);
			return;
		}

		rb_node *uncle = gparent->left;

		if (uncle && rb_is_red(uncle)) {
			rb_set_parent_color(uncle, gparent, RB_BLACK);
			rb_set_parent_color(parent, gparent, RB_BLACK);
			rb_set_parent_color(gparent, rb_parent(gparent), RB_RED);
			node = gparent;
			continue;
		}
		if (node == parent->left) {
			tmp = node->right;
			WRITE_ONCE(parent->left, tmp);
			WRITE_ONCE(node->right, parent);
			if (tmp)
				rb_set_parent_color(tmp, parent, RB_BLACK);
			rb_set_parent_color(parent, node, RB_RED);
			rotate(parent, node);
			parent = node;
		}
		tmp = parent->left;
		WRITE_ONCE(gparent->right, tmp);
		WRITE_ONCE(parent->left, gparent);
		if (tmp)
			rb_set_parent_color(tmp, gparent, RB_BLACK);
		rotate_set_parents(gparent, parent, root, RB_RED);
		rotate(gparent, parent);
		return;
	}
}

// The erase fix-up: the path through the (empty) position below parent lacks
// one black node.
template <typename Rotate>
__always_inline void erase_fixup(rb_node *parent, rb_root *root, Rotate rotate)
{
	rb_node *node = nullptr, *sibling, *t1, *t2;

	for (;;) {
		sibling = parent->right;
		if (node != sibling) {
			// The short path is on the left.
			if (rb_is_red(sibling)) {
				// Case 1: rotate left at the parent so that the
				// sibling is black.
				t1 = sibling->left;
				WRITE_ONCE(parent->right, t1);
				WRITE_ONCE(sibling->left, parent);
				rb_set_parent_color(t1, parent, RB_BLACK);
				rotate_set_parents(parent, sibling, root, RB_RED);
				rotate(parent, sibling);
				sibling = t1;
			}
			t1 = sibling->right;
			if (!t1 || rb_is_black(t1)) {
				t2 = sibling->left;
				if (!t2 || rb_is_black(t2)) {
					// Case 2: shorten the sibling's side too and
					// move the shortage up.
					rb_set_parent_color(sibling, parent, RB_RED);
					if (rb_is_red(parent)) {
						parent->parent_color |= RB_BLACK;
						return;
					}
					node = parent;
					parent = rb_parent(node);
					if (!parent)
						return;
					continue;
				}
				// Case 3: rotate right at the sibling so that its
				// red child is on the outside.
				t1 = t2->right;
				WRITE_ONCE(sibling->left, t1);
				WRITE_ONCE(t2->right, sibling);
				WRITE_ONCE(parent->right, t2);
				if (t1)
					rb_set_parent_color(t1, sibling, RB_BLACK);
				rotate(sibling, t2);
				t1 = sibling;
				sibling = t2;
			}
			// Case 4: rotate left at the parent; the sibling's red
			// outer child turns black and fills the gap.
			t2 = sibling->left;
			WRITE_ONCE(parent->right, t2);
			WRITE_ONCE(sibling->left, parent);
			rb_set_parent_color(t1, sibling, RB_BLACK);
			if (t2)
				rb_set_parent(t2, parent);
			rotate_set_parents(parent, sibling, root, RB_BLACK);
			rotate(parent, sibling);
			return;
		}

		sibling = parent->left;
		if (rb_is_red(sibling)) {
			t1 = sibling->right;
			WRITE_ONCE(parent->left, t1);
			WRITE_ONCE(sibling->right, parent);
			rb_set_parent_color(t1, parent, RB_BLACK);
			rotate_set_parents(parent, sibling, root, RB_RED);
			rotate(parent, sibling);
			sibling = t1;
		}
		t1 = sibling->left;
		if (!t1 || rb_is_black(t1)) {
			t2 = sibling->right;
			if (!t2 || rb_is_black(t2)) {
				rb_set_parent_color(sibling, parent, RB_RED);
				if (rb_is_red(parent)) {
					parent->parent_color |= RB_BLACK;
					return;
				}
				node = parent;
				parent = rb_parent(node);
				if (!parent)
					return;
				continue;
			}
			t1 = t2->left;
			WRITE_ONCE(sibling->right, t1);
			WRITE_ONCE(t2->left, sibling);
			WRITE_ONCE(parent->left, t2);
			if (t1)
				rb_set_parent_color(t1, sibling, RB_BLACK);
			rotate(sibling, t2);
			t1 = sibling;
			sibling = t2;
		}
		t2 = sibling->right;
		WRITE_ONCE(parent->left, t2);
		WRITE_ONCE(sibling->right, parent);
		rb_set_parent_color(t1, sibling, RB_BLACK);
		if (t2)
			rb_set_parent(t2, parent);
		rotate_set_parents(parent, sibling, root, RB_BLACK);
		rotate(parent, sibling);
		return;
	}
}

// The deepest node of a subtree, preferring left children over right ones.
rb_node *deepest_left(const rb_node *node)
{
	for (;;) {
		if (node->left)
			node = node->left;
		else if (node->right)
			node = node->right;
		else
			return const_cast<rb_node *>(node);
	}
}

// rb_replace_node and rb_replace_node_rcu: the same steps; the last store
// publishes the new node.
template <bool Publish>
__always_inline void replace_node(rb_node *victim, rb_node *new_node, rb_root *root)
{
	rb_node *parent = rb_parent(victim);

	*new_node = *victim;
	if (victim->left)
		rb_set_parent(victim->left, new_node);
	if (victim->right)
		rb_set_parent(victim->right, new_node);

	rb_node **link;

	if (!parent)
		link = &root->node;
	else if (parent->left == victim)
		link = &parent->left;
	else
		link = &parent->right;
	if (Publish)
		rcu_assign_pointer(*link, new_node);
	else
		WRITE_ONCE(*link, new_node);
}

}

void rb_insert_color(rb_node *node, rb_root *root)
{
	insert_fixup(node, root, [](rb_node *, rb_node *) {});
}

void __rb_insert_augmented(rb_node *node, rb_root *root,
			   void (*augment_rotate)(rb_node *old_node, rb_node *new_node))
{
	insert_fixup(node, root, augment_rotate);
}

void rb_erase(rb_node *node, rb_root *root)
{
	rb_node *rebalance = __rb_erase_augmented(node, root, &no_augment);

	if (rebalance)
		erase_fixup(rebalance, root, [](rb_node *, rb_node *) {});
}

void __rb_erase_color(rb_node *parent, rb_root *root,
		      void (*augment_rotate)(rb_node *old_node, rb_node *new_node))
{
	erase_fixup(parent, root, augment_rotate);
}

rb_node *rb_first(const rb_root *root)
{
	rb_node *n = root->node;

	if (!n)
		return nullptr;
	while (n->left)
		n = n->left;
	return n;
}

rb_node *rb_last(const rb_root *root)
{
	rb_node *n = root->node;

	if (!n)
		return nullptr;
	while (n->right)
		n = n->right;
	return n;
}

rb_node *rb_next(const rb_node *node)
{
	if (rb_node_is_empty(node))
		return nullptr;

	if (node->right) {
		node = node->right;
		while (node->left)
			node = node->left;
		return const_cast<rb_node *>(node);
	}

	// Climb while coming up from a right child; the first parent reached
	// from a left child comes next.
	rb_node *parent;

	while ((parent = rb_parent(node)) && node == parent->right)
		node = parent;
	return parent;
}

rb_node *rb_prev(const rb_node *node)
{
	if (rb_node_is_empty(node))
		return nullptr;

	if (node->left) {
		node = node->left;
		while (node->right)
			node = node->right;
		return const_cast<rb_node *>(node);
	}

	rb_node *parent;

	while ((parent = rb_parent(node)) && node == parent->left)
		node = parent;
	return parent;
}

void rb_replace_node(rb_node *victim, rb_node *new_node, rb_root *root)
{
	replace_node<false>(victim, new_node, root);
}

void rb_replace_node_rcu(rb_node *victim, rb_node *new_node, rb_root *root)
{
	replace_node<true>(victim, new_node, root);
}

rb_node *rb_first_postorder(const rb_root *root)
{
	if (!root->node)
		return nullptr;
	return deepest_left(root->node);
}

rb_node *rb_next_postorder(const rb_node *node)
{
	if (!node)
		return nullptr;

	rb_node *parent = rb_parent(node);

	// From a left child, the right sibling's subtree comes before the parent.
	if (parent && node == parent->left && parent->right)
		return deepest_left(parent->right);
	return parent;
}

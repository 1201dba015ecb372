// Red-black trees: intrusive, self-balancing binary search trees. The tree never
// compares keys: the caller walks down with its own comparison, links the new
// node at the empty child position it reached, then asks the tree to restore the
// colour rules.
#pragma once

#include <vorna/compiler.h>
#include <vorna/kernel.h>
#include <vorna/types.h>

// The parent's address with the node's colour in bit 0; bit 1 stays clear, so
// nodes are at least 4-byte aligned.
struct rb_node {
	unsigned long parent_color;
	rb_node *right;
	rb_node *left;
};
static_assert(sizeof(rb_node) == 3 * sizeof(void *));
static_assert(offsetof(rb_node, right) == sizeof(void *));
static_assert(offsetof(rb_node, left) == 2 * sizeof(void *));

constexpr unsigned long RB_RED = 0;
constexpr unsigned long RB_BLACK = 1;

struct rb_root {
	rb_node *node;
};

// A tree that also remembers its smallest node, so that the minimum costs one load.
struct rb_root_cached {
	rb_root root;
	rb_node *leftmost;
};

#define RB_ROOT (rb_root{ nullptr })
#define RB_ROOT_CACHED (rb_root_cached{ { nullptr }, nullptr })

static inline rb_node *rb_parent(const rb_node *node)
{
	return reinterpret_cast<rb_node *>(node->parent_color & ~3ul);
}

static inline bool rb_root_is_empty(const rb_root *root)
{
	return READ_ONCE(root->node) == nullptr;
}

// A node on no tree points at itself.
static inline bool rb_node_is_empty(const rb_node *node)
{
	return node->parent_color == reinterpret_cast<unsigned long>(node);
}

static inline void rb_clear_node(rb_node *node)
{
	node->parent_color = reinterpret_cast<unsigned long>(node);
}

// Hang a new red leaf below parent (null for the root) in the child field link.
static inline void rb_link_node(rb_node *node, rb_node *parent, rb_node **link)
{
	node->parent_color = reinterpret_cast<unsigned long>(parent);
	node->left = node->right = nullptr;
	WRITE_ONCE(*link, node);
}

void rb_insert_color(rb_node *node, rb_root *root);
void rb_erase(rb_node *node, rb_root *root);

rb_node *rb_first(const rb_root *root);
rb_node *rb_last(const rb_root *root);
rb_node *rb_next(const rb_node *node);
rb_node *rb_prev(const rb_node *node);

// The new node takes the victim's place without rebalancing; it must sort there.
void rb_replace_node(rb_node *victim, rb_node *new_node, rb_root *root);
// The same, publishing the new node last for readers that hold no lock.
void rb_replace_node_rcu(rb_node *victim, rb_node *new_node, rb_root *root);

// Post-order walks visit children before their parent, so the walker may free
// each node once it has stepped past it.
rb_node *rb_first_postorder(const rb_root *root);
rb_node *rb_next_postorder(const rb_node *node);

static inline rb_node *rb_first_cached(const rb_root_cached *root)
{
	return root->leftmost;
}

static inline void rb_insert_color_cached(rb_node *node, rb_root_cached *root, bool leftmost)
{
	if (leftmost)
		root->leftmost = node;
	rb_insert_color(node, &root->root);
}

static inline void rb_erase_cached(rb_node *node, rb_root_cached *root)
{
	if (root->leftmost == node)
		root->leftmost = rb_next(node);
	rb_erase(node, &root->root);
}

// Ordered insertion: less(new, existing) sends the new node left, so equal keys
// go right and keep their insertion order. Returns the node when it became the
// leftmost, else null.
template <typename Less>
static __always_inline rb_node *rb_add_cached(rb_node *node, rb_root_cached *tree, Less less)
{
	rb_node **link = &tree->root.node;
	rb_node *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		if (less(node, static_cast<const rb_node *>(parent))) {
			link = &parent->left;
		} else {
			link = &parent->right;
			leftmost = false;
		}
	}
	rb_link_node(node, parent, link);
	rb_insert_color_cached(node, tree, leftmost);
	return leftmost ? node : nullptr;
}

// The records of a tree in key order, reached through their node member:
//   for (item *it : rb_entries<&item::node>(&tree))
// The successor is found before the loop body runs, so the body may erase the
// record it is given.
template <auto Member>
class rb_entries {
public:
	class iterator {
	public:
		explicit iterator(rb_node *n) : pos(n), next(n ? rb_next(n) : nullptr) {}
		auto operator*() const { return container_of(pos, Member); }
		iterator &operator++()
		{
			pos = next;
			next = pos ? rb_next(pos) : nullptr;
			return *this;
		}
		bool operator!=(const iterator &other) const { return pos != other.pos; }

	private:
		rb_node *pos, *next;
	};

	explicit rb_entries(const rb_root *r) : root(r) {}
	explicit rb_entries(const rb_root_cached *r) : root(&r->root) {}
	iterator begin() const { return iterator(rb_first(root)); }
	iterator end() const { return iterator(nullptr); }

private:
	const rb_root *root;
};

// Union-find.
#include <vorna/union_find.h>

// The root of the node's set. On the way up every node is re-pointed at its
// grandparent (path splitting), which halves the path for later finds.
uf_node *uf_find(uf_node *node)
{
	while (node->parent != node) {
		uf_node *parent = node->parent;

		node->parent = parent->parent;
		node = parent;
	}
	return node;
}

// The lower tree goes under the higher one, so heights grow only
// logarithmically; on a tie the first root stays root and grows by one.
void uf_union(uf_node *node1, uf_node *node2)
{
	uf_node *root1 = uf_find(node1), *root2 = uf_find(node2);

	if (root1 == root2)
		return;

	if (root1->rank < root2->rank) {
		root1->parent = root2;
	} else if (root1->rank > root2->rank) {
		root2->parent = root1;
	} else {
		root2->parent = root1;
		root1->rank++;
	}
}

// Union-find (disjoint sets) with path splitting and union by rank.
#pragma once

#include <vorna/types.h>

struct uf_node {
	uf_node *parent;	// a root points to itself
	unsigned int rank;	// an upper bound of the tree's height
};

#define UF_INIT_NODE(node) { &(node), 0 }

static inline void uf_node_init(uf_node *node)
{
	node->parent = node;
	node->rank = 0;
}

uf_node *uf_find(uf_node *node);
void uf_union(uf_node *node1, uf_node *node2);
